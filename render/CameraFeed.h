#pragma once
// The face as a camera: a second drawing target over the face view's scene, drawn at the
// camera's size over the key colour (sharp pixels, as in the player) by every tick of the view's animation, and published as
// a PipeWire video source (platform/camera). No Qt.
//
// The feed follows whichever view made the process-wide 3D objects: Follow() (called before
// each tick) puts a device, a camera frame and a viewport of its own onto that view's scene
// the first time it sees the view while a consumer reads the camera, and lets go of them once the
// view is gone, so that a load, a hand-off or Small goes on in the camera with the next face; with
// nobody reading, nothing is drawn. The face is framed whole over its sway, as in videos. Between
// faces the camera keeps sending the last picture (the key colour before the first face).

#include "camera/VideoSource.h"
#include "engine/RetainedMode.h"

#include <memory>
#include <string>

class CFaceViewCore;

class CCameraFeed : public rm::WindowTarget {
public:
    // Opens the video source; null with *pError set (one line) when it cannot.
    static std::unique_ptr<CCameraFeed> Open(const camera::SourceOptions& options,
                                             std::string* pError);
    ~CCameraFeed() override;
    CCameraFeed(const CCameraFeed&) = delete;
    CCameraFeed& operator=(const CCameraFeed&) = delete;

    // Draws from the scene of pCore's view while that view holds the process-wide objects
    // and a consumer reads the camera; null (no view) lets go of the last one.
    void Follow(const CFaceViewCore* pCore);
    // True while a view's scene is drawn.
    bool Attached() const { return m_pAttachedTo != nullptr; }

    // True once PipeWire went away; Reason() says so in one line.
    bool Lost() const { return m_pSource->lost(); }
    std::string Reason() const { return m_pSource->status().error; }
    const camera::VideoSource& Source() const { return *m_pSource; }

    // The device's frames, handed on to the source.
    int targetWidth() const override { return m_pSource->options().width; }
    int targetHeight() const override { return m_pSource->options().height; }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override;

private:
    explicit CCameraFeed(std::unique_ptr<camera::VideoSource> pSource);
    void Attach(const CFaceViewCore& core);
    void Detach();

    std::unique_ptr<camera::VideoSource> m_pSource;
    rm::RetainedMode* m_pAttachedTo = nullptr; // the view's, while drawn from; one reference
    rm::Clipper* m_pClipper = nullptr;         // one reference each
    rm::Device* m_pDevice = nullptr;
    rm::Frame* m_pScene = nullptr;  // the view's scene
    rm::Frame* m_pCamera = nullptr; // a child of m_pScene
    rm::Viewport* m_pViewport = nullptr;
};
