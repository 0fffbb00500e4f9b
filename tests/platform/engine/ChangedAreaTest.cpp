// A device draws again only the area that can have changed since its last frame (the faces'
// boxes of both frames) and tells its window that rectangle: a window that copies only the
// rectangle keeps, frame after frame, the picture a device drawing each frame whole gives,
// pixel for pixel, sharp or smooth, under two viewports over one another, with the face
// leaving the view and coming back, and with backgrounds that change. So does a window whose
// own memory the device draws into, also when that memory is replaced by fresh memory.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace enginetest;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 80;

// Keeps a copy of the frames as a window's backing store does: whole from presentFrame, and
// from presentChange only the rectangle it is told of. With bOffersMemory, the device draws
// into `memory` instead, and the window shows that memory.
class CopyingWindow : public rm::WindowTarget {
public:
    int targetWidth() const override { return kWidth; }
    int targetHeight() const override { return kHeight; }
    uint32_t* frameMemory(int width, int height) override {
        if (!bOffersMemory) {
            return nullptr;
        }
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        if (memory.empty()) {
            replaceMemory();
        }
        return memory.data();
    }
    // Memory as a new image has it: anything at all, and at another address; the old is
    // wiped and freed.
    void replaceMemory() {
        std::vector<uint32_t> fresh(size_t(kWidth) * kHeight, 0xDEADBEEF);
        std::fill(memory.begin(), memory.end(), 0xBAADF00D);
        memory.swap(fresh);
    }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override {
        ++wholes;
        last = {0, 0, width, height};
        copy(pixels, stride, last);
    }
    void presentChange(const uint32_t* pixels, int width, int height, int stride,
                       const rm::PixelRect& changed) override {
        ++changes;
        ASSERT_EQ(width, kWidth);
        ASSERT_EQ(height, kHeight);
        ASSERT_EQ(int(shown.pixels.size()), kWidth * kHeight) << "a change before a whole frame";
        last = changed;
        if (!changed.empty()) {
            ASSERT_TRUE(changed.x0 >= 0 && changed.y0 >= 0 && changed.x1 <= width &&
                        changed.y1 <= height);
            copy(pixels, stride, changed);
        }
    }

    PixelImage shown{kWidth, kHeight, {}}; // what the window shows
    bool bOffersMemory = false;
    std::vector<uint32_t> memory; // the device draws here when it is offered
    int wholes = 0;
    int changes = 0;
    rm::PixelRect last; // what the last frame changed

private:
    void copy(const uint32_t* pixels, int stride, const rm::PixelRect& area) {
        if (bOffersMemory) {
            EXPECT_EQ(pixels, memory.data()) << "a frame not drawn in the memory offered";
            EXPECT_EQ(stride, kWidth * 4);
            shown.pixels = memory;
            return;
        }
        shown.pixels.resize(size_t(kWidth) * kHeight);
        for (int y = area.y0; y < area.y1; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(
                reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(stride));
            for (int x = area.x0; x < area.x1; ++x) {
                shown.pixels[size_t(y) * kWidth + size_t(x)] = row[x];
            }
        }
    }
};

// A viewport of the scene: where it lies on the device, its camera and its own background.
struct ViewSpec {
    rm::Frame* camera = nullptr;
    rm::PixelRect rect;
    bool perspective = false;
    rm::Color background = 0; // alpha 0 and bOwnBackground false: the scene's
    bool ownBackground = false;
};

rm::Viewport* makeViewport(rm::RetainedMode* retainedMode, rm::Device* device, const ViewSpec& v) {
    rm::Viewport* viewport = nullptr;
    EXPECT_EQ(retainedMode->CreateViewport(device, v.camera, v.rect.x0, v.rect.y0,
                                           v.rect.x1 - v.rect.x0, v.rect.y1 - v.rect.y0, &viewport),
              rm::kOk);
    if (v.perspective) {
        viewport->SetFront(0.5f);
        viewport->SetProjection(rm::ProjectionType::Perspective);
    } else {
        viewport->SetProjection(rm::ProjectionType::Orthographic);
        viewport->SetBack(1000);
        viewport->SetFront(-1000);
    }
    if (v.ownBackground) {
        viewport->SetBackground(v.background);
    }
    return viewport;
}

// The scene as it is now, drawn whole by a device of its own.
PixelImage drawnWhole(EngineRig& rig, rm::DrawStyle style, const std::vector<ViewSpec>& views) {
    CaptureWindow window(kWidth, kHeight);
    rm::Clipper* clipper = nullptr;
    rm::Device* device = nullptr;
    EXPECT_EQ(rm::DirectDrawCreateClipper(0, &clipper, nullptr), rm::kOk);
    clipper->SetHWnd(0, &window);
    EXPECT_EQ(rig.retainedMode->CreateDeviceFromClipper(clipper, nullptr, kWidth, kHeight, &device),
              rm::kOk);
    device->SetDrawStyle(style);
    std::vector<rm::Viewport*> viewports;
    for (const ViewSpec& v : views) {
        viewports.push_back(makeViewport(rig.retainedMode, device, v));
    }
    device->Render();
    for (rm::Viewport* viewport : viewports) {
        viewport->Release();
    }
    device->Release();
    clipper->Release();
    return window.last;
}

// Where the two pictures first differ, or an empty string.
std::string firstDifference(const PixelImage& got, const PixelImage& want) {
    if (got.pixels.size() != want.pixels.size()) {
        return "sizes differ";
    }
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        if (got.pixels[i] != want.pixels[i]) {
            char text[96];
            std::snprintf(text, sizeof(text), "pixel %zu,%zu is %08X, not %08X", i % kWidth,
                          i / kWidth, got.pixels[i], want.pixels[i]);
            return text;
        }
    }
    return "";
}

// A face that stays where it is, drawn twice, then painted, then handed to a window bound
// anew (after which the first window's memory, if the device drew there, is gone).
void expectStillFaceAndPaints(EngineRig& rig, CopyingWindow& window) {
    rig.clipper->SetHWnd(0, &window);
    rig.addMesh({{-0.1f, -0.1f, 0}, {-0.1f, 0.1f, 0}, {0.1f, -0.1f, 0}}, {3, 0, 1, 2, 0});
    rig.retainedMode->Tick(1.0);
    rig.retainedMode->Tick(1.0);
    EXPECT_EQ(window.wholes, 1);
    EXPECT_EQ(window.changes, 1);
    // The face has not moved: its pixels are drawn again, the same.
    EXPECT_FALSE(window.last.empty());
    EXPECT_LT((window.last.x1 - window.last.x0) * (window.last.y1 - window.last.y0),
              kWidth * kHeight / 4);

    // A paint hands the window the frame it has: a change of nothing. A window bound anew
    // gets it whole.
    rm::WinDevice* winDevice = nullptr;
    ASSERT_EQ(rig.device->QueryWinDevice(&winDevice), rm::kOk);
    EXPECT_EQ(winDevice->HandlePaint(), rm::kOk);
    EXPECT_EQ(window.wholes, 1);
    EXPECT_EQ(window.changes, 2);
    EXPECT_TRUE(window.last.empty());
    CopyingWindow other;
    rig.clipper->SetHWnd(0, &other);
    const std::vector<uint32_t> shown = window.shown.pixels;
    window.replaceMemory();
    EXPECT_EQ(winDevice->HandlePaint(), rm::kOk);
    EXPECT_EQ(other.wholes, 1);
    EXPECT_EQ(other.shown.pixels, shown);
    winDevice->Release();
}

} // namespace

TEST(ChangedArea, AWindowCopyingOnlyTheChangedRectangleShowsTheFrameDrawnWhole) {
    for (const auto [style, bOffersMemory] :
         {std::pair{rm::DrawStyle::Sharp, false}, std::pair{rm::DrawStyle::Smooth, false},
          std::pair{rm::DrawStyle::Sharp, true}, std::pair{rm::DrawStyle::Smooth, true}}) {
        const bool bSmooth = style == rm::DrawStyle::Smooth;
        SCOPED_TRACE(bSmooth ? "smooth" : "sharp");
        SCOPED_TRACE(bOffersMemory ? "drawn into the window's memory" : "copied by the window");
        EngineRig rig(kWidth, kHeight);
        rig.device->SetDrawStyle(style);
        rig.scene->SetSceneBackground(0x00000000); // transparent, as a face window's
        CopyingWindow window;
        window.bOffersMemory = bOffersMemory;
        rig.clipper->SetHWnd(0, &window);

        // A small textured fan of six faces: a head in a large window.
        std::vector<rm::PaletteEntry> colours;
        for (int i = 0; i < 256; ++i) {
            colours.push_back(rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
        }
        PaletteImage image(8, 8, colours);
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            image.pixels[i] = uint8_t(i * 37);
        }
        std::vector<rm::Vector> vertices{{0, 0, 0}};
        std::vector<float> uv{0.5f, 0.5f};
        std::vector<uint32_t> faces;
        for (int i = 0; i < 6; ++i) {
            const float angle = float(i) * 3.14159265f / 3;
            vertices.push_back({0.12f * std::cos(angle), 0.12f * std::sin(angle), 0});
            uv.insert(uv.end(), {0.5f + 0.5f * std::cos(angle), 0.5f + 0.5f * std::sin(angle)});
            faces.insert(faces.end(), {3, 0, uint32_t(1 + (i + 1) % 6), uint32_t(1 + i)});
        }
        faces.push_back(0);
        rm::Frame* head = rig.addMesh(vertices, faces, rig.createTexture(image), uv);

        // A second viewport over part of the first, from another camera, over a key colour.
        rm::Frame* side = nullptr;
        ASSERT_EQ(rig.retainedMode->CreateFrame(rig.scene, &side), rm::kOk);
        side->SetPosition(rig.scene, 0.05f, 0, -2);
        std::vector<ViewSpec> views{{rig.camera, {0, 0, kWidth, kHeight}},
                                    {side, {50, 30, 90, 76}, true, 0xFF00FF00, true}};
        rm::Viewport* sideViewport = makeViewport(rig.retainedMode, rig.device, views[1]);

        // Each step moves the head, or changes what else a frame depends on.
        struct Step {
            const char* what;
            float x;
            float y;
            rm::Color sceneBackground; // 1: unchanged
            rm::Color sideBackground;  // 1: unchanged
            bool bBound;               // the window is bound while the frame is drawn
            bool bNoChange = false;    // nothing on the device can have changed
            bool bNewMemory = false;   // the window's memory is replaced before the frame
        };
        const Step steps[] = {
            {"first frame", -0.3f, 0.1f, 1, 1, true},
            {"a step right", -0.25f, 0.1f, 1, 1, true},
            {"a step down", -0.25f, 0.05f, 1, 1, true},
            {"into the second view", 0.1f, 0.0f, 1, 1, true},
            {"out of every view", 5.0f, 5.0f, 1, 1, true},
            {"still out", 5.0f, 5.0f, 1, 1, true, true},
            {"back in", 0.2f, -0.2f, 1, 1, true},
            {"a new scene background", 0.2f, -0.15f, 0xFF102030, 1, true},
            {"a new background of the second view", 0.15f, -0.15f, 1, 0xFFFF00FF, true},
            {"drawn with no window bound", -0.1f, 0.2f, 1, 1, false},
            {"bound again", -0.1f, 0.25f, 1, 1, true},
            {"a step left", -0.15f, 0.25f, 1, 1, true},
            {"the window's memory replaced", -0.1f, 0.25f, 1, 1, true, false, true},
            {"a step up", -0.1f, 0.3f, 1, 1, true},
        };
        int nSmallChanges = 0;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE(step.what);
            head->SetPosition(rig.scene, step.x, step.y, 0);
            head->AddRotation(rm::CombineType::Before, 0, 0, 1, 0.3f);
            if (step.sceneBackground != 1) {
                rig.scene->SetSceneBackground(step.sceneBackground);
            }
            if (step.sideBackground != 1) {
                views[1].background = step.sideBackground;
                sideViewport->SetBackground(step.sideBackground);
            }
            rig.clipper->SetHWnd(0, step.bBound ? &window : nullptr);
            if (step.bNewMemory && bOffersMemory) {
                window.replaceMemory();
            }
            const int nWholes = window.wholes;
            rig.retainedMode->Tick(1.0);
            if (!step.bBound) {
                continue;
            }
            EXPECT_EQ(firstDifference(window.shown, drawnWhole(rig, style, views)), "");
            EXPECT_EQ(window.last.empty(), step.bNoChange);
            if (window.wholes == nWholes) {
                const rm::PixelRect& r = window.last;
                nSmallChanges += (r.x1 - r.x0) * (r.y1 - r.y0) < kWidth * kHeight / 2 ? 1 : 0;
            }
        }
        // Whole frames went only to a window that had not had every frame.
        EXPECT_EQ(window.wholes, 2);
        EXPECT_GE(nSmallChanges, 5) << "the frames were drawn whole, not where they changed";
        sideViewport->Release();
        side->Release();
    }
}

TEST(ChangedArea, AStillFaceIsDrawnAgainInItsBoxAloneAndAPaintChangesNothing) {
    for (const bool bOffersMemory : {false, true}) {
        SCOPED_TRACE(bOffersMemory ? "drawn into the window's memory" : "copied by the window");
        EngineRig rig(kWidth, kHeight);
        CopyingWindow window;
        window.bOffersMemory = bOffersMemory;
        expectStillFaceAndPaints(rig, window);
    }
}
