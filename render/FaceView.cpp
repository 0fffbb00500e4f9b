#include "FaceView.h"

#include "FaceViewHolder.h"
#include "WaitCursor.h"
#include "audio/LevelMeter.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QtMath>

#include <cstring>

#include <utility>

namespace {

CFaceView::LevelMeterFactory s_levelMeterFactory;
int s_nColourDepthOverride = 0; // bits per pixel; 0: the screen's own

std::unique_ptr<CLevelMeter> MakeLevelMeter() {
    if (s_levelMeterFactory)
        return s_levelMeterFactory();
    return std::make_unique<CLevelMeter>();
}

} // namespace

QRect LogicalPixels(const QRect& rcDevice, qreal fRatio) {
    const QPoint topLeft(qFloor(rcDevice.left() / fRatio), qFloor(rcDevice.top() / fRatio));
    const QPoint bottomRight(qCeil((rcDevice.right() + 1) / fRatio) - 1,
                             qCeil((rcDevice.bottom() + 1) / fRatio) - 1);
    return QRect(topLeft, bottomRight);
}

void CopyFrameRect(const uint32_t* pixels, int stride, const QRect& rcDevice, QImage& image) {
    const auto nBytes = static_cast<size_t>(rcDevice.width()) * sizeof(uint32_t);
    const auto nLeft = static_cast<size_t>(rcDevice.left()) * sizeof(uint32_t);
    for (int y = rcDevice.top(); y <= rcDevice.bottom(); ++y) {
        const auto* pIn =
            reinterpret_cast<const uchar*>(pixels) + static_cast<size_t>(y) * stride + nLeft;
        std::memcpy(image.scanLine(y) + nLeft, pIn, nBytes);
    }
}

uint32_t* FrameMemory(QImage& image, int width, int height, QImage::Format format) {
    // A shared image (a paint or a caller still holds a copy) is left to its holders: the
    // engine must not draw under them.
    if (image.size() != QSize(width, height) || image.format() != format || !image.isDetached())
        image = QImage(width, height, format);
    return reinterpret_cast<uint32_t*>(image.bits());
}

// The core's window: the widget's size and screen, the application's wait cursor, and the
// binding of the device's clipper to the widget, which keeps the last finished frame and
// asks the widget to show it.
class CFaceView::Binding : public CFaceViewCore::Window, public rm::WindowTarget {
public:
    explicit Binding(CFaceView* pView) : m_pView(pView) {}

    rm::WindowTarget* Target() override { return this; }
    int ClientWidth() const override { return DevicePixels(m_pView->width()); }
    int ClientHeight() const override { return DevicePixels(m_pView->height()); }
    int ColourDepth() const override {
        if (s_nColourDepthOverride != 0)
            return s_nColourDepthOverride;
        const QScreen* pScreen = m_pView->screen();
        return pScreen ? pScreen->depth() : 0;
    }
    void BeginWaitCursor() override { m_pWait = std::make_unique<CWaitCursor>(); }
    void EndWaitCursor() override { m_pWait.reset(); }

    int targetWidth() const override { return DevicePixels(m_pView->width()); }
    int targetHeight() const override { return DevicePixels(m_pView->height()); }
    // The pixels are 0xAARRGGBB words, which is RGB32's own layout: the engine draws its
    // frames straight into the last frame's memory.
    uint32_t* frameMemory(int width, int height) override {
        return FrameMemory(m_frame, width, height, QImage::Format_RGB32);
    }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override {
        // Pixels drawn elsewhere are copied, since they are valid only during this call,
        // into the last frame's memory when it fits.
        if (!DrawnInto(m_frame, pixels)) {
            if (m_frame.size() != QSize(width, height) || !m_frame.isDetached())
                m_frame = QImage(width, height, QImage::Format_RGB32);
            CopyFrameRect(pixels, stride, QRect(0, 0, width, height), m_frame);
        }
        // A frame handed over while the widget paints is shown by that paint; asking for
        // another one then would repaint for ever.
        if (!m_bPainting)
            m_pView->update();
    }
    void presentChange(const uint32_t* pixels, int width, int height, int stride,
                       const rm::PixelRect& changed) override {
        const bool bDrawnHere = DrawnInto(m_frame, pixels);
        if (!bDrawnHere && (m_frame.size() != QSize(width, height) || !m_frame.isDetached())) {
            presentFrame(pixels, width, height, stride);
            return;
        }
        if (changed.empty())
            return; // the widget shows this frame already
        // Only what changed is copied and painted again.
        const QRect rcChanged(changed.x0, changed.y0, changed.x1 - changed.x0,
                              changed.y1 - changed.y0);
        if (!bDrawnHere)
            CopyFrameRect(pixels, stride, rcChanged, m_frame);
        if (!m_bPainting)
            m_pView->update(LogicalPixels(rcChanged, m_pView->devicePixelRatioF()));
    }

    QImage m_frame;           // the last frame, empty before the first
    bool m_bPainting = false; // the widget's paint handler is running

private:
    // The device renders on the screen's own pixel grid: the widget's side in device pixels
    // (a side of 294 is 588 at a pixel ratio of 2, 441 at 1.5).
    int DevicePixels(int nSide) const { return qRound(nSide * m_pView->devicePixelRatioF()); }

    CFaceView* m_pView;                   // the widget that owns this binding
    std::unique_ptr<CWaitCursor> m_pWait; // while the set-up runs
};

// Counts a handler of the view while it runs; a view deleted meanwhile goes when the last
// of its handlers returns.
class CFaceView::HandlerScope {
public:
    explicit HandlerScope(CFaceView& view) : m_view(view) { ++m_view.m_nHandlers; }
    ~HandlerScope() {
        if (--m_view.m_nHandlers == 0)
            m_view.Advance(Event::HandlerReturned);
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    CFaceView& m_view;
};

CFaceView::CFaceView(CFaceViewHolder* pHolder, QWidget* pParent, int x, int y, int nWidth,
                     int nHeight, uint32_t nColourModel, const std::string& strLocation,
                     const uint8_t* pFaceBuffer)
    : QWidget(pParent), m_pHolder(pHolder), m_rect(x, y, nWidth, nHeight),
      m_pBinding(std::make_unique<Binding>(this)) {
    // The window, shown at once: its first paint may come while a message below is open.
    setObjectName(QStringLiteral("101"));
    // The frames cover every pixel and the paint handler fills the rest: Qt need not erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(m_rect);
    show();
    // The empty model over the face buffer; parsing waits for the set-up.
    m_pCore = std::make_unique<CFaceViewCore>(
        *m_pBinding, static_cast<rm::ColorModel>(nColourModel), strLocation, pFaceBuffer);
    // The level meter, whose messages may open boxes.
    m_pCore->OpenLevelMeter(MakeLevelMeter());
}

CFaceView::~CFaceView() {
    TearDown();
    // The core goes before the binding that its clipper pointed at.
    m_pCore.reset();
}

CFaceView* CFaceView::Create(CFaceViewHolder* pHolder, QWidget* pParent, int x, int y, int nWidth,
                             int nHeight, uint32_t nColourModel, const std::string& strLocation,
                             const uint8_t* pFaceBuffer) {
    auto* pView = new CFaceView(pHolder, pParent, x, y, nWidth, nHeight, nColourModel, strLocation,
                                pFaceBuffer);
    return pView->Advance(Event::Constructed) ? pView : nullptr;
}

void CFaceView::Delete(CFaceView* pView) {
    if (pView != nullptr)
        pView->Advance(Event::DeleteAsked);
}

bool CFaceView::Advance(Event event) {
    switch (m_state) {
    case State::Constructing:
        if (event == Event::Constructed) {
            m_state = State::Live;
            return true;
        }
        if (event == Event::SetUpFailed) {
            // The meter may still be opening further up the stack: the teardown waits for
            // Create, which deletes the view once the constructor has returned.
            m_state = State::Ended;
            hide();
        }
        return false;
    case State::Live:
        if (event == Event::SetUpFailed) {
            // The holder forgets the view at once; the view lets go of everything now and is
            // deleted once its paint handler has returned.
            m_state = State::Ended;
            if (m_pHolder)
                m_pHolder->Forget(this);
            TearDown();
            hide();
            deleteLater();
            return false;
        }
        if (event == Event::DeleteAsked) {
            if (m_nHandlers == 0) {
                delete this;
                return false;
            }
            // Its handler goes on with the set-up or the device once its message box is
            // closed; it must not be deleted under it.
            m_state = State::Retired;
            hide();
            return false;
        }
        return true;
    case State::Ended:
        if (event == Event::Constructed || (event == Event::DeleteAsked && m_nHandlers == 0)) {
            delete this;
        }
        return false;
    case State::Retired:
        if (event == Event::HandlerReturned) {
            m_state = State::Ended;
            TearDown();
            deleteLater();
        }
        return false;
    }
    return false;
}

CFaceView::LevelMeterFactory CFaceView::SetLevelMeterFactory(LevelMeterFactory factory) {
    LevelMeterFactory previous = std::move(s_levelMeterFactory);
    s_levelMeterFactory = std::move(factory);
    return previous;
}

int CFaceView::SetColourDepthOverride(int nDepth) {
    const int nPrevious = s_nColourDepthOverride;
    s_nColourDepthOverride = nDepth;
    return nPrevious;
}

void CFaceView::OnDestroy() {
    Release(&CFaceViewCore::ReleaseObjects);
}

void CFaceView::TearDown() {
    Release(&CFaceViewCore::TearDown);
}

void CFaceView::Release(bool (CFaceViewCore::*release)()) {
    if (!m_pCore)
        return;
    // The clipper must not hand frames to this widget once it is gone, whoever still
    // holds the clipper.
    if (rm::Clipper* pClipper = m_pCore->Clipper())
        pClipper->SetHWnd(0, nullptr);
    if ((m_pCore.get()->*release)() && m_pHolder)
        m_pHolder->ObjectsFreed();
}

void CFaceView::paintEvent(QPaintEvent* pEvent) {
    (void)pEvent;
    if (m_state == State::Ended || m_state == State::Retired || !m_pCore)
        return;
    HandlerScope handler(*this);
    if (m_pCore->FirstPaintPending() && m_pCore->ObjectsHeldElsewhere()) {
        // A view on its way out still holds the process-wide objects: the holder asks for
        // another paint once they are free, and the set-up runs then.
        QPainter(this).fillRect(rect(), Qt::black);
        return;
    }
    m_pBinding->m_bPainting = true;

    // The set-up and its message boxes run before any painter is open on the widget.
    if (m_pCore->TakeFirstPaint()) {
        if (!m_pCore->InitialiseDevice()) {
            m_pBinding->m_bPainting = false;
            Advance(Event::SetUpFailed);
            return;
        }
        if (m_pHolder && m_state == State::Live)
            m_pHolder->ViewReady(this);
    }
    m_pCore->HandlePaint();

    // The background: the scene's colour, black while there is no scene.
    const uint32_t dwBackground = m_pCore->BackgroundColour();
    QPainter painter(this);
    // A frame rendered at the view's size in device pixels goes on pixel for pixel, also at
    // a fractional ratio (368 pixels for 294 at 1.25), and covers the view; one rendered for
    // another ratio (the window moved to another screen) is scaled to the view. Only what the
    // paint asks for is copied (after a frame, the rectangle that changed): the painter clips
    // to it.
    QImage frame = m_pBinding->m_frame; // shares the pixels
    const bool bOwnSize =
        frame.size() == QSize(m_pBinding->targetWidth(), m_pBinding->targetHeight());
    // The background, where no frame covers the view (a fractional ratio may leave part of
    // the last pixel's width).
    if (!bOwnSize || devicePixelRatioF() != 1.0)
        painter.fillRect(rect(), QColor::fromRgb(dwBackground));
    if (bOwnSize) {
        frame.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(QPointF(0, 0), frame);
    } else if (!frame.isNull()) {
        painter.drawImage(QRectF(rect()), frame);
    }
    m_pBinding->m_bPainting = false;
}

bool CFaceView::AttachTarget(CFaceTarget& target) {
    if (m_state != State::Live || !m_pCore)
        return false;
    return m_pCore->AttachTarget(target);
}

void CFaceView::DetachTarget(const CFaceTarget& target) {
    if (m_pCore)
        m_pCore->DetachTarget(target);
}

void CFaceView::OnActivate(unsigned nState, QWidget* pWndOther, bool bMinimized) {
    (void)pWndOther;
    (void)bMinimized;
    if (m_state != State::Live || !m_pCore->HoldsObjects())
        return;
    HandlerScope handler(*this);
    m_pCore->HandleActivate(nState);
}
