#include "FacePreview.h"

#include "FaceCheck.h"
#include "FaceLimits.h"
#include "FaceViewCore.h"
#include "LevelMeter.h"
#include "PngFrameWriter.h"
#include "mixer/LevelListMixer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int kPanelWidth = 294; // the player's view
constexpr int kPanelHeight = 230;
constexpr int kPanels = 3;

// Keeps the last frame the device presents.
class FrameCapture : public rm::WindowTarget {
public:
    int targetWidth() const override { return kPanelWidth; }
    int targetHeight() const override { return kPanelHeight; }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override {
        m_frame.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; ++y) {
            std::memcpy(&m_frame[size_t(y) * size_t(width)],
                        reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(stride),
                        size_t(width) * 4);
        }
    }
    const std::vector<uint32_t>& Frame() const { return m_frame; }

private:
    std::vector<uint32_t> m_frame; // kPanelWidth x kPanelHeight
};

// The preview's window: the capture's size, a true-colour display.
class PreviewWindow : public CFaceViewCore::Window {
public:
    rm::WindowTarget* Target() override { return &m_capture; }
    int ClientWidth() const override { return kPanelWidth; }
    int ClientHeight() const override { return kPanelHeight; }
    int ColourDepth() const override { return 32; }
    const FrameCapture& Capture() const { return m_capture; }

private:
    FrameCapture m_capture;
};

} // namespace

bool WriteFacePreview(const std::vector<uint8_t>& faceBytes, const std::string& pngPath,
                      std::string* pError) {
    const FaceCheckResult check = CheckFaceBytes(faceBytes.data(), faceBytes.size());
    if (!check.accepted) {
        *pError = "the player would refuse the face: " + check.reason;
        return false;
    }
    std::vector<uint8_t> buffer(kFaceBufferBytes, 0);
    std::copy(faceBytes.begin(),
              faceBytes.begin() + long(std::min(faceBytes.size(), buffer.size())), buffer.begin());
    std::vector<uint32_t> picture(size_t(kPanelWidth) * kPanels * kPanelHeight, 0xFF000000u);
    {
        PreviewWindow window;
        CFaceViewCore view(window, rm::ColorModel::Mono, "preview", buffer.data());
        view.OpenLevelMeter(std::make_unique<CLevelMeter>(
            std::make_unique<mixer::LevelListMixer>(std::vector<int32_t>{})));
        if (!view.InitialiseDevice()) {
            *pError = "the player's view could not show the face";
            return false;
        }
        // Rest, mouth open, eyes closed: the weights each panel gives targets 1 and 3.
        const float weights[kPanels][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int panel = 0; panel < kPanels; ++panel) {
            view.BlendMorphTarget(kTargetMouthOpen, weights[panel][0]);
            view.BlendMorphTarget(kTargetEyesClosed, weights[panel][1]);
            g_retainedMode->Tick(1.0);
            const std::vector<uint32_t>& frame = window.Capture().Frame();
            if (frame.size() != size_t(kPanelWidth) * kPanelHeight) {
                *pError = "the player's view drew nothing";
                return false;
            }
            for (int y = 0; y < kPanelHeight; ++y) {
                std::memcpy(
                    &picture[size_t(y) * kPanelWidth * kPanels + size_t(panel) * kPanelWidth],
                    &frame[size_t(y) * kPanelWidth], size_t(kPanelWidth) * 4);
            }
        }
    }
    PngFrameWriter writer;
    if (!writer.Write(pngPath, picture.data(), kPanelWidth * kPanels, kPanelHeight,
                      kPanelWidth * kPanels * 4)) {
        *pError = "cannot write '" + pngPath + "'";
        return false;
    }
    return true;
}
