// A smooth device (DrawStyle::Smooth), as videos use it: pixels an edge crosses take the part
// of them each side covers, over a transparent background as alpha with the face's own
// colour, and textures are blended between texels. Sharp, the default, stays exact.

#include "EngineRig.h"
#include "engine/Rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace enginetest;

namespace {

const std::vector<uint32_t> kQuadFaces = {4, 0, 1, 2, 3, 0};
const std::vector<float> kQuadUv = {0, 0, 1, 0, 1, 1, 0, 1};

// A square of half-side a, turned by `angle` about the view axis.
std::vector<rm::Vector> square(float a, float angle = 0) {
    std::vector<rm::Vector> corners = {{-a, a, 0}, {a, a, 0}, {a, -a, 0}, {-a, -a, 0}};
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    for (rm::Vector& p : corners) {
        p = {c * p.x - s * p.y, s * p.x + c * p.y, 0};
    }
    return corners;
}

uint32_t channel(uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xFF;
}

// Every case drawn by the AVX2 loops (where the processor has them) and by the SSE2 ones.
class SmoothDrawing : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        rm::RasterOptions options;
        options.avx2 = GetParam();
        rm::setRasterOptions(options);
    }
    void TearDown() override { rm::setRasterOptions({}); }
};

INSTANTIATE_TEST_SUITE_P(Loops, SmoothDrawing, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AVX2" : "SSE2";
                         });

} // namespace

TEST_P(SmoothDrawing, EdgesBlendWithTheBackgroundAndOverTransparencyKeepTheFacesColour) {
    // An orange square turned so that its edges cross the pixels at every fraction.
    constexpr uint32_t kOrange = 0xFFE08020;
    for (const rm::Color background : {0x00000000u, 0x00FFFFFFu, 0xFFFFFFFFu, 0xFF000000u}) {
        EngineRig rig(64, 64);
        rig.scene->SetSceneBackground(background);
        ASSERT_EQ(rig.device->SetDrawStyle(rm::DrawStyle::Smooth), rm::kOk);
        EXPECT_EQ(rig.device->GetDrawStyle(), rm::DrawStyle::Smooth);
        PaletteImage image(1, 1, {rgb(0xE0, 0x80, 0x20)});
        rig.addMesh(square(0.3f, 0.35f), kQuadFaces, rig.createTexture(image), kQuadUv);
        const PixelImage& frame = rig.render();
        int nEdge = 0;
        int nInside = 0;
        for (uint32_t pixel : frame.pixels) {
            if (pixel == background) {
                continue;
            }
            if (pixel == kOrange) {
                ++nInside;
                continue;
            }
            ++nEdge;
            if (background >> 24 == 0) {
                // Part alpha, and the colour the face's: no fringe of the background's colour.
                EXPECT_EQ(pixel & 0x00FFFFFFu, kOrange & 0x00FFFFFFu) << std::hex << background;
                EXPECT_GT(pixel >> 24, 0u);
                EXPECT_LT(pixel >> 24, 255u);
            } else {
                // Opaque, each channel between the face's and the background's.
                EXPECT_EQ(pixel >> 24, 255u);
                for (int shift : {0, 8, 16}) {
                    const uint32_t a = channel(kOrange, shift);
                    const uint32_t b = channel(background, shift);
                    EXPECT_GE(channel(pixel, shift), std::min(a, b)) << std::hex << pixel;
                    EXPECT_LE(channel(pixel, shift), std::max(a, b)) << std::hex << pixel;
                }
            }
        }
        // The outline is about 4 x 0.6 x 32 = 77 pixels long; the square about 370 pixels.
        EXPECT_GT(nEdge, 60) << std::hex << background;
        EXPECT_GT(nInside, 250) << std::hex << background;
    }
}

TEST_P(SmoothDrawing, APixelTakesTheShareOfItsSamplesThatAFaceCovers) {
    // Edges through pixel centres: 64 pixels per unit about the centre 32, so a half-side
    // of 21.5 / 64 puts the edges on the centres of columns and rows 10 and 53. Half the
    // samples of an edge pixel lie inside, one of a corner's; the rest are whole.
    EngineRig rig(64, 64);
    rig.scene->SetSceneBackground(0x00000000);
    rig.addMesh(square(21.5f / 64), kQuadFaces);
    ASSERT_EQ(rig.device->SetDrawStyle(rm::DrawStyle::Smooth), rm::kOk);
    const PixelImage smooth = rig.render();
    auto alpha = [&](const PixelImage& image, int x, int y) {
        return image.pixels[size_t(y * image.width + x)] >> 24;
    };
    struct Case {
        int x;
        int y;
        uint32_t alpha;
    };
    const Case cases[] = {
        {30, 30, 255}, {10, 30, 128}, {53, 30, 128}, {30, 10, 128}, {30, 53, 128},
        {10, 10, 64},  {53, 53, 64},  {10, 53, 64},  {53, 10, 64},  {9, 30, 0},
        {54, 30, 0},   {30, 9, 0},    {30, 54, 0},   {11, 11, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alpha(smooth, c.x, c.y), c.alpha) << c.x << "," << c.y;
    }
    // The same device made sharp again: every pixel is the face's or the background's.
    ASSERT_EQ(rig.device->SetDrawStyle(rm::DrawStyle::Sharp), rm::kOk);
    const PixelImage sharp = rig.render();
    for (uint32_t pixel : sharp.pixels) {
        EXPECT_TRUE(pixel >> 24 == 0 || pixel >> 24 == 255) << std::hex << pixel;
    }
    EXPECT_EQ(alpha(sharp, 10, 30), 255u); // the top-left rule: a left edge's centre is in
    EXPECT_EQ(alpha(sharp, 53, 30), 0u);
}

TEST_P(SmoothDrawing, TexelsAreBlendedBetweenTheirCentresAndClampedAtTheImagesEdge) {
    // Black and white texels side by side across a square 48 pixels wide: sharp, the row
    // steps from black to white at once; smooth, it climbs between the texels' centres in
    // steps of an eighth of a texel (3 pixels here) and stays black and white beyond them.
    auto middleRow = [](rm::DrawStyle style) {
        EngineRig rig(64, 64);
        EXPECT_EQ(rig.device->SetDrawStyle(style), rm::kOk);
        PaletteImage image(2, 1, {rgb(0, 0, 0), rgb(255, 255, 255)});
        image.pixels = {0, 1};
        rig.addMesh(square(0.375f), kQuadFaces, rig.createTexture(image), kQuadUv);
        const PixelImage& frame = rig.render();
        std::vector<uint32_t> greens;
        for (int x = 8; x < 56; ++x) {
            greens.push_back(channel(frame.pixels[size_t(32 * 64 + x)], 8));
        }
        return greens;
    };
    const std::vector<uint32_t> sharp = middleRow(rm::DrawStyle::Sharp);
    EXPECT_EQ(std::set<uint32_t>(sharp.begin(), sharp.end()), (std::set<uint32_t>{0, 255}));
    const std::vector<uint32_t> smooth = middleRow(rm::DrawStyle::Smooth);
    ASSERT_EQ(smooth.size(), 48u);
    for (size_t i = 1; i < smooth.size(); ++i) {
        EXPECT_GE(smooth[i], smooth[i - 1]) << "pixel " << i;
        EXPECT_LE(smooth[i] - smooth[i - 1], 255u / rm::kMaxSmoothSteps + 1) << "pixel " << i;
    }
    std::set<uint32_t> greys(smooth.begin(), smooth.end());
    greys.erase(0);
    greys.erase(255);
    EXPECT_EQ(greys.size(), size_t(rm::kMaxSmoothSteps)); // a texel spans 24 pixels
    // Texel centres at a quarter and three quarters of the way: 12 pixels from each side.
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(smooth[i], 0u) << "pixel " << i;
        EXPECT_EQ(smooth[47 - i], 255u) << "pixel " << 47 - i;
    }
    EXPECT_NEAR(double(smooth[23] + smooth[24]) / 2, 127.5, 6);
}

TEST_P(SmoothDrawing, AFaceInFrontOfAnotherBlendsWithItAtItsEdge) {
    // A red square turned in front of a larger blue one: where the red one's outline crosses
    // the blue one, a step in depth, the pixels blend the two colours.
    EngineRig rig(64, 64);
    ASSERT_EQ(rig.device->SetDrawStyle(rm::DrawStyle::Smooth), rm::kOk);
    PaletteImage red(1, 1, {rgb(255, 0, 0)});
    PaletteImage blue(1, 1, {rgb(0, 0, 255)});
    std::vector<rm::Vector> front = square(0.2f, 0.3f);
    for (rm::Vector& p : front) {
        p.z = -0.5f; // nearer the camera
    }
    rig.addMesh(square(0.45f), kQuadFaces, rig.createTexture(blue), kQuadUv);
    rig.addMesh(front, kQuadFaces, rig.createTexture(red), kQuadUv);
    const PixelImage& frame = rig.render();
    int nBlended = 0;
    for (int y = 8; y < 56; ++y) {
        for (int x = 8; x < 56; ++x) {
            const uint32_t pixel = frame.pixels[size_t(y * 64 + x)];
            EXPECT_EQ(channel(pixel, 8), 0u) << x << "," << y; // no other colour comes in
            EXPECT_EQ(pixel >> 24, 255u);
            nBlended += channel(pixel, 16) != 0 && channel(pixel, 0) != 0;
        }
    }
    // The red square's outline: about 4 x 0.4 x 32 = 51 pixels.
    EXPECT_GT(nBlended, 35);
    EXPECT_LT(nBlended, 90);
}
