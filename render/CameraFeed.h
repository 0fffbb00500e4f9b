#pragma once
// The face as a camera: one more target of the face view (CFaceTarget), drawn at the camera's
// size over the key colour (sharp pixels, as in the player) at every frame of the view's
// animation, and published as a PipeWire video source (platform/camera). No Qt.
//
// The feed is drawn only while a consumer reads the camera: Follow() (called before each
// tick) attaches it to the view that shows the face once somebody reads, and detaches it
// when nobody does; a view that goes takes its picture of the feed with it, and the next
// view is attached at the next Follow, so that a load, a hand-off or Small goes on in the
// camera with the next face. Between faces the camera keeps sending the last picture (the
// key colour before the first face).

#include "FaceTarget.h"
#include "camera/VideoSource.h"

#include <memory>
#include <string>

class CFaceViewCore;

class CCameraFeed : public CFaceTarget {
public:
    // Opens the video source; null with *pError set (one line) when it cannot.
    static std::unique_ptr<CCameraFeed> Open(const camera::SourceOptions& options,
                                             std::string* pError);
    ~CCameraFeed() override = default;
    CCameraFeed(const CCameraFeed&) = delete;
    CCameraFeed& operator=(const CCameraFeed&) = delete;

    // Has pCore's view draw the camera while that view holds the process-wide objects and a
    // consumer reads the camera, and stop when nobody does; null: no view shows a face. Before
    // the feed goes, the view that draws it must detach it (CFaceViewCore::DetachTarget).
    void Follow(CFaceViewCore* pCore);
    // True while the view last followed draws the camera.
    bool Attached() const { return m_bAttached; }

    // True once PipeWire went away; Reason() says so in one line.
    bool Lost() const { return m_pSource->lost(); }
    std::string Reason() const { return m_pSource->status().error; }
    const camera::VideoSource& Source() const { return *m_pSource; }

    // The view's frames for the camera, handed on to the source. Cameras carry no alpha:
    // the key colour, opaque, is behind the face, with the player's sharp pixels (edges that
    // key out cleanly, at half the cost of smooth drawing: bench/camera-cpu.sh).
    int targetWidth() const override { return m_pSource->options().width; }
    int targetHeight() const override { return m_pSource->options().height; }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override;
    // Only the rectangle that changed is laid over the key and sent on.
    void presentChange(const uint32_t* pixels, int width, int height, int stride,
                       const rm::PixelRect& changed) override;
    rm::Color TargetBackground() const override { return 0xFF000000u | m_pSource->options().key; }

private:
    explicit CCameraFeed(std::unique_ptr<camera::VideoSource> pSource);

    std::unique_ptr<camera::VideoSource> m_pSource;
    bool m_bAttached = false;
};
