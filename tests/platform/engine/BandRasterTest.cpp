// A frame drawn in bands of rows, by one thread or several, is the frame drawn whole, pixel
// for pixel, sharp or smooth: overlapping and crossing faces, textures read past their
// edges, flat faces, and two viewports over one another (orthographic and perspective).

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <thread>

using namespace enginetest;

namespace {

constexpr int kWidth = 203; // odd sizes: the last band is a short one
constexpr int kHeight = 157;

// A busy scene: a heap of crossing triangles of both windings, textured with coordinates
// past the texture's edges, a few flat ones, and a perspective viewport over part of the
// orthographic one. Returns the frames of a few turns of the heap.
std::vector<PixelImage> renderBusyScene(int frames, rm::DrawStyle style) {
    EngineRig rig(kWidth, kHeight);
    EXPECT_EQ(rig.device->SetDrawStyle(style), rm::kOk);
    rig.scene->SetSceneBackground(0xFF203040);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(-0.7f, 0.7f);
    std::uniform_real_distribution<float> coordinate(-0.3f, 1.3f);
    std::uniform_int_distribution<int> byte(0, 255);

    std::vector<rm::PaletteEntry> colours;
    for (int i = 0; i < 256; ++i) {
        colours.push_back(rgb(uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(i)));
    }
    PaletteImage image(16, 16, colours);
    for (uint8_t& p : image.pixels) {
        p = uint8_t(byte(random));
    }
    rm::Texture* texture = rig.createTexture(image);

    auto heap = [&](int triangles, rm::Texture* with) {
        std::vector<rm::Vector> vertices;
        std::vector<uint32_t> faces;
        std::vector<float> uv;
        for (int t = 0; t < triangles; ++t) {
            for (int i = 0; i < 3; ++i) {
                vertices.push_back({position(random), position(random), position(random)});
                uv.insert(uv.end(), {coordinate(random), coordinate(random)});
            }
            const auto first = uint32_t(3 * t);
            faces.insert(faces.end(), {3, first, first + 1, first + 2});
        }
        faces.push_back(0);
        return rig.addMesh(vertices, faces, with, with ? uv : std::vector<float>{});
    };
    rm::Frame* textured = heap(300, texture);
    heap(20, nullptr);

    rm::Frame* camera = nullptr;
    rm::Viewport* perspective = nullptr;
    EXPECT_EQ(rig.retainedMode->CreateFrame(rig.scene, &camera), rm::kOk);
    EXPECT_EQ(camera->SetPosition(rig.scene, 0.1f, 0, -2), rm::kOk);
    EXPECT_EQ(rig.retainedMode->CreateViewport(rig.device, camera, 37, 21, 120, 101, &perspective),
              rm::kOk);
    EXPECT_EQ(perspective->SetFront(0.5f), rm::kOk);
    EXPECT_EQ(perspective->SetProjection(rm::ProjectionType::Perspective), rm::kOk);

    std::vector<PixelImage> result;
    for (int f = 0; f < frames; ++f) {
        textured->AddRotation(rm::CombineType::Replace, 0.3f, 1, 0.2f, 0.4f * float(f));
        result.push_back(rig.render());
    }
    perspective->Release();
    camera->Release();
    return result;
}

// Frames equal pixel for pixel; the message names the first frame and pixel that differ.
std::string firstDifference(const std::vector<PixelImage>& a, const std::vector<PixelImage>& b) {
    if (a.size() != b.size()) {
        return "frame counts differ";
    }
    for (size_t f = 0; f < a.size(); ++f) {
        for (size_t i = 0; i < a[f].pixels.size(); ++i) {
            if (a[f].pixels[i] != b[f].pixels.at(i)) {
                return "frame " + std::to_string(f) + " pixel " +
                       std::to_string(i % size_t(kWidth)) + "," +
                       std::to_string(i / size_t(kWidth));
            }
        }
    }
    return "";
}

// A heap of textured triangles in the one viewport over the whole picture, moved and turned
// from frame to frame, at times partly or wholly out of the picture, over a background that
// changes once. Frame f of `frames` is drawn as the f-th of the list: the device fills only
// where the frames before drew. Each frame is checked for the background it says surrounds
// its spans.
std::vector<PixelImage> renderMovingHeap(const std::vector<int>& frames, rm::DrawStyle style) {
    EngineRig rig(kWidth, kHeight);
    EXPECT_EQ(rig.device->SetDrawStyle(style), rm::kOk);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> position(-0.25f, 0.25f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<rm::PaletteEntry> colours;
    for (int i = 0; i < 256; ++i) {
        colours.push_back(rgb(uint8_t(byte(random)), uint8_t(i), uint8_t(byte(random))));
    }
    PaletteImage image(16, 16, colours);
    for (uint8_t& p : image.pixels) {
        p = uint8_t(byte(random));
    }
    std::vector<rm::Vector> vertices;
    std::vector<uint32_t> faces;
    std::vector<float> uv;
    for (uint32_t t = 0; t < 60; ++t) {
        for (int i = 0; i < 3; ++i) {
            vertices.push_back({position(random), position(random), position(random)});
            uv.insert(uv.end(), {float(byte(random)) / 255, float(byte(random)) / 255});
        }
        faces.insert(faces.end(), {3, 3 * t, 3 * t + 1, 3 * t + 2});
    }
    faces.push_back(0);
    rm::Frame* heap = rig.addMesh(vertices, faces, rig.createTexture(image), uv);
    // Where the heap stands in each frame: in view, moved along, half out, wholly out.
    constexpr float kPlaces[][2] = {{0, 0}, {0.3f, 0.1f}, {-0.35f, -0.2f}, {0.9f, 0},
                                    {0, 5}, {0.1f, 0.3f}, {-0.2f, 0.4f},   {0, 0}};
    std::vector<PixelImage> result;
    for (int f : frames) {
        const float* place = kPlaces[size_t(f) % std::size(kPlaces)];
        EXPECT_EQ(heap->SetPosition(rig.scene, place[0], place[1], 0), rm::kOk);
        heap->AddRotation(rm::CombineType::Replace, 0.2f, 1, 0.3f, 0.5f * float(f));
        rig.scene->SetSceneBackground(f < 5 ? 0xFF203040 : 0x00000000);
        result.push_back(rig.render());
        EXPECT_TRUE(rig.window.spansGiven) << "frame " << f;
        EXPECT_TRUE(rig.window.plainOutside) << "frame " << f;
    }
    return result;
}

class BandRaster : public testing::Test {
protected:
    void SetUp() override {
        rm::RasterOptions whole;
        whole.threads = 1;
        whole.bandRows = 1 << 30; // one band: the frame drawn whole
        rm::setRasterOptions(whole);
        m_reference = renderBusyScene(4, rm::DrawStyle::Sharp);
        m_smoothReference = renderBusyScene(4, rm::DrawStyle::Smooth);
    }
    void TearDown() override { rm::setRasterOptions({}); }

    std::vector<PixelImage> m_reference;
    std::vector<PixelImage> m_smoothReference;
};

} // namespace

TEST_F(BandRaster, EveryWayOfSplittingTheFrameGivesTheSamePicture) {
    // The picture is busy enough to show a difference: many colours, background left over.
    std::set<uint32_t> colours(m_reference[1].pixels.begin(), m_reference[1].pixels.end());
    ASSERT_GT(colours.size(), 100u);
    ASSERT_TRUE(colours.count(0xFF203040));

    struct Case {
        const char* name;
        rm::RasterOptions options;
    };
    const Case cases[] = {
        {"one thread, bands of one row", {1, 0, 1}},
        {"one thread, bands sized by the width", {1, 0, 0}},
        {"two threads, bands of three rows", {2, 0, 3}},
        {"four threads, bands of one row", {4, 0, 1}},
        {"more threads than the limit", {100, 0, 5}},
        {"one thread per processor", {0, 0, 0}},
        {"threads wanted, frame below the size that uses them", {4, kWidth * kHeight + 1, 2}},
        // The reference takes the AVX2 loops where the processor has them.
        {"the SSE2 loops", {1, 0, 0, false}},
        {"the SSE2 loops, two threads, bands of three rows", {2, 0, 3, false}},
    };
    for (const Case& c : cases) {
        rm::setRasterOptions(c.options);
        EXPECT_EQ(firstDifference(renderBusyScene(4, rm::DrawStyle::Sharp), m_reference), "")
            << c.name;
        EXPECT_EQ(firstDifference(renderBusyScene(4, rm::DrawStyle::Smooth), m_smoothReference), "")
            << c.name << ", smooth";
    }
    // The smooth frames do differ: their edges are blended.
    EXPECT_NE(firstDifference(m_smoothReference, m_reference), "");
}

TEST_F(BandRaster, FramesDrawnOneAfterAnotherAreTheFramesDrawnAfresh) {
    // Each frame fills with the background only where the frames before drew: what they
    // left elsewhere is the background already. Drawn after one another, the frames are
    // those each new device draws alone, sharp or smooth, in bands by one thread or two.
    std::vector<int> all;
    for (int f = 0; f < 8; ++f) {
        all.push_back(f);
    }
    const rm::RasterOptions cases[] = {{1, 0, 0}, {2, 0, 3}};
    for (const rm::RasterOptions& options : cases) {
        rm::setRasterOptions(options);
        for (rm::DrawStyle style : {rm::DrawStyle::Sharp, rm::DrawStyle::Smooth}) {
            std::vector<PixelImage> afresh;
            for (int f : all) {
                afresh.push_back(renderMovingHeap({f}, style).front());
            }
            EXPECT_EQ(firstDifference(renderMovingHeap(all, style), afresh), "")
                << options.threads << " threads, "
                << (style == rm::DrawStyle::Smooth ? "smooth" : "sharp");
        }
    }
}

TEST_F(BandRaster, EnginesOnSeveralThreadsAtOnceEachDrawTheirOwnPicture) {
    // One engine's frame holds the worker threads; the others meanwhile draw on their own
    // thread. Every one of them must still get the whole picture.
    rm::RasterOptions options;
    options.threads = 3;
    options.minParallelPixels = 0;
    options.bandRows = 2;
    rm::setRasterOptions(options);
    std::vector<std::vector<PixelImage>> frames(3);
    std::vector<std::thread> threads;
    for (auto& f : frames) {
        threads.emplace_back([&f] { f = renderBusyScene(4, rm::DrawStyle::Sharp); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const auto& f : frames) {
        EXPECT_EQ(firstDifference(f, m_reference), "");
    }
}
