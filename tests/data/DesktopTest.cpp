// The player as the desktop starts it. A private data folder holds the desktop entry and
// the face file type (its database built by update-mime-database), a private configuration
// folder makes the entry the default for face files, and xdg-open finds mimlet-player on
// the PATH through the entry's Exec line, exactly as on an installed system. What the player
// shows is read back from a private X server.

#include "ChildProcess.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "XScreen.h"
#include "XServer.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
namespace fs = std::filesystem;

const std::string kCaption = "ZORVAN - Mimlet Player";
const std::string kBin = MIMLET_BINARY_DIR "/bin";
const std::string kSamples = MIMLET_BINARY_DIR "/samples";
const std::string kData = MIMLET_SOURCE_DIR "/data";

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

// Which sample face the display panel shows, told by its hair: chestnut (sample 1) or
// black (sample 2). `shot` is the inside of the panel at `nScale` screen pixels per dialog
// pixel.
enum class Hair { None, Chestnut, Black };

Hair HairIn(const ScreenShot& shot, int nScale) {
    int nChestnut = 0;
    int nBlack = 0;
    // The hair region of the 296 x 232 panel, in dialog pixels.
    for (int y = 20 * nScale; y < std::min(100 * nScale, shot.height); ++y) {
        for (int x = 40 * nScale; x < std::min(256 * nScale, shot.width); ++x) {
            const uint32_t p = shot.at(x, y);
            const int top = std::max({Red(p), Green(p), Blue(p)});
            const int spread = top - std::min({Red(p), Green(p), Blue(p)});
            if (Red(p) >= 90 && Red(p) < 200 && Red(p) - Blue(p) >= 70 && Green(p) < Red(p))
                ++nChestnut;
            else if (top > 8 && top < 100 && spread < 30)
                ++nBlack;
        }
    }
    const int nEnough = 1000 * nScale * nScale;
    if (nChestnut > nEnough && nChestnut > 2 * nBlack)
        return Hair::Chestnut;
    if (nBlack > nEnough && nBlack > 2 * nChestnut)
        return Hair::Black;
    return Hair::None;
}

const char* Name(Hair hair) {
    return hair == Hair::Chestnut ? "chestnut" : hair == Hair::Black ? "black" : "none";
}

// The main dialog's size and where the face view lies in it, in dialog pixels: the display
// panel at (8, 8), 300 x 236 with a 1-pixel edge, and the view 2 pixels in from that edge.
const WindowRect kDialog = {0, 0, 318, 375};
const WindowRect kView = {11, 11, 294, 230};

// The pixels of an image file, as 0x00RRGGBB words.
ScreenShot ReadPng(const std::string& path) {
    const QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    ScreenShot shot;
    shot.width = image.width();
    shot.height = image.height();
    for (int y = 0; y < image.height(); ++y) {
        const auto* pRow = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            shot.pixels.push_back(pRow[x] & 0xFFFFFF);
    }
    return shot;
}

// `shot` stretched by `fScale` the way a picture drawn at the dialog's size and scaled up
// to the screen's pixels would look: each screen pixel takes the nearest source pixel.
ScreenShot Stretched(const ScreenShot& shot, double fScale) {
    ScreenShot out;
    out.width = static_cast<int>(std::lround(shot.width * fScale));
    out.height = static_cast<int>(std::lround(shot.height * fScale));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(shot.at(std::min(static_cast<int>(x / fScale), shot.width - 1),
                                         std::min(static_cast<int>(y / fScale), shot.height - 1)));
    return out;
}

// How sharp a picture of the head is: among the neighbouring pairs of pixel columns (and of
// rows) that cross the head, the share that are equal all along it. A head drawn at the
// screen's own resolution has next to none; one drawn at a lower resolution and stretched
// repeats a column or a row for every pixel it gained (a half at twice the size, a third
// at one and a half times, a fifth at one and a quarter). The head is what is not the black
// background.
double RepeatedLines(const ScreenShot& shot) {
    int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if ((shot.at(x, y) & 0xF0F0F0) != 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 - x0 < 10 || y1 - y0 < 10)
        return 1.0; // no head
    int nRepeated = 0;
    for (int x = x0; x < x1; ++x) {
        bool bSame = true;
        for (int y = y0; y <= y1 && bSame; ++y)
            bSame = shot.at(x, y) == shot.at(x + 1, y);
        nRepeated += bSame ? 1 : 0;
    }
    for (int y = y0; y < y1; ++y) {
        bool bSame = true;
        for (int x = x0; x <= x1 && bSame; ++x)
            bSame = shot.at(x, y) == shot.at(x, y + 1);
        nRepeated += bSame ? 1 : 0;
    }
    return static_cast<double>(nRepeated) / ((x1 - x0) + (y1 - y0));
}

// The X server, the sound server, and a desktop's data and configuration folders in which
// the player's desktop entry opens face files.
class DesktopEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Room for the main dialog at twice its size.
        s_pX = std::make_unique<XServer>(1600, 1000);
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
        s_pDir = std::make_unique<TempDir>();
        const fs::path root = s_pDir->path();
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "data" / "mime" / "packages");
        fs::create_directories(root / "config");
        fs::create_directories(root / "home");
        fs::create_directories(root / "faces" / "with space");
        fs::copy_file(kData + "/mimlet-player.desktop",
                      root / "data" / "applications" / "mimlet-player.desktop");
        fs::copy_file(kData + "/mimlet.xml", root / "data" / "mime" / "packages" / "mimlet.xml");
        std::ofstream(root / "config" / "mimeapps.list")
            << "[Default Applications]\napplication/x-mimlet-face=mimlet-player.desktop\n";
        fs::copy_file(kSamples + "/sample-1.mf", root / "faces" / "sample-1.mf");
        fs::copy_file(kSamples + "/sample-2.mf", root / "faces" / "with space" / "sample-2.mf");
        const std::string command =
            "update-mime-database '" + (root / "data" / "mime").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            s_error = "update-mime-database failed";
    }
    void TearDown() override {
        s_pDir.reset();
        s_pPulse.reset();
        s_pX.reset();
    }

    static inline std::unique_ptr<XServer> s_pX;
    static inline std::unique_ptr<PulseServer> s_pPulse;
    static inline std::unique_ptr<TempDir> s_pDir;
    static inline std::string s_error; // why the services are not there
};

testing::Environment* const s_pEnvironment =
    testing::AddGlobalTestEnvironment(new DesktopEnvironment);

class DesktopTest : public testing::Test {
protected:
    void SetUp() override {
        if (!DesktopEnvironment::s_error.empty())
            GTEST_SKIP() << DesktopEnvironment::s_error;
        m_runtime = m_dir.path() + "/run";
        ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0);
        m_pScreen = std::make_unique<XScreen>(DesktopEnvironment::s_pX->display());
        ASSERT_TRUE(m_pScreen->connected());
    }

    std::string root() const { return DesktopEnvironment::s_pDir->path(); }
    std::string face1() const { return root() + "/faces/sample-1.mf"; }
    std::string face2() const { return root() + "/faces/with space/sample-2.mf"; }
    // The second face as a file manager names it: a file URI, the space percent-escaped.
    std::string face2Uri() const { return "file://" + root() + "/faces/with%20space/sample-2.mf"; }

    // Runs `argv` (its first word found on the PATH, where the built player comes first) in
    // the desktop's environment; `extra` adds or replaces variables.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& extra = {}) {
        std::vector<std::string> own = {
            "DISPLAY=" + DesktopEnvironment::s_pX->display(),
            "XDG_RUNTIME_DIR=" + m_runtime,
            "PULSE_SERVER=" + DesktopEnvironment::s_pPulse->address(),
            "XDG_DATA_HOME=" + root() + "/data",
            "XDG_CONFIG_HOME=" + root() + "/config",
            "XDG_DATA_DIRS=/usr/share",
            "XDG_CONFIG_DIRS=" + root() + "/no-config",
            "HOME=" + root() + "/home",
            "PATH=" + kBin + ":/usr/bin:/bin",
            "QT_QPA_PLATFORM=xcb",
            "MIMLET_MESSAGES=stderr",
        };
        own.insert(own.end(), extra.begin(), extra.end());
        // No desktop session: xdg-open takes its generic way through the desktop entry.
        const std::vector<std::string> dropped = {
            "XDG_CURRENT_DESKTOP=",      "DESKTOP_SESSION=", "KDE_FULL_SESSION=",
            "GNOME_DESKTOP_SESSION_ID=", "QT_SCALE_FACTOR=", "BROWSER="};
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string key = text.substr(0, text.find('=') + 1);
            auto named = [&](const std::string& o) { return o.rfind(key, 0) == 0; };
            if (std::none_of(own.begin(), own.end(), named) &&
                std::none_of(dropped.begin(), dropped.end(), named))
                env.push_back(text);
        }
        env.insert(env.end(), own.begin(), own.end());
        // The program is looked up on the desktop's PATH, not the test's.
        std::vector<std::string> resolved = argv;
        for (const char* pFolder : {kBin.c_str(), "/usr/bin", "/bin"}) {
            const fs::path program = fs::path(pFolder) / argv[0];
            if (argv[0].find('/') == std::string::npos && fs::exists(program)) {
                resolved[0] = program.string();
                break;
            }
        }
        const std::string log = m_dir.path() + "/run-" + std::to_string(++m_nRuns) + ".log";
        return std::make_unique<ChildProcess>(resolved, env, log);
    }

    xcb_window_t waitForWindow(ChildProcess& process) {
        xcb_window_t window = 0;
        pollUntil([&] {
            window = m_pScreen->findWindow(kCaption);
            return window != 0 || !process.running();
        });
        return window;
    }

    // The inside of the display panel: the panel is 300 x 236 dialog pixels at (8, 8) with
    // an edge; 2 pixels in from each side is what the face view covers.
    ScreenShot panel(xcb_window_t window, int nScale = 1) {
        const WindowRect where = m_pScreen->geometry(window);
        return m_pScreen->grab(
            {where.x + 10 * nScale, where.y + 10 * nScale, 296 * nScale, 232 * nScale});
    }

    // Waits until the panel shows `wanted`; true when it did.
    bool waitForHair(xcb_window_t window, Hair wanted, Hair* pLast, int nScale = 1) {
        return pollUntil([&] {
            const ScreenShot shot = panel(window, nScale);
            *pLast = shot.empty() ? Hair::None : HairIn(shot, nScale);
            return *pLast == wanted;
        });
    }

    // Runs a second launch (or xdg-open) that must hand its face to the running player and
    // end with status 0; then the panel must show `wanted`.
    void expectHandedOver(const std::vector<std::string>& argv, xcb_window_t window,
                          ChildProcess& first, Hair wanted) {
        auto second = start(argv);
        const std::optional<int> code = second->waitExit();
        ASSERT_TRUE(code.has_value()) << argv.back() << ": still running\n" << second->log();
        EXPECT_EQ(*code, 0) << argv.back() << "\n" << second->log();
        EXPECT_EQ(m_pScreen->findWindow(kCaption), window) << "a second player window appeared";
        Hair last = Hair::None;
        EXPECT_TRUE(waitForHair(window, wanted, &last))
            << argv.back() << ": the panel shows " << Name(last) << " hair\n"
            << first.log();
    }

    void closeAndExpectCleanEnd(ChildProcess& first, xcb_window_t window) {
        ASSERT_TRUE(m_pScreen->requestClose(window));
        const std::optional<int> code = first.waitExit();
        ASSERT_TRUE(code.has_value()) << "still running after the close\n" << first.log();
        EXPECT_EQ(*code, 0) << first.log();
    }

    TempDir m_dir;
    std::string m_runtime;
    std::unique_ptr<XScreen> m_pScreen;
    int m_nRuns = 0;
};

// A double click on a face starts the player; the next double click hands the next face to
// the player that runs, as `mimlet-player LOCATION` does.
TEST_F(DesktopTest, XdgOpenStartsThePlayerAndHandsTheNextFaceToIt) {
    // xdg-open waits for the program it starts, so this one lasts as long as the player.
    auto first = start({"xdg-open", face1()});
    const xcb_window_t window = waitForWindow(*first);
    ASSERT_NE(window, 0u) << first->log();
    Hair last = Hair::None;
    ASSERT_TRUE(waitForHair(window, Hair::Chestnut, &last))
        << "the panel shows " << Name(last) << " hair\n"
        << first->log();

    expectHandedOver({"xdg-open", face2()}, window, *first, Hair::Black);
    expectHandedOver({"xdg-open", face1()}, window, *first, Hair::Chestnut);
    EXPECT_EQ(first->log().find("Could not load"), std::string::npos) << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// A file manager passes a file URI with percent-escapes (a space as %20): through xdg-open,
// or straight to the player's %u, it arrives as the right file.
TEST_F(DesktopTest, PercentEscapedFileUriOpensTheFileWithASpaceInItsPath) {
    auto first = start({"mimlet-player", face2Uri()});
    const xcb_window_t window = waitForWindow(*first);
    ASSERT_NE(window, 0u) << first->log();
    Hair last = Hair::None;
    ASSERT_TRUE(waitForHair(window, Hair::Black, &last))
        << "the panel shows " << Name(last) << " hair\n"
        << first->log();

    expectHandedOver({"mimlet-player", face1()}, window, *first, Hair::Chestnut);
    expectHandedOver({"xdg-open", face2Uri()}, window, *first, Hair::Black);
    EXPECT_EQ(first->log().find("Could not load"), std::string::npos) << first->log();
    closeAndExpectCleanEnd(*first, window);
}

// On a screen of a higher pixel density the dialog is laid out larger, as Qt lays out every
// widget, and the face is rendered at the view's size in the screen's pixels: as sharp as a
// frame that mimlet-face renders at that size, not a dialog-sized frame stretched. Whole and
// fractional ratios alike.
TEST_F(DesktopTest, HigherPixelDensityRendersTheFaceAtTheScreensResolution) {
    // What a stretched frame would look like, to show that the measure tells them apart.
    const std::string strFrames = m_dir.path() + "/frames";
    fs::create_directories(strFrames);
    auto render = start({"mimlet-face", "render", face1(), "--frames", "1", "--out", strFrames});
    ASSERT_EQ(render->waitExit(), 0) << render->log();
    const ScreenShot small = ReadPng(strFrames + "/frame-0000.png");
    ASSERT_EQ(small.width, kView.width);

    for (const double fRatio : {2.0, 1.5, 1.25}) {
        SCOPED_TRACE(fRatio);
        const int nWidth = static_cast<int>(std::lround(kView.width * fRatio));
        const int nHeight = static_cast<int>(std::lround(kView.height * fRatio));
        const std::string strOut = m_dir.path() + "/frames-" + std::to_string(nWidth);
        fs::create_directories(strOut);
        auto big = start({"mimlet-face", "render", face1(), "--frames", "1", "--out", strOut,
                          "--size", std::to_string(nWidth) + "x" + std::to_string(nHeight)});
        ASSERT_EQ(big->waitExit(), 0) << big->log();
        const double fRendered = RepeatedLines(ReadPng(strOut + "/frame-0000.png"));
        const double fStretched = RepeatedLines(Stretched(small, fRatio));
        EXPECT_LT(fRendered, 0.05);
        EXPECT_GT(fStretched, 0.15);

        char scale[16];
        std::snprintf(scale, sizeof scale, "%g", fRatio);
        auto player = start({"mimlet-player", face1()}, {std::string("QT_SCALE_FACTOR=") + scale});
        const xcb_window_t window = waitForWindow(*player);
        ASSERT_NE(window, 0u) << player->log();
        const WindowRect where = m_pScreen->geometry(window);
        EXPECT_NEAR(where.width, kDialog.width * fRatio, 1.0);
        EXPECT_NEAR(where.height, kDialog.height * fRatio, 1.0);

        // The view's screen pixels, less one dialog pixel at each side where the panel's
        // edge may blend in at a fractional ratio.
        const auto screenPixels = [&](int n) { return static_cast<int>(std::ceil(n * fRatio)); };
        const WindowRect view = {where.x + screenPixels(kView.x + 1),
                                 where.y + screenPixels(kView.y + 1),
                                 static_cast<int>((kView.width - 2) * fRatio),
                                 static_cast<int>((kView.height - 2) * fRatio)};
        double fOnScreen = 1.0;
        pollUntil([&] {
            fOnScreen = RepeatedLines(m_pScreen->grab(view));
            return fOnScreen < 0.05;
        });
        EXPECT_LT(fOnScreen, 0.05) << "the face is stretched: rendered " << fRendered
                                   << ", stretched " << fStretched << "\n"
                                   << player->log();
        closeAndExpectCleanEnd(*player, window);
    }
}

} // namespace
