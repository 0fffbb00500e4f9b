// What the mouth listens to, chosen in the display panel's context menu of the real dialog
// (offscreen): the entries the server's sources give, the right click on the face and the
// menu key reaching the menu, and the choice kept across runs or overridden for one.

#include "ListenMenu.h"
#include "PlayerDlg.h"

#include "FaceView.h"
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

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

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
