#include "PlayerDlg.h"

#include "DialogStyle.h"
#include "DialogUnits.h"
#include "FaceTool.h"
#include "HelpDlg.h"
#include "ListenMenu.h"
#include "ModelImport.h"

#include "FaceCheck.h"
#include "FaceLoader.h"
#include "FaceView.h"
#include "FaceViewHolder.h"
#include "WaitCursor.h"
#include "sys/MessageBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr uint32_t kColourModelMono = 1;
constexpr int kIconSize = 32; // pixels, both ways
constexpr const char* kNewerVersionMessage =
    "You need upgrade your Mimlet Player to load this file.";

template <typename T> T* AddControl(QWidget* pParent, const char* pId, const QRect& rect) {
    auto* pControl = new T(pParent);
    pControl->setObjectName(QString::fromLatin1(pId));
    pControl->setGeometry(rect);
    return pControl;
}

QLabel* AddPicture(QWidget* pParent, const char* pId, const QPixmap& picture, const QRect& rect) {
    auto* pLabel = AddControl<QLabel>(pParent, pId, rect);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pLabel->setPixmap(picture);
    return pLabel;
}

QPushButton* AddButton(QWidget* pParent, const char* pId, const QString& text, const QRect& rect) {
    auto* pButton = AddControl<QPushButton>(pParent, pId, rect);
    pButton->setText(text);
    pButton->setAutoDefault(false);
    return pButton;
}

void Report(const CPlayerDlg::LoadDone& done, const CPlayerDlg::LoadOutcome& outcome) {
    if (done) {
        done(outcome);
    }
}

void AddShortcut(QWidget* pParent, const QKeySequence& keys, std::function<void()> action) {
    auto* pShortcut = new QShortcut(keys, pParent);
    QObject::connect(pShortcut, &QShortcut::activated, pParent, std::move(action));
}

// The location a drag carries: its first URL (a local file as a path), else a one-line text.
QString DroppedLocation(const QMimeData* pData) {
    if (pData == nullptr) {
        return {};
    }
    if (pData->hasUrls() && !pData->urls().isEmpty()) {
        const QUrl url = pData->urls().constFirst();
        return url.isLocalFile() ? url.toLocalFile() : url.toString();
    }
    const QString text = pData->text().trimmed();
    return pData->hasText() && !text.contains('\n') ? text : QString();
}

CPlayerDlg::LoadResult Refused(std::string reason) {
    return {CPlayerDlg::LoadResult::End::Refused, std::move(reason)};
}

// A load that did not run to its end, by how its wait ended.
CPlayerDlg::LoadResult Unfinished(CLoadWait::End end) {
    using End = CPlayerDlg::LoadResult::End;
    return {end == CLoadWait::End::Superseded ? End::Superseded : End::Cancelled, {}};
}

} // namespace

CPlayerDlg::CPlayerDlg(CFaceViewHolder& holder, QWidget* pParent)
    : QDialog(pParent), m_holder(holder), m_fileChooser(&CPlayerDlg::DefaultFileChooser),
      m_viewFactory(&CPlayerDlg::DefaultViewFactory) {
    using ui::DialogRect;
    setWindowTitle(QStringLiteral("ZORVAN - Mimlet Player"));
    // A fixed frame with a minimise box and no maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(DialogRect(0, 0, 212, 231).size());
    setModal(false);
    ui::ApplyDialogStyle(this);
    m_hIcon = ui::Icon128();

    // Controls in template order, which is also the tab order.
    m_pPanel = AddControl<QLabel>(this, "1002", DialogRect(5, 5, 200, 145));
    m_pPanel->setText(QStringLiteral("ZORVAN presents MIMLET TECHNOLOGY.\n\nNo File Loaded....\n\n"
                                     "Click on the Help button for more infomation."));
    m_pPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken); // a one-pixel static edge
    m_pPanel->setLineWidth(1);
    m_pPanel->setAlignment(Qt::AlignCenter);
    m_pPanel->setWordWrap(true);
    m_pPanel->setEnabled(false);

    AddPicture(this, "1023", ui::Bitmap131(), DialogRect(5, 190, 73, 34));
    AddPicture(this, "1024", ui::Bitmap132(), DialogRect(150, 190, 54, 33));

    auto* pBrowse = AddButton(this, "1014", QStringLiteral("Browse"), DialogRect(170, 155, 35, 15));
    connect(pBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });

    m_editLocation = AddControl<QLineEdit>(this, "1015", DialogRect(5, 155, 160, 15));
    // Room for any location a second launch can hand over (64 KiB), so none is cut short.
    m_editLocation->setMaxLength(64 * 1024);

    m_slider = AddControl<QSlider>(this, "1003", DialogRect(45, 175, 123, 9));
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setAccessibleName(QStringLiteral("Slider1"));
    // Only the thumb changes the thresholds: while it is dragged and when it is let go.
    connect(m_slider, &QSlider::sliderMoved, this,
            [this](int nPos) { OnHScroll(TB_THUMBTRACK, static_cast<unsigned>(nPos)); });
    connect(m_slider, &QSlider::sliderReleased, this,
            [this] { OnHScroll(TB_THUMBPOSITION, static_cast<unsigned>(m_slider->value())); });

    auto* pLevel = AddControl<QLabel>(this, "1022", DialogRect(5, 175, 39, 10));
    pLevel->setText(QStringLiteral("Audio Level"));

    m_chkSmall = AddControl<QCheckBox>(this, "1018", DialogRect(170, 175, 35, 10));
    m_chkSmall->setText(QStringLiteral("Small"));
    m_chkSmall->setLayoutDirection(Qt::RightToLeft); // text left of the box
    connect(m_chkSmall, &QCheckBox::clicked, this, [this] { OnSmall(); });

    auto* pHelp = AddButton(this, "1009", QStringLiteral("Help"), DialogRect(95, 210, 35, 15));
    connect(pHelp, &QPushButton::clicked, this, [this] { OnHelpButton(); });

    m_pDefault = AddButton(this, "1019", QStringLiteral("OK"), DialogRect(100, 190, 20, 15));
    m_pDefault->setDefault(true);
    m_pDefault->hide();
    connect(m_pDefault, &QPushButton::clicked, this, [this] { OnLoad(); });

    m_pHandOff = AddControl<QLabel>(this, "1025", DialogRect(78, 186, 11, 6));
    m_pHandOff->setText(QStringLiteral("Static"));
    m_pHandOff->hide();

    for (QWidget* pStatic : findChildren<QLabel*>()) {
        pStatic->setFocusPolicy(Qt::NoFocus);
    }
    setTabOrder(pBrowse, m_editLocation);
    setTabOrder(m_editLocation, m_slider);
    setTabOrder(m_slider, m_chkSmall);
    setTabOrder(m_chkSmall, pHelp);

    AddShortcut(this, QKeySequence(Qt::Key_F1), [this] { OnHelpButton(); });
    AddShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OnBrowse(); });
    AddShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        m_editLocation->setFocus(Qt::ShortcutFocusReason);
        m_editLocation->selectAll();
    });
    AddShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { OnClose(); });

    // A drop anywhere on the window loads what it carries; the location box takes no drop of
    // its own, which would splice the text into what it holds.
    setAcceptDrops(true);
    m_editLocation->setAcceptDrops(false);

    m_pListenMenu = CListenMenu::Install(this, m_pPanel);
}

void CPlayerDlg::AddMenuSection(std::function<void(QMenu*)> addSection) {
    m_pListenMenu->AddSectionAfter(std::move(addSection));
}

CPlayerDlg::~CPlayerDlg() {
    std::free(m_pFaceBuffer);
}

void CPlayerDlg::Create() {
    OnInitDialog();
    move(0, 0);
    show();
    // The first tab stop that can take the focus: Browse.
    findChild<QPushButton*>(QStringLiteral("1014"))->setFocus();
}

bool CPlayerDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_slider->setRange(1, 32767);
    m_slider->setSingleStep(328);
    m_slider->setPageStep((32767 - 1) / 5); // a trackbar's default page: a fifth of its range
    m_slider->setValue(22000);              // a new view's thresholds, 22,000 and 2,000, match it
    std::free(m_pFaceBuffer);
    m_pFaceBuffer = static_cast<uint8_t*>(std::malloc(kFaceBufferBytes));
    m_strLastGood.clear();
    m_rcPanel = QRect(QPoint(0, 0), m_pPanel->contentsRect().size());
    return true;
}

CLoadWait::End CPlayerDlg::Await(CLoadWait& wait, const std::function<CLoadWait::End()>& run) {
    if (m_pWait != nullptr) {
        m_pWait->Cancel(true);
    }
    CLoadWait* pOuter = m_pWait;
    m_pWait = &wait;
    const CLoadWait::End end = run();
    m_pWait = pOuter;
    return end;
}

CPlayerDlg::LoadResult CPlayerDlg::ReadFace(const std::string& strSource) {
    // The bytes go to a block of the read's own; the face buffer, which the face on show
    // reads, is written here on this thread once they were accepted.
    std::vector<uint8_t> block(kFaceBufferBytes);
    std::vector<uint8_t> bytes;
    FaceLoadResult load;
    CLoadWait wait;
    const CLoadWait::End end = Await(wait, [&] {
        CWaitCursor cursor;
        return wait.Run([&](const std::atomic<bool>& bCancel) {
            load = LoadFaceLocation(strSource, block.data(), &bytes, &bCancel);
        });
    });
    if (end != CLoadWait::End::Done) {
        return Unfinished(end);
    }
    if (m_bClosed || m_pFaceBuffer == nullptr) {
        return Unfinished(CLoadWait::End::Superseded);
    }
    // The loader has cleaned up (block freed, file and session closed) before it returned.
    if (!load.accepted) {
        LoadResult refused = Refused(load.reason);
        refused.newerVersion = load.refusal == FaceRefusal::NewerVersion;
        return refused;
    }
    std::memcpy(m_pFaceBuffer, bytes.data(), bytes.size());
    return {LoadResult::End::Accepted, {}};
}

CPlayerDlg::LoadResult CPlayerDlg::ImportModel(const std::string& strModel,
                                               std::string* pFacePath) {
    std::string error;
    const QString face = CModelImport::CachedFacePath(strModel, &error);
    if (face.isEmpty()) {
        return Refused(error);
    }
    *pFacePath = face.toStdString();
    if (QFile::exists(face)) {
        return {LoadResult::End::Accepted, {}};
    }
    const QString folder = CModelImport::CacheFolder();
    if (!QDir().mkpath(folder)) {
        return Refused("cannot make the folder " + folder.toStdString() + " for the face");
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700); // the user's own models
    const QString tool = m_bModelToolSet ? m_strModelTool : CFaceTool::Find();
    if (tool.isEmpty() || !QFileInfo(tool).isExecutable()) {
        return Refused(CFaceTool::kMissingReason);
    }
    QProcess process;
    process.setProgram(tool);
    process.setArguments({QStringLiteral("import"), QString::fromStdString(strModel), face});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    CLoadWait wait;
    const CLoadWait::End end = Await(wait, [&] {
        CWaitCursor cursor(Qt::BusyCursor);
        process.start();
        return wait.RunProcess(process);
    });
    if (end != CLoadWait::End::Done) {
        return Unfinished(end);
    }
    if (process.error() == QProcess::FailedToStart) {
        return Refused("mimlet-face could not be started: " + process.errorString().toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        !QFile::exists(face)) {
        return Refused(CModelImport::ToolReason(process.readAllStandardError(), strModel,
                                                process.exitCode(), process.exitStatus()));
    }
    return {LoadResult::End::Accepted, {}};
}

CPlayerDlg::LoadResult CPlayerDlg::LoadLocation(const std::string& strLocation) {
    if (m_bClosed || m_pFaceBuffer == nullptr) {
        return Unfinished(CLoadWait::End::Superseded);
    }
    const std::string strModel = CModelImport::ModelPath(strLocation);
    if (strModel.empty()) {
        return ReadFace(strLocation);
    }
    // A model: imported into the cache unless it is there, then read from there.
    for (int nTry = 0; nTry < 2; ++nTry) {
        std::string strFace;
        const LoadResult import = ImportModel(strModel, &strFace);
        if (import.end != LoadResult::End::Accepted) {
            return import;
        }
        const LoadResult read = ReadFace(strFace);
        if (read.end != LoadResult::End::Refused || nTry > 0) {
            return read;
        }
        // A cached face that is no longer whole is imported again.
        QFile::remove(QString::fromStdString(strFace));
    }
    return Refused("unexpected failure");
}

void CPlayerDlg::OnLoad(const LoadDone& done) {
    if (m_bClosed) {
        Report(done, {false, "the player is closing"});
        return;
    }
    m_strLocation = m_editLocation->text().toStdString();
    if (m_strLocation.empty()) {
        Report(done, {false, "the location is empty"});
        return;
    }
    // Handlers run while the load waits: what they change of m_strLocation is theirs.
    const std::string strLocation = m_strLocation;
    const LoadResult load = LoadLocation(strLocation);
    // Whoever waits for the outcome (a second launch) hears it before any message box opens.
    switch (load.end) {
    case LoadResult::End::Accepted:
        Report(done, {true, {}});
        break;
    case LoadResult::End::Refused:
        Report(done, {false, load.reason});
        break;
    case LoadResult::End::Cancelled:
        Report(done, {false, "the load was cancelled"});
        break;
    case LoadResult::End::Superseded:
        Report(done,
               {false, m_bClosed ? "the player is closing" : "a newer location took its place"});
        break;
    }
    switch (load.end) {
    case LoadResult::End::Superseded:
        // A newer load owns the location box now, or the window was closed.
        return;
    case LoadResult::End::Refused:
        // Only a file from a newer player gets a message of its own, before the load's.
        if (load.newerVersion) {
            sys::showMessage(kNewerVersionMessage);
        }
        sys::showMessage("Could not load '" + strLocation + "'", load.reason);
        [[fallthrough]];
    case LoadResult::End::Cancelled:
        m_strLocation = m_strLastGood;
        m_editLocation->setText(QString::fromStdString(m_strLocation));
        return;
    case LoadResult::End::Accepted:
        break;
    }
    m_strLocation = strLocation;
    m_strLastGood = m_strLocation;
    ReplaceView();
}

void CPlayerDlg::ReplaceView() {
    // A hand-off can come while the old view waits on a message box of its own.
    m_holder.Clear();
    // The view covers the panel's client area less a 2-pixel margin on every side.
    const QRect client = m_pPanel->contentsRect().adjusted(2, 2, -2, -2);
    CFaceView* pView = m_viewFactory(m_holder, m_pPanel, client, m_strLocation, m_pFaceBuffer);
    // After a close nothing may show the buffer any more.
    if (m_bClosed) {
        CFaceView::Delete(pView);
        return;
    }
    // A load that ran while this view was being built (a hand-off during a message box of
    // its construction) has stored a newer view, made from what the buffer holds now: the
    // holder keeps that one.
    m_holder.Store(pView);
}

CFaceView* CPlayerDlg::DefaultViewFactory(CFaceViewHolder& holder, QWidget* pPanel,
                                          const QRect& rect, const std::string& strLocation,
                                          const uint8_t* pFaceBuffer) {
    return CFaceView::Create(&holder, pPanel, rect.x(), rect.y(), rect.width(), rect.height(),
                             kColourModelMono, strLocation, pFaceBuffer);
}

QString CPlayerDlg::DefaultFileChooser(QWidget* pParent) {
    QFileDialog dialog(pParent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Mimlet Face Files (*.mf)"),
                           QStringLiteral("Faces and models (*.mf *.vrm *.glb *.gltf *.obj)"),
                           QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("mf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void CPlayerDlg::OnBrowse() {
    if (m_bClosed) {
        return;
    }
    const QString path = m_fileChooser(this);
    if (path.isEmpty() || m_bClosed) {
        return;
    }
    m_strLocation = path.toStdString();
    m_editLocation->setText(path);
    OnLoad();
}

long CPlayerDlg::OnHandOff(const LoadDone& done) {
    const QString location = m_pHandOff->text();
    m_strLocation = location.toStdString();
    m_editLocation->setText(location);
    OnLoad(done);
    return 0;
}

void CPlayerDlg::OnSmall() {
    if (m_bClosed) {
        return;
    }
    const int R = m_rcPanel.width();
    const int B = m_rcPanel.height();
    if (m_chkSmall->isChecked()) {
        // Half size, centred on the area of the full panel.
        m_pPanel->setGeometry(R / 4 + 10, B / 4 + 10, R / 2, B / 2);
    } else {
        m_pPanel->setGeometry(10, 10, R, B);
    }
    if (m_holder.View() == nullptr) {
        return;
    }
    // The face is rebuilt at the new size from the buffer; the location is not read again.
    ReplaceView();
}

void CPlayerDlg::OnHScroll(unsigned nSBCode, unsigned nPos) {
    if ((nSBCode == TB_THUMBPOSITION || nSBCode == TB_THUMBTRACK) && m_holder.View() != nullptr) {
        m_holder.View()->SetLoudnessThreshold(static_cast<int>(nPos));
    }
}

void CPlayerDlg::OnActivate(unsigned nState, QWidget* pWndOther, bool bMinimized) {
    if (m_holder.View() != nullptr && !m_bClosed) {
        m_holder.View()->OnActivate(nState, pWndOther, bMinimized);
    }
}

void CPlayerDlg::OnClose() {
    if (m_bClosed) {
        return;
    }
    m_bClosed = true;
    // A load under way ends with the window; it leaves nothing behind.
    if (m_pWait != nullptr) {
        m_pWait->Cancel(true);
    }
    // Hidden, the view gets no more paints, so a first paint cannot reach the freed buffer.
    hide();
    std::free(m_pFaceBuffer);
    m_pFaceBuffer = nullptr;
    // Like a posted quit: the main loop ends once it is back in control.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void CPlayerDlg::OnHelpButton() {
    CHelpDlg help(this);
    help.exec();
}

bool CPlayerDlg::event(QEvent* pEvent) {
    switch (pEvent->type()) {
    case QEvent::WindowActivate:
        OnActivate(WA_ACTIVE, nullptr, isMinimized());
        return true;
    case QEvent::WindowDeactivate:
        OnActivate(WA_INACTIVE, nullptr, isMinimized());
        return true;
    default:
        return QDialog::event(pEvent);
    }
}

void CPlayerDlg::paintEvent(QPaintEvent* pEvent) {
    if (!isMinimized()) {
        QDialog::paintEvent(pEvent);
        return;
    }
    // Minimised: the icon on the dialog's background, centred.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const int x = (width() - kIconSize + 1) / 2;
    const int y = (height() - kIconSize + 1) / 2;
    painter.drawPixmap(x, y, m_hIcon.pixmap(kIconSize, kIconSize));
}

void CPlayerDlg::closeEvent(QCloseEvent* pEvent) {
    OnClose();
    pEvent->ignore(); // the window lives on until the application deletes it
}

void CPlayerDlg::keyPressEvent(QKeyEvent* pEvent) {
    const bool bEnter = pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter;
    // The keypad's Enter arrives with the keypad modifier; it is the same key to the user.
    if (bEnter && (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Enter presses the push button that has the focus, else the hidden default one.
        auto* pFocused = qobject_cast<QPushButton*>(focusWidget());
        (pFocused != nullptr && pFocused->isVisible() ? pFocused : m_pDefault)->click();
        return;
    }
    // Escape falls to reject(), which keeps the player open.
    QDialog::keyPressEvent(pEvent);
}

void CPlayerDlg::reject() {
    // Escape must not hide the player's only window; it cancels a load under way.
    if (m_pWait != nullptr) {
        m_pWait->Cancel(false);
    }
}

void CPlayerDlg::dragEnterEvent(QDragEnterEvent* pEvent) {
    if (!m_bClosed && !DroppedLocation(pEvent->mimeData()).isEmpty()) {
        pEvent->acceptProposedAction();
    }
}

void CPlayerDlg::dragMoveEvent(QDragMoveEvent* pEvent) {
    // Anywhere on the window, the face and the location box included.
    if (!m_bClosed && !DroppedLocation(pEvent->mimeData()).isEmpty()) {
        pEvent->acceptProposedAction();
    }
}

void CPlayerDlg::dropEvent(QDropEvent* pEvent) {
    const QString location = DroppedLocation(pEvent->mimeData());
    if (m_bClosed || location.isEmpty()) {
        return;
    }
    pEvent->acceptProposedAction();
    // Loaded once the drop has been answered, so that the program the drag came from is not
    // kept waiting for as long as the load takes.
    QTimer::singleShot(0, this, [this, location] {
        if (m_bClosed) {
            return;
        }
        m_strLocation = location.toStdString();
        m_editLocation->setText(location);
        OnLoad();
    });
}
