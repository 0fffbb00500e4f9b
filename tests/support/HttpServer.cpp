#include "HttpServer.h"

HttpServer::HttpServer(const std::string& folder)
    : ServerProcess("face_http_server.py", {folder}) {}

HttpServer::HttpServer(const std::string& folder, const TlsIdentity& identity)
    : ServerProcess("face_http_server.py",
                    {folder, "--tls", identity.strCertFile, identity.strKeyFile}),
      m_bTls(true) {}

std::string HttpServer::url(const std::string& path) const {
    return (m_bTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + path;
}
