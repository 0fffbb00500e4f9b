// The main dialog and the help dialog driven as a user drives them (offscreen).

#include "PlayerDlg.h"
#include "DialogUnits.h"
#include "FaceModel.h"
#include "FaceView.h"
#include "FaceViewHolder.h"
#include "HelpDlg.h"
#include "LevelMeter.h"
#include "MessageBoxSink.h"
#include "engine/RetainedMode.h"
#include "sys/MessageBox.h"

#include "FaceBytes.h"
#include "SilentServer.h"
#include "TempDir.h"
#include "ViewTestMeter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

// One QApplication for the whole run, gone before the exit-time destructors run (Qt's
// input devices must not outlive it).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test-player-dlg";
        static char* argv[] = {name, nullptr};
        s_pApp = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete s_pApp;
        s_pApp = nullptr;
    }
    static QApplication* s_pApp;
};
QApplication* QtEnvironment::s_pApp = nullptr;
const auto* const s_pEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QApplication& app() {
    return *QtEnvironment::s_pApp;
}

// Runs `action` on the next modal window that opens, from the event loop that shows it.
void OnNextModal(std::function<void(QWidget*)> action) {
    auto* pTimer = new QTimer(&app());
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, action] {
        if (QWidget* pModal = QApplication::activeModalWidget()) {
            pTimer->stop();
            pTimer->deleteLater();
            action(pModal);
        }
    });
    pTimer->start(10);
}

// Runs the main loop until something quits it (its exit code), or for nMs at most (99).
int RunMainLoop(int nMs) {
    QTimer guard; // gone with this call, so that it cannot end a later test's loop
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(nMs);
    return QCoreApplication::exec();
}

class PlayerDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        m_previousSink =
            sys::setDetailedMessageSink([this](const std::string& text, const std::string& detail) {
                m_messages.push_back(text);
                m_details.push_back(detail);
                // What happens while the box is open, once.
                if (auto whileOpen = std::exchange(m_whileMessageOpen, nullptr))
                    whileOpen();
            });
        m_previousFactory = CFaceView::SetLevelMeterFactory(MakeQuietMeter);
        m_pDlg = std::make_unique<CPlayerDlg>(m_holder);
        m_pDlg->Create();
        m_goodFace = MakeFaceBytes(SmallFaceSpec());
    }
    void TearDown() override {
        m_holder.Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(LiveViews(), 0) << "a view was left behind";
        m_pDlg.reset();
        CFaceView::SetLevelMeterFactory(m_previousFactory);
        sys::setDetailedMessageSink(m_previousSink);
        EXPECT_EQ(g_retainedMode, nullptr) << "the process-wide objects outlived every view";
    }

    // Views on the panel, once the deletions that paints left for the loop have run.
    int LiveViews() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return static_cast<int>(Panel()->findChildren<CFaceView*>().size());
    }

    template <typename T> T* Control(const char* pId) {
        T* p = m_pDlg->findChild<T*>(QString::fromLatin1(pId));
        EXPECT_NE(p, nullptr) << pId;
        return p;
    }
    QLineEdit* Edit() { return Control<QLineEdit>("1015"); }
    QLabel* Panel() { return Control<QLabel>("1002"); }

    // Types the location into the edit box and presses Enter there (the main one unless
    // told otherwise).
    void TypeAndEnter(const std::string& location, Qt::Key key = Qt::Key_Return,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Edit()->setFocus();
        Edit()->selectAll();
        QTest::keyClicks(Edit(), QString::fromStdString(location));
        QTest::keyClick(Edit(), key, modifiers);
    }

    // Drags the slider's thumb by dx pixels with the mouse.
    void DragThumb(int dx) {
        QSlider* pSlider = m_pDlg->m_slider;
        QStyleOptionSlider option;
        option.initFrom(pSlider);
        option.orientation = pSlider->orientation();
        option.minimum = pSlider->minimum();
        option.maximum = pSlider->maximum();
        option.sliderPosition = pSlider->sliderPosition();
        option.sliderValue = pSlider->value();
        const QRect handle = pSlider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                              QStyle::SC_SliderHandle, pSlider);
        const QPoint from = handle.center();
        QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(pSlider, from + QPoint(dx / 2, 0));
        QTest::mouseMove(pSlider, from + QPoint(dx, 0));
        QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    }

    CFaceView* m_pView = nullptr; // the application's current view
    CFaceViewHolder m_holder{m_pView};
    std::unique_ptr<CPlayerDlg> m_pDlg;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_details;       // beneath each message; empty when none
    std::function<void()> m_whileMessageOpen; // runs inside the next message box
    sys::DetailedMessageSink m_previousSink;
    CFaceView::LevelMeterFactory m_previousFactory;
    TempDir m_dir;
    std::vector<uint8_t> m_goodFace;
};

TEST_F(PlayerDlgTest, StartsWithTheTemplatesControlsAndNoFace) {
    EXPECT_EQ(m_pDlg->windowTitle(), "ZORVAN - Mimlet Player");
    EXPECT_EQ(m_pDlg->size(), QSize(318, 375));
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_FALSE(m_pDlg->isModal());
    EXPECT_EQ(m_pDlg->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(m_pDlg->palette().color(QPalette::WindowText), QColor(0, 0, 0));

    struct Expected {
        const char* id;
        QRect rect; // pixels
        const char* text;
        bool visible;
    };
    const std::vector<Expected> controls = {
        {"1002", QRect(8, 8, 300, 236),
         "ZORVAN presents MIMLET TECHNOLOGY.\n\nNo File Loaded....\n\nClick on the Help button "
         "for more infomation.",
         true},
        {"1023", QRect(8, 309, 110, 55), nullptr, true},
        {"1024", QRect(225, 309, 81, 54), nullptr, true},
        {"1014", QRect(255, 252, 53, 24), "Browse", true},
        {"1015", QRect(8, 252, 240, 24), "", true},
        {"1003", QRect(68, 284, 185, 15), nullptr, true},
        {"1022", QRect(8, 284, 59, 16), "Audio Level", true},
        {"1018", QRect(255, 284, 53, 16), "Small", true},
        {"1009", QRect(143, 341, 53, 24), "Help", true},
        {"1019", QRect(150, 309, 30, 24), "OK", false},
        {"1025", QRect(117, 302, 17, 10), "Static", false},
    };
    for (const auto& c : controls) {
        QWidget* pControl = m_pDlg->findChild<QWidget*>(c.id);
        ASSERT_NE(pControl, nullptr) << c.id;
        EXPECT_EQ(pControl->geometry(), c.rect) << c.id;
        EXPECT_EQ(pControl->isVisible(), c.visible) << c.id;
        if (c.text != nullptr) {
            QString text;
            if (auto* p = qobject_cast<QLabel*>(pControl))
                text = p->text();
            else if (auto* p = qobject_cast<QAbstractButton*>(pControl))
                text = p->text();
            else if (auto* p = qobject_cast<QLineEdit*>(pControl))
                text = p->text();
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.id;
        }
    }
    EXPECT_FALSE(Panel()->isEnabled());
    EXPECT_FALSE(Control<QLabel>("1023")->pixmap().isNull());
    EXPECT_FALSE(Control<QLabel>("1024")->pixmap().isNull());

    QSlider* pSlider = m_pDlg->m_slider;
    EXPECT_EQ(pSlider->minimum(), 1);
    EXPECT_EQ(pSlider->maximum(), 32767);
    EXPECT_EQ(pSlider->value(), 22000);
    EXPECT_EQ(pSlider->singleStep(), 328);
    EXPECT_EQ(pSlider->pageStep(), 6553);
    EXPECT_FALSE(m_pDlg->m_chkSmall->isChecked());
    EXPECT_EQ(m_pDlg->m_rcPanel, QRect(0, 0, 298, 234)); // client area inside the edge
    EXPECT_NE(m_pDlg->m_pFaceBuffer, nullptr);
    EXPECT_EQ(m_pView, nullptr);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(PlayerDlgTest, EnterWithAnEmptyBoxDoesNothing) {
    TypeAndEnter("");
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(m_pView, nullptr);
}

struct EnterKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class PlayerDlgEnterTest : public PlayerDlgTest, public testing::WithParamInterface<EnterKey> {};

TEST_P(PlayerDlgEnterTest, EnterLoadsTheTypedLocation) {
    const std::string path = m_dir.writeFile("a face.mf", m_goodFace);
    TypeAndEnter(path, GetParam().key, GetParam().modifiers);
    EXPECT_TRUE(m_messages.empty());
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->parentWidget(), Panel());
    // Over the panel's client area (inside its 1-pixel edge) less 2 pixels on every side.
    EXPECT_EQ(m_pView->geometry(), QRect(3, 3, 294, 230));
    EXPECT_EQ(m_pView->Core().Location(), path);
    EXPECT_EQ(std::memcmp(m_pDlg->m_pFaceBuffer, m_goodFace.data(), m_goodFace.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, PlayerDlgEnterTest,
                         testing::Values(EnterKey{"Main", Qt::Key_Return, Qt::NoModifier},
                                         EnterKey{"Keypad", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const testing::TestParamInfo<EnterKey>& info) {
                             return info.param.name;
                         });

TEST_F(PlayerDlgTest, ALocationThatCannotBeLoadedIsReportedAndTheLastGoodOneRestored) {
    const std::string good = m_dir.writeFile("good.mf", m_goodFace);
    std::vector<uint8_t> newer = m_goodFace;
    newer[2] = 101;
    struct Case {
        std::string location;
        std::vector<std::string> messages;
        std::vector<std::string> details; // the reason beneath each message
    };
    const std::string missing = m_dir.path() + "/missing.mf";
    const std::string newerPath = m_dir.writeFile("newer.mf", newer);
    const std::string notFace = m_dir.writeFile("text.mf", {'m', 'f', 1, 0});
    const std::string glb = "glTF: a model's magic";
    const std::string model = m_dir.writeFile("model.mf", {glb.begin(), glb.end()});
    const std::vector<Case> cases = {
        {missing, {"Could not load '" + missing + "'"}, {"No such file"}},
        {newerPath,
         {"You need upgrade your Mimlet Player to load this file.",
          "Could not load '" + newerPath + "'"},
         {"", "version 101 is newer than 100"}},
        {notFace, {"Could not load '" + notFace + "'"}, {"not a face file (no \"MF\" magic)"}},
        {model,
         {"Could not load '" + model + "'"},
         {"not a face file (it is a glTF model: open it to import it, or use `mimlet-face "
          "import`)"}},
        {m_dir.path(), {"Could not load '" + m_dir.path() + "'"}, {"it is a folder, not a file"}},
    };

    // Before any success the box is emptied.
    TypeAndEnter(missing);
    EXPECT_EQ(m_messages, std::vector<std::string>{"Could not load '" + missing + "'"});
    EXPECT_EQ(Edit()->text(), "");

    TypeAndEnter(good);
    CFaceView* pShown = m_pView;
    ASSERT_NE(pShown, nullptr);
    for (const auto& c : cases) {
        m_messages.clear();
        m_details.clear();
        TypeAndEnter(c.location);
        EXPECT_EQ(m_messages, c.messages) << c.location;
        EXPECT_EQ(m_details, c.details) << c.location;
        EXPECT_EQ(Edit()->text().toStdString(), good) << c.location;
        EXPECT_EQ(m_pView, pShown) << "the face on show stays";
        EXPECT_EQ(std::memcmp(m_pDlg->m_pFaceBuffer, m_goodFace.data(), m_goodFace.size()), 0);
    }
}

TEST_F(PlayerDlgTest, BrowseThenCancelChangesNothing) {
    Edit()->setText("typed");
    QStringList filters;
    QString suffix;
    OnNextModal([&](QWidget* pModal) {
        auto* pOpen = qobject_cast<QFileDialog*>(pModal);
        ASSERT_NE(pOpen, nullptr);
        filters = pOpen->nameFilters();
        suffix = pOpen->defaultSuffix();
        pOpen->reject();
    });
    QTest::mouseClick(Control<QPushButton>("1014"), Qt::LeftButton);
    EXPECT_EQ(filters,
              QStringList({"Mimlet Face Files (*.mf)",
                           "Faces and models (*.mf *.vrm *.glb *.gltf *.obj)", "All Files (*)"}));
    EXPECT_EQ(suffix, "mf");
    EXPECT_EQ(Edit()->text(), "typed");
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(m_pView, nullptr);
}

TEST_F(PlayerDlgTest, BrowseLoadsTheChosenFile) {
    const std::string path = m_dir.writeFile("chosen.mf", m_goodFace);
    m_pDlg->SetFileChooser([&](QWidget*) { return QString::fromStdString(path); });
    QTest::mouseClick(Control<QPushButton>("1014"), Qt::LeftButton);
    EXPECT_EQ(Edit()->text().toStdString(), path);
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->Core().Location(), path);
}

TEST_F(PlayerDlgTest, SmallWithoutAFaceOnlyMovesThePanel) {
    QCheckBox* pSmall = m_pDlg->m_chkSmall;
    // R = 298, B = 234: the panel's client size at start.
    QTest::mouseClick(pSmall, Qt::LeftButton);
    EXPECT_TRUE(pSmall->isChecked());
    EXPECT_EQ(Panel()->geometry(), QRect(298 / 4 + 10, 234 / 4 + 10, 149, 117));
    EXPECT_EQ(m_pView, nullptr);
    QTest::mouseClick(pSmall, Qt::LeftButton);
    EXPECT_EQ(Panel()->geometry(), QRect(10, 10, 298, 234));
    EXPECT_EQ(m_pView, nullptr);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(PlayerDlgTest, SmallRebuildsTheFaceFromTheBufferEvenAfterTheFileWentAway) {
    const std::string path = m_dir.writeFile("gone.mf", m_goodFace);
    TypeAndEnter(path);
    ASSERT_NE(m_pView, nullptr);
    std::filesystem::remove(path);

    QPointer<CFaceView> pBefore = m_pView;
    QTest::mouseClick(m_pDlg->m_chkSmall, Qt::LeftButton);
    EXPECT_TRUE(pBefore.isNull()) << "the old view is deleted";
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->geometry(), QRect(3, 3, 149 - 2 - 4, 117 - 2 - 4));
    EXPECT_EQ(m_pView->Core().Location(), path);
    EXPECT_EQ(m_pView->Core().Model().m_pData, m_pDlg->m_pFaceBuffer);
    EXPECT_EQ(std::memcmp(m_pDlg->m_pFaceBuffer, m_goodFace.data(), m_goodFace.size()), 0);
    EXPECT_TRUE(m_messages.empty());

    QTest::mouseClick(m_pDlg->m_chkSmall, Qt::LeftButton);
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->geometry(), QRect(3, 3, 298 - 2 - 4, 234 - 2 - 4));
    EXPECT_EQ(LiveViews(), 1);
}

TEST_F(PlayerDlgTest, OnlyDraggingTheThumbChangesTheThresholds) {
    TypeAndEnter(m_dir.writeFile("a.mf", m_goodFace));
    ASSERT_NE(m_pView, nullptr);
    QSlider* pSlider = m_pDlg->m_slider;

    pSlider->setFocus();
    QTest::keyClick(pSlider, Qt::Key_Right);
    QTest::keyClick(pSlider, Qt::Key_PageUp);
    QTest::keyClick(pSlider, Qt::Key_Home);
    EXPECT_NE(pSlider->value(), 22000) << "the keys move the thumb";
    EXPECT_EQ(m_pView->Core().LoudThreshold(), 22000.0f);
    EXPECT_EQ(m_pView->Core().QuietThreshold(), 2000.0f);

    DragThumb(60);
    const int nDragged = pSlider->value();
    EXPECT_GT(nDragged, 1);
    EXPECT_EQ(m_pView->Core().LoudThreshold(), static_cast<float>(nDragged));
    EXPECT_FLOAT_EQ(m_pView->Core().QuietThreshold(), nDragged / 11.0f);
}

TEST_F(PlayerDlgTest, ANewViewStartsAtTheStartingThresholdsWhateverTheSliderShows) {
    const std::string path = m_dir.writeFile("a.mf", m_goodFace);
    TypeAndEnter(path);
    DragThumb(-80);
    const int nShown = m_pDlg->m_slider->value();
    ASSERT_NE(nShown, 22000);

    TypeAndEnter(path);
    EXPECT_EQ(m_pView->Core().LoudThreshold(), 22000.0f);
    EXPECT_EQ(m_pView->Core().QuietThreshold(), 2000.0f);
    EXPECT_EQ(m_pDlg->m_slider->value(), nShown) << "the thumb stays where it is";
    DragThumb(40);
    const int nShownAgain = m_pDlg->m_slider->value();
    ASSERT_NE(nShownAgain, 22000);
    QTest::mouseClick(m_pDlg->m_chkSmall, Qt::LeftButton);
    EXPECT_EQ(m_pView->Core().LoudThreshold(), 22000.0f);
    EXPECT_EQ(m_pView->Core().QuietThreshold(), 2000.0f);
    EXPECT_EQ(m_pDlg->m_slider->value(), nShownAgain) << "the thumb stays where it is";
}

// The README tells users what a new face does with the Audio Level setting: it starts again at
// the slider's starting position (22,000 loud, 2,000 quiet, about two thirds of the range), not
// at the middle, and the thumb does not move.
TEST(Readme, StatesWhereANewFaceStartsTheAudioLevel) {
    std::ifstream in(std::string(MIMLET_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in) << "README.md not found";
    std::string row;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("| Audio Level |")) {
            row = line;
        }
    }
    ASSERT_FALSE(row.empty()) << "no Audio Level row in the README's table";
    for (const char* part : {"22,000", "2,000", "two thirds", "after Small", "thumb stays"}) {
        EXPECT_NE(row.find(part), std::string::npos) << "missing '" << part << "': " << row;
    }
    EXPECT_EQ(row.find("middle setting"), std::string::npos) << row;
}

TEST_F(PlayerDlgTest, AHandOffShowsTheLocationAndLoadsIt) {
    const std::string path = m_dir.writeFile("x y.mf", m_goodFace);
    m_pDlg->findChild<QLabel*>("1025")->setText(QString::fromStdString(path));
    EXPECT_EQ(m_pDlg->OnHandOff(), 0);
    EXPECT_EQ(Edit()->text().toStdString(), path);
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->Core().Location(), path);
}

// A hand-off hears how its load went, with the loader's reason, before any message box
// opens: a second launch waiting for it does not wait on the user's click.
TEST_F(PlayerDlgTest, AHandOffHearsTheOutcomeBeforeAnyMessage) {
    const std::string good = m_dir.writeFile("good.mf", m_goodFace);
    std::vector<uint8_t> newer = m_goodFace;
    newer[2] = 101;
    const std::string newerPath = m_dir.writeFile("newer.mf", newer);
    const std::string missing = m_dir.path() + "/missing.mf";
    struct Case {
        std::string location;
        bool bLoaded;
        const char* reason; // part of the reason heard
    };
    const std::vector<Case> cases = {
        {good, true, ""},
        {missing, false, "No such file"},
        {newerPath, false, "newer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        m_messages.clear();
        int nHeard = 0;
        size_t nMessagesBefore = 99;
        CPlayerDlg::LoadOutcome heard;
        m_pDlg->findChild<QLabel*>("1025")->setText(QString::fromStdString(c.location));
        m_pDlg->OnHandOff([&](const CPlayerDlg::LoadOutcome& outcome) {
            ++nHeard;
            heard = outcome;
            nMessagesBefore = m_messages.size();
        });
        EXPECT_EQ(nHeard, 1);
        EXPECT_EQ(heard.bLoaded, c.bLoaded);
        EXPECT_NE(heard.strReason.find(c.reason), std::string::npos) << heard.strReason;
        EXPECT_EQ(nMessagesBefore, 0u) << "a message came before the outcome";
        EXPECT_EQ(m_messages.empty(), c.bLoaded);
    }
}

TEST_F(PlayerDlgTest, ALongHandedOverLocationArrivesWhole) {
    // Longer than a line edit's default limit of 32,767 characters: cut, it would load
    // another location than the one handed over.
    const std::string location = "http://127.0.0.1:9/" + std::string(40000, 'a') + ".mf";
    m_pDlg->findChild<QLabel*>("1025")->setText(QString::fromStdString(location));
    m_pDlg->OnHandOff();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Could not load '" + location + "'");
}

// The first view's meter shows its message box (no sound server); a second launch hands
// over meanwhile, and the newer view is stored, shown and set up inside that box. When the
// box closes the first view goes, leaving the kept view its 3D objects: it animates on.
TEST_F(PlayerDlgTest, AHandOffDuringAViewsConstructionLeavesOneWorkingView) {
    const std::string first = m_dir.writeFile("first.mf", m_goodFace);
    std::vector<uint8_t> other = m_goodFace;
    other.back() ^= 1; // a texel: still a valid face
    const std::string second = m_dir.writeFile("second.mf", other);
    CFaceView::SetLevelMeterFactory(MakeFailingMeter);
    m_whileMessageOpen = [&] {
        // The box's loop paints the first view, then the hand-off arrives.
        if (auto* pFirst = Panel()->findChild<CFaceView*>())
            pFirst->repaint();
        CFaceView::SetLevelMeterFactory(MakeQuietMeter);
        m_pDlg->findChild<QLabel*>("1025")->setText(QString::fromStdString(second));
        m_pDlg->OnHandOff();
        ASSERT_NE(m_pView, nullptr);
        m_pView->repaint();
    };
    TypeAndEnter(first);
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(LiveViews(), 1);
    EXPECT_EQ(m_pView->Core().Location(), second) << "the view shows what the buffer holds";
    EXPECT_EQ(std::memcmp(m_pDlg->m_pFaceBuffer, other.data(), other.size()), 0);

    // Set up once the first view let go of the objects, if it had them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pView->Core().FirstPaintPending(); }, 5000));
    EXPECT_TRUE(m_pView->Core().HoldsObjects());
    EXPECT_TRUE(g_retainedMode && g_device && g_scene && g_camera && g_viewport);
    const uint32_t nFrames = m_pView->Core().FrameCount();
    QTest::qWait(100);
    m_pView->Tick();
    EXPECT_GT(m_pView->Core().FrameCount(), nFrames) << "the kept view stopped animating";
    const QImage image = m_pView->grab().toImage();
    EXPECT_NE(image.pixel(image.width() / 2, image.height() / 2), qRgb(0, 0, 0))
        << "the kept view paints black";
}

TEST_F(PlayerDlgTest, ActivationReachesTheView) {
    TypeAndEnter(m_dir.writeFile("a.mf", m_goodFace));
    ASSERT_NE(m_pView, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pView->Core().FirstPaintPending(); }, 5000));
    ASSERT_NE(g_device, nullptr);
    // The device's activation handling fails, so each activation it receives says so.
    rm::setFault(rm::Fault::HandleActivate, true);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(m_pDlg.get(), &activate);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(m_pDlg.get(), &deactivate);
    rm::clearFaults();
    EXPECT_EQ(m_messages, (std::vector<std::string>(2, "windev->HandleActivate() failure")));
}

// A message box shows the normal arrow over a load's wait cursor, which comes back after.
TEST_F(PlayerDlgTest, AMessageBoxShowsTheArrowOverABusyCursor) {
    ui::InstallMessageBoxSink(m_pDlg.get());
    std::optional<bool> busyInBox;
    OnNextModal([&](QWidget* pModal) {
        busyInBox = QApplication::overrideCursor() != nullptr;
        if (auto* pBox = qobject_cast<QMessageBox*>(pModal))
            pBox->button(QMessageBox::Ok)->click();
    });
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    sys::showMessage("You need upgrade your Mimlet Player to load this file.");
    const QCursor* pAfter = QApplication::overrideCursor();
    EXPECT_TRUE(pAfter != nullptr && pAfter->shape() == Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(busyInBox.has_value()) << "no box opened";
    EXPECT_FALSE(*busyInBox);
}

TEST_F(PlayerDlgTest, EscapeKeepsThePlayerOpen) {
    QTest::keyClick(m_pDlg.get(), Qt::Key_Escape);
    QTest::keyClick(Edit(), Qt::Key_Escape);
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_FALSE(m_pDlg->IsClosed());
}

TEST_F(PlayerDlgTest, ClosingFreesTheBufferQuitsWithZeroAndLoadsNothingAfterwards) {
    const std::string path = m_dir.writeFile("a.mf", m_goodFace);
    TypeAndEnter(path);
    CFaceView* pView = m_pView;
    m_pDlg->close();
    EXPECT_TRUE(m_pDlg->IsClosed());
    EXPECT_EQ(m_pDlg->m_pFaceBuffer, nullptr);
    EXPECT_FALSE(m_pDlg->isVisible()) << "a hidden view gets no first paint";
    EXPECT_EQ(m_pView, pView) << "the view lives until the application deletes it";

    // A hand-off or a Small toggle arriving before the loop ends reaches nothing.
    m_pDlg->findChild<QLabel*>("1025")->setText(QString::fromStdString(path));
    m_pDlg->OnHandOff();
    m_pDlg->OnSmall();
    EXPECT_EQ(m_pView, pView);
    EXPECT_TRUE(m_messages.empty());

    EXPECT_EQ(RunMainLoop(5000), 0) << "the close posts a quit with code 0";
}

TEST_F(PlayerDlgTest, HelpButtonAndF1OpenTheHelpDialogModallyCentredOnTheMainDialog) {
    // Away from the corner, so that a dialog placed anywhere else shows.
    m_pDlg->move(200, 150);
    for (int nWay = 0; nWay < 2; ++nWay) {
        QString caption;
        OnNextModal([&](QWidget* pModal) {
            EXPECT_NE(dynamic_cast<CHelpDlg*>(pModal), nullptr);
            caption = pModal->windowTitle();
            const QPoint offset =
                pModal->frameGeometry().center() - m_pDlg->frameGeometry().center();
            EXPECT_LE(offset.manhattanLength(), 2) << nWay;
            QTest::keyClick(pModal, Qt::Key_Escape);
        });
        if (nWay == 0) {
            QTest::mouseClick(Control<QPushButton>("1009"), Qt::LeftButton);
        } else {
            QApplication::setActiveWindow(m_pDlg.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(m_pDlg.get()));
            QTest::keyClick(Edit(), Qt::Key_F1);
        }
        EXPECT_EQ(caption, "Help on the MIMLET player.") << nWay;
    }
}

// A message's reason shows beneath it in the box, as its informative text.
TEST_F(PlayerDlgTest, TheReasonShowsBeneathTheMessage) {
    ui::InstallMessageBoxSink(m_pDlg.get());
    QString text;
    QString informative;
    OnNextModal([&](QWidget* pModal) {
        auto* pBox = qobject_cast<QMessageBox*>(pModal);
        ASSERT_NE(pBox, nullptr);
        text = pBox->text();
        informative = pBox->informativeText();
        pBox->button(QMessageBox::Ok)->click();
    });
    const std::string missing = m_dir.path() + "/<missing>.mf";
    TypeAndEnter(missing);
    EXPECT_EQ(text.toStdString(), "Could not load '" + missing + "'");
    EXPECT_EQ(informative, "No such file");
}

// While a load waits for a server that accepts and never answers, the window goes on: the
// event loop runs (here a timer fires), the wait cursor shows, the face on show stays. Escape
// cancels the load: no message, the box shows the face on show again.
TEST_F(PlayerDlgTest, ALoadFromASilentServerLeavesTheWindowWorkingAndEscapeCancelsIt) {
    SilentServer silent;
    ASSERT_TRUE(silent.ok());
    const std::string good = m_dir.writeFile("good.mf", m_goodFace);
    TypeAndEnter(good);
    CFaceView* pShown = m_pView;
    ASSERT_NE(pShown, nullptr);

    bool bRanWhileLoading = false;
    std::optional<Qt::CursorShape> cursor;
    QTimer::singleShot(300, m_pDlg.get(), [&] {
        bRanWhileLoading = m_pDlg->IsLoading();
        if (const QCursor* pCursor = QApplication::overrideCursor())
            cursor = pCursor->shape();
        QTest::keyClick(Edit(), Qt::Key_Escape);
    });
    TypeAndEnter(silent.url("/face.mf"));
    EXPECT_TRUE(bRanWhileLoading) << "the window stood still while the load waited";
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_FALSE(m_pDlg->IsLoading());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_EQ(Edit()->text().toStdString(), good);
    EXPECT_EQ(m_pView, pShown);
    EXPECT_EQ(std::memcmp(m_pDlg->m_pFaceBuffer, m_goodFace.data(), m_goodFace.size()), 0);
    EXPECT_TRUE(m_pDlg->isVisible());
}

// Closing the window while a load waits ends the load with it, without a message.
TEST_F(PlayerDlgTest, ClosingTheWindowCancelsALoad) {
    SilentServer silent;
    ASSERT_TRUE(silent.ok());
    bool bRanWhileLoading = false;
    QTimer::singleShot(300, m_pDlg.get(), [&] {
        bRanWhileLoading = m_pDlg->IsLoading();
        m_pDlg->close();
    });
    TypeAndEnter(silent.url("/face.mf"));
    EXPECT_TRUE(bRanWhileLoading);
    EXPECT_TRUE(m_pDlg->IsClosed());
    EXPECT_FALSE(m_pDlg->IsLoading());
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_EQ(m_pView, nullptr);
    // The quit the close asked for, if the load's loop has not taken it already.
    RunMainLoop(1000);
}

// A face handed over while a load waits takes its place: the newer face is shown, and the
// load it replaced ends without a message.
TEST_F(PlayerDlgTest, ANewerLoadTakesThePlaceOfOneThatWaits) {
    SilentServer silent;
    ASSERT_TRUE(silent.ok());
    const std::string newer = m_dir.writeFile("newer.mf", m_goodFace);
    QTimer::singleShot(300, m_pDlg.get(), [&] {
        m_pDlg->findChild<QLabel*>("1025")->setText(QString::fromStdString(newer));
        m_pDlg->OnHandOff();
    });
    TypeAndEnter(silent.url("/face.mf"));
    EXPECT_FALSE(m_pDlg->IsLoading());
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->Core().Location(), newer);
    EXPECT_EQ(Edit()->text().toStdString(), newer);
    EXPECT_EQ(LiveViews(), 1);
}

// The model files the tests import: a small glTF with its buffer beside it, copied into a
// folder of the test's own.
std::string CopyCubeModel(const std::string& folder) {
    const std::string from =
        std::string(MIMLET_SOURCE_DIR) + "/tests/import/models/" + "khronos_AnimatedMorphCube/";
    std::filesystem::create_directories(folder);
    for (const char* pName : {"AnimatedMorphCube.gltf", "AnimatedMorphCube.bin"}) {
        std::filesystem::copy_file(from + pName, folder + "/" + pName);
    }
    return folder + "/AnimatedMorphCube.gltf";
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Models are imported by mimlet-face (the one built beside this test) into a private cache
// folder, XDG_CACHE_HOME.
class PlayerDlgModelTest : public PlayerDlgTest {
protected:
    void SetUp() override {
        PlayerDlgTest::SetUp();
        m_strPreviousCache = qgetenv("XDG_CACHE_HOME");
        m_bHadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(m_cache.path()));
    }
    void TearDown() override {
        if (m_bHadCache)
            qputenv("XDG_CACHE_HOME", m_strPreviousCache);
        else
            qunsetenv("XDG_CACHE_HOME");
        PlayerDlgTest::TearDown();
    }
    std::string CacheFolder() const { return m_cache.path() + "/mimlet"; }

    TempDir m_cache;
    QByteArray m_strPreviousCache;
    bool m_bHadCache = false;
};

TEST_F(PlayerDlgModelTest, AModelIsImportedIntoTheCacheAndShown) {
    const std::string model = CopyCubeModel(m_dir.path() + "/cube model");
    const std::vector<std::string> before = FilesIn(m_dir.path());
    std::optional<Qt::CursorShape> cursor;
    QTimer::singleShot(50, m_pDlg.get(), [&] {
        if (const QCursor* pCursor = QApplication::overrideCursor())
            cursor = pCursor->shape();
    });
    TypeAndEnter(model);
    EXPECT_TRUE(m_messages.empty()) << m_messages.front() << "\n" << m_details.front();
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->Core().Location(), model);
    EXPECT_EQ(Edit()->text().toStdString(), model);
    EXPECT_EQ(cursor, Qt::BusyCursor);
    EXPECT_EQ(FilesIn(m_dir.path()), before) << "something was written beside the model";
    const std::vector<std::string> cached = FilesIn(CacheFolder());
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_TRUE(cached[0].ends_with(".mf")) << cached[0];
    std::ifstream face(cached[0], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(face)), {});
    EXPECT_EQ(std::memcmp(m_pDlg->m_pFaceBuffer, bytes.data(), bytes.size()), 0);

    // Opened again, the model is found in the cache: no import runs (there is no tool now).
    m_pDlg->SetModelTool(QString());
    TypeAndEnter(m_dir.writeFile("other.mf", m_goodFace));
    TypeAndEnter(model);
    EXPECT_TRUE(m_messages.empty()) << m_messages.front() << "\n" << m_details.front();
    ASSERT_NE(m_pView, nullptr);
    EXPECT_EQ(m_pView->Core().Location(), model);
    EXPECT_EQ(FilesIn(CacheFolder()), cached);
    // So does a file URL of it, as a file manager hands it over ("cube%20model").
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(model))
                                .toString(QUrl::FullyEncoded)
                                .toStdString();
    ASSERT_NE(url.find("%20"), std::string::npos) << url;
    TypeAndEnter(url);
    EXPECT_TRUE(m_messages.empty()) << m_messages.front() << "\n" << m_details.front();
    EXPECT_EQ(m_pView->Core().Location(), url);
    EXPECT_EQ(FilesIn(CacheFolder()), cached);

    // Its picture changed: the key changes with it, and with no tool the import cannot run.
    {
        std::ofstream bin(m_dir.path() + "/cube model/AnimatedMorphCube.bin",
                          std::ios::binary | std::ios::app);
        bin << "more";
    }
    TypeAndEnter(model);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Could not load '" + model + "'");
    EXPECT_EQ(m_details[0], "importing a model needs mimlet-face, from the mimlet-tools package; "
                            "it was found neither beside the player nor on the PATH");
    EXPECT_EQ(m_pView->Core().Location(), url) << "the face on show stays";
}

// What the importer says about a model it cannot read is the reason beneath the message; no
// face is cached for it.
TEST_F(PlayerDlgModelTest, AModelThatCannotBeImportedSaysWhy) {
    const std::string broken = m_dir.writeFile("broken.glb", {'n', 'o', 't', ' ', 'g', 'l', 'b'});
    TypeAndEnter(broken);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Could not load '" + broken + "'");
    EXPECT_FALSE(m_details[0].empty());
    EXPECT_FALSE(m_details[0].starts_with("mimlet-face")) << m_details[0];
    EXPECT_EQ(m_pView, nullptr);
    EXPECT_TRUE(FilesIn(CacheFolder()).empty());

    m_messages.clear();
    m_details.clear();
    TypeAndEnter(m_dir.path() + "/missing.vrm");
    EXPECT_EQ(m_details, std::vector<std::string>{"No such file"});
}

// Escape while a model is imported stops the import: no message, nothing cached.
TEST_F(PlayerDlgModelTest, EscapeCancelsAnImport) {
    // A tool that never ends on its own stands in for a long import.
    const std::string tool = m_dir.path() + "/slow-tool";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\nexec sleep 60\n";
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    m_pDlg->SetModelTool(QString::fromStdString(tool));
    bool bRanWhileImporting = false;
    QTimer::singleShot(300, m_pDlg.get(), [&] {
        bRanWhileImporting = m_pDlg->IsLoading();
        QTest::keyClick(Edit(), Qt::Key_Escape);
    });
    TypeAndEnter(CopyCubeModel(m_dir.path() + "/models"));
    EXPECT_TRUE(bRanWhileImporting);
    EXPECT_FALSE(m_pDlg->IsLoading());
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_EQ(Edit()->text(), "");
    EXPECT_EQ(m_pView, nullptr);
}

// Drops a drag that carries `pData` on `pTarget` (at its middle), through the dialog's window
// as the window system hands a drop to it.
bool DropOn(QWidget* pTarget, QMimeData* pData) {
    QWidget* pWindow = pTarget->window();
    const QPoint at = pTarget->mapTo(pWindow, pTarget->rect().center());
    QWindow* pHandle = pWindow->windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, pData, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(pHandle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, pData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pHandle, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(pHandle, &leave);
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, pData, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(pHandle, &drop);
    return drop.isAccepted();
}

// A face dropped anywhere on the window is loaded, whatever lies under the pointer: the panel,
// the face on it, the location box (whose text is replaced, not spliced) or a button.
TEST_F(PlayerDlgTest, AFaceDroppedAnywhereOnTheWindowIsLoaded) {
    const std::string first = m_dir.writeFile("first face.mf", m_goodFace);
    std::vector<uint8_t> other = m_goodFace;
    other.back() ^= 1;
    const std::string second = m_dir.writeFile("second.mf", other);
    struct Case {
        const char* name;
        std::function<QWidget*()> target;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"panel", [&] { return static_cast<QWidget*>(Panel()); }, first},
        {"face", [&] { return static_cast<QWidget*>(m_pView); }, second},
        {"location box", [&] { return static_cast<QWidget*>(Edit()); }, first},
        {"Browse", [&] { return static_cast<QWidget*>(Control<QPushButton>("1014")); }, second},
        {"slider", [&] { return static_cast<QWidget*>(m_pDlg->m_slider); }, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edit()->setText("typed text");
        QWidget* pTarget = c.target();
        ASSERT_NE(pTarget, nullptr);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.file))});
        EXPECT_TRUE(DropOn(pTarget, &data));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_pView != nullptr && m_pView->Core().Location() == c.file; }, 10000));
        EXPECT_EQ(Edit()->text().toStdString(), c.file);
        EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    }
    EXPECT_EQ(LiveViews(), 1);

    // A URL dropped from a browser is loaded as a URL; what cannot be loaded says why.
    QMimeData web;
    web.setUrls({QUrl("http://127.0.0.1:9/face.mf")});
    EXPECT_TRUE(DropOn(m_pView, &web));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_messages.empty(); }, 20000));
    EXPECT_EQ(m_messages[0], "Could not load 'http://127.0.0.1:9/face.mf'");
}

// The keys of a desktop program: Ctrl+O browses, Ctrl+L goes to the location box with its
// text selected, Ctrl+Q quits (F1 helps, above).
TEST_F(PlayerDlgTest, KeyboardShortcuts) {
    QApplication::setActiveWindow(m_pDlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pDlg.get()));
    int nBrowsed = 0;
    m_pDlg->SetFileChooser([&](QWidget*) {
        ++nBrowsed;
        return QString();
    });
    QPushButton* pBrowse = Control<QPushButton>("1014");
    pBrowse->setFocus();
    QTest::keyClick(pBrowse, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(nBrowsed, 1);

    Edit()->setText("a location");
    m_pDlg->m_slider->setFocus();
    QTest::keyClick(m_pDlg->m_slider, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(Edit()->hasFocus());
    EXPECT_EQ(Edit()->selectedText(), "a location");
    // In the location box too: Ctrl+O browses from there.
    QTest::keyClick(Edit(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(nBrowsed, 2);
    EXPECT_EQ(Edit()->text(), "a location");

    QTest::keyClick(Edit(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(m_pDlg->IsClosed());
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(RunMainLoop(5000), 0) << "Ctrl+Q quits with code 0";
}

// Every caption must show whole in its control's rectangle (the template's rectangles were
// laid out for 11-pixel dialog text): one line within the width, a text that wraps within the
// height once wrapped. Hidden controls show nothing.
void ExpectEveryTextFits(QWidget& dialog) {
    for (QWidget* pControl : dialog.findChildren<QWidget*>()) {
        if (pControl->isHidden())
            continue;
        QString text;
        QRect room;
        int nFlags = Qt::TextSingleLine;
        if (auto* pLabel = qobject_cast<QLabel*>(pControl)) {
            if (pLabel->text().isEmpty())
                continue;
            text = pLabel->text();
            room = pLabel->contentsRect();
            nFlags = pLabel->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine;
        } else if (auto* pCheck = qobject_cast<QCheckBox*>(pControl)) {
            QStyleOptionButton option;
            option.initFrom(pCheck);
            option.text = pCheck->text();
            text = pCheck->text();
            room = pCheck->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, pCheck);
        } else if (auto* pButton = qobject_cast<QPushButton*>(pControl)) {
            QStyleOptionButton option;
            option.initFrom(pButton);
            option.text = pButton->text();
            text = pButton->text();
            room =
                pButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, pButton);
        } else {
            continue;
        }
        const QRect needed = pControl->fontMetrics().boundingRect(
            QRect(0, 0, room.width(), 10000), nFlags | Qt::AlignLeft | Qt::AlignTop, text);
        EXPECT_LE(needed.width(), room.width())
            << "'" << text.toStdString() << "' is cut in control "
            << pControl->objectName().toStdString();
        EXPECT_LE(needed.height(), room.height())
            << "'" << text.toStdString() << "' is cut in control "
            << pControl->objectName().toStdString();
    }
}

TEST_F(PlayerDlgTest, EveryCaptionShowsWhole) {
    EXPECT_EQ(Control<QLabel>("1022")->fontInfo().pixelSize(), 11);
    ExpectEveryTextFits(*m_pDlg);
}

TEST(HelpDlgTest, EveryCaptionShowsWhole) {
    app();
    CHelpDlg help;
    ExpectEveryTextFits(help);
}

TEST(HelpDlgTest, ShowsItsTextsAndClosesEveryWay) {
    app();
    CHelpDlg help;
    EXPECT_EQ(help.windowTitle(), "Help on the MIMLET player.");
    EXPECT_EQ(help.size(), QSize(453, 184));
    EXPECT_EQ(help.palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(help.findChild<QPushButton*>("1")->text(), "Close");
    EXPECT_EQ(help.findChild<QLabel*>("version")->text(), "version 1.10");
    // The last sentence points to the documents that the install puts on a Linux desktop:
    // the manual page and the README folder (here the packaged one: the test runs from the
    // build folder, where no share/doc/mimlet lies beside bin/).
    auto* pDescription = help.findChild<QLabel*>("description");
    const QString description = pDescription->text();
    EXPECT_TRUE(description.startsWith("ZORVAN presents the MIMLET Player. "));
    EXPECT_TRUE(description.endsWith(
        "\n\nFor further details on how to use this program, read the README in "
        "/usr/share/doc/mimlet and 'man mimlet-player'."))
        << description.toStdString();
    // An install under /usr/local names a longer folder; that text still shows whole.
    QString longest = description;
    longest.replace("/usr/share/doc/mimlet", "/usr/local/share/doc/mimlet");
    EXPECT_LE(pDescription->fontMetrics()
                  .boundingRect(QRect(0, 0, pDescription->contentsRect().width(), 10000),
                                Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, longest)
                  .height(),
              pDescription->contentsRect().height());
    EXPECT_FALSE(help.findChild<QLabel*>("icon128")->pixmap().isNull());

    using Close = std::function<void(CHelpDlg&)>;
    const std::vector<std::pair<const char*, Close>> ways = {
        {"Enter", [](CHelpDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }},
        {"Close",
         [](CHelpDlg& d) { QTest::mouseClick(d.findChild<QPushButton*>("1"), Qt::LeftButton); }},
        {"Escape", [](CHelpDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](CHelpDlg& d) { d.close(); }},
    };
    for (const auto& [name, close] : ways) {
        CHelpDlg dialog;
        bool bClosed = false;
        QTimer::singleShot(0, [&] {
            close(dialog);
            bClosed = !dialog.isVisible();
        });
        QTimer::singleShot(5000, &dialog, [&] { dialog.done(42); });
        const int nResult = dialog.exec();
        EXPECT_NE(nResult, 42) << name;
        EXPECT_TRUE(bClosed) << name;
    }
}

// The README folder is found beside the program's bin/ folder whatever the prefix, through
// links; without one the dialog names the packaged folder.
TEST(HelpDlgTest, DocumentFolderLiesBesideTheProgramsFolder) {
    const TempDir root;
    const std::filesystem::path prefix = std::filesystem::path(root.path()) / "opt" / "mimlet";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share" / "doc" / "mimlet");
    std::filesystem::create_directory_symlink(prefix, std::filesystem::path(root.path()) / "link");
    const QString strPrefix = QString::fromStdString(prefix.string());
    const QString strLinked = QString::fromStdString(root.path() + "/link");

    EXPECT_EQ(CHelpDlg::DocumentFolder(strPrefix + "/bin"), "/usr/share/doc/mimlet")
        << "a folder without the README";
    QFile readme(strPrefix + "/share/doc/mimlet/README.md");
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.close();
    const QString strExpected = QDir(strPrefix + "/share/doc/mimlet").canonicalPath();
    EXPECT_EQ(CHelpDlg::DocumentFolder(strPrefix + "/bin"), strExpected);
    EXPECT_EQ(CHelpDlg::DocumentFolder(strLinked + "/bin"), strExpected);
}

} // namespace
