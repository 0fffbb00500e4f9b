#include "GopherServer.h"

GopherServer::GopherServer(const std::string& folder)
    : ServerProcess("face_gopher_server.py", {folder}) {}

std::string GopherServer::url(const std::string& selector) const {
    return "gopher://127.0.0.1:" + std::to_string(port()) + "/9" + selector;
}
