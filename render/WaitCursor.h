#pragma once
// The application's wait cursor for as long as the guard lives, on every way out of a
// scope. Needs a QApplication; without one (a tool, a window-free test) it does nothing.

#include <QApplication>
#include <QCursor>

class CWaitCursor {
public:
    // Qt::BusyCursor (the arrow with a progress sign) where the window goes on working.
    explicit CWaitCursor(Qt::CursorShape shape = Qt::WaitCursor)
        : m_bActive(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        if (m_bActive)
            QApplication::setOverrideCursor(QCursor(shape));
    }
    ~CWaitCursor() {
        if (m_bActive)
            QApplication::restoreOverrideCursor();
    }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    bool m_bActive = false;
};
