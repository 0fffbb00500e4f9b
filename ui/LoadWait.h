#pragma once
// Waiting for a load without freezing the window. The work runs on a thread of its own (a
// read from a location) or in a child process (a model's import) while a local event loop
// keeps the window painting, the face moving and the keys working; the application's idle
// loop ticks the face inside such a wait as it does in the main loop (IsWaitLoop).
//
// Cancel() ends the wait at once and asks the work to stop: the read's cancel flag is set, the
// process is killed. The work's thread is joined before Run() returns, so nothing of a
// cancelled load outlives its wait. One wait per object; used on the user-interface thread.
//
//   CLoadWait wait;
//   if (wait.Run([&](const std::atomic<bool>& bCancel) { ... }) != CLoadWait::End::Done) ...

#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <functional>

class QProcess;

class CLoadWait {
public:
    enum class End {
        Done,       // the work finished
        Cancelled,  // the user cancelled it (Escape)
        Superseded, // a newer load or the window's close took over
    };

    CLoadWait() = default;
    ~CLoadWait();
    CLoadWait(const CLoadWait&) = delete;
    CLoadWait& operator=(const CLoadWait&) = delete;

    // Runs work on a thread of its own and waits for it. work looks at its flag now and then
    // and returns soon once it is set.
    End Run(const std::function<void(const std::atomic<bool>& bCancel)>& work);
    // Waits until the started process has ended; a cancelled wait kills it first.
    End RunProcess(QProcess& process);

    // Ends the wait as soon as control is back in it; bSuperseded tells why.
    void Cancel(bool bSuperseded);

    // True when the innermost event loop of the user-interface thread is a wait's (not a
    // modal window's, and not the main loop).
    static bool IsWaitLoop();

private:
    End Wait(const std::function<void()>& stop);

    QEventLoop m_loop;
    QObject m_context;                   // receives the end of the work; gone with the wait
    std::atomic<bool> m_bCancel = false; // asks the work to stop
    bool m_bDone = false;                // the work has ended
    bool m_bEnded = false;               // Cancel was called
    bool m_bSuperseded = false;          // ... by a newer load or the close
};
