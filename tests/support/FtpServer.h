#pragma once
// A real FTP server on 127.0.0.1, on a free port: anonymous, read-only, serving a folder
// through face_ftp_server.py (Debian's pyftpdlib). Started by the constructor, stopped by the
// destructor; see ServerProcess.

#include "ServerProcess.h"

#include <string>

class FtpServer : public ServerProcess {
public:
    explicit FtpServer(const std::string& folder);

    // "ftp://127.0.0.1:PORT" followed by `path`, a file's path under the folder from '/'.
    std::string url(const std::string& path) const;
};
