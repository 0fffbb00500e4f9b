#include "CameraFeed.h"

#include "FaceViewCore.h"
#include "SwayFraming.h"

namespace {

template <typename T> void ReleaseAndClear(T*& pObject) {
    if (pObject) {
        pObject->Release();
        pObject = nullptr;
    }
}

// Where the player's camera stands: 150 units in front of the face, looking at it.
constexpr float kCameraDistance = -150.0f;

} // namespace

std::unique_ptr<CCameraFeed> CCameraFeed::Open(const camera::SourceOptions& options,
                                               std::string* pError) {
    std::unique_ptr<camera::VideoSource> pSource = camera::VideoSource::open(options, pError);
    if (!pSource) {
        return nullptr;
    }
    return std::unique_ptr<CCameraFeed>(new CCameraFeed(std::move(pSource)));
}

CCameraFeed::CCameraFeed(std::unique_ptr<camera::VideoSource> pSource)
    : m_pSource(std::move(pSource)) {}

CCameraFeed::~CCameraFeed() {
    Detach();
}

void CCameraFeed::Follow(const CFaceViewCore* pCore) {
    // The retained-mode object tells one view's set-up from the next: the one drawn from is
    // held here, so a later one never has its address.
    // Nothing is drawn while nobody reads the camera: a 1280 x 720 picture costs several
    // times what the player's own view does.
    const bool bDraw = pCore && pCore->HoldsObjects() && m_pSource->status().streaming;
    rm::RetainedMode* pNow = bDraw ? g_retainedMode : nullptr;
    if (pNow == m_pAttachedTo) {
        return;
    }
    Detach();
    if (pNow) {
        Attach(*pCore);
    }
}

void CCameraFeed::Attach(const CFaceViewCore& core) {
    const int nWidth = targetWidth();
    const int nHeight = targetHeight();
    rm::Clipper* pClipper = nullptr;
    rm::Device* pDevice = nullptr;
    if (rm::DirectDrawCreateClipper(0, &pClipper, nullptr) != rm::kOk) {
        return;
    }
    if (pClipper->SetHWnd(0, this) != rm::kOk ||
        g_retainedMode->CreateDeviceFromClipper(pClipper, nullptr, nWidth, nHeight, &pDevice) !=
            rm::kOk) {
        pClipper->Release();
        return;
    }
    m_pClipper = pClipper;
    m_pDevice = pDevice;
    m_pAttachedTo = g_retainedMode;
    m_pAttachedTo->AddRef();

    // The face's own colours over the key colour, so no alpha reaches the camera, with the
    // player's sharp pixels: edges that key out cleanly, at half the cost of smooth drawing
    // (bench/camera-cpu.sh: smooth drawing at 1280 x 720 took about twice the processor
    // time, past what a camera may add).
    m_pDevice->SetQuality(rm::kRenderFlat);
    m_pDevice->SetTextureQuality(rm::kTextureNearest);
    m_pDevice->SetShades(1);
    m_pDevice->SetDither(0);
    m_pDevice->SetDrawStyle(rm::DrawStyle::Sharp);
    m_pDevice->SetBackground(0xFF000000u | m_pSource->options().key);

    // The whole head over its sway, centred, whatever the picture's shape.
    const SwayFraming framing = FrameExtent(ExtentOverSway(core.Model()), nWidth, nHeight);
    m_pScene = g_scene;
    m_pScene->AddRef();
    g_retainedMode->CreateFrame(m_pScene, &m_pCamera);
    m_pCamera->SetPosition(m_pScene, framing.fCentreX, framing.fCentreY, kCameraDistance);
    g_retainedMode->CreateViewport(m_pDevice, m_pCamera, 0, 0, nWidth, nHeight, &m_pViewport);
    m_pViewport->SetProjection(rm::ProjectionType::Orthographic);
    m_pViewport->SetBack(1000.0f);
    m_pViewport->SetFront(-1000.0f);
    m_pViewport->SetField(framing.fField);
}

void CCameraFeed::Detach() {
    ReleaseAndClear(m_pViewport);
    if (m_pScene && m_pCamera) {
        // Out of the scene, which the next feed on the same view still draws.
        m_pScene->DeleteChild(m_pCamera);
    }
    ReleaseAndClear(m_pCamera);
    ReleaseAndClear(m_pScene);
    ReleaseAndClear(m_pDevice);
    ReleaseAndClear(m_pClipper);
    ReleaseAndClear(m_pAttachedTo);
}

void CCameraFeed::presentFrame(const uint32_t* pixels, int width, int height, int stride) {
    m_pSource->publish(pixels, width, height, stride);
}
