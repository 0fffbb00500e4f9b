#pragma once
// The face window: a top-level window of its own that shows only the current face, at any
// size, for streams and video calls. The engine draws the face at the window's size in device
// pixels, framed so that the sway never cuts the head, over a transparent background, a key
// colour or black. The face comes from the current face view (through the view holder), so a
// load or a hand-off shows the new face here too, and Small leaves this window alone.
//
// A transparent background needs a window with an alpha channel, which on X11 only a
// compositing manager shows as such: without one the window shows the key colour instead and
// says so once on the standard error. Borderless, it is moved by dragging the face. F11
// toggles full screen, Escape leaves it. Closing it leaves the player running. Its place,
// size and options, and whether it was open, are kept in the settings file (PlayerSettings).

#include "FaceTarget.h"
#include "FaceWindowOptions.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

class CFaceViewHolder;
class QMenu;

class CFaceWindow : public QWidget, public CFaceTarget {
public:
    static constexpr int kDefaultSide = 512; // pixels, both ways, the first time it opens

    // A closed face window with the kept place and options; pHolder must outlive it.
    explicit CFaceWindow(CFaceViewHolder& holder);
    ~CFaceWindow() override;

    // Shows the window and draws the face there; Close hides it and stops drawing.
    void Open();
    void Close();
    bool IsOpen() const { return isVisible(); }
    void SetOpen(bool bOpen) { bOpen ? Open() : Close(); }
    // Opens it if needed, then enters or leaves full screen.
    void ToggleFullScreen();

    const FaceWindowOptions& Options() const { return m_options; }
    void SetOptions(const FaceWindowOptions& options);
    // True when the background shows through: transparent asked for, and the display can.
    bool ShowsTransparent() const;

    // Adds the "Face window" section to a context menu: the window itself and its options,
    // each a checkable entry.
    void AddMenuEntries(QMenu* pMenu);

    // True when the window was open when the player last ended (the settings say so).
    bool WasOpen() const { return m_bWasOpen; }
    // Keeps the window's state in the settings file; the application does it at exit.
    void Keep() const;

    // The last frame the engine drew for the window, in device pixels; null before the first.
    const QImage& LastFrame() const { return m_frame; }

    // For tests: how compositing is decided (null: asked of the display).
    static void SetCompositingForTest(const bool* pActive);

    int targetWidth() const override;
    int targetHeight() const override;
    uint32_t* frameMemory(int width, int height) override;
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override;
    void presentChange(const uint32_t* pixels, int width, int height, int stride,
                       const rm::PixelRect& changed) override;
    rm::Color TargetBackground() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    // Sets the window's flags from the options (a native window is remade by Qt then).
    void ApplyFlags();
    // Gives the window an alpha channel for a transparent background and none otherwise,
    // remaking the native window when that changes.
    void ApplyAlpha();
    // Copies the rectangle (device pixels) of the engine's frame into m_frame.
    void CopyPixels(const uint32_t* pixels, int stride, const QRect& rcDevice);
    // The picture is remade at the window's size and background.
    void Refresh();
    // True when the display can show a window's alpha channel.
    bool CompositingActive() const;
    // Says once a run that transparency fell back to the key colour.
    void NoteFallback() const;

    CFaceViewHolder& m_holder; // not owned
    FaceWindowOptions m_options;
    QImage m_frame;           // the last frame, premultiplied; null before the first
    bool m_bPainting = false; // the paint handler runs
    bool m_bDragging = false; // a borderless window follows the pointer
    QPoint m_dragOffset;      // pointer minus window corner, global pixels
    QRect m_rcNormal;         // the place outside full screen
    bool m_bWasOpen = false;  // open at the last end, as kept
};
