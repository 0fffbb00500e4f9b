#include "LoadWait.h"

#include <QProcess>
#include <QThread>

#include <cassert>
#include <thread>
#include <vector>

namespace {
// The loop levels at which waits run, innermost last; user-interface thread only.
std::vector<int> s_waitLevels;
// How long a killed import may take to go.
constexpr int kKillWaitMs = 5000;
} // namespace

CLoadWait::~CLoadWait() {
    assert(!m_loop.isRunning());
}

bool CLoadWait::IsWaitLoop() {
    return !s_waitLevels.empty() && s_waitLevels.back() == QThread::currentThread()->loopLevel();
}

void CLoadWait::Cancel(bool bSuperseded) {
    if (m_bDone || m_bEnded) {
        return;
    }
    m_bEnded = true;
    m_bSuperseded = bSuperseded;
    m_bCancel = true;
    // Ends the loop once the loops started inside it (a newer load's, say) have ended.
    m_loop.exit();
}

CLoadWait::End CLoadWait::Wait(const std::function<void()>& stop) {
    if (!m_bDone && !m_bEnded) {
        s_waitLevels.push_back(QThread::currentThread()->loopLevel() + 1);
        m_loop.exec();
        s_waitLevels.pop_back();
    }
    if (!m_bDone && !m_bEnded) {
        // The loop was ended from outside (the application quits): the load goes with it.
        m_bEnded = true;
        m_bSuperseded = true;
        m_bCancel = true;
    }
    if (!m_bEnded) {
        return End::Done;
    }
    stop();
    return m_bSuperseded ? End::Superseded : End::Cancelled;
}

CLoadWait::End CLoadWait::Run(const std::function<void(const std::atomic<bool>& bCancel)>& work) {
    std::thread worker([this, &work] {
        work(m_bCancel);
        // Queued to the user-interface thread; dropped if the wait is gone by then.
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_bDone = true;
                m_loop.exit();
            },
            Qt::QueuedConnection);
    });
    // A cancelled read ends within a few tens of milliseconds: the join is short.
    const End end = Wait([] {});
    worker.join();
    return end;
}

CLoadWait::End CLoadWait::RunProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return m_bEnded ? (m_bSuperseded ? End::Superseded : End::Cancelled) : End::Done;
    }
    const auto finished = QObject::connect(&process, &QProcess::finished, &m_context, [this] {
        m_bDone = true;
        m_loop.exit();
    });
    const End end = Wait([&process] {
        process.kill();
        process.waitForFinished(kKillWaitMs);
    });
    QObject::disconnect(finished);
    return end;
}
