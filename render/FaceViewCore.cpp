#include "FaceViewCore.h"

#include "AnimationStep.h"
#include "FaceLimits.h"
#include "FaceModel.h"
#include "LevelMeter.h"
#include "MorphRemap.h"
#include "sys/Clock.h"
#include "sys/MessageBox.h"
#include "sys/Random.h"

#include <cassert>
#include <vector>

rm::RetainedMode* g_retainedMode = nullptr;
rm::Device* g_device = nullptr;
rm::Frame* g_scene = nullptr;
rm::Frame* g_camera = nullptr;
rm::Viewport* g_viewport = nullptr;
rm::FindDeviceResult g_deviceSearchResult;
const rm::Guid* g_deviceGuid = nullptr;

namespace {

// Clock time of the last frame any view ran; a new view goes on pacing from it.
uint32_t s_dwLastFrameTime = 0;
// The view whose set-up made the process-wide objects that exist now, or null. Only it
// releases them, so a view that never set up cannot take them from the view that uses them.
const CFaceViewCore* s_pObjectsOwner = nullptr;

// 1/256: one texel of the 256 x 256 texture in texture coordinates.
constexpr double kTexelSize = 0.00390625;
constexpr int kTextureSize = 256;
constexpr int kTextureBytes = kTextureSize * kTextureSize; // 65,536
constexpr int kPaletteSize = 256;
// Every vertex transfer between the mesh and the model goes through this many records.
constexpr int kTransferVertices = CFaceModel::kMaxVertices; // 200

template <typename T> void ReleaseAndClear(T*& pObject) {
    if (pObject) {
        pObject->Release();
        pObject = nullptr;
    }
}

// Ends the window's wait cursor on every way out of the set-up.
class WaitCursorScope {
public:
    explicit WaitCursorScope(CFaceViewCore::Window& window) : m_window(window) {
        m_window.BeginWaitCursor();
    }
    ~WaitCursorScope() { m_window.EndWaitCursor(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    CFaceViewCore::Window& m_window;
};

// One colour component of the scene background, 0.0..1.0 scaled to 0..255 and truncated.
uint32_t ColourComponent(float fValue) {
    return static_cast<uint32_t>(static_cast<int>(fValue * 255.0) & 0xFF);
}

} // namespace

CFaceViewCore::CFaceViewCore(Window& window, rm::ColorModel nColourModel,
                             const std::string& strLocation, const uint8_t* pFaceBuffer)
    : m_window(window), m_nColourModel(nColourModel),
      m_pModel(std::make_unique<CFaceModel>(pFaceBuffer)), m_strLocation(strLocation) {}

CFaceViewCore::~CFaceViewCore() {
    TearDown();
    m_pModel.reset();
}

void CFaceViewCore::OpenLevelMeter(std::unique_ptr<CLevelMeter> pLevelMeter) {
    m_pLevelMeter = pLevelMeter ? std::move(pLevelMeter) : std::make_unique<CLevelMeter>();
    if (!m_pLevelMeter->Open()) {
        // The meter has shown the message of the step that failed; the view goes on and
        // reads 0 from it.
        sys::showMessage("Failed to Initialise Audio Mixer");
    }
}

bool CFaceViewCore::TakeFirstPaint() {
    const bool bFirst = m_bFirstPaint;
    m_bFirstPaint = false;
    return bFirst;
}

bool CFaceViewCore::TearDown() {
    if (m_pLevelMeter) {
        m_pLevelMeter->Close();
        m_pLevelMeter.reset();
    }
    // Nothing renders the texture any more once the objects below are gone.
    m_pPixels.reset();
    return ReleaseObjects();
}

bool CFaceViewCore::ReleaseObjects() {
    // The other targets' devices and cameras first: they hold the scene and the engine.
    ReleaseTargets();
    ReleaseAndClear(m_pFaceFrame);
    const bool bOwner = HoldsObjects();
    if (bOwner) {
        ReleaseAndClear(g_scene);
        ReleaseAndClear(g_device);
        ReleaseAndClear(g_retainedMode);
    }
    ReleaseAndClear(m_pClipper);
    // The rest of what the set-up made, so that the next view starts from nothing.
    if (bOwner) {
        ReleaseAndClear(g_viewport);
        ReleaseAndClear(g_camera);
        g_deviceGuid = nullptr;
        s_pObjectsOwner = nullptr;
    }
    ReleaseAndClear(m_pMesh);
    ReleaseAndClear(m_pMeshBuilder);
    return bOwner;
}

bool CFaceViewCore::ObjectsHeldElsewhere() const {
    return s_pObjectsOwner != nullptr && s_pObjectsOwner != this;
}

bool CFaceViewCore::HoldsObjects() const {
    return s_pObjectsOwner == this;
}

uint32_t CFaceViewCore::LastFrameTime() {
    return s_dwLastFrameTime;
}

int CFaceViewCore::InitialiseDevice() {
    // One set of process-wide objects: the view that made the last set must be gone.
    assert(s_pObjectsOwner == nullptr);
    assert(!g_retainedMode && !g_device && !g_scene && !g_camera && !g_viewport);
    // From here on whatever the set-up makes is this view's to release, even when it fails.
    s_pObjectsOwner = this;

    WaitCursorScope waitCursor(m_window);

    if (rm::Direct3DRMCreate(&g_retainedMode) != rm::kOk) {
        sys::showMessage("Direct3DRMCreate Failed");
        return 0;
    }
    if (rm::DirectDrawCreateClipper(0, &m_pClipper, nullptr) != rm::kOk) {
        sys::showMessage("DirectDrawCreateClipper() failed");
        return 0;
    }
    if (m_pClipper->SetHWnd(0, m_window.Target()) != rm::kOk) {
        sys::showMessage("clipper->SetHWnd() failed");
        return 0;
    }
    const int nWidth = m_window.ClientWidth();
    const int nHeight = m_window.ClientHeight();

    // A failed search has shown its message; a null GUID lets the engine pick the device.
    const rm::Guid* pGuid = FindDeviceGuid();
    if (g_retainedMode->CreateDeviceFromClipper(m_pClipper, pGuid, nWidth, nHeight, &g_device) !=
        rm::kOk) {
        sys::showMessage("CreateDeviceFromClipper() failed");
        return 0;
    }
    g_device->SetQuality(rm::kRenderFlat);
    g_device->SetTextureQuality(rm::kTextureNearest);

    // Shades, texture colours and dithering by the display's colour depth; any depth not
    // listed keeps the engine's defaults.
    switch (m_window.ColourDepth()) {
    case 1:
        g_device->SetShades(4);
        g_retainedMode->SetDefaultTextureShades(4);
        g_device->SetDither(1);
        break;
    case 8:
    case 16:
    case 24:
    case 32:
        g_device->SetShades(1);
        g_retainedMode->SetDefaultTextureColors(256);
        g_retainedMode->SetDefaultTextureShades(1);
        g_device->SetDither(0);
        break;
    default:
        break;
    }

    g_retainedMode->CreateFrame(nullptr, &g_scene);
    return BuildScene() ? 1 : 0;
}

const rm::Guid* CFaceViewCore::FindDeviceGuid() {
    rm::FindDeviceSearch search{};
    search.dwSize = sizeof(search);
    search.dwFlags = rm::kFindByColorModel;
    search.dcmColorModel = m_nColourModel;

    g_deviceSearchResult = rm::FindDeviceResult{};
    g_deviceSearchResult.dwSize = sizeof(g_deviceSearchResult);

    // The DirectDraw object exists only for the search.
    rm::DirectDraw* pDirectDraw = nullptr;
    if (rm::DirectDrawCreate(nullptr, &pDirectDraw, nullptr) != rm::kOk) {
        sys::showMessage("DirectDrawCreate() failed");
        return nullptr;
    }
    rm::Direct3D* pDirect3D = nullptr;
    if (pDirectDraw->QueryDirect3D(&pDirect3D) != rm::kOk) {
        sys::showMessage("d3drm->QueryInterface() failed\n");
        pDirectDraw->Release();
        return nullptr;
    }
    if (pDirect3D->FindDevice(&search, &g_deviceSearchResult) == rm::kOk) {
        g_deviceGuid = &g_deviceSearchResult.guid;
    } else {
        sys::showMessage("FindDevice() failed");
        g_deviceGuid = nullptr;
    }
    pDirect3D->Release();
    pDirectDraw->Release();
    return g_deviceGuid;
}

// Builds the textured head in the scene, the camera and the viewport, in that order.
int CFaceViewCore::BuildScene() {
    if (!ParseFace()) {
        return 0;
    }
    const std::vector<rm::Vector> vertices = BuildMesh();
    if (!BuildTexture()) {
        return 0;
    }
    SetTextureCoordinates(vertices);
    BuildFramesAndCamera();
    RemapMorphTargets();
    return 1;
}

bool CFaceViewCore::ParseFace() {
    m_pModel->m_fScale = CFaceModel::kPlayerScale; // 0.0036303 model units per grid step
    if (!m_pModel->Parse()) {
        // The whole location, however long (a fixed buffer would cut a long URL short).
        sys::showMessage("Failed to Initialise '" + m_strLocation + "'.");
        return false;
    }
    return true;
}

std::vector<rm::Vector> CFaceViewCore::BuildMesh() {
    const CFaceModel& model = *m_pModel;
    const int nVertices = model.m_nVertices;
    const int nFaces = model.m_nFaces;

    g_retainedMode->CreateMeshBuilder(&m_pMeshBuilder);

    // The base shape's positions; one spare entry at the end.
    std::vector<rm::Vector> vertices(nVertices + 1);
    for (int i = 0; i < nVertices; ++i) {
        const ShapeEntry& entry = model.m_pShapes[kShapeRest]->pEntries[i];
        vertices[i] = {entry.x, entry.y, entry.z};
    }
    // Each face as the count 3 and its vertex numbers in stored order, then a 0 count.
    std::vector<uint32_t> faceData((nFaces + 1) * 4);
    size_t nWord = 0;
    for (int j = 0; j < nFaces; ++j) {
        const ShapeEntry& face = model.m_pFaces[j];
        faceData[nWord++] = 3;
        faceData[nWord++] = static_cast<uint32_t>(static_cast<int32_t>(face.x)); // truncates
        faceData[nWord++] = static_cast<uint32_t>(static_cast<int32_t>(face.y));
        faceData[nWord++] = static_cast<uint32_t>(static_cast<int32_t>(face.z));
    }
    faceData[nWord] = 0;

    rm::FaceArray* pFaces = nullptr;
    m_pMeshBuilder->AddFaces(nVertices, vertices.data(), 0, nullptr, faceData.data(), &pFaces);
    ReleaseAndClear(pFaces); // not used
    m_pMeshBuilder->GenerateNormals();
    return vertices;
}

bool CFaceViewCore::BuildTexture() {
    CFaceModel& model = *m_pModel;
    m_pPixels = std::make_unique<uint8_t[]>(kTextureBytes);
    // The palette follows the faces: red, green, blue of each colour in turn.
    for (int k = 0; k < kPaletteSize; ++k) {
        int nRed = 0;
        int nGreen = 0;
        int nBlue = 0;
        model.ReadByte(&nRed);
        model.ReadByte(&nGreen);
        model.ReadByte(&nBlue);
        m_palette[k] = {static_cast<uint8_t>(nRed), static_cast<uint8_t>(nGreen),
                        static_cast<uint8_t>(nBlue), 0};
    }
    // The file stores the texture's bottom row first; the image runs from its top row.
    for (int nRow = 0; nRow < kTextureSize; ++nRow) {
        uint8_t* pRow = m_pPixels.get() + (kTextureSize - 1 - nRow) * kTextureSize;
        for (int nColumn = 0; nColumn < kTextureSize; ++nColumn) {
            int nIndex = 0;
            model.ReadByte(&nIndex);
            pRow[nColumn] = static_cast<uint8_t>(nIndex);
        }
    }

    m_image = rm::Image{};
    m_image.width = kTextureSize;
    m_image.height = kTextureSize;
    m_image.aspectx = 1;
    m_image.aspecty = 1;
    m_image.depth = 8;
    m_image.rgb = 0;
    m_image.bytes_per_line = kTextureSize;
    m_image.buffer1 = m_pPixels.get();
    m_image.buffer2 = nullptr;
    m_image.red_mask = 0xFC;
    m_image.green_mask = 0xFC;
    m_image.blue_mask = 0xFC;
    m_image.alpha_mask = 0xFC;
    m_image.palette_size = kPaletteSize;
    m_image.palette = m_palette;

    rm::Texture* pTexture = nullptr;
    if (g_retainedMode->CreateTexture(&m_image, &pTexture) != rm::kOk) {
        sys::showMessage("Failed to load texture");
        return false;
    }
    pTexture->SetColors(256);
    m_pMeshBuilder->SetTexture(pTexture);
    pTexture->Release(); // the mesh builder holds its own reference
    return true;
}

void CFaceViewCore::SetTextureCoordinates(const std::vector<rm::Vector>& vertices) {
    // The texture lies on the vertices' own x and y bytes: back from model space to the
    // byte grid (px / s + 128), then 1/256 per texel; in double, stored as float.
    const double dScale = m_pModel->m_fScale;
    for (int i = 0; i < m_pModel->m_nVertices; ++i) {
        const double dU = (vertices[i].x / dScale + 128.0) * kTexelSize;
        const double dV = (vertices[i].y / dScale + 128.0) * kTexelSize;
        m_pMeshBuilder->SetTextureCoordinates(i, static_cast<float>(dU), static_cast<float>(dV));
    }
}

void CFaceViewCore::BuildFramesAndCamera() {
    g_retainedMode->CreateFrame(g_scene, &m_pFaceFrame);
    m_pMeshBuilder->CreateMesh(&m_pMesh);
    m_pFaceFrame->AddVisual(m_pMesh);

    g_retainedMode->CreateFrame(g_scene, &g_camera);
    g_camera->SetPosition(g_scene, 0.0f, 0.0f, -150.0f);

    const int nHeight = g_device->GetHeight();
    const int nWidth = g_device->GetWidth();
    g_retainedMode->CreateViewport(g_device, g_camera, 0, 0, nWidth, nHeight, &g_viewport);
    g_viewport->SetProjection(rm::ProjectionType::Orthographic);
    g_viewport->SetBack(1000.0f);
    g_viewport->SetFront(-1000.0f); // negative: the orthographic view takes the whole head
}

void CFaceViewCore::HandlePaint() {
    WithWinDevice("Failed to create Windows device to handle WM_PAINT",
                  [](rm::WinDevice& winDevice) {
                      if (winDevice.HandlePaint() != rm::kOk)
                          sys::showMessage("windev->HandlePaint() failure");
                  });
}

void CFaceViewCore::HandleActivate(unsigned nState) {
    WithWinDevice("device->QueryInterface(WinDevice) failure", [nState](rm::WinDevice& winDevice) {
        if (winDevice.HandleActivate(nState) != rm::kOk)
            sys::showMessage("windev->HandleActivate() failure");
    });
}

void CFaceViewCore::WithWinDevice(const char* pQueryFailure,
                                  const std::function<void(rm::WinDevice&)>& use) {
    if (!g_device || !HoldsObjects()) {
        return;
    }
    rm::WinDevice* pWinDevice = nullptr;
    if (g_device->QueryWinDevice(&pWinDevice) != rm::kOk) {
        sys::showMessage(pQueryFailure);
        return;
    }
    use(*pWinDevice);
    pWinDevice->Release();
}

bool CFaceViewCore::AttachTarget(CFaceTarget& target) {
    DetachTarget(target);
    if (!HoldsObjects() || !g_retainedMode || !g_scene || !m_pFaceFrame) {
        return false;
    }
    const int nWidth = target.targetWidth();
    const int nHeight = target.targetHeight();
    if (nWidth < 1 || nHeight < 1) {
        return false;
    }
    if (!m_bExtentKnown) {
        // Once a view: the reach of every pose and blend the animation can show.
        m_extent = ExtentOverSway(*m_pModel);
        m_bExtentKnown = true;
    }
    const SwayFraming framing = FrameExtent(m_extent, nWidth, nHeight);

    TargetBinding binding;
    binding.pTarget = &target;
    bool bMade = rm::DirectDrawCreateClipper(0, &binding.pClipper, nullptr) == rm::kOk &&
                 binding.pClipper->SetHWnd(0, &target) == rm::kOk &&
                 g_retainedMode->CreateDeviceFromClipper(binding.pClipper, g_deviceGuid, nWidth,
                                                         nHeight, &binding.pDevice) == rm::kOk;
    if (bMade) {
        // Drawn as the view's own device draws, but for the style the target asks for.
        binding.pDevice->SetQuality(rm::kRenderFlat);
        binding.pDevice->SetTextureQuality(rm::kTextureNearest);
        if (g_device) {
            binding.pDevice->SetShades(g_device->GetShades());
            binding.pDevice->SetDither(g_device->GetDither());
        }
        binding.pDevice->SetDrawStyle(target.TargetDrawStyle());
        // A camera of its own looks at the centre of the head's reach, as far away as the
        // view's; the field fits that reach into the target with a margin.
        bMade = g_retainedMode->CreateFrame(g_scene, &binding.pCamera) == rm::kOk &&
                binding.pCamera->SetPosition(g_scene, framing.fCentreX, framing.fCentreY,
                                             -150.0f) == rm::kOk &&
                g_retainedMode->CreateViewport(binding.pDevice, binding.pCamera, 0, 0, nWidth,
                                               nHeight, &binding.pViewport) == rm::kOk;
    }
    if (bMade) {
        binding.pViewport->SetProjection(rm::ProjectionType::Orthographic);
        binding.pViewport->SetBack(1000.0f);
        binding.pViewport->SetFront(-1000.0f);
        binding.pViewport->SetField(framing.fField);
        binding.pViewport->SetBackground(target.TargetBackground());
    }
    if (!bMade) {
        ReleaseBinding(binding);
        return false;
    }
    m_targets.push_back(binding);
    binding.pDevice->Render();
    return true;
}

void CFaceViewCore::DetachTarget(const CFaceTarget& target) {
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
        if (it->pTarget == &target) {
            TargetBinding binding = *it;
            m_targets.erase(it);
            ReleaseBinding(binding);
            return;
        }
    }
}

bool CFaceViewCore::HasTarget(const CFaceTarget& target) const {
    for (const TargetBinding& binding : m_targets) {
        if (binding.pTarget == &target) {
            return true;
        }
    }
    return false;
}

void CFaceViewCore::ReleaseBinding(TargetBinding& binding) {
    // The target may be gone once it is detached: no frame may reach it any more, whoever
    // still holds the clipper.
    if (binding.pClipper) {
        binding.pClipper->SetHWnd(0, nullptr);
    }
    ReleaseAndClear(binding.pViewport);
    if (binding.pCamera && g_scene) {
        g_scene->DeleteChild(binding.pCamera); // a remade picture leaves no camera behind
    }
    ReleaseAndClear(binding.pCamera);
    ReleaseAndClear(binding.pDevice);
    ReleaseAndClear(binding.pClipper);
}

void CFaceViewCore::ReleaseTargets() {
    std::vector<TargetBinding> targets;
    targets.swap(m_targets);
    for (TargetBinding& binding : targets) {
        ReleaseBinding(binding);
    }
}

uint32_t CFaceViewCore::BackgroundColour() const {
    if (!g_scene) {
        return 0;
    }
    const rm::Color colour = g_scene->GetSceneBackground();
    return ColourComponent(rm::ColorGetRed(colour)) << 16 |
           ColourComponent(rm::ColorGetGreen(colour)) << 8 |
           ColourComponent(rm::ColorGetBlue(colour));
}

void CFaceViewCore::RemapMorphTargets() {
    if (!m_pMesh) {
        return;
    }
    ::RemapMorphTargets(*m_pModel, *m_pMesh, m_nGroup);
}

void CFaceViewCore::BlendMorphTarget(int nTarget, float fWeight) {
    fWeight = anim::LimitWeight(fWeight);
    const CFaceModel& model = *m_pModel;
    const int nVertices = model.m_nVertices;
    // The transfer buffer is fixed; a face it cannot hold is never blended.
    if (!m_pMesh || nVertices < 0 || nVertices > kTransferVertices) {
        return;
    }
    rm::Vertex buffer[kTransferVertices];
    if (m_pMesh->GetVertices(m_nGroup, 0, nVertices, buffer) != rm::kOk) {
        return; // the buffer holds nothing valid: never write it back
    }
    // A target the face does not carry blends as one with no entries.
    const FaceShape* pShape = nullptr;
    if (nTarget > kShapeRest && nTarget < CFaceModel::kMaxShapes && nTarget < model.m_nShapes) {
        pShape = model.m_pShapes[nTarget];
    }
    const FaceShape* pBase = model.m_pShapes[kShapeRest];
    if (pShape && pBase) {
        for (int i = 0; i < pShape->nCount; ++i) {
            const ShapeEntry& entry = pShape->pEntries[i];
            const int v = entry.nIndex;
            if (v < 0 || v >= nVertices || v >= pBase->nCount) {
                continue;
            }
            // rest + weight x difference, each coordinate in single precision
            const ShapeEntry& rest = pBase->pEntries[v];
            rm::Vector& position = buffer[v].position;
            position.x = entry.x * fWeight + rest.x;
            position.y = entry.y * fWeight + rest.y;
            position.z = entry.z * fWeight + rest.z;
        }
    }
    m_pMesh->SetVertices(m_nGroup, 0, nVertices, buffer);
}

void CFaceViewCore::Tick() {
    if (!g_retainedMode || !HoldsObjects()) {
        return;
    }
    // The path taken on almost every idle pass: one clock read and one comparison.
    const uint32_t dwNow = sys::timeGetTime();
    if (!anim::FrameDue(dwNow, s_dwLastFrameTime)) {
        return;
    }
    s_dwLastFrameTime = dwNow;
    ++m_nFrames;
    m_lastFrame = FrameTrace{};
    m_lastFrame.dwTime = dwNow;

    if (m_bSway) {
        if (m_nSwayFrames == 0) {
            // A new segment: the first draw goes to the y axis, the second to the x axis.
            m_fSwayTargetY = anim::SwayTarget(sys::rand());
            m_fSwayStepY = anim::SwayStep(m_fSwayTargetY, m_fSwayY);
            m_fSwayTargetX = anim::SwayTarget(sys::rand());
            m_fSwayStepX = anim::SwayStep(m_fSwayTargetX, m_fSwayX);
            m_nSwayFrames = anim::kSwaySegmentFrames;
        }
        m_fSwayY += m_fSwayStepY;
        m_fSwayX += m_fSwayStepX;
        if (m_pFaceFrame) {
            // Turn about y first, then tilt about x; the frame had no other transform.
            m_pFaceFrame->AddRotation(rm::CombineType::Replace, 0, 1, 0, m_fSwayY);
            m_pFaceFrame->AddRotation(rm::CombineType::After, 1, 0, 0, m_fSwayX);
        }
        m_nSwayFrames -= 1;
    }
    m_lastFrame.fSwayTargetY = m_fSwayTargetY;
    m_lastFrame.fSwayTargetX = m_fSwayTargetX;
    m_lastFrame.fSwayY = m_fSwayY;
    m_lastFrame.fSwayX = m_fSwayX;

    if (anim::BlinkDue(dwNow, m_dwBlinkEndTime)) {
        m_bBlinking = true;
    }
    if (m_bBlinking) {
        BlendMorphTarget(kTargetEyesClosed, m_fBlinkWeight);
        m_lastFrame.bBlinked = true;
        m_lastFrame.fBlinkWeight = anim::LimitWeight(m_fBlinkWeight);
        anim::BlinkState blink{m_fBlinkWeight, m_fBlinkStep};
        if (anim::AdvanceBlink(blink)) {
            m_bBlinking = false;
            m_dwBlinkEndTime = dwNow;
        }
        m_fBlinkWeight = blink.fWeight;
        m_fBlinkStep = blink.fStep;
    }

    const int32_t nLevel = m_pLevelMeter ? m_pLevelMeter->Read() : 0;
    anim::MouthBlend mouth;
    if (m_bMouthSet) {
        mouth = {ShapeOnFace(m_nMouthShape, m_pModel->m_nShapes), m_fMouthWeight};
        // Blending sets only the vertices a target moves: those of the shape shown before
        // go back to rest, so that no part of it stays beside the next shape.
        if (m_nMouthShown != kShapeRest && m_nMouthShown != mouth.nTarget) {
            BlendMorphTarget(m_nMouthShown, 0.0f);
        }
        if (mouth.nTarget == kShapeRest) {
            mouth.fWeight = 0.0f;
        } else {
            BlendMorphTarget(mouth.nTarget, mouth.fWeight);
        }
    } else {
        mouth = anim::ChooseMouth(nLevel, m_fLoudThreshold, m_fQuietThreshold);
        BlendMorphTarget(mouth.nTarget, mouth.fWeight);
    }
    m_nMouthShown = mouth.nTarget;
    m_lastFrame.nLevel = nLevel;
    m_lastFrame.nMouthTarget = mouth.nTarget;
    m_lastFrame.fMouthWeight = anim::LimitWeight(mouth.fWeight);

    g_retainedMode->Tick(1.0);
}

void CFaceViewCore::SetMouthShape(int nShape, float fWeight) {
    assert(nShape >= kShapeRest && nShape <= kMaxMorphTargets && nShape != kTargetEyesClosed);
    m_bMouthSet = true;
    m_nMouthShape = nShape;
    m_fMouthWeight = fWeight;
}

void CFaceViewCore::FollowLevel() {
    if (m_bMouthSet && m_nMouthShown != kShapeRest) {
        BlendMorphTarget(m_nMouthShown, 0.0f);
        m_nMouthShown = kShapeRest;
    }
    m_bMouthSet = false;
}

void CFaceViewCore::SetLoudnessThreshold(int nPos) {
    const anim::LoudnessThresholds thresholds = anim::ThresholdsForPosition(nPos);
    m_fLoudThreshold = thresholds.fLoud;
    m_fQuietThreshold = thresholds.fQuiet;
}

void CFaceViewCore::SetBackgroundColour(rm::Color colour) {
    if (g_scene) {
        g_scene->SetSceneBackground(colour);
    }
}
