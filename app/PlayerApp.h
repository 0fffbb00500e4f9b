#pragma once
// The player's application object: owns the QApplication, makes sure one player runs,
// creates the main dialog, owns the current face view and drives its animation from the
// main loop's idle time.
//
// The idle loop: between frames the main loop sleeps on a single-shot precise timer until
// the next frame is due (41 ms after the last frame began), then OnIdle ticks the view. The
// tick never runs inside a modal loop (a message box, the Open dialog, the help dialog), so
// the face stands still until those return; a load's wait is no such loop: the face on show
// goes on moving while a new one is read or imported.

#include "FaceViewHolder.h"
#include "PlayerDlg.h"
#include "PlayerOptions.h"

#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CCameraFeed;
class CFaceView;
class CFaceWindow;
class QApplication;

namespace instance {
class Instance;
}

class CPlayerApp {
public:
    static constexpr int kFramePeriodMs = 41; // a frame runs when more than 40 ms have passed

    // Constructs the QApplication, which takes its own options out of argv.
    CPlayerApp(int& argc, char** argv);
    ~CPlayerApp();
    CPlayerApp(const CPlayerApp&) = delete;
    CPlayerApp& operator=(const CPlayerApp&) = delete;

    // True when this process is the running player and its main dialog is up; false when
    // the location went to the player that already runs (exit code 0 when that player loaded
    // it, 1 with the reason on the standard error when it did not or could not be reached).
    bool InitInstance();
    // Ticks the view; always asks for more idle time.
    bool OnIdle(long lCount);
    // Deletes the view, then the dialog; the process's exit code.
    int ExitInstance();

    // InitInstance, the main loop, ExitInstance: the process's exit code.
    int Run();

    // The location as a second launch hands it to the running player, which works in a
    // folder of its own: a relative local path is made absolute against `strFolder` (this
    // launch's working folder). It is a local path as the loader decides: with a space in
    // it, or without a URL scheme. A URL, an absolute path and no location (empty) go as
    // they are, and so does everything when `strFolder` is empty (no working folder known).
    static std::string HandOffLocation(const std::string& strLocation,
                                       const std::string& strFolder);

    // Turns the camera on (publishing the face on PipeWire) or off; false with *pError set
    // (one line) when it cannot start. The player goes on either way.
    bool SetCamera(bool bOn, std::string* pError);
    bool CameraOn() const { return m_pCamera != nullptr; }

    CFaceView* m_pView = nullptr; // owned; null when no face is shown; written by m_viewHolder
    CPlayerDlg* m_pDlg = nullptr; // owned; null until InitInstance made it
    std::unique_ptr<CFaceWindow> m_pFaceWindow; // null until InitInstance made it

private:
    void ScheduleIdle();
    // Turns the camera off: the view that draws it lets go of it, then it goes.
    void DropCamera();
    // A modal window is open (or another nested loop than a load's runs): the face stands still.
    static bool IsNested();
    // Loads `strLocation` as a hand-off does; `done`, when given, hears the outcome.
    void HandOff(const std::string& strLocation, const CPlayerDlg::LoadDone& done = {});
    // Points the camera at the current view before a tick; a camera whose PipeWire went
    // away is turned off, said on the standard error.
    void FollowCamera();

    CFaceViewHolder m_viewHolder{m_pView}; // the one writer of m_pView
    std::unique_ptr<QApplication> m_pApplication;
    std::unique_ptr<instance::Instance> m_pInstance; // null for a second launch
    PlayerOptions m_options;                         // from the command line
    std::string m_strLocation;                       // from the command line
    std::unique_ptr<CCameraFeed> m_pCamera;          // null while the camera is off
    QTimer m_idleTimer;                              // single shot, precise
    int m_nExitCode = 0;                             // of a launch that handed over
    FILE* m_pFrameLog = nullptr;                     // $MIMLET_FRAME_LOG: one line per frame
    uint32_t m_dwLoggedFrame = 0;                    // ms, the last frame written there
};

// The one application object of the process, or null.
CPlayerApp* AfxGetApp();
