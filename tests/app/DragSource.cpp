// mimlet-test-drag-source FILE X Y: a small window at (X, Y) of the screen, titled
// "drag source", from which a press of the left button drags FILE (as a file URL), the way a
// file manager drags a file. Prints "dropped" or "not dropped" once the drag has ended and
// quits 10 s later: like a file manager it stays to hand the data over, which the target
// asks for after the drop. The player tests move the pointer with the XTEST extension to
// make the drag.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(const QString& file) : m_file(file) {
        setWindowTitle(QStringLiteral("drag source"));
        setFixedSize(100, 100);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Qt::darkGreen);
        setPalette(colours);
    }

protected:
    void mousePressEvent(QMouseEvent* pEvent) override {
        if (pEvent->button() != Qt::LeftButton)
            return;
        auto* pDrag = new QDrag(this);
        auto* pData = new QMimeData;
        pData->setUrls({QUrl::fromLocalFile(m_file)});
        pDrag->setMimeData(pData);
        const Qt::DropAction action = pDrag->exec(Qt::CopyAction);
        std::printf("%s\n", action == Qt::CopyAction ? "dropped" : "not dropped");
        std::fflush(stdout);
        QTimer::singleShot(10000, [] { QApplication::quit(); });
    }

private:
    QString m_file;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: mimlet-test-drag-source FILE X Y\n");
        return 2;
    }
    DragSource source(QString::fromLocal8Bit(argv[1]));
    source.move(QString(argv[2]).toInt(), QString(argv[3]).toInt());
    source.show();
    return QApplication::exec();
}
