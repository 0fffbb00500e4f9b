#pragma once
// A test's own connection to an X server, to look at the player the way a user would: find
// its top-level window by caption, read the pixels on the screen, see which window is on
// top, put another window over it, and ask it to close as a window manager's close box does.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

// Pixels read from the screen: 0x00RRGGBB words, row by row.
struct ScreenShot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
};

struct WindowRect {
    int x = 0; // relative to the root window
    int y = 0;
    int width = 0;
    int height = 0;
};

class XScreen {
public:
    explicit XScreen(const std::string& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool connected() const { return m_pConnection != nullptr; }

    // The mapped top-level window whose WM_NAME is `caption`, or 0.
    xcb_window_t findWindow(const std::string& caption);
    // Where `window` is on the screen, or an empty rectangle when it is gone.
    WindowRect geometry(xcb_window_t window);
    // The mapped top-level window highest in the stacking order, or 0.
    xcb_window_t topmost();
    // The pixels of `rect` of the root window (what the screen shows there).
    ScreenShot grab(const WindowRect& rect);
    // The window's own contents as the X composite extension keeps them, 0xAARRGGBB words
    // (alpha 255 for a window without an alpha channel); empty when the window is not
    // redirected (no compositing manager) or the server lacks the extension.
    ScreenShot grabComposited(xcb_window_t window);
    // True while a compositing manager owns the screen's _NET_WM_CM_S0 selection.
    bool compositingManagerRuns();
    // Moves and resizes `window` as a window manager would (there is none): configures it.
    bool configure(xcb_window_t window, const WindowRect& rect);
    // Maps a plain white window of our own over `rect`, on top of every other; 0 on failure.
    xcb_window_t cover(const WindowRect& rect);
    // Sends `window` the WM_DELETE_WINDOW request that a window manager's close box sends.
    bool requestClose(xcb_window_t window);
    // Minimises `window` as a window manager does (there is none on the private server):
    // unmaps it and sets its WM_STATE to IconicState. Returns once the window's owner has
    // read those events (it answered a _NET_WM_PING sent after them); false when it did not.
    bool minimize(xcb_window_t window);

    // Input as a user's hand gives it, through the XTEST extension: a click of `button`
    // (1 left, 3 right) at (x, y) of the root window, the pointer moved there, and a key
    // press and release (to the focus window, or the one under the pointer).
    // False when the server lacks the extension or the keyboard has no such key.
    bool click(int x, int y, int button);
    // A button pressed or released where the pointer is: with movePointer between them, a drag.
    bool pressButton(int button);
    bool releaseButton(int button);
    bool movePointer(int x, int y);
    bool pressKey(uint32_t keysym);

private:
    xcb_atom_t atom(const char* pName);
    uint8_t keycode(uint32_t keysym);
    // A button press or release (XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE) where the pointer is.
    bool fakeButton(uint8_t type, int button);
    std::string windowName(xcb_window_t window);

    xcb_connection_t* m_pConnection = nullptr; // owned
    xcb_screen_t* m_pScreen = nullptr;         // owned by the connection
};
