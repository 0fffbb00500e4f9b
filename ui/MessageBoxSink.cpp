#include "MessageBoxSink.h"

#include "sys/MessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <vector>

namespace ui {

namespace {

// Takes the application's override cursors (a load's or a set-up's wait cursor) away while
// a message box waits for its click, so that the box shows the normal arrow, and puts them
// back afterwards for the work that goes on.
class OverrideCursorsLifted {
public:
    OverrideCursorsLifted() {
        while (const QCursor* pCursor = QApplication::overrideCursor()) {
            m_cursors.push_back(*pCursor);
            QApplication::restoreOverrideCursor();
        }
    }
    ~OverrideCursorsLifted() {
        for (auto it = m_cursors.rbegin(); it != m_cursors.rend(); ++it)
            QApplication::setOverrideCursor(*it);
    }
    OverrideCursorsLifted(const OverrideCursorsLifted&) = delete;
    OverrideCursorsLifted& operator=(const OverrideCursorsLifted&) = delete;

private:
    std::vector<QCursor> m_cursors; // the innermost first
};

} // namespace

void InstallMessageBoxSink(QWidget* pOwner) {
    QPointer<QWidget> owner(pOwner);
    sys::setDetailedMessageSink([owner](const std::string& text, const std::string& detail) {
        const QString caption =
            QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        QMessageBox box(QMessageBox::Warning, caption, QString::fromStdString(text),
                        QMessageBox::Ok, owner.data());
        if (!detail.empty()) {
            box.setInformativeText(QString::fromStdString(detail));
        }
        // Plain text, the detail too (set after it): a location or a reason may hold '<'.
        box.setTextFormat(Qt::PlainText);
        OverrideCursorsLifted arrow;
        box.exec();
    });
}

} // namespace ui
