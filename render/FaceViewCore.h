#pragma once
// The window-free part of the face view: one face's model, level meter, 3D set-up, scene
// and animation. It reaches the window that shows it only through CFaceViewCore::Window;
// CFaceView (FaceView.h) holds one for a Qt widget, the offline renderer and the tests
// hold one with a window of their own.

#include "FaceTarget.h"
#include "SwayFraming.h"
#include "engine/RetainedMode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFaceModel;
class CLevelMeter;

// Process-wide 3D objects: null whenever no view has completed its set-up. The view whose
// set-up created them is the only one that releases them. g_device and g_viewport are the
// view's own drawing target; every other target (CFaceTarget) has a device and viewport of its
// own over g_scene, held by the view that attached it.
extern rm::RetainedMode* g_retainedMode;
extern rm::Device* g_device;
extern rm::Frame* g_scene;
extern rm::Frame* g_camera;
extern rm::Viewport* g_viewport;
extern rm::FindDeviceResult g_deviceSearchResult;
extern const rm::Guid* g_deviceGuid; // points into g_deviceSearchResult, or null

class CFaceViewCore {
public:
    // What the core needs of the window that shows the face.
    class Window {
    public:
        virtual ~Window() = default;
        // Receives the device's finished frames.
        virtual rm::WindowTarget* Target() = 0;
        virtual int ClientWidth() const = 0;  // pixels
        virtual int ClientHeight() const = 0; // pixels
        virtual int ColourDepth() const = 0;  // bits per pixel of the display
        // Wait cursor over the set-up; every way out of InitialiseDevice ends it.
        virtual void BeginWaitCursor() {}
        virtual void EndWaitCursor() {}
    };

    // Creates the empty model over pFaceBuffer; parsing waits for the set-up. The window
    // must outlive the core.
    CFaceViewCore(Window& window, rm::ColorModel nColourModel, const std::string& strLocation,
                  const uint8_t* pFaceBuffer);
    ~CFaceViewCore();
    CFaceViewCore(const CFaceViewCore&) = delete;
    CFaceViewCore& operator=(const CFaceViewCore&) = delete;

    // Opens the level meter and keeps it; shows "Failed to Initialise Audio Mixer" (after
    // the meter's own message) when that fails, and the view reads 0 from it.
    void OpenLevelMeter(std::unique_ptr<CLevelMeter> pLevelMeter);

    // True once, for the paint that must run the set-up; clears the first-paint flag, so a
    // paint during one of the set-up's messages never starts a second one.
    bool TakeFirstPaint();
    bool FirstPaintPending() const { return m_bFirstPaint; }

    // Device set-up and scene construction: 1 when the scene is ready, 0 after a message.
    // The process-wide objects must be free (ObjectsHeldElsewhere() false).
    int InitialiseDevice();
    const rm::Guid* FindDeviceGuid();
    int BuildScene();
    void RemapMorphTargets();

    // The window's paint and activation, passed to the device with their messages; nothing
    // happens before this view has its device.
    void HandlePaint();
    void HandleActivate(unsigned nState);
    // The scene's background colour as 0xRRGGBB: black while there is no scene.
    uint32_t BackgroundColour() const;

    // One pass of the animation; does real work at most once every 41 ms, and only for the
    // view whose set-up made the process-wide objects.
    void Tick();
    void SetLoudnessThreshold(int nPos);
    // The colour behind the face, 0xAARRGGBB (black unless set; alpha 0 leaves the
    // background transparent in the frames the window target receives). Needs a scene:
    // call it after InitialiseDevice has succeeded.
    void SetBackgroundColour(rm::Color colour);
    void BlendMorphTarget(int nTarget, float fWeight);
    // Sets the mouth from outside, for a lip-sync video of speech: from the next frame on,
    // every frame shows mouth shape nShape (kShapeRest, or target 1, 2 or 4 to 9) at fWeight
    // in place of the shape the meter's level chooses, until it is set again. A shape beyond
    // the face's shape count shows its stand-in (ShapeOnFace). The player never sets it: its
    // mouth follows the level.
    void SetMouthShape(int nShape, float fWeight);
    // Hands the mouth back to the level from the next frame on, the shape set last back at
    // rest.
    void FollowLevel();

    // Draws the face for `target` too, at every frame from now on, at the target's size and
    // over its background, framed so that the sway never cuts the head; draws it once at
    // once. Attaching an attached target again remakes its picture (its size or background
    // changed). False, and nothing attached, before this view's set-up has succeeded or when
    // the engine cannot draw at the target's size. The target must stay until it is detached
    // or the view is torn down.
    bool AttachTarget(CFaceTarget& target);
    void DetachTarget(const CFaceTarget& target);
    bool HasTarget(const CFaceTarget& target) const;

    // Releases the frame, the mesh and, if this view made them, the process-wide objects,
    // each once; safe to run twice. Returns true when process-wide objects were released.
    bool ReleaseObjects();
    // Closes the meter, frees the texture and releases the objects; safe to run twice.
    // Returns true when process-wide objects were released.
    bool TearDown();

    // True while the process-wide objects belong to a view other than this one.
    bool ObjectsHeldElsewhere() const;
    // True when this view made the process-wide objects that exist now.
    bool HoldsObjects() const;

    // Clock time at which the last frame of any view began.
    static uint32_t LastFrameTime();

    // What the last frame of this view did, for the offline renderer's trace.
    struct FrameTrace {
        uint32_t dwTime = 0;    // ms, clock time at which the frame began
        int32_t nLevel = 0;     // meter reading
        float fSwayTargetY = 0; // radians
        float fSwayTargetX = 0; // radians
        float fSwayY = 0;       // radians, after this frame's step
        float fSwayX = 0;       // radians, after this frame's step
        bool bBlinked = false;  // target 3 was blended in this frame
        float fBlinkWeight = 0; // weight applied to target 3, after the limit of 1
        int nMouthTarget = 0;   // 1 or 2 from the level; the face's shape from SetMouthShape
        float fMouthWeight = 0; // weight applied to the mouth target, after the limit; 0 at rest
    };
    const FrameTrace& LastFrame() const { return m_lastFrame; }
    uint32_t FrameCount() const { return m_nFrames; } // frames this view has run

    // What the set-up built and the animation's state, for the renderer and the tests.
    const CFaceModel& Model() const { return *m_pModel; }
    const std::string& Location() const { return m_strLocation; }
    rm::Clipper* Clipper() const { return m_pClipper; }
    rm::MeshBuilder* MeshBuilder() const { return m_pMeshBuilder; }
    rm::Mesh* Mesh() const { return m_pMesh; }
    rm::Frame* FaceFrame() const { return m_pFaceFrame; }
    const rm::Image& Image() const { return m_image; }
    const rm::PaletteEntry* Palette() const { return m_palette; }
    const uint8_t* Pixels() const { return m_pPixels.get(); }
    const CLevelMeter* LevelMeter() const { return m_pLevelMeter.get(); }
    float LoudThreshold() const { return m_fLoudThreshold; }
    float QuietThreshold() const { return m_fQuietThreshold; }
    float SwayY() const { return m_fSwayY; }
    float SwayX() const { return m_fSwayX; }
    int32_t SwayFramesLeft() const { return m_nSwayFrames; }
    bool IsBlinking() const { return m_bBlinking; }
    uint32_t BlinkEndTime() const { return m_dwBlinkEndTime; }

private:
    // The steps of the scene's construction, in order.
    bool ParseFace();
    std::vector<rm::Vector> BuildMesh(); // the base shape's positions, as the mesh has them
    bool BuildTexture();
    void SetTextureCoordinates(const std::vector<rm::Vector>& vertices);
    void BuildFramesAndCamera();
    // Asks the device for its window side and hands it to use; shows pQueryFailure when the
    // device has none. Nothing happens before this view has its device.
    void WithWinDevice(const char* pQueryFailure, const std::function<void(rm::WinDevice&)>& use);

    // A target's own device, camera and viewport over the scene; one reference each.
    struct TargetBinding {
        CFaceTarget* pTarget = nullptr; // not owned
        rm::Clipper* pClipper = nullptr;
        rm::Device* pDevice = nullptr;
        rm::Frame* pCamera = nullptr;
        rm::Viewport* pViewport = nullptr;
    };
    static void ReleaseBinding(TargetBinding& binding);
    void ReleaseTargets();

    Window& m_window;
    rm::ColorModel m_nColourModel = rm::ColorModel::Mono; // of the device search
    uint32_t m_nGroup = 0;                                // the mesh group that blending moves
    rm::Clipper* m_pClipper = nullptr;                    // one reference
    rm::MeshBuilder* m_pMeshBuilder = nullptr;            // one reference
    rm::Image m_image;                                    // texture descriptor
    rm::PaletteEntry m_palette[256] = {};                 // texture palette
    std::unique_ptr<uint8_t[]> m_pPixels;                 // 65,536 texels, top row first
    rm::Mesh* m_pMesh = nullptr;                          // one reference
    rm::Frame* m_pFaceFrame = nullptr;                    // one reference
    std::unique_ptr<CFaceModel> m_pModel;
    std::string m_strLocation; // named in the parse failure message
    bool m_bSway = true;
    bool m_bBlinking = true; // a view starts with a blink
    float m_fBlinkWeight = 0.0f;
    float m_fBlinkStep = 0.5f;
    uint32_t m_dwBlinkEndTime = 0; // ms
    float m_fSwayTargetY = 0;      // radians
    float m_fSwayTargetX = 0;      // radians
    float m_fSwayY = 0;            // radians
    float m_fSwayX = 0;            // radians
    float m_fSwayStepY = 0;        // radians per frame
    float m_fSwayStepX = 0;        // radians per frame
    int32_t m_nSwayFrames = 0;     // frames left in the sway segment
    std::unique_ptr<CLevelMeter> m_pLevelMeter;
    float m_fLoudThreshold = 22000.0f;
    float m_fQuietThreshold = 2000.0f;
    bool m_bFirstPaint = true; // the set-up has not run yet
    bool m_bMouthSet = false;  // SetMouthShape, not the level, sets the mouth
    int m_nMouthShape = 0;     // the shape SetMouthShape asked for, 0 to 9
    float m_fMouthWeight = 0;  // and its weight
    int m_nMouthShown = 0;     // the mouth target the mesh shows, or 0 when it is at rest
    FrameTrace m_lastFrame;
    uint32_t m_nFrames = 0;
    std::vector<TargetBinding> m_targets; // the other targets the face is drawn for
    bool m_bExtentKnown = false;          // m_extent holds the face's reach over the sway
    ViewExtent m_extent;                  // view units
};
