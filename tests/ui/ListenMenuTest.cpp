// What the mouth listens to, chosen in the display panel's context menu of the real dialog
// (offscreen): the entries the server's sources give, the right click on the face and the
// menu key reaching the menu, and the choice kept across runs or overridden for one.

#include "ListenMenu.h"
#include "PlayerDlg.h"
#include "PlayerSettings.h"

#include "FaceView.h"
#include "ChildProcess.h"
#include "FaceViewHolder.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "mixer/SoundSources.h"
#include "mixer/SourceChoice.h"
#include "sys/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One QApplication, one private sound server and one private configuration folder for the
// whole run (the settings' location is fixed at their first use).
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        s_pConfig = new TempDir;
        setenv("XDG_CONFIG_HOME", s_pConfig->path().c_str(), 1);
        unsetenv("MIMLET_SOURCE");
        s_pServer = new PulseServer;
        s_pServer->useAsDefault();
        static int argc = 1;
        static char name[] = "test-listen-menu";
        static char* argv[] = {name, nullptr};
        s_pApp = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete s_pApp;
        delete s_pServer;
        delete s_pConfig;
    }
    static inline QApplication* s_pApp = nullptr;
    static inline PulseServer* s_pServer = nullptr;
    static inline TempDir* s_pConfig = nullptr;
};
const auto* const s_pEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

std::string settingsText() {
    std::ifstream in(Environment::s_pConfig->path() + "/mimlet/mimlet-player.conf");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ListenMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousSink =
            sys::setMessageSink([this](const std::string& text) { m_messages.push_back(text); });
        m_previousNotices = mixer::setNoticeSink([](const std::string&) {});
        CListenMenu::Choose("");
        m_pMic = std::make_unique<std::string>(m_dir.path() + "/mic.fifo");
        ASSERT_TRUE(Environment::s_pServer->pactl(
            "load-module module-pipe-source source_name=mimlet_mic file=" + *m_pMic +
            " format=float32le rate=48000 channels=1"));
    }
    void TearDown() override {
        CListenMenu::Choose("");
        unsetenv("MIMLET_SOURCE");
        Environment::s_pServer->pactl("unload-module module-pipe-source");
        mixer::setNoticeSink(m_previousNotices);
        sys::setMessageSink(m_previousSink);
    }

    // The radio entries of a menu: (data, text, checked, enabled).
    struct Entry {
        std::string name;
        QString text;
        bool bChecked = false;
        bool bEnabled = true;
    };
    static std::vector<Entry> entries(QMenu* pMenu) {
        std::vector<Entry> result;
        for (QAction* pAction : pMenu->actions()) {
            if (pAction->isCheckable()) {
                result.push_back({pAction->data().toString().toStdString(), pAction->text(),
                                  pAction->isChecked(), pAction->isEnabled()});
            }
        }
        return result;
    }

    // The menu that is open now, or null.
    static QMenu* openMenu() {
        for (int i = 0; i < 100 && QApplication::activePopupWidget() == nullptr; ++i) {
            QTest::qWait(10);
        }
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    TempDir m_dir;
    std::unique_ptr<std::string> m_pMic; // the pipe source's FIFO
    std::vector<std::string> m_messages;
    sys::MessageSink m_previousSink;
    mixer::NoticeSink m_previousNotices;
};

// The entries come from the server: checked by kind and name against its own list.
TEST_F(ListenMenuTest, EntriesAreTheServersOutputsThenItsInputs) {
    const mixer::SourceListing listing = mixer::listSources();
    ASSERT_TRUE(listing.bAnswered);
    QMenu menu;
    CListenMenu::AddEntries(&menu, listing, "");

    ASSERT_FALSE(menu.actions().isEmpty());
    EXPECT_TRUE(menu.actions().first()->isSeparator());
    EXPECT_EQ(menu.actions().first()->text(), QStringLiteral("Listen to"));

    const std::vector<Entry> shown = entries(&menu);
    ASSERT_EQ(shown.size(), listing.sources.size() + 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Sound being played"));
    EXPECT_EQ(shown[0].name, "");
    EXPECT_TRUE(shown[0].bChecked);
    bool bInputSeen = false;
    int nMonitors = 0;
    int nInputs = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].name);
        const auto source =
            std::find_if(listing.sources.begin(), listing.sources.end(),
                         [&](const mixer::SoundSource& s) { return s.name == shown[i].name; });
        ASSERT_NE(source, listing.sources.end());
        EXPECT_FALSE(shown[i].bChecked);
        if (source->kind == mixer::SourceKind::outputMonitor) {
            EXPECT_FALSE(bInputSeen) << "an output after an input";
            EXPECT_TRUE(shown[i].text.startsWith(QStringLiteral("Sound played on ")));
            ++nMonitors;
        } else {
            bInputSeen = true;
            EXPECT_EQ(shown[i].text.startsWith(QStringLiteral("Microphone: ")), source->bCapture);
            ++nInputs;
        }
    }
    EXPECT_GE(nMonitors, 1); // mimlet_null's
    EXPECT_GE(nInputs, 1);   // mimlet_mic
}

// A chosen source that is not there shows checked but cannot be chosen again; without a
// server the menu still offers the sound being played.
TEST_F(ListenMenuTest, AChosenSourceThatIsNotThereShowsCheckedAndDisabled) {
    QMenu menu;
    CListenMenu::AddEntries(&menu, mixer::listSources(), "unplugged_mic");
    const std::vector<Entry> shown = entries(&menu);
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown.front().bChecked);
    EXPECT_EQ(shown.back().name, "unplugged_mic");
    EXPECT_TRUE(shown.back().bChecked);
    EXPECT_FALSE(shown.back().bEnabled);

    QMenu empty;
    CListenMenu::AddEntries(&empty, mixer::SourceListing{}, "");
    ASSERT_EQ(entries(&empty).size(), 1u);
    EXPECT_TRUE(entries(&empty).front().bChecked);
}

TEST_F(ListenMenuTest, TheChoiceIsKeptAcrossRunsAndMimletSourceOverridesItForOne) {
    CListenMenu::Choose("mimlet_mic");
    EXPECT_EQ(mixer::chosenSource(), "mimlet_mic");
    EXPECT_NE(settingsText().find("mimlet_mic"), std::string::npos) << settingsText();
    EXPECT_EQ(CListenMenu::StartingChoice(), "mimlet_mic");

    setenv("MIMLET_SOURCE", "other_source", 1);
    EXPECT_EQ(CListenMenu::StartingChoice(), "other_source");
    setenv("MIMLET_SOURCE", "", 1); // set and empty: the sound being played
    EXPECT_EQ(CListenMenu::StartingChoice(), "");
    unsetenv("MIMLET_SOURCE");
    EXPECT_EQ(CListenMenu::StartingChoice(), "mimlet_mic"); // the override was not kept

    CListenMenu::Choose("");
    EXPECT_EQ(settingsText().find("mimlet_mic"), std::string::npos) << settingsText();
    EXPECT_EQ(CListenMenu::StartingChoice(), "");
}

// The settings file is the user's own: what stands in its place is left alone, the start
// goes on with the sound being played, and one short line says why. A FIFO must not block
// the start (the read runs on a thread here so that a blocked read fails the test); a huge
// file or name is neither read whole nor printed.
TEST_F(ListenMenuTest, SettingsThatCannotBeReadAreLeftAloneWithOneShortNote) {
    namespace fs = std::filesystem;
    const std::string path = Environment::s_pConfig->path() + "/mimlet/mimlet-player.conf";
    ASSERT_EQ(CPlayerSettings::Path(), path);
    const std::string hugeName(1 << 20, 's');
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* said; // part of the note
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "(FIFO)"},
        {"a folder", [&] { fs::create_directory(path); }, "a folder"},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", path); }, "a device"},
        {"a 1 MiB source name",
         [&] { std::ofstream(path) << "[sound]\nsource=" << hugeName << "\n"; },
         "more than the 64 KiB"},
        {"a name too long for a source",
         [&] { std::ofstream(path) << "[sound]\nsource=" << std::string(2000, 'n') << "\n"; },
         "longer than any source's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.prepare();
        std::vector<std::string> notes;
        mixer::setNoticeSink([&](const std::string& text) { notes.push_back(text); });
        std::string chosen = "-";
        std::atomic<bool> finished = false;
        std::thread start([&] {
            chosen = CListenMenu::StartingChoice();
            finished = true;
        });
        const bool bDone = pollUntil([&] { return finished.load(); }, std::chrono::seconds(10));
        if (!bDone) {
            // Unblocks a reader that waits on the FIFO: a writer comes and goes.
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        start.join();
        mixer::setNoticeSink([](const std::string&) {});
        EXPECT_TRUE(bDone) << "the start waited on the settings file";
        EXPECT_EQ(chosen, "");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.said), std::string::npos) << notes[0];
        EXPECT_LT(notes[0].size(), 400u) << "the note is not one short line";
    }
    fs::remove_all(path);
}

// A choice that cannot be kept (the settings' folder is a file) still applies to the run,
// and the run says once, not at every choice, that it is not kept.
TEST_F(ListenMenuTest, AChoiceThatCannotBeKeptIsSaidOnce) {
    namespace fs = std::filesystem;
    const std::string folder = Environment::s_pConfig->path() + "/mimlet";
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder\n";
    std::vector<std::string> notes;
    mixer::setNoticeSink([&](const std::string& text) { notes.push_back(text); });
    CListenMenu::Choose("mimlet_mic");
    EXPECT_EQ(mixer::chosenSource(), "mimlet_mic");
    CListenMenu::Choose("");
    CListenMenu::Choose("mimlet_mic");
    mixer::setNoticeSink([](const std::string&) {});
    fs::remove(folder);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("this run only"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(folder), std::string::npos) << notes[0];
}

// MIMLET_SOURCE is bounded as the kept name is.
TEST_F(ListenMenuTest, AnOverLongMimletSourceIsPassedOver) {
    std::vector<std::string> notes;
    mixer::setNoticeSink([&](const std::string& text) { notes.push_back(text); });
    setenv("MIMLET_SOURCE", std::string(100000, 'x').c_str(), 1);
    EXPECT_EQ(CListenMenu::StartingChoice(), "");
    unsetenv("MIMLET_SOURCE");
    mixer::setNoticeSink([](const std::string&) {});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_LT(notes[0].size(), 400u);
}

// The real dialog with a real face: a right click on the face and the menu key in the
// dialog open the menu; choosing an input applies at once and is kept.
TEST_F(ListenMenuTest, RightClickOnTheFaceAndTheMenuKeyOpenTheMenu) {
    CFaceView* pView = nullptr;
    CFaceViewHolder holder(pView);
    {
        CPlayerDlg dlg(holder);
        dlg.Create();
        auto* pEdit = dlg.findChild<QLineEdit*>(QStringLiteral("1015"));
        ASSERT_NE(pEdit, nullptr);
        pEdit->setText(QStringLiteral(MIMLET_BINARY_DIR "/samples/sample-1.mf"));
        pEdit->setFocus();
        QTest::keyClick(pEdit, Qt::Key_Return);
        ASSERT_NE(pView, nullptr) << "no face loaded";
        EXPECT_TRUE(m_messages.empty());

        // A right click on the face: the view leaves the event to the panel.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                                pView->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(pView, &click);
        QMenu* pMenu = openMenu();
        ASSERT_NE(pMenu, nullptr) << "no menu on a right click on the face";
        QAction* pMic = nullptr;
        for (QAction* pAction : pMenu->actions()) {
            if (pAction->data().toString() == QStringLiteral("mimlet_mic")) {
                pMic = pAction;
            }
        }
        ASSERT_NE(pMic, nullptr);
        pMic->trigger();
        pMenu->close();
        EXPECT_EQ(mixer::chosenSource(), "mimlet_mic");
        EXPECT_NE(settingsText().find("mimlet_mic"), std::string::npos);

        // The menu key where the focus is on a button: the dialog's menu, the choice checked.
        QTest::qWait(50);
        auto* pBrowse = dlg.findChild<QPushButton*>(QStringLiteral("1014"));
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              pBrowse->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(pBrowse, &key);
        pMenu = openMenu();
        ASSERT_NE(pMenu, nullptr) << "no menu on the menu key";
        int nChecked = 0;
        for (const Entry& entry : entries(pMenu)) {
            if (entry.bChecked) {
                ++nChecked;
                EXPECT_EQ(entry.name, "mimlet_mic");
            }
        }
        EXPECT_EQ(nChecked, 1);
        pMenu->close();
        QTest::qWait(20);
        holder.Clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(m_messages.empty());
}

} // namespace
