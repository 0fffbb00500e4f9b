#pragma once
// A real HTTP or HTTPS server on 127.0.0.1, on a free port, serving a folder through
// face_http_server.py (the paths it offers are listed there). Started by the constructor,
// stopped by the destructor; see ServerProcess.

#include "ServerProcess.h"
#include "ThrowawayCertificate.h"

#include <string>

class HttpServer : public ServerProcess {
public:
    // Serves `folder` over plain HTTP.
    explicit HttpServer(const std::string& folder);
    // Serves `folder` over HTTPS with `identity`.
    HttpServer(const std::string& folder, const TlsIdentity& identity);

    // "http://127.0.0.1:PORT" (or "https://...") followed by `path`, which starts with '/'.
    std::string url(const std::string& path) const;

private:
    bool m_bTls = false;
};
