// The face window beside the real main dialog and face views (offscreen): it follows loads and
// Small, draws at its own size, takes its options from the menu, keeps them across runs, and
// falls back to the key colour where the display cannot show transparency.

#include "FaceWindow.h"
#include "FaceView.h"
#include "FaceViewHolder.h"
#include "FaceWindowOptions.h"
#include "LevelMeter.h"
#include "PlayerDlg.h"
#include "PlayerSettings.h"
#include "mixer/LevelListMixer.h"
#include "sys/Clock.h"
#include "sys/MessageBox.h"

#include "FaceBytes.h"
#include "TempDir.h"
#include "ViewTestMeter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test-face-window";
        static char* argv[] = {name, nullptr};
        s_pConfig = new TempDir;
        setenv("XDG_CONFIG_HOME", s_pConfig->path().c_str(), 1);
        s_pApp = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete s_pApp;
        delete s_pConfig;
    }
    static inline QApplication* s_pApp = nullptr;
    static inline TempDir* s_pConfig = nullptr; // the settings file's folder
};
const auto* const s_pEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(FaceWindowOptions, KeyColourIsSixHexDigitsAfterAHash) {
    const struct {
        const char* text;
        std::optional<uint32_t> colour;
    } cases[] = {
        {"#00FF00", 0x00FF00},     {"#abcDEF", 0xABCDEF},    {"#000000", 0},
        {"00FF00", std::nullopt},  {"#00FF0", std::nullopt}, {"#00FF000", std::nullopt},
        {"#00FG00", std::nullopt}, {"", std::nullopt},       {"# 0FF00", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseKeyColour(c.text), c.colour) << c.text;
        if (c.colour) {
            EXPECT_EQ(ParseKeyColour(KeyColourText(*c.colour)), c.colour) << c.text;
        }
    }
    EXPECT_EQ(KeyColourText(0x00FF00), "#00FF00");
}

class FaceWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "mimlet", "mimlet-player").clear();
        m_previousSink =
            sys::setMessageSink([this](const std::string& text) { m_messages.push_back(text); });
        m_previousFactory = CFaceView::SetLevelMeterFactory(MakeQuietMeter);
        sys::setClockSource([this] { return m_dwNow; });
        m_pDlg = std::make_unique<CPlayerDlg>(m_holder);
        m_pDlg->Create();
        m_pWindow = std::make_unique<CFaceWindow>(m_holder);
        CFaceWindow::SetCompositingForTest(&m_bCompositing);
    }
    void TearDown() override {
        m_pWindow.reset();
        m_holder.Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_pDlg.reset();
        CFaceWindow::SetCompositingForTest(nullptr);
        sys::setClockSource(nullptr);
        CFaceView::SetLevelMeterFactory(m_previousFactory);
        sys::setMessageSink(m_previousSink);
        EXPECT_TRUE(m_messages.empty());
        EXPECT_EQ(g_retainedMode, nullptr) << "a target kept the engine";
    }

    // Loads a face as a user types it, and waits until its view has set up.
    void Load(const FaceBytesSpec& spec, const char* pName) {
        const std::string path = m_dir.writeFile(pName, MakeFaceBytes(spec));
        m_pDlg->m_editLocation->setText(QString::fromStdString(path));
        m_pDlg->OnLoad();
        ASSERT_NE(m_pView, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_pView->Core().HoldsObjects(); }));
    }
    // One frame of the animation, 41 ms after the last.
    void Frame() {
        m_dwNow = CFaceView::LastFrameTime() + 41;
        m_pView->Tick();
        QCoreApplication::processEvents();
    }
    // What the face window shows, in device pixels, alpha included.
    QImage Shown() { return m_pWindow->LastFrame().convertToFormat(QImage::Format_ARGB32); }

    uint32_t m_dwNow = 1000000;
    bool m_bCompositing = true;
    CFaceView* m_pView = nullptr;
    CFaceViewHolder m_holder{m_pView};
    std::unique_ptr<CPlayerDlg> m_pDlg;
    std::unique_ptr<CFaceWindow> m_pWindow;
    std::vector<std::string> m_messages;
    sys::MessageSink m_previousSink;
    CFaceView::LevelMeterFactory m_previousFactory;
    TempDir m_dir;
};

// Two faces that differ in colour: the face window shows each in turn.
FaceBytesSpec ColouredFace(uint8_t red, uint8_t green, uint8_t blue) {
    FaceBytesSpec spec = SmallFaceSpec();
    for (auto& entry : spec.palette)
        entry = {red, green, blue};
    return spec;
}

TEST_F(FaceWindowTest, FollowsLoadsAndSmallAtItsOwnSizeAndClosesAlone) {
    m_pWindow->resize(300, 200);
    m_pWindow->Open();
    ASSERT_TRUE(m_pWindow->IsOpen());
    EXPECT_FALSE(m_holder.Draws(m_pWindow.get())) << "a face before any was loaded";

    Load(ColouredFace(200, 40, 40), "red.mf");
    EXPECT_TRUE(m_holder.Draws(m_pWindow.get()));
    Frame();
    QImage shown = Shown();
    ASSERT_EQ(shown.size(), QSize(300, 200));
    const QRgb red = shown.pixel(150, 100);
    EXPECT_EQ(qAlpha(red), 255);
    EXPECT_GT(qRed(red), 150);
    EXPECT_EQ(qAlpha(shown.pixel(2, 2)), 0) << "the background is not transparent";

    // A new face (as a load or a hand-off brings it) shows in the face window too.
    Load(ColouredFace(40, 40, 200), "blue.mf");
    Frame();
    shown = Shown();
    EXPECT_GT(qBlue(shown.pixel(150, 100)), 150);

    // Small rebuilds the dialog's view at half size; the face window keeps its own.
    m_pDlg->m_chkSmall->click();
    ASSERT_NE(m_pView, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_pView->Core().HoldsObjects(); }));
    EXPECT_TRUE(m_holder.Draws(m_pWindow.get()));
    Frame();
    EXPECT_EQ(Shown().size(), QSize(300, 200));
    EXPECT_EQ(qAlpha(Shown().pixel(150, 100)), 255);

    // A resize draws at the new size at once, before the next frame.
    m_pWindow->resize(420, 260);
    QCoreApplication::processEvents();
    shown = Shown();
    ASSERT_EQ(shown.size(), QSize(420, 260));
    EXPECT_EQ(qAlpha(shown.pixel(210, 130)), 255);

    m_pWindow->close();
    EXPECT_FALSE(m_pWindow->IsOpen());
    EXPECT_FALSE(m_holder.Draws(m_pWindow.get()));
    EXPECT_TRUE(m_pDlg->isVisible()) << "closing the face window closed the player";
    Frame(); // the animation goes on without it
}

TEST_F(FaceWindowTest, BackgroundFollowsTheOptionsAndTheDisplay) {
    using Background = FaceWindowOptions::Background;
    const struct {
        const char* name;
        Background background;
        uint32_t dwKey;
        bool bCompositing;
        QRgb corner;
    } cases[] = {
        {"transparent", Background::Transparent, 0x00FF00, true, qRgba(0, 0, 0, 0)},
        {"transparent without a compositing manager", Background::Transparent, 0x123456, false,
         qRgb(0x12, 0x34, 0x56)},
        {"key colour", Background::KeyColour, 0xFF00FF, true, qRgb(255, 0, 255)},
        {"black", Background::Black, 0x00FF00, true, qRgb(0, 0, 0)},
    };
    m_pWindow->setGeometry(30, 40, 160, 120);
    m_pWindow->Open();
    Load(SmallFaceSpec(), "face.mf");
    // Each background after each other one: the window has an alpha channel only for a
    // transparent background, its native window remade where it was, still showing the face.
    for (int nRound = 0; nRound < 2; ++nRound) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            m_bCompositing = c.bCompositing;
            FaceWindowOptions options;
            options.background = c.background;
            options.dwKeyColour = c.dwKey;
            m_pWindow->SetOptions(options);
            Frame();
            const QImage shown = Shown();
            EXPECT_EQ(shown.pixel(1, 1), c.corner);
            EXPECT_EQ(qAlpha(shown.pixel(80, 60)), 255);
            EXPECT_EQ(m_pWindow->ShowsTransparent(),
                      c.background == Background::Transparent && c.bCompositing);
            ASSERT_TRUE(m_pWindow->IsOpen());
            ASSERT_NE(m_pWindow->windowHandle(), nullptr);
            EXPECT_EQ(m_pWindow->windowHandle()->requestedFormat().hasAlpha(),
                      c.background == Background::Transparent);
            EXPECT_EQ(m_pWindow->geometry(), QRect(30, 40, 160, 120));
            EXPECT_TRUE(m_holder.Draws(m_pWindow.get()));
        }
    }
}

TEST_F(FaceWindowTest, FramesDrawnWhereTheHeadMovedShowThePictureDrawnWhole) {
    // Each frame is drawn again, and copied, only where the head was and is: after frames of
    // sway with the mouth opening wide and closing at once (the head's reach shrinks), the
    // window shows what a picture remade whole at that moment shows, pixel for pixel, over a
    // transparent background and a key colour.
    using Background = FaceWindowOptions::Background;
    CFaceView::SetLevelMeterFactory([] {
        std::vector<int32_t> levels;
        for (int i = 0; i < 8; ++i)
            levels.insert(levels.end(), {32767, 32767, 32767, 0, 0, 0});
        return std::make_unique<CLevelMeter>(
            std::make_unique<mixer::LevelListMixer>(std::move(levels)));
    });
    m_pWindow->resize(200, 150);
    m_pWindow->Open();
    Load(SmallFaceSpec(), "face.mf");
    for (Background background : {Background::Transparent, Background::KeyColour}) {
        FaceWindowOptions options;
        options.background = background;
        m_pWindow->SetOptions(options);
        QImage last = Shown();
        for (int nRound = 0; nRound < 4; ++nRound) {
            for (int i = 0; i < 3; ++i)
                Frame();
            const QImage drawn = Shown();
            EXPECT_NE(drawn, last) << "the head did not move";
            // The options as they are: the picture is remade whole, at once.
            m_pWindow->SetOptions(m_pWindow->Options());
            last = Shown();
            EXPECT_EQ(drawn, last) << "round " << nRound;
        }
    }
}

TEST_F(FaceWindowTest, AFrameHeldElsewhereKeepsItsPixels) {
    // The engine draws the frames straight into the window's last frame: a copy of it held
    // elsewhere (as a paint or a screenshot holds one) keeps the pixels it had, and the window
    // goes on showing the picture drawn whole.
    m_pWindow->resize(200, 150);
    m_pWindow->Open();
    Load(SmallFaceSpec(), "face.mf");
    Frame();
    const QImage held = m_pWindow->LastFrame();
    const QImage heldPixels = held.copy();
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(held, heldPixels) << "a frame was drawn into a picture held elsewhere";
    const QImage drawn = Shown();
    EXPECT_NE(drawn, heldPixels.convertToFormat(QImage::Format_ARGB32)) << "the head did not move";
    m_pWindow->SetOptions(m_pWindow->Options()); // remade whole, at once
    EXPECT_EQ(drawn, Shown());
}

TEST_F(FaceWindowTest, MenuOptionsAreKeptAndTheWindowComesBackAsItWas) {
    m_pWindow->setGeometry(40, 50, 333, 222);
    QMenu menu;
    m_pWindow->AddMenuEntries(&menu);
    auto action = [&](const char* pName) {
        QAction* pAction = menu.findChild<QAction*>(QString::fromLatin1(pName));
        EXPECT_NE(pAction, nullptr) << pName;
        return pAction;
    };
    ASSERT_NE(action("FaceWindow"), nullptr);
    EXPECT_FALSE(action("FaceWindow")->isChecked());
    action("FaceWindow")->trigger();
    EXPECT_TRUE(m_pWindow->IsOpen());
    action("FaceWindowKeyColour")->trigger();
    action("FaceWindowBorderless")->trigger();
    action("FaceWindowOnTop")->trigger();
    EXPECT_EQ(m_pWindow->Options().background, FaceWindowOptions::Background::KeyColour);
    EXPECT_TRUE(m_pWindow->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(m_pWindow->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(m_pWindow->IsOpen()) << "new window flags left it hidden";

    // The player ends with it open; the next run opens it as it was.
    const QRect place = m_pWindow->geometry();
    const FaceWindowOptions options = m_pWindow->Options();
    m_pWindow->Keep();
    m_pWindow = std::make_unique<CFaceWindow>(m_holder);
    EXPECT_TRUE(m_pWindow->WasOpen());
    EXPECT_EQ(m_pWindow->Options(), options);
    EXPECT_EQ(m_pWindow->geometry(), place);

    // Closed by the user, it stays closed at the next run.
    m_pWindow->Open();
    m_pWindow->close();
    m_pWindow = std::make_unique<CFaceWindow>(m_holder);
    EXPECT_FALSE(m_pWindow->WasOpen());
}

TEST_F(FaceWindowTest, UnreadableKeptValuesGiveTheDefaults) {
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "mimlet",
                           "mimlet-player");
        settings.setValue("faceWindow/background", "pink");
        settings.setValue("faceWindow/keyColour", "green");
        settings.setValue("faceWindow/place", QRect(0, 0, -5, 100000));
    }
    const FaceWindowSettings kept = CPlayerSettings::KeptFaceWindow();
    EXPECT_EQ(kept.options, FaceWindowOptions{});
    EXPECT_TRUE(kept.rcPlace.isEmpty());
    m_pWindow = std::make_unique<CFaceWindow>(m_holder);
    EXPECT_EQ(m_pWindow->size(), QSize(CFaceWindow::kDefaultSide, CFaceWindow::kDefaultSide));
}

} // namespace
