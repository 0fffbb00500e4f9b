#pragma once
// A real gopher server on 127.0.0.1, on a free port, serving a folder through
// face_gopher_server.py (the selectors it answers are listed there). Started by the
// constructor, stopped by the destructor; see ServerProcess.

#include "ServerProcess.h"

#include <string>

class GopherServer : public ServerProcess {
public:
    explicit GopherServer(const std::string& folder);

    // The URL of the binary file (item type 9) with selector `selector`, which starts with '/':
    // "gopher://127.0.0.1:PORT/9" followed by the selector.
    std::string url(const std::string& selector) const;
};
