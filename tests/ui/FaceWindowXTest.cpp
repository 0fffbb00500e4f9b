// The face window on a real X server: its native window has an alpha channel (depth 32) only
// for a transparent background, and a change of background while it is open remakes it
// mapped where it was, full screen or not, showing the new background.

#include "FaceViewHolder.h"
#include "FaceWindow.h"
#include "FaceWindowOptions.h"

#include "TempDir.h"
#include "XServer.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The depth of the native window and whether it is mapped and viewable.
struct NativeWindow {
    int nDepth = 0;
    bool bViewable = false;
};

NativeWindow Native(QWidget& widget) {
    auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* pConnection = pX11->connection();
    const auto window = static_cast<xcb_window_t>(widget.winId());
    NativeWindow native;
    xcb_get_geometry_reply_t* pGeometry =
        xcb_get_geometry_reply(pConnection, xcb_get_geometry(pConnection, window), nullptr);
    xcb_get_window_attributes_reply_t* pAttributes = xcb_get_window_attributes_reply(
        pConnection, xcb_get_window_attributes(pConnection, window), nullptr);
    native.nDepth = pGeometry ? pGeometry->depth : 0;
    native.bViewable = pAttributes && pAttributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(pGeometry);
    std::free(pAttributes);
    return native;
}

TEST(FaceWindowOnXServer, AlphaChannelOnlyForATransparentBackground) {
    XServer server;
    ASSERT_TRUE(server.running()) << server.error();
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    static int argc = 1;
    static char name[] = "test-face-window-x";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    CFaceView* pView = nullptr; // no face: the window shows its background
    CFaceViewHolder holder(pView);
    CFaceWindow window(holder);
    window.setGeometry(40, 30, 200, 150);
    using Background = FaceWindowOptions::Background;
    const bool bNoCompositing = false;
    CFaceWindow::SetCompositingForTest(&bNoCompositing);

    const struct {
        const char* name;
        Background background;
        bool bFullScreen; // shown full screen while the background changes
        int nDepth;
        QRgb corner; // what the screen shows at the window's corner
    } cases[] = {
        {"key colour", Background::KeyColour, false, 24, qRgb(0, 255, 0)},
        {"transparent", Background::Transparent, false, 32, qRgb(0, 255, 0)},
        {"black", Background::Black, false, 24, qRgb(0, 0, 0)},
        {"transparent in full screen", Background::Transparent, true, 32, qRgb(0, 255, 0)},
        {"black in full screen", Background::Black, true, 24, qRgb(0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window.IsOpen())
            window.Open();
        if (c.bFullScreen != window.isFullScreen())
            window.ToggleFullScreen();
        FaceWindowOptions options;
        options.background = c.background;
        options.dwKeyColour = 0x00FF00;
        window.SetOptions(options);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const NativeWindow native = Native(window);
        EXPECT_EQ(native.nDepth, c.nDepth);
        EXPECT_TRUE(native.bViewable);
        EXPECT_EQ(window.isFullScreen(), c.bFullScreen);
        if (!c.bFullScreen) {
            EXPECT_EQ(window.geometry(), QRect(40, 30, 200, 150));
        }
        const QPoint corner = window.mapToGlobal(QPoint(2, 2));
        QRgb shown = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            shown = QGuiApplication::primaryScreen()
                        ->grabWindow(0, corner.x(), corner.y(), 1, 1)
                        .toImage()
                        .pixel(0, 0);
            return (shown & 0xFFFFFF) == (c.corner & 0xFFFFFF);
        })) << std::hex
            << shown;
    }
    window.Close();
    CFaceWindow::SetCompositingForTest(nullptr);
}

} // namespace
