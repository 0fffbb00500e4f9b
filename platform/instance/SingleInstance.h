#pragma once
// One running player per user and display caption.
//
// The running player listens on a local socket in the user's runtime folder (a folder of
// mode 0700 that nobody else can enter), named from the main window's caption and the user
// id. A second launch connects and sends its location in the one message of
// HandOffMessage.h (0 bytes: only raise the window). The running player runs its hand-off
// handler, which reports through a Reply whether the location was loaded (and why not), as
// soon as that is known; the answer carries it back, so the second launch ends after the
// location has been handled and can say what became of it.
// A connection that breaks these rules, or stays incomplete for kMessageTimeoutMs, is
// dropped unanswered.
//
// The choice between "become the running player" and "hand over" is made under an
// exclusive lock on a file beside the socket, so two launches at the same moment end as
// one running player and one hand-off. A socket file that refuses connections was left by
// a player that died: it is replaced.
//
// Nothing makes a launch wait for ever: the lock is given up after TimeLimits::lockMs (a
// process holds it that does not let go) and the answer after TimeLimits::answerMs (a
// running player that hangs, or whose load takes that long); claim() then says Failed.

#include "instance/HandOffMessage.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace instance {

constexpr int kMessageTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 5000;

// How long a launch waits for others, in milliseconds.
struct TimeLimits {
    // For the lock: it is held only while a launch connects (at most kConnectTimeoutMs) or
    // starts to listen, so 10 s means a process that does not let go.
    int lockMs = 10000;
    // For the running player's answer: its load (a URL's too) reports well within 30 s.
    int answerMs = 30000;
};

// Makes sure `path` is a folder of this user's with mode 0700, creating it (mode 0700)
// when it does not exist. Returns an explanation when it is something else (a symbolic
// link, a file, a folder of another user or open to others); nullopt when it is fine.
std::optional<std::string> checkPrivateDirectory(const std::string& path);

// $XDG_RUNTIME_DIR when it is set to an absolute path, otherwise /tmp/mimlet-<uid>.
std::string runtimeDirectory();

// The socket's file name: the caption's letters and digits (others become '-') and the uid.
std::string socketName(const std::string& caption);

enum class Role {
    Running,    // this process listens: it is the running player
    HandedOver, // another player took our location and loaded it (or only raised its window)
    NotLoaded,  // another player took our location but could not load it: error() says why
    Alone,      // no socket could be set up: run without the hand-off
    Failed,     // a running player was found but did not answer, or the lock was not had
};

// How the running player's handler tells the second launch what became of its location. Copies
// share one answer: the first loaded() or failed() sends it, later calls do nothing. When the
// last copy goes without either, the launch is told that the location was not loaded. Safe to
// use after the connection has gone.
class Reply {
public:
    void loaded();
    void failed(const std::string& reason);

private:
    friend class Instance;
    struct Answer;
    explicit Reply(QLocalSocket* pSocket);
    std::shared_ptr<Answer> m_answer;
};

class Instance : public QObject {
public:
    // Runs on the running player for each hand-off; an empty location asks only for the
    // window to be raised. The answer is sent when the handler reports through `reply`, which
    // it may keep for a load that ends later.
    using Handler = std::function<void(const std::string& location, Reply reply)>;

    // `directory` empty: runtimeDirectory().
    explicit Instance(const std::string& caption, const std::string& directory = {});
    ~Instance() override;

    // Becomes the running player or hands `location` to the one that runs. Blocks, when
    // handing over, until the running player has answered, the connection broke or a time
    // limit passed.
    Role claim(const std::string& location);

    // Why claim() returned NotLoaded, Alone or Failed.
    const std::string& error() const { return m_error; }
    std::string socketPath() const { return m_directory + "/" + m_name; }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Tests shorten the limits.
    void setTimeLimits(const TimeLimits& limits) { m_limits = limits; }

private:
    void acceptConnections();
    void readMessage(QLocalSocket* pSocket);
    Role handOver(QLocalSocket& socket, const std::string& location);
    // Takes the exclusive lock on fd, waiting at most m_limits.lockMs.
    bool lockWithin(int fd, const std::string& lockPath);

    std::string m_directory;
    std::string m_name;
    std::string m_error;
    Handler m_handler;
    TimeLimits m_limits;
    QLocalServer* m_pServer = nullptr; // owned as a child; null until claim() made us run
};

} // namespace instance
