#pragma once
// A server on 127.0.0.1 that takes connections and never says a word: a plain listening
// socket that nobody accepts from. The system completes each connection in the backlog, so a
// client connects, sends its request and waits for an answer that never comes. Closed by
// the destructor.

#include <string>

class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool ok() const { return m_fd >= 0; }
    // "http://127.0.0.1:PORT" followed by `path`, which starts with '/'.
    std::string url(const std::string& path) const;

private:
    int m_fd = -1; // the listening socket; -1 when it could not be made
    int m_nPort = 0;
};
