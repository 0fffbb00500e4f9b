#include "FaceWindow.h"

#include "FaceView.h"
#include "FaceViewHolder.h"
#include "PlayerSettings.h"

#include <QActionGroup>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>

namespace {

const bool* s_pCompositingForTest = nullptr;
bool s_bFallbackNoted = false; // the run has said that transparency fell back

// Whether a compositing manager owns the X screen's _NET_WM_CM_S0 selection.
bool X11CompositingActive() {
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* pConnection = pX11 != nullptr ? pX11->connection() : nullptr;
    if (pConnection == nullptr)
        return false;
    const char* pName = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* pAtom = xcb_intern_atom_reply(
        pConnection,
        xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr);
    if (pAtom == nullptr)
        return false;
    xcb_get_selection_owner_reply_t* pOwner = xcb_get_selection_owner_reply(
        pConnection, xcb_get_selection_owner(pConnection, pAtom->atom), nullptr);
    const bool bActive = pOwner != nullptr && pOwner->owner != XCB_WINDOW_NONE;
    std::free(pOwner);
    std::free(pAtom);
    return bActive;
}

// 0xAARRGGBB as the engine gives it, to premultiplied ARGB, as Qt draws it fastest.
inline uint32_t Premultiplied(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 0xFF)
        return p;
    if (a == 0)
        return 0;
    const uint32_t r = ((p >> 16) & 0xFF) * a / 255;
    const uint32_t g = ((p >> 8) & 0xFF) * a / 255;
    const uint32_t b = (p & 0xFF) * a / 255;
    return a << 24 | r << 16 | g << 8 | b;
}

} // namespace

CFaceWindow::CFaceWindow(CFaceViewHolder& holder) : QWidget(nullptr), m_holder(holder) {
    setObjectName(QStringLiteral("FaceWindow"));
    setWindowTitle(QStringLiteral("Mimlet Face"));
    // The frames cover every pixel: neither Qt nor the X server need clear the window first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumSize(16, 16);
    const FaceWindowSettings kept = CPlayerSettings::KeptFaceWindow();
    m_options = kept.options;
    m_bWasOpen = kept.bOpen;
    if (!kept.rcPlace.isEmpty()) {
        setGeometry(kept.rcPlace);
    } else {
        resize(kDefaultSide, kDefaultSide);
    }
    ApplyFlags();
    ApplyAlpha();
}

CFaceWindow::~CFaceWindow() {
    m_holder.RemoveTarget(this);
}

void CFaceWindow::Open() {
    if (IsOpen())
        return;
    show();
    m_holder.AddTarget(this);
    if (m_options.background == FaceWindowOptions::Background::Transparent && !CompositingActive())
        NoteFallback();
    Keep();
}

void CFaceWindow::Close() {
    if (!IsOpen())
        return;
    m_holder.RemoveTarget(this);
    if (isFullScreen())
        showNormal();
    hide();
    Keep();
}

void CFaceWindow::ToggleFullScreen() {
    if (!IsOpen())
        Open();
    if (isFullScreen()) {
        showNormal();
        if (!m_rcNormal.isEmpty())
            setGeometry(m_rcNormal);
    } else {
        m_rcNormal = geometry();
        showFullScreen();
    }
}

void CFaceWindow::SetOptions(const FaceWindowOptions& options) {
    const bool bFlags =
        options.bBorderless != m_options.bBorderless || options.bOnTop != m_options.bOnTop;
    m_options = options;
    if (bFlags)
        ApplyFlags();
    ApplyAlpha();
    if (IsOpen() && m_options.background == FaceWindowOptions::Background::Transparent &&
        !CompositingActive())
        NoteFallback();
    Refresh();
    update();
    Keep();
}

void CFaceWindow::ApplyFlags() {
    const bool bVisible = isVisible();
    Qt::WindowFlags flags = Qt::Window;
    if (m_options.bBorderless)
        flags |= Qt::FramelessWindowHint;
    if (m_options.bOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    // New flags hide the window: a window that was showing shows again.
    if (bVisible)
        show();
}

void CFaceWindow::ApplyAlpha() {
    // Only a transparent background needs the window's alpha channel (also while it falls
    // back to the key colour, so that a compositing manager started later shows it at the
    // next picture). An opaque window costs less at every paint: Qt clears the alpha of
    // every rectangle it paints in a window that has one, which took about 6 % of the
    // player's time with a 512 x 512 window.
    const bool bAlpha = m_options.background == FaceWindowOptions::Background::Transparent;
    if (testAttribute(Qt::WA_TranslucentBackground) == bAlpha)
        return;
    setAttribute(Qt::WA_TranslucentBackground, bAlpha);
    if (!testAttribute(Qt::WA_WState_Created))
        return; // the native window is made with it
    // The native window's visual is chosen when it is made, so it is made again (new flags
    // alone keep it); the widget keeps its place and its full screen state.
    const bool bVisible = isVisible();
    if (bVisible)
        hide();
    destroy();
    if (bVisible)
        show();
}

bool CFaceWindow::CompositingActive() const {
    if (s_pCompositingForTest != nullptr)
        return *s_pCompositingForTest;
    // Only X11 may lack it; Wayland composes every window, the offscreen platform draws
    // into memory with the alpha channel.
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        return X11CompositingActive();
    return true;
}

void CFaceWindow::SetCompositingForTest(const bool* pActive) {
    s_pCompositingForTest = pActive;
}

void CFaceWindow::NoteFallback() const {
    if (s_bFallbackNoted)
        return;
    s_bFallbackNoted = true;
    std::fprintf(stderr,
                 "mimlet-player: no compositing manager runs, so the face window cannot be "
                 "transparent: it shows the key colour %s instead\n",
                 KeyColourText(m_options.dwKeyColour).c_str());
    std::fflush(stderr);
}

bool CFaceWindow::ShowsTransparent() const {
    return m_options.background == FaceWindowOptions::Background::Transparent &&
           CompositingActive();
}

rm::Color CFaceWindow::TargetBackground() const {
    switch (m_options.background) {
    case FaceWindowOptions::Background::Transparent:
        if (CompositingActive())
            return 0x00000000;
        [[fallthrough]];
    case FaceWindowOptions::Background::KeyColour:
        return 0xFF000000u | (m_options.dwKeyColour & 0xFFFFFFu);
    case FaceWindowOptions::Background::Black:
        break;
    }
    return 0xFF000000u;
}

int CFaceWindow::targetWidth() const {
    return qRound(width() * devicePixelRatioF());
}

int CFaceWindow::targetHeight() const {
    return qRound(height() * devicePixelRatioF());
}

uint32_t* CFaceWindow::frameMemory(int width, int height) {
    // A sharp frame is premultiplied already (see CopyPixels): the engine draws it straight
    // into the last frame's memory, and nothing is copied. A smooth one is converted.
    if (TargetDrawStyle() != rm::DrawStyle::Sharp)
        return nullptr;
    return FrameMemory(m_frame, width, height, QImage::Format_ARGB32_Premultiplied);
}

void CFaceWindow::presentFrame(const uint32_t* pixels, int width, int height, int stride) {
    if (!DrawnInto(m_frame, pixels)) {
        if (m_frame.size() != QSize(width, height) || !m_frame.isDetached())
            m_frame = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        // The pixels are valid only during this call: copied.
        CopyPixels(pixels, stride, QRect(0, 0, width, height));
    }
    if (!m_bPainting)
        update();
}

void CFaceWindow::presentChange(const uint32_t* pixels, int width, int height, int stride,
                                const rm::PixelRect& changed) {
    const bool bDrawnHere = DrawnInto(m_frame, pixels);
    if (!bDrawnHere && (m_frame.size() != QSize(width, height) || !m_frame.isDetached())) {
        presentFrame(pixels, width, height, stride);
        return;
    }
    if (changed.empty())
        return;
    // Only the rectangle that changed is copied and painted again: the head covers a small
    // part of a large window, and the rest of the picture stays as it was.
    const QRect rcChanged(changed.x0, changed.y0, changed.x1 - changed.x0, changed.y1 - changed.y0);
    if (!bDrawnHere)
        CopyPixels(pixels, stride, rcChanged);
    if (!m_bPainting)
        update(LogicalPixels(rcChanged, devicePixelRatioF()));
}

void CFaceWindow::CopyPixels(const uint32_t* pixels, int stride, const QRect& rcDevice) {
    // A sharp frame's pixels are the face's (alpha 255) or the background's (alpha 255, or 0
    // with black under it), which is premultiplied already: a row is copied whole, which
    // costs far less than a look at each pixel (at 1920 x 1080 the loop took as long as
    // drawing the frame).
    if (TargetDrawStyle() == rm::DrawStyle::Sharp) {
        CopyFrameRect(pixels, stride, rcDevice, m_frame);
        return;
    }
    for (int y = rcDevice.top(); y <= rcDevice.bottom(); ++y) {
        const uint32_t* pIn = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride / 4);
        auto* pOut = reinterpret_cast<uint32_t*>(m_frame.scanLine(y));
        for (int x = rcDevice.left(); x <= rcDevice.right(); ++x)
            pOut[x] = Premultiplied(pIn[x]);
    }
}

void CFaceWindow::Refresh() {
    if (IsOpen())
        m_holder.RefreshTarget(this);
}

void CFaceWindow::paintEvent(QPaintEvent* pEvent) {
    m_bPainting = true;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QSize device(targetWidth(), targetHeight());
    if (!m_frame.isNull() && m_frame.size() == device) {
        // Drawn pixel for pixel: the engine drew at the window's size in device pixels. Only
        // what the paint asks for is copied (after a frame, the rectangle that changed); the
        // painter clips a scaled screen's picture to it.
        if (devicePixelRatioF() == 1.0) {
            const QRect rcPaint = pEvent->rect();
            painter.drawImage(rcPaint.topLeft(), m_frame, rcPaint);
        } else {
            QImage frame = m_frame; // shares the pixels
            frame.setDevicePixelRatio(devicePixelRatioF());
            painter.drawImage(QPointF(0, 0), frame);
        }
    } else {
        // No face yet (or no longer at this size): the background, and a word for the user.
        const rm::Color background = TargetBackground();
        painter.fillRect(rect(), QColor::fromRgba(background));
        if (!m_holder.Draws(this)) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(QColor(128, 128, 128));
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No face loaded"));
        }
    }
    m_bPainting = false;
}

void CFaceWindow::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    // Drawn again at the new size at once, not stretched from the old one.
    Refresh();
}

void CFaceWindow::closeEvent(QCloseEvent* pEvent) {
    // The player goes on; only this window closes.
    Close();
    QWidget::closeEvent(pEvent);
}

void CFaceWindow::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_F11) {
        ToggleFullScreen();
        return;
    }
    if (pEvent->key() == Qt::Key_Escape && isFullScreen()) {
        ToggleFullScreen();
        return;
    }
    QWidget::keyPressEvent(pEvent);
}

void CFaceWindow::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton || !m_options.bBorderless || isFullScreen()) {
        QWidget::mousePressEvent(pEvent);
        return;
    }
    // The window manager moves it when it can; otherwise it follows the pointer.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove())
        return;
    m_bDragging = true;
    m_dragOffset = pEvent->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CFaceWindow::mouseMoveEvent(QMouseEvent* pEvent) {
    if (m_bDragging)
        move(pEvent->globalPosition().toPoint() - m_dragOffset);
    else
        QWidget::mouseMoveEvent(pEvent);
}

void CFaceWindow::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (m_bDragging && pEvent->button() == Qt::LeftButton) {
        m_bDragging = false;
        Keep();
        return;
    }
    QWidget::mouseReleaseEvent(pEvent);
}

void CFaceWindow::contextMenuEvent(QContextMenuEvent* pEvent) {
    auto* pMenu = new QMenu(this);
    pMenu->setObjectName(QStringLiteral("FaceWindowMenu"));
    AddMenuEntries(pMenu);
    connect(pMenu, &QMenu::aboutToHide, pMenu, &QObject::deleteLater);
    pMenu->popup(pEvent->globalPos());
}

void CFaceWindow::AddMenuEntries(QMenu* pMenu) {
    pMenu->addSection(QStringLiteral("Face window"));
    auto add = [&](const char* pName, const QString& text, bool bChecked,
                   std::function<void(bool)> action) {
        QAction* pAction = pMenu->addAction(text);
        pAction->setObjectName(QString::fromLatin1(pName));
        pAction->setCheckable(true);
        pAction->setChecked(bChecked);
        QObject::connect(pAction, &QAction::triggered, this, std::move(action));
        return pAction;
    };
    add("FaceWindow", QStringLiteral("Face window"), IsOpen(), [this](bool bOn) { SetOpen(bOn); });
    add("FaceWindowFullScreen", QStringLiteral("Full screen\tF11"), IsOpen() && isFullScreen(),
        [this](bool) { ToggleFullScreen(); });

    using Background = FaceWindowOptions::Background;
    auto* pGroup = new QActionGroup(pMenu);
    pGroup->setExclusive(true);
    auto background = [&](const char* pName, const QString& text, Background value) {
        pGroup->addAction(add(pName, text, m_options.background == value, [this, value](bool) {
            FaceWindowOptions options = m_options;
            options.background = value;
            SetOptions(options);
        }));
    };
    const QString key = QString::fromStdString(KeyColourText(m_options.dwKeyColour));
    background("FaceWindowTransparent", QStringLiteral("Transparent background"),
               Background::Transparent);
    background("FaceWindowKeyColour", QStringLiteral("Key colour background (%1)").arg(key),
               Background::KeyColour);
    background("FaceWindowBlack", QStringLiteral("Black background"), Background::Black);

    QAction* pChoose = pMenu->addAction(QStringLiteral("Choose key colour..."));
    pChoose->setObjectName(QStringLiteral("FaceWindowChooseKey"));
    QObject::connect(pChoose, &QAction::triggered, this, [this] {
        const QColor colour = QColorDialog::getColor(QColor::fromRgb(m_options.dwKeyColour), this,
                                                     QStringLiteral("Key colour"));
        if (!colour.isValid())
            return;
        FaceWindowOptions options = m_options;
        options.dwKeyColour = colour.rgb() & 0xFFFFFFu;
        options.background = Background::KeyColour;
        SetOptions(options);
    });

    add("FaceWindowBorderless", QStringLiteral("Borderless"), m_options.bBorderless,
        [this](bool bOn) {
            FaceWindowOptions options = m_options;
            options.bBorderless = bOn;
            SetOptions(options);
        });
    add("FaceWindowOnTop", QStringLiteral("Always on top"), m_options.bOnTop, [this](bool bOn) {
        FaceWindowOptions options = m_options;
        options.bOnTop = bOn;
        SetOptions(options);
    });
}

void CFaceWindow::Keep() const {
    FaceWindowSettings kept;
    kept.bOpen = IsOpen();
    kept.rcPlace = isFullScreen() && !m_rcNormal.isEmpty() ? m_rcNormal : geometry();
    kept.options = m_options;
    CPlayerSettings::KeepFaceWindow(kept);
}
