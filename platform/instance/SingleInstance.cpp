#include "instance/SingleInstance.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace instance {
namespace {

constexpr const char* kBufferProperty = "mimletMessage";
constexpr int kLockPollMs = 20; // how often a launch looks again at a lock another holds

// Closes a file descriptor when it goes out of scope; the lock taken on it goes with it.
struct FileLock {
    int fd = -1;
    ~FileLock() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// True when the process at the other end of a connected local socket runs as our user.
bool peerIsSameUser(const QLocalSocket& socket) {
    ucred cred{};
    socklen_t n = sizeof cred;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) {
        return false;
    }
    return cred.uid == ::getuid();
}

void drop(QLocalSocket* pSocket) {
    pSocket->abort();
    pSocket->deleteLater();
}

// A limit in milliseconds as the user reads it: "30 s", "0.3 s".
std::string seconds(int nMs) {
    std::ostringstream text;
    text << nMs / 1000.0 << " s";
    return text.str();
}

// The process holding a lock on the file open as `fd`, as the kernel lists it in /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 1234 fd:01:56789 0 EOF": the pid, then the file's device, its
// major and minor numbers in hex, and its inode); 0 when none is listed.
long lockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return 0;
    }
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, file;
        long pid = 0;
        if (!(fields >> id >> kind) || kind == "->") {
            continue; // a waiter's line, not a holder's
        }
        if (!(fields >> advisory >> mode >> pid >> file)) {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) {
            return pid;
        }
    }
    return 0;
}

} // namespace

struct Reply::Answer {
    QPointer<QLocalSocket> m_socket; // the connection of the hand-off; null once it is gone
    bool m_sent = false;

    void send(const LoadOutcome& outcome) {
        if (m_sent) {
            return;
        }
        m_sent = true;
        if (!m_socket) {
            return;
        }
        const std::string wire = encodeAnswer(outcome);
        m_socket->write(wire.data(), static_cast<qint64>(wire.size()));
        m_socket->flush();
        m_socket->disconnectFromServer();
    }
    ~Answer() { send({false, "the running player dropped the load without an outcome"}); }
};

Reply::Reply(QLocalSocket* pSocket) : m_answer(std::make_shared<Answer>()) {
    m_answer->m_socket = pSocket;
}

void Reply::loaded() {
    m_answer->send({true, {}});
}

void Reply::failed(const std::string& reason) {
    m_answer->send({false, reason});
}

std::optional<std::string> checkPrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + path + ": " + std::strerror(errno);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "cannot inspect " + path + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return path + " is not a folder";
    }
    if (st.st_uid != ::getuid()) {
        return path + " belongs to another user";
    }
    if ((st.st_mode & 077) != 0) {
        return path + " is open to other users";
    }
    return std::nullopt;
}

std::string runtimeDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return "/tmp/mimlet-" + std::to_string(::getuid());
}

std::string socketName(const std::string& caption) {
    std::string name;
    for (unsigned char c : caption) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += keep ? static_cast<char>(c) : '-';
    }
    return name + "-" + std::to_string(::getuid());
}

Instance::Instance(const std::string& caption, const std::string& directory)
    : m_directory(directory.empty() ? runtimeDirectory() : directory), m_name(socketName(caption)) {
}

Instance::~Instance() = default;

Role Instance::claim(const std::string& location) {
    assert(m_pServer == nullptr);
    if (auto problem = checkPrivateDirectory(m_directory)) {
        m_error = *problem;
        return Role::Alone;
    }

    // Only one launch at a time decides whether it runs or hands over.
    FileLock lock;
    const std::string lockPath = socketPath() + ".lock";
    lock.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.fd < 0) {
        m_error = "cannot lock " + lockPath + ": " + std::strerror(errno);
        return Role::Alone;
    }
    // Held for longer than any launch holds it: someone does not let go. Starting a player
    // beside the one that may run would be wrong, and so would waiting for ever.
    QElapsedTimer waited;
    waited.start();
    while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = "cannot lock " + lockPath + ": " + std::strerror(errno);
            return Role::Alone;
        }
        if (waited.elapsed() >= m_limits.lockMs) {
            const long pid = lockHolder(lock.fd);
            m_error = (pid > 0 ? "process " + std::to_string(pid) : std::string("another process")) +
                      " has held the lock " + lockPath + " for " + seconds(m_limits.lockMs) +
                      " without letting go (a player that hangs as it starts?)";
            return Role::Failed;
        }
        ::usleep(kLockPollMs * 1000);
    }

    const QString path = QString::fromStdString(socketPath());
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kConnectTimeoutMs)) {
        ::close(lock.fd); // the running player needs no lock to answer
        lock.fd = -1;
        return handOver(probe, location);
    }
    const auto failure = probe.error();
    if (failure != QLocalSocket::ServerNotFoundError &&
        failure != QLocalSocket::ConnectionRefusedError) {
        // A player runs but cannot be reached; starting a second one would be wrong.
        m_error = "cannot reach the running player: " + probe.errorString().toStdString();
        return Role::Failed;
    }

    // Nobody listens: a socket file still there was left by a player that died.
    QLocalServer::removeServer(path);
    auto* pServer = new QLocalServer(this);
    pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!pServer->listen(path)) {
        m_error = "cannot listen on " + socketPath() + ": " + pServer->errorString().toStdString();
        delete pServer;
        return Role::Alone;
    }
    m_pServer = pServer;
    connect(m_pServer, &QLocalServer::newConnection, this, &Instance::acceptConnections);
    return Role::Running;
}

Role Instance::handOver(QLocalSocket& socket, const std::string& location) {
    // What the running player would drop unanswered is refused here, with the reason.
    if (auto problem = locationProblem(location)) {
        m_error = *problem;
        return Role::Failed;
    }
    const std::string wire = encodeLocation(location);
    socket.write(wire.data(), static_cast<qint64>(wire.size()));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kConnectTimeoutMs)) {
            m_error = "cannot send the location: " + socket.errorString().toStdString();
            return Role::Failed;
        }
    }
    // The running player answers once it knows whether the location loaded; a player that
    // hangs, or takes longer than any load should, is given up after m_limits.answerMs.
    QElapsedTimer waited;
    waited.start();
    std::string bytes;
    bool bEnded = false;
    for (;;) {
        const QByteArray more = socket.readAll();
        bytes.append(more.constData(), static_cast<size_t>(more.size()));
        const DecodedAnswer answer = decodeAnswer(bytes, bEnded);
        switch (answer.status) {
        case DecodedAnswer::Status::Outcome:
            if (answer.outcome.loaded) {
                return Role::HandedOver;
            }
            m_error = answer.outcome.reason.empty() ? "the running player could not load it"
                                                    : answer.outcome.reason;
            return Role::NotLoaded;
        case DecodedAnswer::Status::Handled: // a player that does not say how the load went
            return Role::HandedOver;
        case DecodedAnswer::Status::Malformed:
            m_error = bytes.empty() ? "the running player did not confirm the hand-off"
                                    : "the running player gave an unknown answer";
            return Role::Failed;
        case DecodedAnswer::Status::NeedMore:
            break;
        }
        const qint64 nLeft = m_limits.answerMs - waited.elapsed();
        if (nLeft <= 0) {
            m_error = "the running player did not answer within " + seconds(m_limits.answerMs) +
                      " (it may be hanging, or its load is still running)";
            return Role::Failed;
        }
        if (!socket.waitForReadyRead(static_cast<int>(nLeft)) &&
            socket.error() != QLocalSocket::SocketTimeoutError) {
            bEnded = true; // closed: what it sent is all there is
        }
    }
}

void Instance::acceptConnections() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        if (!peerIsSameUser(*pSocket)) {
            drop(pSocket);
            continue;
        }
        // A connection that has not delivered a whole message in time is dropped.
        auto* pTimer = new QTimer(pSocket);
        pTimer->setSingleShot(true);
        connect(pTimer, &QTimer::timeout, pSocket, [pSocket] { drop(pSocket); });
        pTimer->start(kMessageTimeoutMs);
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] { readMessage(pSocket); });
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        if (pSocket->bytesAvailable() > 0) {
            readMessage(pSocket);
        }
    }
}

void Instance::readMessage(QLocalSocket* pSocket) {
    QByteArray message = pSocket->property(kBufferProperty).toByteArray();
    message += pSocket->readAll();
    const DecodedMessage decoded =
        decodeMessage({message.constData(), static_cast<size_t>(message.size())});
    switch (decoded.status) {
    case DecodedMessage::Status::NeedMore:
        pSocket->setProperty(kBufferProperty, message);
        return;
    case DecodedMessage::Status::Malformed:
        drop(pSocket);
        return;
    case DecodedMessage::Status::Location:
        break;
    }

    // Whole and well formed: nothing more is read from this connection.
    pSocket->disconnect(this);
    pSocket->setProperty(kBufferProperty, QVariant());
    for (QTimer* pTimer : pSocket->findChildren<QTimer*>()) {
        pTimer->stop();
    }
    Reply reply(pSocket);
    if (m_handler) {
        // The handler may run modal loops, or keep the reply for a load that ends later; the
        // connection may go meanwhile.
        m_handler(decoded.location, reply);
    }
}

} // namespace instance
