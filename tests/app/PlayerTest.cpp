// The player as a user meets it: the real mimlet-player, run as a process of its own on a
// private X server, a private sound server with a null sink and a private runtime folder;
// what it shows is read back from the screen. Messages go to the player's standard error
// (MIMLET_MESSAGES=stderr), so no box waits for a click.

#include "ChildProcess.h"
#include "HttpServer.h"
#include "PulseServer.h"
#include "SilentServer.h"
#include "TempDir.h"
#include "TonePlayer.h"
#include "ToolRun.h"
#include "XScreen.h"
#include "XServer.h"
#include "mixer/SoundSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCaption = "ZORVAN - Mimlet Player";
const std::string kPlayer = MIMLET_BINARY_DIR "/bin/mimlet-player";
const std::string kModels = MIMLET_SOURCE_DIR "/tests/import/models";
const std::string kDragSource = MIMLET_BINARY_DIR "/bin/mimlet-test-drag-source";
const std::string kSamples = MIMLET_BINARY_DIR "/samples";

// One mimlet-player process with its own environment; its output goes to a log file.
class PlayerProcess : public ChildProcess {
public:
    PlayerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& logPath, const std::string& folder = {},
                  const std::string& program = kPlayer)
        : ChildProcess(Argv(args, program), env, logPath, folder) {}

private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args,
                                         const std::string& program) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// Colour tests on 0x00RRGGBB pixels.
int Red(uint32_t p) {
    return static_cast<int>((p >> 16) & 0xFF);
}
int Green(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xFF);
}
int Blue(uint32_t p) {
    return static_cast<int>(p & 0xFF);
}
int Spread(uint32_t p) {
    return std::max({Red(p), Green(p), Blue(p)}) - std::min({Red(p), Green(p), Blue(p)});
}

int Count(const ScreenShot& shot, const WindowRect& box,
          const std::function<bool(uint32_t)>& test) {
    int n = 0;
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, shot.height); ++y)
        for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, shot.width); ++x)
            n += test(shot.at(x, y)) ? 1 : 0;
    return n;
}

// What the display panel shows, read from a picture of its inside (296 x 232 pixels).
struct PanelLook {
    int nColourful = 0; // pixels of a clear colour: a head (the panel's own face is grey)
    int nChestnut = 0;  // reddish-brown pixels where the hair is (the first sample face)
    int nBlackHair = 0; // dark grey pixels where the hair is (the second sample face)
    int nMouthDark = 0; // dark red pixels where the mouth is: the inside of an open mouth

    bool head() const { return nColourful > 296 * 232 / 8; }
    bool chestnutHair() const { return head() && nChestnut > 1000 && nChestnut > 2 * nBlackHair; }
    bool blackHair() const { return head() && nBlackHair > 1000 && nBlackHair > 2 * nChestnut; }
};

std::ostream& operator<<(std::ostream& out, const PanelLook& look) {
    return out << "{colourful " << look.nColourful << ", chestnut " << look.nChestnut
               << ", black hair " << look.nBlackHair << ", mouth dark " << look.nMouthDark << "}";
}

PanelLook Look(const ScreenShot& panel) {
    const WindowRect hair = {40, 20, 216, 80};
    const WindowRect mouth = {80, 160, 120, 70};
    PanelLook look;
    look.nColourful =
        Count(panel, {0, 0, panel.width, panel.height}, [](uint32_t p) { return Spread(p) > 40; });
    look.nChestnut = Count(panel, hair, [](uint32_t p) {
        return Red(p) >= 90 && Red(p) < 200 && Red(p) - Blue(p) >= 70 && Green(p) < Red(p);
    });
    look.nBlackHair = Count(panel, hair, [](uint32_t p) {
        const int top = std::max({Red(p), Green(p), Blue(p)});
        return top > 8 && top < 100 && Spread(p) < 30;
    });
    look.nMouthDark = Count(panel, mouth, [](uint32_t p) {
        return Red(p) >= 25 && Red(p) < 130 && Green(p) < 60 && Blue(p) < 80 &&
               Red(p) > Green(p) + 15;
    });
    return look;
}

// Services shared by every test: the X server, the sound server and the HTTP server with
// the two sample faces.
class PlayerEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        s_pX = std::make_unique<XServer>();
        if (!s_pX->running()) {
            s_error = s_pX->error();
            return;
        }
        try {
            s_pPulse = std::make_unique<PulseServer>();
        } catch (const std::exception& e) {
            s_error = e.what();
            return;
        }
        s_pPulse->useAsDefault(); // the tone the tests play goes there too
        s_pFaces = std::make_unique<TempDir>();
        for (const char* pName : {"sample-1.mf", "sample-2.mf"}) {
            std::filesystem::copy_file(kSamples + "/" + pName, s_pFaces->path() + "/" + pName);
        }
        s_pHttp = std::make_unique<HttpServer>(s_pFaces->path());
        if (!s_pHttp->ok())
            s_error = "the HTTP server did not start";
    }
    void TearDown() override {
        s_pHttp.reset();
        s_pFaces.reset();
        s_pPulse.reset();
        s_pX.reset();
    }

    static inline std::unique_ptr<XServer> s_pX;
    static inline std::unique_ptr<PulseServer> s_pPulse;
    static inline std::unique_ptr<TempDir> s_pFaces;
    static inline std::unique_ptr<HttpServer> s_pHttp;
    static inline std::string s_error; // why the services are not there
};

testing::Environment* const s_pEnvironment =
    testing::AddGlobalTestEnvironment(new PlayerEnvironment);

class PlayerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!PlayerEnvironment::s_error.empty())
            GTEST_SKIP() << PlayerEnvironment::s_error;
        ASSERT_TRUE(std::filesystem::exists(kPlayer)) << kPlayer;
        m_runtime = m_dir.path() + "/run";
        ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0);
        m_pScreen = std::make_unique<XScreen>(PlayerEnvironment::s_pX->display());
        ASSERT_TRUE(m_pScreen->connected());
    }

    // The players' private configuration folder (XDG_CONFIG_HOME), where settings are kept.
    std::string config() const { return m_dir.path() + "/config"; }

    std::string sample(int n) const { return kSamples + "/sample-" + std::to_string(n) + ".mf"; }
    std::string url(const std::string& path) const { return PlayerEnvironment::s_pHttp->url(path); }

    // Starts a player (a first one, or a second launch while one runs) with `args`; each
    // "KEY=value" of `extra` adds to or replaces the environment the test gives it; `folder`
    // is its working folder (empty: the test's own); `program` the player's executable.
    std::unique_ptr<PlayerProcess> launch(const std::vector<std::string>& args,
                                          const std::vector<std::string>& extra = {},
                                          const std::string& folder = {},
                                          const std::string& program = kPlayer) {
        std::vector<std::string> env;
        std::vector<std::string> own = {
            "DISPLAY=" + PlayerEnvironment::s_pX->display(),
            "XDG_RUNTIME_DIR=" + m_runtime,
            "XDG_CONFIG_HOME=" + config(),
            "XDG_CACHE_HOME=" + m_dir.path() + "/cache",
            "PULSE_SERVER=" + PlayerEnvironment::s_pPulse->address(),
            "QT_QPA_PLATFORM=xcb",
            "MIMLET_MESSAGES=stderr",
        };
        for (const std::string& entry : extra) {
            const std::string key = entry.substr(0, entry.find('=') + 1);
            std::erase_if(own, [&](const std::string& o) { return o.rfind(key, 0) == 0; });
            own.push_back(entry);
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string key = text.substr(0, text.find('=') + 1);
            if (std::none_of(own.begin(), own.end(),
                             [&](const std::string& o) { return o.rfind(key, 0) == 0; }))
                env.push_back(text);
        }
        env.insert(env.end(), own.begin(), own.end());
        const std::string log = m_dir.path() + "/player-" + std::to_string(++m_nLaunches) + ".log";
        return std::make_unique<PlayerProcess>(args, env, log, folder, program);
    }

    // Waits for the main window of the running player.
    xcb_window_t waitForWindow(PlayerProcess& player) {
        xcb_window_t window = 0;
        pollUntil([&] {
            window = m_pScreen->findWindow(kCaption);
            return window != 0 || !player.running();
        });
        return window;
    }

    // The inside of the display panel: the panel is 300 x 236 pixels at (8, 8) of the
    // dialog, with an edge; 2 pixels in from each side is what the face view covers.
    ScreenShot panel(xcb_window_t window) {
        const WindowRect where = m_pScreen->geometry(window);
        return m_pScreen->grab({where.x + 10, where.y + 10, 296, 232});
    }

    // Waits until the panel looks as `wanted` says; the last look, for the failure message.
    std::pair<bool, PanelLook> waitForLook(xcb_window_t window,
                                           const std::function<bool(const PanelLook&)>& wanted) {
        PanelLook look;
        const bool ok = pollUntil([&] {
            const ScreenShot shot = panel(window);
            look = shot.empty() ? PanelLook{} : Look(shot);
            return wanted(look);
        });
        return {ok, look};
    }

    // Starts a player on `args` and waits until its panel shows the look `wanted`.
    std::unique_ptr<PlayerProcess> startShowing(const std::vector<std::string>& args,
                                                const std::function<bool(const PanelLook&)>& wanted,
                                                xcb_window_t& window,
                                                const std::vector<std::string>& extra = {},
                                                const std::string& folder = {}) {
        auto player = launch(args, extra, folder);
        window = waitForWindow(*player);
        if (window == 0) {
            ADD_FAILURE() << "no player window\n" << player->log();
            return player;
        }
        const auto [ok, look] = waitForLook(window, wanted);
        EXPECT_TRUE(ok) << look << "\n" << player->log();
        return player;
    }

    // A player showing the first sample, and a second launch that hands it a face on
    // `silent`, which never answers: the running player loads it, and the second launch
    // waits for its answer. The window is 0 when the player did not come up.
    std::pair<std::unique_ptr<PlayerProcess>, std::unique_ptr<PlayerProcess>>
    startLoadingFromSilentServer(const SilentServer& silent, xcb_window_t& window) {
        EXPECT_TRUE(silent.ok());
        auto first = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
        if (window == 0)
            return {std::move(first), nullptr};
        auto second = launch({silent.url("/face.mf")});
        return {std::move(first), std::move(second)};
    }

    // Closes the player's window as the close box does and expects a clean end.
    void closeAndExpectCleanEnd(PlayerProcess& player, xcb_window_t window) {
        ASSERT_TRUE(m_pScreen->requestClose(window));
        const std::optional<int> code = player.waitExit();
        ASSERT_TRUE(code.has_value()) << "still running after the close\n" << player.log();
        EXPECT_EQ(*code, 0) << player.log();
    }

    // The most dark mouth the sway shows in silence, over about a second.
    int silentMouth(xcb_window_t window) {
        int nSilent = 0;
        for (int i = 0; i < 8; ++i) {
            nSilent = std::max(nSilent, Look(panel(window)).nMouthDark);
            std::this_thread::sleep_for(150ms);
        }
        return nSilent;
    }
    // Waits until the mouth is open wide, well past what silence shows.
    std::pair<bool, PanelLook> waitForOpenMouth(xcb_window_t window, int nSilent,
                                                Clock::duration deadline = 30s) {
        PanelLook look;
        const bool opened = pollUntil(
            [&] {
                look = Look(panel(window));
                return look.nMouthDark > std::max(3 * nSilent, nSilent + 150);
            },
            deadline);
        return {opened, look};
    }

    TempDir m_dir;
    std::string m_runtime; // the players' private XDG_RUNTIME_DIR
    std::unique_ptr<XScreen> m_pScreen;
    int m_nLaunches = 0;
};

TEST_F(PlayerTest, ShowsTheHeadOfTheFaceOnItsCommandLineAndMovesIt) {
    xcb_window_t window = 0;
    auto player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);

    // The head sways all the time: two pictures half a second apart differ. On a busy
    // machine a frame may come late, so a few pairs are allowed.
    int nChanged = 0;
    pollUntil(
        [&] {
            const ScreenShot before = panel(window);
            std::this_thread::sleep_for(500ms);
            const ScreenShot after = panel(window);
            nChanged = 0;
            for (size_t i = 0; i < std::min(before.pixels.size(), after.pixels.size()); ++i)
                nChanged += before.pixels[i] != after.pixels[i] ? 1 : 0;
            return nChanged > 200;
        },
        20s);
    EXPECT_GT(nChanged, 200) << "the head stands still";

    closeAndExpectCleanEnd(*player, window);
}

TEST_F(PlayerTest, LoadsAUrlOnItsCommandLine) {
    xcb_window_t window = 0;
    auto player = startShowing({url("/files/sample-2.mf")}, &PanelLook::blackHair, window);
    ASSERT_NE(window, 0u);
    closeAndExpectCleanEnd(*player, window);
}

TEST_F(PlayerTest, SecondLaunchHandsItsFaceToTheRunningPlayerAndEnds) {
    xcb_window_t window = 0;
    auto first = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);

    auto second = launch({sample(2)});
    const std::optional<int> code = second->waitExit();
    ASSERT_TRUE(code.has_value()) << second->log();
    EXPECT_EQ(*code, 0) << second->log();
    EXPECT_EQ(m_pScreen->findWindow(kCaption), window) << "a second player window appeared";

    const auto [ok, look] = waitForLook(window, &PanelLook::blackHair);
    EXPECT_TRUE(ok) << look << "\n" << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// A minimised player is not only raised but restored: a raise alone leaves an icon.
TEST_F(PlayerTest, SecondLaunchWithoutLocationRestoresAMinimisedPlayer) {
    xcb_window_t window = 0;
    auto first = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);

    ASSERT_TRUE(m_pScreen->minimize(window)) << "the player did not answer\n" << first->log();
    ASSERT_EQ(m_pScreen->findWindow(kCaption), 0u) << "the minimised window is still shown";

    auto second = launch({});
    const std::optional<int> code = second->waitExit();
    ASSERT_TRUE(code.has_value()) << second->log();
    EXPECT_EQ(*code, 0) << second->log();
    EXPECT_TRUE(pollUntil([&] {
        return m_pScreen->findWindow(kCaption) == window && m_pScreen->topmost() == window;
    })) << "the minimised player was not restored\n"
        << first->log();

    // Nothing was loaded: the same face is shown again.
    const auto [ok, look] = waitForLook(window, &PanelLook::chestnutHair);
    EXPECT_TRUE(ok) << look << "\n" << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// `cd FOLDER; mimlet-player NAME` while a player runs elsewhere: the name is found in the
// second launch's folder, not in the running player's. The running player works in a folder
// that holds a face of the same name too (the other sample), so a name resolved there would
// show the wrong face rather than fail. The rows: a plain name, a name with a space (the
// arguments joined), a path through "..", and a file URL, which goes unchanged.
TEST_F(PlayerTest, SecondLaunchHandsARelativePathAsFoundInItsOwnFolder) {
    namespace fs = std::filesystem;
    const std::string strOwn = m_dir.path() + "/running";     // the running player's folder
    const std::string strFaces = m_dir.path() + "/launching"; // the second launch's folder
    fs::create_directories(strOwn + "/my faces");
    fs::create_directories(strFaces + "/my faces");
    fs::create_directories(strFaces + "/sub");
    for (const char* pName : {"face.mf", "my faces/face.mf"}) {
        fs::copy_file(sample(1), strOwn + "/" + pName);
        fs::copy_file(sample(2), strFaces + "/" + pName);
    }

    struct Case {
        std::vector<std::string> args;
        std::string folder;
    };
    const Case cases[] = {
        {{"face.mf"}, strFaces},
        {{"my", "faces/face.mf"}, strFaces},
        {{"../face.mf"}, strFaces + "/sub"},
        {{"file://" + strFaces + "/face.mf"}, strOwn},
    };
    xcb_window_t window = 0;
    auto first = startShowing(
        {}, [](const PanelLook& look) { return !look.head(); }, window, {}, strOwn);
    ASSERT_NE(window, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " from " + c.folder);
        // Back to the first sample between rows, so each row must change the face.
        auto reset = launch({sample(1)});
        ASSERT_EQ(reset->waitExit(), 0) << reset->log();
        ASSERT_TRUE(waitForLook(window, &PanelLook::chestnutHair).first) << first->log();

        auto second = launch(c.args, {}, c.folder);
        const std::optional<int> code = second->waitExit();
        ASSERT_TRUE(code.has_value()) << second->log();
        EXPECT_EQ(*code, 0) << second->log();
        const auto [ok, look] = waitForLook(window, &PanelLook::blackHair);
        EXPECT_TRUE(ok) << look << "\n" << first->log();
    }
    EXPECT_EQ(first->log().find("Could not load"), std::string::npos) << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// A script can tell whether the running player loaded what it handed over: status 0 only
// when it did, otherwise 1 and the reason on the standard error, while the running player
// shows its own message and keeps its face.
TEST_F(PlayerTest, SecondLaunchExitsWithOneAndTheReasonWhenTheLoadFails) {
    const std::string notFace = m_dir.path() + "/notes.mf";
    std::ofstream(notFace) << "not a face\n";
    struct Case {
        std::string location;
        const char* reason; // part of what the second launch says
    };
    const Case cases[] = {
        {m_dir.path() + "/missing.mf", "No such file"},
        {notFace, "not a face file"},
        {url("/files/no-such-face.mf"), "404"},
    };
    xcb_window_t window = 0;
    auto first = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        auto second = launch({c.location});
        const std::optional<int> code = second->waitExit();
        ASSERT_TRUE(code.has_value()) << second->log();
        EXPECT_EQ(*code, 1) << second->log();
        const std::string said = second->log();
        EXPECT_NE(said.find("could not load '" + c.location + "'"), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    }
    EXPECT_TRUE(waitForLook(window, &PanelLook::chestnutHair).first) << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// A FIFO in place of the settings file would block any read of it: the player leaves it
// alone, says so, and shows its window and face as usual.
TEST_F(PlayerTest, AFifoInPlaceOfTheSettingsFileHoldsNothingUp) {
    std::filesystem::create_directories(config() + "/mimlet");
    const std::string fifo = config() + "/mimlet/mimlet-player.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    xcb_window_t window = 0;
    auto player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    EXPECT_NE(player->log().find("(FIFO)"), std::string::npos) << player->log();
    closeAndExpectCleanEnd(*player, window);
    // A writer that comes and goes: a player that did block on the FIFO can end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
}

TEST_F(PlayerTest, SecondLaunchReturnsOnlyOnceTheRunningPlayerHasLoaded) {
    xcb_window_t window = 0;
    auto first = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);

    // The server holds the face back for 3 s: the second launch must wait all that time.
    const auto start = Clock::now();
    auto second = launch({url("/slow/3000/sample-2.mf")});
    const std::optional<int> code = second->waitExit();
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(code.has_value()) << second->log();
    EXPECT_EQ(*code, 0) << second->log();
    EXPECT_GE(waited, 3s) << "the second launch returned before the load was done";

    const auto [ok, look] = waitForLook(window, &PanelLook::blackHair);
    EXPECT_TRUE(ok) << look << "\n" << first->log();
    closeAndExpectCleanEnd(*first, window);
}

TEST_F(PlayerTest, SecondLaunchWithoutLocationOnlyRaisesTheRunningPlayer) {
    xcb_window_t window = 0;
    auto first = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);

    const xcb_window_t cover = m_pScreen->cover(m_pScreen->geometry(window));
    ASSERT_NE(cover, 0u);
    ASSERT_EQ(m_pScreen->topmost(), cover);

    auto second = launch({});
    const std::optional<int> code = second->waitExit();
    ASSERT_TRUE(code.has_value()) << second->log();
    EXPECT_EQ(*code, 0) << second->log();
    EXPECT_TRUE(pollUntil([&] { return m_pScreen->topmost() == window; }))
        << "the running player was not raised";

    // Nothing was loaded: the same face goes on.
    const auto [ok, look] = waitForLook(window, &PanelLook::chestnutHair);
    EXPECT_TRUE(ok) << look << "\n" << first->log();
    EXPECT_EQ(first->log().find("Could not load"), std::string::npos) << first->log();
    closeAndExpectCleanEnd(*first, window);
}

TEST_F(PlayerTest, ToneInTheSoundOutputOpensTheMouth) {
    xcb_window_t window = 0;
    auto player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);

    // In silence the lips stay closed: note the most dark mouth the sway ever shows.
    int nSilent = 0;
    for (int i = 0; i < 12; ++i) {
        nSilent = std::max(nSilent, Look(panel(window)).nMouthDark);
        std::this_thread::sleep_for(150ms);
    }

    // A loud tone, well above the loud threshold (22,000 of 32,767): the mouth opens wide.
    std::unique_ptr<TonePlayer> tone;
    try {
        tone = std::make_unique<TonePlayer>(0.95f);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    PanelLook look;
    const bool opened = pollUntil(
        [&] {
            look = Look(panel(window));
            return look.nMouthDark > std::max(3 * nSilent, nSilent + 150);
        },
        30s);
    tone->stop();
    EXPECT_TRUE(opened) << "silent " << nSilent << ", with the tone " << look << "\n"
                        << player->log();
    closeAndExpectCleanEnd(*player, window);
}

TEST_F(PlayerTest, ClosingTheWindowEndsTheProcessWithExitCodeZero) {
    // Without a face too: nothing is shown, and the close still ends the player cleanly.
    auto player = launch({});
    const xcb_window_t window = waitForWindow(*player);
    ASSERT_NE(window, 0u) << player->log();
    closeAndExpectCleanEnd(*player, window);
    EXPECT_EQ(m_pScreen->findWindow(kCaption), 0u);
}

// A pipe source in the shared sound server, fed by the test as a microphone would be.
class PipeSource {
public:
    PipeSource(const SoundService& server, const std::string& fifo) : m_server(server) {
        m_id = server.pactlOutput("load-module module-pipe-source source_name=mimlet_mic file=" +
                                  fifo + " format=float32le rate=48000 channels=1");
    }
    ~PipeSource() {
        if (!m_id.empty())
            m_server.pactl("unload-module " + m_id);
    }
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;
    bool loaded() const { return !m_id.empty(); }

private:
    const SoundService& m_server;
    std::string m_id;
};

constexpr uint32_t kKeyDown = 0xff54;   // XK_Down
constexpr uint32_t kKeyReturn = 0xff0d; // XK_Return
constexpr uint32_t kKeyMenu = 0xff67;   // XK_Menu
constexpr uint32_t kKeyEscape = 0xff1b; // XK_Escape

// Right click on the face, pick the input in "Listen to" with the keyboard: the mouth
// follows a tone fed into that input, and the choice is kept.
TEST_F(PlayerTest, ListenToMenuChoosesAnInputAndTheMouthFollowsIt) {
    const std::string fifo = m_dir.path() + "/mic.fifo";
    PipeSource mic(*PlayerEnvironment::s_pPulse, fifo);
    ASSERT_TRUE(mic.loaded());
    // Where the input stands in the menu: after "Sound being played" and every output,
    // among the inputs in the server's order.
    const mixer::SourceListing listing = mixer::listSources();
    ASSERT_TRUE(listing.bAnswered);
    int nEntry = 1;
    for (const mixer::SoundSource& source : listing.sources)
        nEntry += source.kind == mixer::SourceKind::outputMonitor ? 1 : 0;
    for (const mixer::SoundSource& source : listing.sources) {
        if (source.kind == mixer::SourceKind::input) {
            if (source.name == "mimlet_mic")
                break;
            ++nEntry;
        }
    }

    xcb_window_t window = 0;
    auto player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    const int nSilent = silentMouth(window);

    const WindowRect where = m_pScreen->geometry(window);
    const xcb_window_t before = m_pScreen->topmost();
    ASSERT_TRUE(m_pScreen->click(where.x + 10 + 148, where.y + 10 + 60, 3));
    ASSERT_TRUE(pollUntil([&] { return m_pScreen->topmost() != before; }, 10s))
        << "no menu opened\n"
        << player->log();
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i <= nEntry; ++i)
        ASSERT_TRUE(m_pScreen->pressKey(kKeyDown));
    ASSERT_TRUE(m_pScreen->pressKey(kKeyReturn));
    const std::string settings = config() + "/mimlet/mimlet-player.conf";
    EXPECT_TRUE(pollUntil(
        [&] { return ReadTextFile(settings).find("mimlet_mic") != std::string::npos; }, 10s))
        << "the choice was not kept: " << ReadTextFile(settings) << "\n"
        << player->log();

    PipeTone tone(fifo, 0.95f);
    const auto [opened, look] = waitForOpenMouth(window, nSilent);
    EXPECT_TRUE(opened) << "silent " << nSilent << ", with the tone " << look << "\n"
                        << player->log();
    closeAndExpectCleanEnd(*player, window);
}

// The menu key, with the focus on a button as at start, opens the same menu over the face;
// Escape closes it.
TEST_F(PlayerTest, MenuKeyOpensTheListenToMenu) {
    xcb_window_t window = 0;
    auto player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(pollUntil([&] { return m_pScreen->topmost() == window; }, 10s));
    const WindowRect where = m_pScreen->geometry(window);
    ASSERT_TRUE(m_pScreen->movePointer(where.x + 150, where.y + 120)); // no window manager:
    std::this_thread::sleep_for(200ms); // the keyboard goes where the pointer is
    ASSERT_TRUE(m_pScreen->pressKey(kKeyMenu));
    ASSERT_TRUE(pollUntil([&] { return m_pScreen->topmost() != window; }, 10s))
        << "no menu opened\n"
        << player->log();
    // It opens over the middle of the display panel (300 x 236 at (8, 8) of the dialog).
    const WindowRect menu = m_pScreen->geometry(m_pScreen->topmost());
    EXPECT_NEAR(menu.x, where.x + 8 + 150, 4);
    EXPECT_NEAR(menu.y, where.y + 8 + 118, 4);
    ASSERT_TRUE(m_pScreen->pressKey(kKeyEscape));
    EXPECT_TRUE(pollUntil([&] { return m_pScreen->topmost() == window; }, 10s))
        << "the menu did not close";
    closeAndExpectCleanEnd(*player, window);
}

// MIMLET_SOURCE names the input for this run: a tone into it opens the mouth.
TEST_F(PlayerTest, MimletSourceNamesTheInputForOneRun) {
    const std::string fifo = m_dir.path() + "/mic.fifo";
    PipeSource mic(*PlayerEnvironment::s_pPulse, fifo);
    ASSERT_TRUE(mic.loaded());
    xcb_window_t window = 0;
    auto player =
        startShowing({sample(1)}, &PanelLook::chestnutHair, window, {"MIMLET_SOURCE=mimlet_mic"});
    ASSERT_NE(window, 0u);
    const int nSilent = silentMouth(window);
    PipeTone tone(fifo, 0.95f);
    const auto [opened, look] = waitForOpenMouth(window, nSilent);
    EXPECT_TRUE(opened) << "silent " << nSilent << ", with the tone " << look << "\n"
                        << player->log();
    EXPECT_EQ(ReadTextFile(config() + "/mimlet/mimlet-player.conf").find("mimlet_mic"),
              std::string::npos)
        << "the override was kept";
    closeAndExpectCleanEnd(*player, window);
}

// The sound server killed and started again on the same socket while a face is shown: no
// message, no frame held up while it is away, and the mouth moves with the sound again.
TEST_F(PlayerTest, SoundServerRestartIsSurvivedWithoutAMessageOrAStalledFrame) {
    PulseServer server;
    const std::string frameLog = m_dir.path() + "/frames.log";
    xcb_window_t window = 0;
    auto player =
        startShowing({sample(1)}, &PanelLook::chestnutHair, window,
                     {"PULSE_SERVER=" + server.address(), "MIMLET_FRAME_LOG=" + frameLog});
    ASSERT_NE(window, 0u);
    server.useAsDefault(); // the tones go there
    const int nSilent = silentMouth(window);

    auto frameCount = [&] {
        const std::string text = ReadTextFile(frameLog);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const size_t nFirstPresent = frameCount();
    std::this_thread::sleep_for(2s);
    server.kill();
    const size_t nFirstAway = frameCount();
    std::this_thread::sleep_for(3s); // several connection attempts
    server.restart();
    std::this_thread::sleep_for(1s); // and the reconnection
    const size_t nLastAway = frameCount();

    // Frame start times while the server was away and came back. A meter that waited for the
    // server would hold up a frame for as long as a set-up step may wait (1.5 s); a machine
    // busy elsewhere (the sound server starting again among them) makes frames a little late
    // now and then whatever the meter does, so only a frame held up far beyond that counts.
    // The late frames are printed beside those of the 2 s before the kill, as a figure. (The
    // meter's own table shows that no read waits at all.)
    std::vector<long long> starts;
    {
        std::istringstream lines(ReadTextFile(frameLog));
        long long start = 0;
        while (lines >> start)
            starts.push_back(start);
    }
    ASSERT_GT(nLastAway, nFirstAway + 60) << "too few frames while the server was away";
    auto lateIn = [&](size_t first, size_t last, long long& longest) {
        int nLate = 0;
        for (size_t i = first + 1; i < last && i < starts.size(); ++i) {
            longest = std::max(longest, starts[i] - starts[i - 1]);
            nLate += starts[i] - starts[i - 1] > 60 ? 1 : 0;
        }
        return nLate;
    };
    long long longestPresent = 0;
    long long longestAway = 0;
    const int nLatePresent = lateIn(nFirstPresent, nFirstAway, longestPresent);
    const int nLateAway = lateIn(nFirstAway, nLastAway, longestAway);
    std::printf("[ figure ] frames over 60 ms: %d (longest %lld ms) in 2 s with the server there, "
                "%d (longest %lld ms) in 4 s while it was away and came back\n",
                nLatePresent, longestPresent, nLateAway, longestAway);
    EXPECT_LE(longestAway, 250) << "a frame waited for the sound server";

    std::unique_ptr<TonePlayer> tone;
    try {
        tone = std::make_unique<TonePlayer>(0.95f);
    } catch (const std::exception& e) {
        PlayerEnvironment::s_pPulse->useAsDefault();
        FAIL() << e.what();
    }
    const auto [opened, look] = waitForOpenMouth(window, nSilent);
    tone.reset();
    PlayerEnvironment::s_pPulse->useAsDefault();
    EXPECT_TRUE(opened) << "silent " << nSilent << ", with the tone " << look << "\n"
                        << player->log();
    const std::string log = player->log();
    for (const char* text : {"There are no waveout devices installed.", "mixerOpen Failed",
                             "mixerGetLineInfo Failed", "mixerGetLineControls Failed",
                             "mixerGetControlDetails Failed", "Failed to Initialise Audio Mixer"})
        EXPECT_EQ(log.find(text), std::string::npos) << log;
    closeAndExpectCleanEnd(*player, window);
}

// How many pixels of the panel change over half a second.
int ChangedPixels(const std::function<ScreenShot()>& grab) {
    const ScreenShot before = grab();
    std::this_thread::sleep_for(500ms);
    const ScreenShot after = grab();
    int nChanged = 0;
    for (size_t i = 0; i < std::min(before.pixels.size(), after.pixels.size()); ++i)
        nChanged += before.pixels[i] != after.pixels[i] ? 1 : 0;
    return nChanged;
}

// A second launch hands over a face on a server that accepts the connection and never
// answers. While the running player waits for it (the second launch waits for its answer),
// the face on show goes on moving; Escape cancels the load, the second launch ends, no
// message is shown and the face stays.
TEST_F(PlayerTest, ASilentServerLeavesTheFaceMovingAndEscapeCancelsTheLoad) {
    SilentServer silent;
    xcb_window_t window = 0;
    auto [first, second] = startLoadingFromSilentServer(silent, window);
    ASSERT_NE(window, 0u);
    int nChanged = 0;
    bool bWaiting = false;
    pollUntil(
        [&] {
            nChanged = ChangedPixels([&] { return panel(window); });
            bWaiting = second->running();
            return !bWaiting || nChanged > 200;
        },
        20s);
    EXPECT_TRUE(bWaiting && nChanged > 200)
        << "the face stood still while the load waited (" << nChanged << " pixels changed)\n"
        << first->log();

    const WindowRect where = m_pScreen->geometry(window);
    ASSERT_TRUE(m_pScreen->movePointer(where.x + 150, where.y + 120)); // no window manager:
    std::this_thread::sleep_for(200ms); // the keyboard goes where the pointer is
    ASSERT_TRUE(m_pScreen->pressKey(kKeyEscape));
    const std::optional<int> code = second->waitExit();
    ASSERT_TRUE(code.has_value()) << "the load was not cancelled\n" << first->log();
    // The location was not loaded: the launch that handed it over says so, with no message
    // box in the player.
    EXPECT_EQ(*code, 1) << second->log();
    EXPECT_NE(second->log().find("the load was cancelled"), std::string::npos) << second->log();
    EXPECT_EQ(first->log().find("Could not load"), std::string::npos) << first->log();
    const auto [ok, look] = waitForLook(window, &PanelLook::chestnutHair);
    EXPECT_TRUE(ok) << look << "\n" << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// Closed while a load waits for a silent server, the player ends at once and cleanly.
TEST_F(PlayerTest, ClosingTheWindowDuringALoadEndsThePlayerCleanly) {
    SilentServer silent;
    xcb_window_t window = 0;
    auto [first, second] = startLoadingFromSilentServer(silent, window);
    ASSERT_NE(window, 0u);
    std::this_thread::sleep_for(1s); // the hand-off arrives and the load begins
    ASSERT_TRUE(second->running()) << second->log();
    closeAndExpectCleanEnd(*first, window);
    EXPECT_EQ(first->log().find("Could not load"), std::string::npos) << first->log();
    second->waitExit();
}

// A model on the command line is imported (by the mimlet-face built beside the player) and
// shown; the face is kept in the cache, and nothing is written beside the model. The model is
// the second sample face exported as glTF, which the import reads back exactly, so the face
// on show is known by its black hair.
TEST_F(PlayerTest, OpensAModelOnItsCommandLine) {
    namespace fs = std::filesystem;
    const std::string folder = m_dir.path() + "/model";
    fs::create_directories(folder);
    const std::string model = folder + "/head.glb";
    const ToolRun exported = RunMimletFace({"export", sample(2), model});
    ASSERT_EQ(exported.nStatus, 0) << exported.strErr;
    xcb_window_t window = 0;
    auto player = startShowing({model}, &PanelLook::blackHair, window);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(player->log().find("Could not load"), std::string::npos) << player->log();
    int nCached = 0;
    for (const auto& entry : fs::directory_iterator(m_dir.path() + "/cache/mimlet"))
        nCached += entry.path().extension() == ".mf" ? 1 : 0;
    EXPECT_EQ(nCached, 1);
    int nBeside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++nBeside;
    EXPECT_EQ(nBeside, 1) << "something was written beside the model";
    closeAndExpectCleanEnd(*player, window);
}

// A player installed without the tools (no mimlet-face beside it or on the PATH) says what
// opening a model needs.
TEST_F(PlayerTest, AModelWithoutTheToolsSaysWhatIsMissing) {
    namespace fs = std::filesystem;
    const std::string bin = m_dir.path() + "/bin";
    fs::create_directories(bin);
    fs::copy_file(kPlayer, bin + "/mimlet-player");
    const std::string model = kModels + "/godette/godette_vrm_v4.vrm";
    auto player = launch({model}, {"PATH=/usr/bin:/bin"}, {}, bin + "/mimlet-player");
    const xcb_window_t window = waitForWindow(*player);
    ASSERT_NE(window, 0u) << player->log();
    EXPECT_TRUE(pollUntil([&] {
        return player->log().find("Could not load '" + model +
                                  "'\nimporting a model needs mimlet-face, from the "
                                  "mimlet-tools package") != std::string::npos;
    })) << player->log();
    closeAndExpectCleanEnd(*player, window);
}

// A file dragged from another program and dropped through the X server's drag and drop: a
// face on the face, and a model on the location box. The drag is made with the
// XTEST extension, as a hand makes it: press in the source's window, move, release.
TEST_F(PlayerTest, AFaceDraggedFromAnotherProgramAndDroppedIsLoaded) {
    ASSERT_TRUE(std::filesystem::exists(kDragSource)) << kDragSource;
    xcb_window_t window = 0;
    auto player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    const WindowRect where = m_pScreen->geometry(window);

    // A face on the face, and a model (the first sample exported as glTF) on the location box.
    const std::string model = m_dir.path() + "/first head.glb";
    const ToolRun exported = RunMimletFace({"export", sample(1), model});
    ASSERT_EQ(exported.nStatus, 0) << exported.strErr;
    struct Case {
        const char* name;
        int x; // where the drop goes, in the dialog's pixels
        int y;
        std::string file;
        bool (PanelLook::*looks)() const;
    };
    const Case cases[] = {
        {"face", 150, 120, sample(2), &PanelLook::blackHair},
        {"location box", 100, 264, model, &PanelLook::chestnutHair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (!text.starts_with("DISPLAY=") && !text.starts_with("QT_QPA_PLATFORM="))
                env.push_back(text);
        }
        env.push_back("DISPLAY=" + PlayerEnvironment::s_pX->display());
        env.push_back("QT_QPA_PLATFORM=xcb");
        const int nSourceX = where.x + where.width + 40;
        const int nSourceY = where.y + 40;
        ChildProcess source(
            {kDragSource, c.file, std::to_string(nSourceX), std::to_string(nSourceY)}, env,
            m_dir.path() + "/drag-" + c.name + ".log");
        xcb_window_t sourceWindow = 0;
        ASSERT_TRUE(pollUntil([&] {
            sourceWindow = m_pScreen->findWindow("drag source");
            return sourceWindow != 0 || !source.running();
        }));
        ASSERT_NE(sourceWindow, 0u) << source.log();
        const WindowRect from = m_pScreen->geometry(sourceWindow);
        std::this_thread::sleep_for(300ms);

        // Press in the source, move over in steps (the drag starts after a few pixels), let go.
        ASSERT_TRUE(m_pScreen->movePointer(from.x + 50, from.y + 50));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(m_pScreen->pressButton(1));
        std::this_thread::sleep_for(200ms);
        const int nToX = where.x + c.x;
        const int nToY = where.y + c.y;
        constexpr int kSteps = 20;
        for (int i = 1; i <= kSteps; ++i) {
            ASSERT_TRUE(m_pScreen->movePointer(from.x + 50 + (nToX - from.x - 50) * i / kSteps,
                                               from.y + 50 + (nToY - from.y - 50) * i / kSteps));
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(m_pScreen->releaseButton(1));
        EXPECT_TRUE(pollUntil([&] { return source.log().find("dropped\n") != std::string::npos; }))
            << "the drag did not end\n"
            << source.log();
        EXPECT_EQ(source.log().find("not dropped"), std::string::npos) << source.log();

        const auto [ok, look] =
            waitForLook(window, [&](const PanelLook& l) { return (l.*c.looks)(); });
        EXPECT_TRUE(ok) << look << "\n" << player->log();
    }
    EXPECT_EQ(player->log().find("Could not load"), std::string::npos) << player->log();
    closeAndExpectCleanEnd(*player, window);
}

} // namespace

// ---- The face window -----------------------------------------------------------------------

const std::string kFaceCaption = "Mimlet Face";

// A real compositing manager on the private X server for as long as the object lives.
class CompositingManager {
public:
    CompositingManager(const std::string& display, const std::string& log, XScreen& screen)
        : m_process({"/usr/bin/xcompmgr"}, {"DISPLAY=" + display}, log) {
        m_bRuns = pollUntil([&] { return screen.compositingManagerRuns(); }, 20s);
    }
    bool runs() const { return m_bRuns; }

private:
    ChildProcess m_process;
    bool m_bRuns = false;
};

class FaceWindowTest : public PlayerTest {
protected:
    // The face window's settings as a run before this one left them.
    void keepFaceWindow(const std::string& lines) {
        std::filesystem::create_directories(config() + "/mimlet");
        std::ofstream(config() + "/mimlet/mimlet-player.conf") << "[faceWindow]\n" << lines;
    }
    std::unique_ptr<CompositingManager> startCompositing() {
        auto manager = std::make_unique<CompositingManager>(
            PlayerEnvironment::s_pX->display(), m_dir.path() + "/xcompmgr.log", *m_pScreen);
        EXPECT_TRUE(manager->runs()) << "xcompmgr did not start";
        return manager;
    }
    xcb_window_t waitForFaceWindow(PlayerProcess& player) {
        xcb_window_t window = 0;
        pollUntil([&] {
            window = m_pScreen->findWindow(kFaceCaption);
            return window != 0 || !player.running();
        });
        return window;
    }
    // What the face window shows on the screen.
    ScreenShot onScreen(xcb_window_t window) {
        return m_pScreen->grab(m_pScreen->geometry(window));
    }
};

int Alpha(uint32_t p) {
    return static_cast<int>(p >> 24);
}

TEST_F(FaceWindowTest, TransparentAwayFromTheFaceAndOpaqueOnIt) {
    auto compositing = startCompositing();
    keepFaceWindow("place=@Rect(330 0 296 232)\nbackground=transparent\n");
    xcb_window_t window = 0;
    auto player = startShowing({"--face-window", sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    const xcb_window_t face = waitForFaceWindow(*player);
    ASSERT_NE(face, 0u) << player->log();

    // The window's own pixels, alpha included, as the composite extension holds them.
    ScreenShot shot;
    const bool shown = pollUntil([&] {
        shot = m_pScreen->grabComposited(face);
        return !shot.empty() && Alpha(shot.at(shot.width / 2, shot.height / 2)) == 255 &&
               Look(shot).chestnutHair();
    });
    ASSERT_TRUE(shown) << Look(shot) << "\n" << player->log();
    ASSERT_EQ(shot.width, 296);
    ASSERT_EQ(shot.height, 232);
    int nClear = 0;
    int nOpaque = 0;
    int nOther = 0;
    for (uint32_t p : shot.pixels) {
        const int a = Alpha(p);
        (a == 0 ? nClear : a == 255 ? nOpaque : nOther) += 1;
    }
    for (auto [x, y] : {std::pair{0, 0}, {295, 0}, {0, 231}, {295, 231}})
        EXPECT_EQ(Alpha(shot.at(x, y)), 0) << x << ", " << y;
    EXPECT_EQ(nOther, 0) << "pixels neither face nor background";
    EXPECT_GT(nClear, 296 * 232 / 10);
    EXPECT_GT(nOpaque, 296 * 232 / 4);
    EXPECT_EQ(player->log().find("no compositing manager"), std::string::npos) << player->log();
    closeAndExpectCleanEnd(*player, window);
}

TEST_F(FaceWindowTest, KeyColourOrBlackWhereAskedOrWhereTransparencyCannotBe) {
    const struct {
        const char* name;
        bool bCompositing;
        std::string settings;
        uint32_t dwCorner; // 0x00RRGGBB
        bool bFallbackSaid;
    } cases[] = {
        {"transparent without a compositing manager", false, "background=transparent\n", 0x00FF00,
         true},
        {"a key colour of the user's", true, "background=key\nkeyColour=#FF00FF\n", 0xFF00FF,
         false},
        {"black", false, "background=black\n", 0x000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto compositing = c.bCompositing ? startCompositing() : nullptr;
        keepFaceWindow("place=@Rect(330 0 296 232)\n" + c.settings);
        xcb_window_t window = 0;
        auto player = startShowing({"--face-window", sample(1)}, &PanelLook::chestnutHair, window);
        ASSERT_NE(window, 0u);
        const xcb_window_t face = waitForFaceWindow(*player);
        ASSERT_NE(face, 0u) << player->log();
        ScreenShot shot;
        const bool shown = pollUntil([&] {
            shot = onScreen(face);
            return !shot.empty() && Look(shot).chestnutHair();
        });
        ASSERT_TRUE(shown) << Look(shot) << "\n" << player->log();
        for (auto [x, y] : {std::pair{0, 0}, {295, 0}, {0, 231}, {295, 231}})
            EXPECT_EQ(shot.at(x, y), c.dwCorner) << x << ", " << y;
        const std::string log = player->log();
        const size_t said = log.find("no compositing manager");
        EXPECT_EQ(said != std::string::npos, c.bFallbackSaid) << log;
        if (said != std::string::npos) {
            EXPECT_EQ(log.find("no compositing manager", said + 1), std::string::npos) << log;
        }
        closeAndExpectCleanEnd(*player, window);
    }
}

// Grown three times, the window is drawn anew at its size: a stretched picture would repeat
// each row of the face three times.
TEST_F(FaceWindowTest, ResizingRedrawsAtTheNewSizeWithoutRepeatedLines) {
    keepFaceWindow("place=@Rect(330 0 200 150)\nbackground=black\n");
    xcb_window_t window = 0;
    auto player = startShowing({"--face-window", sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    const xcb_window_t face = waitForFaceWindow(*player);
    ASSERT_NE(face, 0u) << player->log();
    ASSERT_TRUE(pollUntil([&] {
        const ScreenShot shot = onScreen(face);
        return !shot.empty() && shot.at(100, 75) != 0;
    })) << player->log();

    ASSERT_TRUE(m_pScreen->configure(face, {0, 0, 600, 450})); // the screen is 640 x 480
    ScreenShot shot;
    int nTop = 0;
    int nBottom = 0;
    const bool grown = pollUntil([&] {
        shot = onScreen(face);
        if (shot.width != 600 || shot.height != 450)
            return false;
        nTop = shot.height;
        nBottom = -1;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.at(x, y) != 0) {
                    nTop = std::min(nTop, y);
                    nBottom = std::max(nBottom, y);
                }
        return nBottom - nTop > 300;
    });
    ASSERT_TRUE(grown) << shot.width << " x " << shot.height << ", head rows " << nTop << ".."
                       << nBottom << "\n"
                       << player->log();
    int nRepeated = 0;
    for (int y = nTop + 1; y <= nBottom; ++y)
        nRepeated +=
            std::equal(shot.pixels.begin() + (y - 1) * shot.width,
                       shot.pixels.begin() + y * shot.width, shot.pixels.begin() + y * shot.width)
                ? 1
                : 0;
    std::printf("resized face window: %d of %d rows of the head repeat the row above\n", nRepeated,
                nBottom - nTop);
    // Drawn anew about a fifth of the rows repeat (texels span three pixels); stretched, two
    // thirds would.
    EXPECT_LT(nRepeated, (nBottom - nTop) * 45 / 100) << "the face was stretched, not drawn anew";
    closeAndExpectCleanEnd(*player, window);
}

TEST_F(FaceWindowTest, AHandOffChangesTheFaceInBothWindows) {
    keepFaceWindow("place=@Rect(330 0 296 232)\nbackground=black\n");
    xcb_window_t window = 0;
    auto first = startShowing({"--face-window", sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    const xcb_window_t face = waitForFaceWindow(*first);
    ASSERT_NE(face, 0u) << first->log();
    PanelLook look;
    EXPECT_TRUE(pollUntil([&] {
        look = Look(onScreen(face));
        return look.chestnutHair();
    })) << look;

    auto second = launch({sample(2)});
    ASSERT_EQ(second->waitExit(), std::optional<int>(0)) << second->log();
    const auto [ok, panelLook] = waitForLook(window, &PanelLook::blackHair);
    EXPECT_TRUE(ok) << panelLook << "\n" << first->log();
    EXPECT_TRUE(pollUntil([&] {
        look = Look(onScreen(face));
        return look.blackHair();
    })) << look
        << "\n"
        << first->log();
    closeAndExpectCleanEnd(*first, window);
}

TEST_F(FaceWindowTest, ClosingItLeavesThePlayerAndItReopensOnlyIfItWasOpen) {
    keepFaceWindow("place=@Rect(330 0 200 200)\nbackground=black\n");
    xcb_window_t window = 0;
    auto player = startShowing({"--face-window", sample(1)}, &PanelLook::chestnutHair, window);
    ASSERT_NE(window, 0u);
    xcb_window_t face = waitForFaceWindow(*player);
    ASSERT_NE(face, 0u) << player->log();
    // Open when the player ends: open again at the next start, without the switch.
    closeAndExpectCleanEnd(*player, window);
    player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    face = waitForFaceWindow(*player);
    ASSERT_NE(face, 0u) << "the face window did not reopen\n" << player->log();
    EXPECT_EQ(m_pScreen->geometry(face).width, 200);

    // Closed by the user: the player goes on, and the next start leaves it closed.
    ASSERT_TRUE(m_pScreen->requestClose(face));
    EXPECT_TRUE(pollUntil([&] { return m_pScreen->findWindow(kFaceCaption) == 0; }));
    const auto [ok, look] = waitForLook(window, &PanelLook::chestnutHair);
    EXPECT_TRUE(ok && player->running()) << look << "\n" << player->log();
    closeAndExpectCleanEnd(*player, window);
    player = startShowing({sample(1)}, &PanelLook::chestnutHair, window);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_pScreen->findWindow(kFaceCaption), 0u) << "the closed face window came back";
    closeAndExpectCleanEnd(*player, window);
}
