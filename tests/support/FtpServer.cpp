#include "FtpServer.h"

FtpServer::FtpServer(const std::string& folder) : ServerProcess("face_ftp_server.py", {folder}) {}

std::string FtpServer::url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port()) + path;
}
