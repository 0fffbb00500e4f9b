#include "PlayerApp.h"

#include "CameraFeed.h"
#include "DialogStyle.h"
#include "FaceView.h"
#include "FaceViewCore.h"
#include "FaceWindow.h"
#include "LoadWait.h"
#include "MessageBoxSink.h"
#include "PlayerDlg.h"
#include "instance/SingleInstance.h"
#include "sys/Clock.h"
#include "sys/MessageBox.h"
#include "url/UrlOpener.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QThread>

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {
CPlayerApp* g_pApp = nullptr;
const char* const kCaption = "ZORVAN - Mimlet Player";
} // namespace

CPlayerApp* AfxGetApp() {
    return g_pApp;
}

CPlayerApp::CPlayerApp(int& argc, char** argv)
    : m_pApplication(std::make_unique<QApplication>(argc, argv)) {
    assert(g_pApp == nullptr);
    g_pApp = this;
    m_options = ParsePlayerOptions(argc, argv);
    m_strLocation = m_options.strLocation;
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_idleTimer, &QTimer::timeout, [this] { OnIdle(0); });
}

CPlayerApp::~CPlayerApp() {
    m_idleTimer.stop();
    m_pFaceWindow.reset();
    DropCamera();
    m_viewHolder.Clear();
    delete m_pDlg;
    m_pInstance.reset();
    if (m_pFrameLog != nullptr) {
        std::fclose(m_pFrameLog);
    }
    sys::setMessageSink(nullptr);
    g_pApp = nullptr;
}

std::string CPlayerApp::HandOffLocation(const std::string& strLocation,
                                        const std::string& strFolder) {
    const bool bLocalPath =
        strLocation.find(' ') != std::string::npos || !net::hasUrlScheme(strLocation);
    if (strLocation.empty() || !bLocalPath || strLocation.front() == '/' || strFolder.empty()) {
        return strLocation;
    }
    // Joined as it is, not cleaned: ".." after a symbolic link then leads where it led here.
    return strFolder.back() == '/' ? strFolder + strLocation : strFolder + '/' + strLocation;
}

bool CPlayerApp::InitInstance() {
    if (!m_options.strProblem.empty()) {
        std::fprintf(stderr, "mimlet-player: %s\n", m_options.strProblem.c_str());
        m_nExitCode = 2;
        return false;
    }
    m_pInstance = std::make_unique<instance::Instance>(kCaption);
    // Handed over, a relative path must still name the file this launch's folder holds; the
    // running player itself keeps the location as it was typed (its location box shows it).
    const std::string strHandOff =
        HandOffLocation(m_strLocation, QDir::currentPath().toStdString());
    switch (m_pInstance->claim(strHandOff)) {
    case instance::Role::HandedOver:
        if (m_options.bCamera) {
            std::fprintf(stderr, "mimlet-player: the player already runs: its camera is turned "
                                 "on from its menu (Camera)\n");
        }
        m_pInstance.reset();
        m_nExitCode = 0;
        return false;
    case instance::Role::NotLoaded:
        // The running player shows its own message too; a script sees the status and this line.
        std::fprintf(stderr, "mimlet-player: the running player could not load '%s': %s\n",
                     strHandOff.c_str(), m_pInstance->error().c_str());
        m_pInstance.reset();
        m_nExitCode = 1;
        return false;
    case instance::Role::Failed:
        std::fprintf(stderr, "mimlet-player: %s\n", m_pInstance->error().c_str());
        m_pInstance.reset();
        m_nExitCode = 1;
        return false;
    case instance::Role::Alone:
        std::fprintf(stderr, "mimlet-player: running without the one-player check: %s\n",
                     m_pInstance->error().c_str());
        break;
    case instance::Role::Running:
        break;
    }

    // The player's dialogs and message boxes are light grey with black text in the dialog font.
    QApplication::setPalette(ui::DialogPalette());
    QApplication::setFont(ui::DialogFont());
    QApplication::setQuitOnLastWindowClosed(false);
    if (const char* pLog = std::getenv("MIMLET_FRAME_LOG"); pLog != nullptr && *pLog != '\0') {
        m_pFrameLog = std::fopen(pLog, "w");
    }

    // A view that has just set up shows its first frame at once.
    m_viewHolder.SetReadyHandler([this] { ScheduleIdle(); });
    m_pDlg = new CPlayerDlg(m_viewHolder);
    m_pDlg->Create();
    // For tests that run the player unattended: MIMLET_MESSAGES=stderr prints each message
    // on a line of the standard error instead of opening a box that waits for a click.
    if (const char* pMessages = std::getenv("MIMLET_MESSAGES");
        pMessages == nullptr || std::strcmp(pMessages, "stderr") != 0) {
        ui::InstallMessageBoxSink(m_pDlg);
    }
    // The face window, open again if it was open when the player last ended, or asked for.
    m_pFaceWindow = std::make_unique<CFaceWindow>(m_viewHolder);
    m_pDlg->AddMenuSection([this](QMenu* pMenu) { m_pFaceWindow->AddMenuEntries(pMenu); });
    auto* pFullScreen = new QShortcut(QKeySequence(Qt::Key_F11), m_pDlg);
    QObject::connect(pFullScreen, &QShortcut::activated, m_pDlg,
                     [this] { m_pFaceWindow->ToggleFullScreen(); });
    if (m_options.bFaceWindow || m_pFaceWindow->WasOpen()) {
        m_pFaceWindow->Open();
    }

    m_pInstance->setHandler([this](const std::string& strLocation, instance::Reply reply) {
        // A minimised window is restored first: raised alone, it would stay an icon.
        m_pDlg->setWindowState(m_pDlg->windowState() & ~Qt::WindowMinimized);
        m_pDlg->raise();
        m_pDlg->activateWindow();
        if (strLocation.empty()) {
            reply.loaded();
            return;
        }
        // The second launch hears how the load went as soon as the dialog knows.
        HandOff(strLocation, [reply](const CPlayerDlg::LoadOutcome& outcome) mutable {
            if (outcome.bLoaded) {
                reply.loaded();
            } else {
                reply.failed(outcome.strReason);
            }
        });
    });

    // The camera's entry in the display panel's menu, after the face window's, checked while
    // it is on.
    m_pDlg->AddMenuSection([this](QMenu* pMenu) {
        pMenu->addSeparator();
        QAction* pCamera = pMenu->addAction(QStringLiteral("Camera"));
        pCamera->setObjectName(QStringLiteral("Camera"));
        pCamera->setCheckable(true);
        pCamera->setChecked(CameraOn());
        QObject::connect(pCamera, &QAction::triggered, pMenu, [this](bool bOn) {
            std::string error;
            if (!SetCamera(bOn, &error)) {
                sys::showMessage("The camera could not start: " + error);
            }
        });
    });
    if (m_options.bCamera) {
        std::string error;
        if (!SetCamera(true, &error)) {
            std::fprintf(stderr, "mimlet-player: the camera could not start: %s\n", error.c_str());
        }
    }

    // The command-line location takes the same way as one handed over by a second launch.
    if (!m_strLocation.empty()) {
        HandOff(m_strLocation);
    }
    ScheduleIdle();
    return true;
}

void CPlayerApp::HandOff(const std::string& strLocation, const CPlayerDlg::LoadDone& done) {
    auto* pCarrier = m_pDlg->findChild<QLabel*>(QStringLiteral("1025"));
    pCarrier->setText(QString::fromStdString(strLocation));
    m_pDlg->OnHandOff(done);
}

bool CPlayerApp::SetCamera(bool bOn, std::string* pError) {
    if (!bOn) {
        DropCamera();
        return true;
    }
    if (m_pCamera) {
        return true;
    }
    m_pCamera = CCameraFeed::Open(m_options.camera, pError);
    return m_pCamera != nullptr;
}

void CPlayerApp::DropCamera() {
    if (!m_pCamera) {
        return;
    }
    // The view that draws it lets go first: no frame may reach the feed once it is gone.
    if (m_pView != nullptr) {
        m_pView->DetachTarget(*m_pCamera);
    }
    m_pCamera.reset();
}

void CPlayerApp::FollowCamera() {
    if (!m_pCamera) {
        return;
    }
    if (m_pCamera->Lost()) {
        std::fprintf(stderr, "mimlet-player: the camera stopped: %s\n",
                     m_pCamera->Reason().c_str());
        DropCamera();
        return;
    }
    const bool bLive = m_pView != nullptr && m_pView->GetState() == CFaceView::State::Live;
    m_pCamera->Follow(bLive ? &m_pView->Core() : nullptr);
}

bool CPlayerApp::OnIdle(long lCount) {
    // Inside a nested loop (a modal window open, not a load's wait) the face stands still;
    // the timer is armed again and looks once more a frame later.
    if (!IsNested() && m_pView != nullptr && !m_pDlg->IsClosed()) {
        FollowCamera();
        m_pView->Tick();
        const uint32_t dwFrame = CFaceView::LastFrameTime();
        if (m_pFrameLog != nullptr && dwFrame != m_dwLoggedFrame) {
            m_dwLoggedFrame = dwFrame;
            std::fprintf(m_pFrameLog, "%u\n", dwFrame);
            std::fflush(m_pFrameLog);
        }
    }
    ScheduleIdle();
    return true;
}

bool CPlayerApp::IsNested() {
    // A load's wait is a loop of its own, in which the face goes on moving.
    return (QThread::currentThread()->loopLevel() > 1 && !CLoadWait::IsWaitLoop()) ||
           QApplication::activeModalWidget() != nullptr;
}

void CPlayerApp::ScheduleIdle() {
    if (m_pDlg == nullptr || m_pDlg->IsClosed()) {
        return;
    }
    // Sleep until 41 ms after the last frame began (differences modulo 2^32). A frame that is
    // already due runs on the next pass when the view can draw it (it has set up); otherwise
    // the loop looks again a whole period later, so it never spins.
    const uint32_t dwElapsed = sys::timeGetTime() - CFaceView::LastFrameTime();
    int nDelay = kFramePeriodMs;
    if (dwElapsed < static_cast<uint32_t>(kFramePeriodMs)) {
        nDelay = kFramePeriodMs - static_cast<int>(dwElapsed);
    } else if (m_pView != nullptr && m_pView->Core().HoldsObjects() && !IsNested()) {
        nDelay = 0;
    }
    m_idleTimer.start(nDelay);
}

int CPlayerApp::ExitInstance() {
    m_idleTimer.stop();
    // Kept as it is now: open or not, it is so at the next start.
    if (m_pFaceWindow) {
        m_pFaceWindow->Keep();
        m_pFaceWindow.reset();
    }
    DropCamera();
    // Forgotten before it goes: the dialog's activation handler may look meanwhile.
    m_viewHolder.Clear();
    if (m_pDlg != nullptr) {
        CPlayerDlg* pDlg = m_pDlg;
        m_pDlg = nullptr;
        delete pDlg;
    }
    m_pInstance.reset();
    return m_nExitCode;
}

int CPlayerApp::Run() {
    if (!InitInstance()) {
        return ExitInstance();
    }
    m_nExitCode = QApplication::exec();
    return ExitInstance();
}
