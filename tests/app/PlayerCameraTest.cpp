// The player's camera as a user meets it: the real mimlet-player on a private X server and a
// private PipeWire (which also serves its sound), the camera read back as a consumer reads it
// (GStreamer's pipewiresrc), a tone played to move the mouth, and PipeWire missing or gone.

#include "CameraFrames.h"
#include "ChildProcess.h"
#include "PipeWireServer.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "TonePlayer.h"
#include "XScreen.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kCaption = "ZORVAN - Mimlet Player";
const std::string kPlayer = MIMLET_BINARY_DIR "/bin/mimlet-player";
const std::string kSample = MIMLET_BINARY_DIR "/samples/sample-1.mf";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr uint32_t kKey = 0x00FF00;
constexpr uint32_t kKeyUp = 0xff52;
constexpr uint32_t kKeyReturn = 0xff0d;

class PlayerCameraTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pX = std::make_unique<XServer>();
        if (!s_pX->running()) {
            s_error = s_pX->error();
            return;
        }
        try {
            s_pPipeWire = std::make_unique<PipeWireServer>();
        } catch (const std::exception& e) {
            s_error = e.what();
            return;
        }
        s_pPipeWire->useAsDefault();         // the tone
        s_pPipeWire->useAsDefaultPipeWire(); // gst-launch-1.0 and pw-cli
    }
    static void TearDownTestSuite() {
        s_pPipeWire.reset();
        s_pX.reset();
    }

    void SetUp() override {
        if (!s_error.empty())
            GTEST_SKIP() << s_error;
        m_runtime = m_dir.path() + "/run";
        ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0);
        m_pScreen = std::make_unique<XScreen>(s_pX->display());
        ASSERT_TRUE(m_pScreen->connected());
    }

    // Starts a player with `args`, its PipeWire at `pipeWireDir` (the test's unless given).
    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args,
                                         const std::string& pipeWireDir = {}) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
            env.emplace_back(*entry);
        for (const std::string& own : std::vector<std::string>{
                 "DISPLAY=" + s_pX->display(),
                 "XDG_RUNTIME_DIR=" + m_runtime,
                 "XDG_CONFIG_HOME=" + m_dir.path() + "/config",
                 "XDG_CACHE_HOME=" + m_dir.path() + "/cache",
                 "PULSE_SERVER=" + s_pPipeWire->address(),
                 "PIPEWIRE_RUNTIME_DIR=" +
                     (pipeWireDir.empty() ? s_pPipeWire->runtimeDir() : pipeWireDir),
                 "QT_QPA_PLATFORM=xcb",
                 "MIMLET_MESSAGES=stderr",
             }) {
            const std::string key = own.substr(0, own.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            env.push_back(own);
        }
        std::vector<std::string> argv = {kPlayer};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv, env, m_dir.path() + "/player-" + std::to_string(++m_nLaunches) + ".log");
    }

    xcb_window_t waitForWindow(ChildProcess& player) {
        xcb_window_t window = 0;
        pollUntil([&] {
            window = m_pScreen->findWindow(kCaption);
            return window != 0 || !player.running();
        });
        return window;
    }

    void closeAndExpectCleanEnd(ChildProcess& player, xcb_window_t window) {
        ASSERT_TRUE(m_pScreen->requestClose(window));
        const std::optional<int> code = player.waitExit();
        ASSERT_TRUE(code.has_value()) << "still running after the close\n" << player.log();
        EXPECT_EQ(*code, 0) << player.log();
    }

    // The camera's latest picture; an empty look when none could be read.
    CameraLook pull(std::string* pError = nullptr) {
        const CameraFrames got = PullCameraFrames("Mimlet face", "BGRx", kWidth, kHeight,
                                                  size_t(kWidth) * kHeight * 4, 2, m_dir.path());
        if (pError)
            *pError = got.error;
        return got.frames.empty() ? CameraLook{}
                                  : LookAtCamera(got.frames.back(), kWidth, kHeight, kKey);
    }

    // Whether PipeWire lists the camera's node now.
    static bool nodeListed() {
        return RunProgram("pw-cli", {"ls", "Node"}).strOut.find("\"Mimlet face\"") !=
               std::string::npos;
    }

    static inline std::unique_ptr<XServer> s_pX;
    static inline std::unique_ptr<PipeWireServer> s_pPipeWire;
    static inline std::string s_error;
    TempDir m_dir;
    std::string m_runtime;
    std::unique_ptr<XScreen> m_pScreen;
    int m_nLaunches = 0;
};

TEST_F(PlayerCameraTest, TheCameraShowsTheFaceOverTheKeyAndItsMouthMovesWithATone) {
    auto player =
        launch({"--camera=" + std::to_string(kWidth) + "x" + std::to_string(kHeight), kSample});
    const xcb_window_t window = waitForWindow(*player);
    ASSERT_NE(window, 0u) << player->log();

    // The face comes up in the camera, framed whole over the key colour.
    CameraLook look;
    std::string error;
    ASSERT_TRUE(pollUntil(
        [&] {
            look = pull(&error);
            return look.nKey > 0 && look.nKey < kWidth * kHeight * 9 / 10;
        },
        30s))
        << error << "\n"
        << player->log();
    EXPECT_EQ(look.corner, kKey);

    // In silence the lips stay closed: the most dark mouth the sway shows.
    int nSilent = 0;
    for (int i = 0; i < 6; ++i)
        nSilent = std::max(nSilent, pull().nMouthDark);

    std::unique_ptr<TonePlayer> tone;
    try {
        tone = std::make_unique<TonePlayer>(0.95f);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const bool opened = pollUntil(
        [&] {
            look = pull();
            return look.nMouthDark > std::max(3 * nSilent, nSilent + 100);
        },
        30s);
    tone->stop();
    EXPECT_TRUE(opened) << "silent " << nSilent << ", with the tone " << look.nMouthDark << "\n"
                        << player->log();
    closeAndExpectCleanEnd(*player, window);
    EXPECT_FALSE(nodeListed()) << "the camera outlived the player";
}

TEST_F(PlayerCameraTest, TheMenuTurnsTheCameraOnAndOff) {
    auto player = launch({kSample});
    const xcb_window_t window = waitForWindow(*player);
    ASSERT_NE(window, 0u) << player->log();
    ASSERT_TRUE(pollUntil([&] { return m_pScreen->topmost() == window; }, 10s));
    const WindowRect where = m_pScreen->geometry(window);
    // Right click on the face, then the menu's last entry (Up from none goes to the end).
    const auto toggle = [&] {
        std::this_thread::sleep_for(300ms); // a menu just closed lets go of the pointer
        ASSERT_TRUE(m_pScreen->click(where.x + 150, where.y + 120, 3));
        ASSERT_TRUE(pollUntil([&] { return m_pScreen->topmost() != window; }, 10s))
            << "no menu opened\n"
            << player->log();
        ASSERT_TRUE(m_pScreen->pressKey(kKeyUp));
        ASSERT_TRUE(m_pScreen->pressKey(kKeyReturn));
        ASSERT_TRUE(pollUntil([&] { return m_pScreen->topmost() == window; }, 10s));
    };
    EXPECT_FALSE(nodeListed());
    toggle();
    EXPECT_TRUE(pollUntil(nodeListed, 10s)) << player->log();
    toggle();
    EXPECT_TRUE(pollUntil([] { return !nodeListed(); }, 10s)) << player->log();
    closeAndExpectCleanEnd(*player, window);
}

TEST_F(PlayerCameraTest, WithoutPipeWireTheCameraSaysSoAndThePlayerGoesOn) {
    TempDir empty;
    auto player = launch({"--camera", kSample}, empty.path());
    const xcb_window_t window = waitForWindow(*player);
    ASSERT_NE(window, 0u) << player->log();
    EXPECT_TRUE(pollUntil(
        [&] {
            return player->log().find(
                       "mimlet-player: the camera could not start: PipeWire is not running\n") !=
                   std::string::npos;
        },
        10s))
        << player->log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(player->running());
    closeAndExpectCleanEnd(*player, window);
}

TEST_F(PlayerCameraTest, ASecondLaunchWithCameraSaysWhereTheRunningPlayersCameraIsTurnedOn) {
    auto first = launch({kSample});
    const xcb_window_t window = waitForWindow(*first);
    ASSERT_NE(window, 0u) << first->log();
    auto second = launch({"--camera", kSample});
    EXPECT_EQ(second->waitExit(), 0) << second->log();
    EXPECT_NE(second->log().find("mimlet-player: the player already runs: its camera is turned "
                                 "on from its menu (Camera)\n"),
              std::string::npos)
        << second->log();
    EXPECT_FALSE(nodeListed());
    closeAndExpectCleanEnd(*first, window);
}

TEST_F(PlayerCameraTest, AMistakenCameraOptionIsSaidBeforeAnythingStarts) {
    // No display is needed to hear it: the player ends with status 2 and one line.
    ::unsetenv("DISPLAY");
    const ProgramRun run = RunProgram(kPlayer, {"--camera=1282x720", kSample});
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_EQ(run.strErr, "mimlet-player: the camera's size must be a width divisible by 8 and "
                          "an even height, each from 16 to 4096 pixels: 1282x720\n");
}

// Last: it ends the private PipeWire, and starts it again.
TEST_F(PlayerCameraTest, APipeWireThatGoesAwayStopsTheCameraNotThePlayer) {
    auto player =
        launch({"--camera=" + std::to_string(kWidth) + "x" + std::to_string(kHeight), kSample});
    const xcb_window_t window = waitForWindow(*player);
    ASSERT_NE(window, 0u) << player->log();
    ASSERT_TRUE(pollUntil(nodeListed, 10s)) << player->log();
    s_pPipeWire->kill();
    EXPECT_TRUE(pollUntil(
        [&] {
            return player->log().find("mimlet-player: the camera stopped: PipeWire went away\n") !=
                   std::string::npos;
        },
        10s))
        << player->log();
    EXPECT_TRUE(player->running());
    s_pPipeWire->restart();
    closeAndExpectCleanEnd(*player, window);
}

} // namespace
