// One running player: hand-off from a second launch and the outcome of its load carried back,
// stale sockets, simultaneous launches, malformed messages, the private runtime folder, and the
// time limits on a lock that is not let go and on a running player that hangs.

#include "instance/SingleInstance.h"

#include "TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kCaption = "ZORVAN - Mimlet Player";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test-instance";
    static char* argv[] = {name, nullptr};
    static QCoreApplication s_app(argc, argv);
    return s_app;
}

// Keeps the event loop of this thread running until `done` holds (or 10 s went by).
void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Runs a second launch on a thread of its own while this thread serves the running one;
// `pError`, when given, receives its explanation.
instance::Role launchSecond(const std::string& folder, const std::string& location,
                            std::string* pError = nullptr, const instance::TimeLimits& limits = {}) {
    std::atomic<bool> finished = false;
    instance::Role role = instance::Role::Failed;
    std::thread second([&] {
        instance::Instance other(kCaption, folder);
        other.setTimeLimits(limits);
        role = other.claim(location);
        if (pError != nullptr) {
            *pError = other.error();
        }
        finished = true;
    });
    pumpUntil([&] { return finished.load(); });
    second.join();
    return role;
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    TempDir m_dir;
};

TEST_F(InstanceTest, SecondLaunchReturnsOnlyAfterTheHandlerHasRun) {
    instance::Instance running(kCaption, m_dir.path());
    ASSERT_EQ(running.claim(""), instance::Role::Running);

    std::vector<std::string> received;
    std::atomic<bool> handlerReturned = false;
    running.setHandler([&](const std::string& location, instance::Reply reply) {
        // A handler that runs a nested loop, as a load with a message box does.
        QEventLoop nested;
        QTimer::singleShot(100, &nested, &QEventLoop::quit);
        nested.exec();
        received.push_back(location);
        handlerReturned = true;
        reply.loaded();
    });

    std::atomic<bool> returnedAfterHandler = false;
    std::atomic<bool> finished = false;
    instance::Role role = instance::Role::Failed;
    std::thread second([&] {
        instance::Instance other(kCaption, m_dir.path());
        role = other.claim("/tmp/a face.mf");
        returnedAfterHandler = handlerReturned.load();
        finished = true;
    });
    pumpUntil([&] { return finished.load(); });
    second.join();

    EXPECT_EQ(role, instance::Role::HandedOver);
    EXPECT_TRUE(returnedAfterHandler);
    EXPECT_EQ(received, std::vector<std::string>{"/tmp/a face.mf"});
}

// What the handler reports reaches the second launch: loaded, not loaded with the reason (cut
// to the answer's limit), reported later from the event loop as an asynchronous load does,
// or never reported because the handler let its reply go.
TEST_F(InstanceTest, SecondLaunchHearsWhatBecameOfTheLoad) {
    instance::Instance running(kCaption, m_dir.path());
    ASSERT_EQ(running.claim(""), instance::Role::Running);
    const std::string longReason = "could not open: " + std::string(5000, 'x');
    std::vector<instance::Reply> later; // replies kept for a load that ends later
    running.setHandler([&](const std::string& location, instance::Reply reply) {
        if (location == "good.mf") {
            reply.loaded();
        } else if (location == "missing.mf") {
            reply.failed("could not open: No such file or directory");
            reply.loaded(); // too late: the first report is the answer
        } else if (location == "long.mf") {
            reply.failed(longReason);
        } else if (location == "slow.mf") {
            later.push_back(reply);
            QTimer::singleShot(300, [&later] {
                later.back().failed("refused: not a face file");
                later.clear();
            });
        } // "forgotten.mf": the reply goes unused
    });

    struct Case {
        std::string location;
        instance::Role role;
        std::string error; // the whole explanation, or its start when it ends with "..."
    };
    const std::vector<Case> cases = {
        {"good.mf", instance::Role::HandedOver, ""},
        {"missing.mf", instance::Role::NotLoaded, "could not open: No such file or directory"},
        {"long.mf", instance::Role::NotLoaded, longReason.substr(0, instance::kMaxReasonBytes)},
        {"slow.mf", instance::Role::NotLoaded, "refused: not a face file"},
        {"forgotten.mf", instance::Role::NotLoaded,
         "the running player dropped the load without an outcome"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(launchSecond(m_dir.path(), c.location, &error), c.role) << c.location;
        EXPECT_EQ(error, c.error) << c.location;
    }
}

// The answer keeps the one byte that launches and players of the earlier version sent and
// read: a launch that reads only that byte still sees its hand-off confirmed, and a player
// that sends only that byte still ends the new launch with success.
TEST_F(InstanceTest, AnswerStaysReadableAcrossVersions) {
    {
        instance::Instance running(kCaption, m_dir.path());
        ASSERT_EQ(running.claim(""), instance::Role::Running);
        running.setHandler([](const std::string&, instance::Reply reply) {
            reply.failed("could not open");
        });
        std::atomic<bool> finished = false;
        char first = 0;
        std::thread olderLaunch([&] {
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(running.socketPath()));
            if (socket.waitForConnected(5000)) {
                const std::string wire = instance::encodeLocation("a.mf");
                socket.write(wire.data(), static_cast<qint64>(wire.size()));
                if (socket.waitForReadyRead(5000)) {
                    socket.read(&first, 1);
                }
            }
            finished = true;
        });
        pumpUntil([&] { return finished.load(); });
        olderLaunch.join();
        EXPECT_EQ(first, 'K');
    }
    {
        // An earlier running player: it answers its one byte and closes.
        QLocalServer older;
        const std::string path = instance::Instance(kCaption, m_dir.path()).socketPath();
        QLocalServer::removeServer(QString::fromStdString(path));
        ASSERT_TRUE(older.listen(QString::fromStdString(path)));
        QObject::connect(&older, &QLocalServer::newConnection, [&older] {
            QLocalSocket* pSocket = older.nextPendingConnection();
            QObject::connect(pSocket, &QLocalSocket::readyRead, [pSocket] {
                if (instance::decodeMessage(pSocket->readAll().toStdString()).status ==
                    instance::DecodedMessage::Status::Location) {
                    pSocket->write("K", 1);
                    pSocket->flush();
                    pSocket->disconnectFromServer();
                }
            });
        });
        std::string error;
        EXPECT_EQ(launchSecond(m_dir.path(), "a.mf", &error), instance::Role::HandedOver) << error;
    }
}

// A process of the same user that holds the lock and never lets go: the launch gives up
// after its limit, says who holds what, and starts no second player.
TEST_F(InstanceTest, LockThatIsNotLetGoIsGivenUpAfterTheLimit) {
    const std::string lockPath = instance::Instance(kCaption, m_dir.path()).socketPath() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    std::atomic<bool> finished = false;
    instance::Role role = instance::Role::Running;
    std::string error;
    std::thread launch([&] {
        instance::Instance other(kCaption, m_dir.path());
        other.setTimeLimits({300, 30000});
        role = other.claim("a.mf");
        error = other.error();
        finished = true;
    });
    pumpUntil([&] { return finished.load(); });
    const bool bGaveUp = finished.load();
    ::close(fd); // lets a launch that still waits go on
    launch.join();
    ASSERT_TRUE(bGaveUp) << "the launch still waited for the lock after 10 s";
    EXPECT_EQ(role, instance::Role::Failed);
    for (const std::string& part : {lockPath, "process " + std::to_string(::getpid()),
                                    std::string("0.3 s")}) {
        EXPECT_NE(error.find(part), std::string::npos) << part << " not in: " << error;
    }
}

// A running player that hangs (stopped) still accepts the connection and the message, but
// never answers: the launch gives up after its limit and says so.
TEST_F(InstanceTest, RunningPlayerThatHangsIsGivenUpAfterTheLimit) {
    QProcess running;
    running.setProgram(MIMLET_BINARY_DIR "/bin/instance-probe");
    running.setArguments({QString::fromStdString(m_dir.path()), "", "1"});
    running.start();
    ASSERT_TRUE(running.waitForReadyRead(10000));
    ASSERT_TRUE(running.readAllStandardOutput().contains("running"));
    ::kill(static_cast<pid_t>(running.processId()), SIGSTOP);

    std::atomic<bool> finished = false;
    instance::Role role = instance::Role::Running;
    std::string error;
    std::thread launch([&] {
        instance::Instance other(kCaption, m_dir.path());
        other.setTimeLimits({10000, 500});
        role = other.claim("a.mf");
        error = other.error();
        finished = true;
    });
    pumpUntil([&] { return finished.load(); });
    const bool bGaveUp = finished.load();
    ::kill(static_cast<pid_t>(running.processId()), SIGCONT); // answers a launch that still waits
    launch.join();
    running.waitForFinished(10000);
    ASSERT_TRUE(bGaveUp) << "the launch still waited for the stopped player after 10 s";
    EXPECT_EQ(role, instance::Role::Failed);
    EXPECT_NE(error.find("did not answer within 0.5 s"), std::string::npos) << error;
}

TEST_F(InstanceTest, LocationsArriveExactly) {
    instance::Instance running(kCaption, m_dir.path());
    ASSERT_EQ(running.claim(""), instance::Role::Running);
    std::vector<std::string> received;
    running.setHandler([&](const std::string& location, instance::Reply reply) {
        received.push_back(location);
        reply.loaded();
    });

    const std::vector<std::string> locations = {
        "",                                 // only raise the window
        "\"/home/u/my faces/x.mf\"  ",      // quotes and trailing blanks stay
        "/tmp/\xc3\xa9t\xc3\xa9/visage.mf", // UTF-8
        "\xef\xbb\xbf/tmp/bom.mf",          // a leading byte order mark is part of the name
        std::string(instance::kMaxLocationBytes, 'a'),
    };
    for (const auto& location : locations) {
        EXPECT_EQ(launchSecond(m_dir.path(), location), instance::Role::HandedOver);
    }
    EXPECT_EQ(received, locations);
}

TEST_F(InstanceTest, LocationsTheRunningPlayerWouldDropAreNotSent) {
    instance::Instance running(kCaption, m_dir.path());
    ASSERT_EQ(running.claim(""), instance::Role::Running);
    int nCalls = 0;
    running.setHandler([&](const std::string&, instance::Reply reply) {
        ++nCalls;
        reply.loaded();
    });

    struct Case {
        const char* name;
        std::string location;
        const char* reason; // part of the explanation the second launch gives
    };
    const std::vector<Case> cases = {
        {"over-long", std::string(instance::kMaxLocationBytes + 1, 'a'), "longer than"},
        {"not UTF-8", "/tmp/\xff.mf", "UTF-8"},
        {"a NUL inside", std::string("a\0b.mf", 6), "NUL"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(launchSecond(m_dir.path(), c.location, &error), instance::Role::Failed) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(nCalls, 0);
}

TEST_F(InstanceTest, StaleSocketIsReplaced) {
    // A socket file whose listener is gone, as a crashed player leaves it.
    instance::Instance probe(kCaption, m_dir.path());
    const std::string path = probe.socketPath();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);

    instance::Instance running(kCaption, m_dir.path());
    ASSERT_EQ(running.claim(""), instance::Role::Running) << running.error();
    std::string received = "-";
    running.setHandler([&](const std::string& location, instance::Reply reply) {
        received = location;
        reply.loaded();
    });
    EXPECT_EQ(launchSecond(m_dir.path(), "x.mf"), instance::Role::HandedOver);
    EXPECT_EQ(received, "x.mf");
}

TEST_F(InstanceTest, SocketAndFolderAreForThisUserOnly) {
    instance::Instance running(kCaption, m_dir.path() + "/run");
    ASSERT_EQ(running.claim(""), instance::Role::Running);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir.path() + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(running.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_NE(running.socketPath().find(std::to_string(::getuid())), std::string::npos);
}

TEST_F(InstanceTest, RuntimeFolderMustBePrivate) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"missing: created", [](const std::string&) {}, true},
        {"mode 0700", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, true},
        {"mode 0755",
         [](const std::string& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0755); }, false},
        {"a file", [](const std::string& p) { std::fclose(std::fopen(p.c_str(), "w")); }, false},
        {"a link to a private folder",
         [this](const std::string& p) {
             ::mkdir((m_dir.path() + "/real").c_str(), 0700);
             ::symlink((m_dir.path() + "/real").c_str(), p.c_str());
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = m_dir.path() + "/case" + std::to_string(n++);
        c.prepare(path);
        const auto problem = instance::checkPrivateDirectory(path);
        EXPECT_EQ(!problem.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        }
    }

    // A running player is not set up in a folder that others can enter.
    const std::string open = m_dir.path() + "/open";
    ::mkdir(open.c_str(), 0700);
    ::chmod(open.c_str(), 0777);
    instance::Instance refused(kCaption, open);
    EXPECT_EQ(refused.claim(""), instance::Role::Alone);
}

TEST_F(InstanceTest, MalformedMessagesAreDroppedUnanswered) {
    instance::Instance running(kCaption, m_dir.path());
    ASSERT_EQ(running.claim(""), instance::Role::Running);
    int nCalls = 0;
    running.setHandler([&](const std::string&, instance::Reply reply) {
        ++nCalls;
        reply.loaded();
    });

    auto count = [](uint32_t n) {
        return instance::encodeLocation(std::string())
            .replace(0, 4, std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)});
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"count over the limit", count(instance::kMaxLocationBytes + 1) + "abc"},
        {"count far over the limit", count(0xFFFFFFFFu)},
        {"more bytes than counted", instance::encodeLocation("a.mf") + "junk"},
        {"not UTF-8", instance::encodeLocation("\xff\xfe.mf")},
        {"a NUL inside", instance::encodeLocation(std::string("a\0b.mf", 6))},
        {"cut short, then closed", instance::encodeLocation("a.mf").substr(0, 6)},
    };
    for (const auto& c : cases) {
        std::atomic<bool> finished = false;
        std::atomic<bool> answered = false;
        std::thread client([&] {
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(running.socketPath()));
            if (socket.waitForConnected(5000)) {
                socket.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
                socket.waitForBytesWritten(5000);
                if (std::string(c.name).rfind("cut short", 0) == 0) {
                    socket.disconnectFromServer();
                } else {
                    answered = socket.waitForReadyRead(5000) && socket.bytesAvailable() > 0;
                }
            }
            finished = true;
        });
        pumpUntil([&] { return finished.load(); });
        client.join();
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered) << c.name;
        EXPECT_EQ(nCalls, 0) << c.name;
    }

    // The running player still takes a good hand-off afterwards.
    EXPECT_EQ(launchSecond(m_dir.path(), "good.mf"), instance::Role::HandedOver);
    EXPECT_EQ(nCalls, 1);
}

TEST_F(InstanceTest, SimultaneousLaunchesEndAsOneRunningAndHandOffs) {
    constexpr int kLaunches = 4;
    for (int round = 0; round < 3; ++round) {
        TempDir folder;
        std::vector<std::unique_ptr<QProcess>> launches;
        for (int i = 0; i < kLaunches; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProgram(MIMLET_BINARY_DIR "/bin/instance-probe");
            p->setArguments({QString::fromStdString(folder.path()), QString("face%1.mf").arg(i),
                             QString::number(kLaunches - 1)});
            launches.push_back(std::move(p));
        }
        for (auto& p : launches) {
            p->start();
        }
        int nRunning = 0;
        int nHandedOver = 0;
        int nReceived = 0;
        for (auto& p : launches) {
            ASSERT_TRUE(p->waitForFinished(30000));
            EXPECT_EQ(p->exitCode(), 0);
            const QString out = QString::fromUtf8(p->readAllStandardOutput());
            nRunning += out.contains("running") ? 1 : 0;
            nHandedOver += out.contains("handed-over") ? 1 : 0;
            nReceived += static_cast<int>(out.count("got face"));
        }
        EXPECT_EQ(nRunning, 1) << "round " << round;
        EXPECT_EQ(nHandedOver, kLaunches - 1) << "round " << round;
        EXPECT_EQ(nReceived, kLaunches - 1) << "round " << round;
    }
}

} // namespace
