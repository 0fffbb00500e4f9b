#pragma once
// The face view: the child window that shows one animated face over the main dialog's
// display panel. It holds the window-free CFaceViewCore and binds it to a Qt widget: the
// first paint runs the device set-up, paints show the device's last frame, the background
// is filled with the scene's colour.
//
// A view's life, every change made in Advance():
//
//   Constructing --constructed--> Live --set-up failed--> Ended (torn down, deleted later)
//        |                          |
//        | set-up failed            +--deleted while a handler runs--> Retired (hidden)
//        v                                                              |
//      Ended (Create deletes it)        last handler returned: torn down, deleted later
//
// A Live view deleted while none of its handlers runs goes at once.

#include "FaceViewCore.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CFaceViewHolder;
class QPaintEvent;

// For the widgets that show the engine's frames (this view, the face window): the logical
// pixels, at device pixel ratio fRatio, that hold a rectangle of device pixels, rounded
// outwards.
QRect LogicalPixels(const QRect& rcDevice, qreal fRatio);
// Copies a rectangle of an engine frame (0xAARRGGBB words, rows `stride` bytes apart) into
// the same place of `image`, a picture of 32 bits a pixel of the frame's size.
void CopyFrameRect(const uint32_t* pixels, int stride, const QRect& rcDevice, QImage& image);
// For the widgets' rm::WindowTarget::frameMemory: `image`, made a picture of its own of
// width x height pixels in `format` (32 bits a pixel) unless it is one already, as memory
// the engine draws its frames into. It stays where it is from frame to frame as long as
// nothing else shares the image.
uint32_t* FrameMemory(QImage& image, int width, int height, QImage::Format format);
// True when `pixels`, a frame handed over, lie in `image` itself: drawn there, not to copy.
inline bool DrawnInto(const QImage& image, const uint32_t* pixels) {
    return !image.isNull() && pixels == reinterpret_cast<const uint32_t*>(image.constBits());
}

class CFaceView : public QWidget {
public:
    enum class State {
        Constructing, // the constructor runs: nobody holds the view yet
        Live,         // held by its holder, or about to be
        Ended,        // its set-up failed: torn down (or about to be), deleted soon
        Retired,      // deleted while a handler of its own ran: goes when that returns
    };

    // Constructs a view over the face buffer and shows it; returns null when its device
    // set-up failed during construction (a paint that came while one of the level meter's
    // messages was open), the view then gone. pHolder, when given, is told when the view
    // ends itself and when it frees the process-wide objects; it must outlive the view.
    static CFaceView* Create(CFaceViewHolder* pHolder, QWidget* pParent, int x, int y, int nWidth,
                             int nHeight, uint32_t nColourModel, const std::string& strLocation,
                             const uint8_t* pFaceBuffer);
    ~CFaceView() override;

    // Deletes a view and everything it holds. A view one of whose own handlers is still
    // running further up the stack (its paint or activation waits on a message box, and a
    // hand-off replaced the view meanwhile) cannot go at once: it is hidden now, and it lets
    // go of its objects and is deleted as soon as that handler has returned.
    static void Delete(CFaceView* pView);

    // Makes the level meter of every view created from now on; returns the previous
    // factory. Without one, views read the sound server's default output.
    using LevelMeterFactory = std::function<std::unique_ptr<CLevelMeter>()>;
    static LevelMeterFactory SetLevelMeterFactory(LevelMeterFactory factory);

    // Makes every view's set-up use nDepth bits per pixel instead of its screen's depth, for
    // tests of the depth settings; 0 restores the screen's. Returns the previous value.
    static int SetColourDepthOverride(int nDepth);

    // The main dialog's activation, forwarded to the device.
    void OnActivate(unsigned nState, QWidget* pWndOther, bool bMinimized);

    // The window is going: releases the face frame and, if this view made them, the
    // process-wide 3D objects. The destructor runs it too; running it again does nothing.
    void OnDestroy();

    // The animation, passed to the core.
    void Tick() { m_pCore->Tick(); }
    void SetLoudnessThreshold(int nPos) { m_pCore->SetLoudnessThreshold(nPos); }
    static uint32_t LastFrameTime() { return CFaceViewCore::LastFrameTime(); }

    // Another target drawn at every frame (CFaceViewCore::AttachTarget): only a live view
    // whose set-up has succeeded can draw one; false otherwise.
    bool AttachTarget(CFaceTarget& target);
    void DetachTarget(const CFaceTarget& target);

    State GetState() const { return m_state; }
    const CFaceViewCore& Core() const { return *m_pCore; }
    CFaceViewCore& Core() { return *m_pCore; }
    // For tests: the next paint draws without running the set-up.
    void SkipSetUpForTest() { m_pCore->TakeFirstPaint(); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    class Binding;
    class HandlerScope;
    enum class Event {
        Constructed,     // Create: the constructor has returned
        SetUpFailed,     // the first paint's set-up reported 0
        DeleteAsked,     // Delete() was called
        HandlerReturned, // the last of the view's own handlers on the stack returned
    };

    CFaceView(CFaceViewHolder* pHolder, QWidget* pParent, int x, int y, int nWidth, int nHeight,
              uint32_t nColourModel, const std::string& strLocation, const uint8_t* pFaceBuffer);

    // The one place where the state changes; may delete the view (then returns false).
    bool Advance(Event event);
    // Closes the meter and releases everything; tells the holder when that freed the
    // process-wide objects. Safe to run twice.
    void TearDown();
    // Runs one of the core's releases and tells the holder when it freed the process-wide
    // objects.
    void Release(bool (CFaceViewCore::*release)());

    CFaceViewHolder* m_pHolder;             // not owned; may be null
    QRect m_rect;                           // position and size in the parent
    std::unique_ptr<Binding> m_pBinding;    // the core's window; receives the frames
    std::unique_ptr<CFaceViewCore> m_pCore; // the face, its meter and its 3D objects
    State m_state = State::Constructing;
    int m_nHandlers = 0; // this view's paint and activation handlers on the stack
};
