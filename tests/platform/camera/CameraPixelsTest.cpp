// The camera's pixel work: frames laid over the key colour, and the layouts consumers read.

#include "camera/CameraPixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using camera::PixelFormat;

constexpr uint32_t kKey = 0x00FF00;

TEST(OverKey, OpaquePixelsStayTransparentOnesTakeTheKeyAndPartOnesBlend) {
    struct Case {
        uint32_t pixel;    // 0xAARRGGBB
        uint32_t expected; // opaque
    } cases[] = {
        {0xFF123456, 0xFF123456}, // opaque: the face's own colour, unchanged
        {0x00123456, 0xFF00FF00}, // transparent: the key, whatever colour lay under it
        {0x80FF0000, 0xFF807F00}, // half red over green: 128/255 of each
        {0x01FFFFFF, 0xFF01FF01}, // barely there
    };
    // A stride wider than the row: the words past the width are never read.
    const int width = 4;
    std::vector<uint32_t> source(8, 0xDEADBEEF);
    for (int i = 0; i < width; ++i) {
        source[i] = cases[i].pixel;
    }
    std::vector<uint32_t> target(width);
    camera::overKey(source.data(), width, 1, 8 * 4, kKey, target.data());
    for (int i = 0; i < width; ++i) {
        EXPECT_EQ(target[i], cases[i].expected) << std::hex << cases[i].pixel;
    }
}

TEST(YuvOf, GivesTheLimitedRangeValuesOfTheReferenceColours) {
    struct Case {
        uint32_t rgb;
        int y, u, v;
    } cases[] = {
        // BT.601 limited range, within one step of the exact figures.
        {0x000000, 16, 128, 128}, {0xFFFFFF, 235, 128, 128}, {0xFF0000, 82, 90, 240},
        {0x00FF00, 145, 54, 34},  {0x0000FF, 41, 240, 110},
    };
    for (const Case& c : cases) {
        const camera::Yuv yuv = camera::yuvOf(c.rgb);
        EXPECT_NEAR(yuv.y, c.y, 1) << std::hex << c.rgb;
        EXPECT_NEAR(yuv.u, c.u, 1) << std::hex << c.rgb;
        EXPECT_NEAR(yuv.v, c.v, 1) << std::hex << c.rgb;
    }
}

// A 4 x 4 frame: the left half red, the right half blue, but the bottom-right 2 x 2 block
// white; read back from each layout at each pixel.
struct Frame {
    static constexpr int kWidth = 4;
    static constexpr int kHeight = 4;
    static uint32_t at(int x, int y) {
        if (x >= 2 && y >= 2)
            return 0xFFFFFFFF;
        return x < 2 ? 0xFFFF0000 : 0xFF0000FF;
    }
    std::vector<uint32_t> pixels;
    Frame() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                pixels.push_back(at(x, y));
    }
};

TEST(ConvertFrame, EachLayoutPutsEveryPixelWhereItsConsumersReadIt) {
    const Frame frame;
    const int w = Frame::kWidth;
    const int h = Frame::kHeight;
    for (PixelFormat format : {PixelFormat::BGRx, PixelFormat::I420, PixelFormat::YUY2}) {
        SCOPED_TRACE(camera::formatName(format));
        std::vector<uint8_t> out(camera::frameBytes(format, w, h) + 1, 0xAB);
        camera::convertFrame(frame.pixels.data(), w, h, format, out.data());
        EXPECT_EQ(out.back(), 0xAB) << "written past the frame";
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t rgb = Frame::at(x, y) & 0xFFFFFF;
                const camera::Yuv yuv = camera::yuvOf(rgb);
                switch (format) {
                case PixelFormat::BGRx: {
                    const uint8_t* p = &out[size_t(y * w + x) * 4];
                    EXPECT_EQ(p[0], rgb & 0xFF);
                    EXPECT_EQ(p[1], rgb >> 8 & 0xFF);
                    EXPECT_EQ(p[2], rgb >> 16);
                    break;
                }
                case PixelFormat::I420: {
                    // Each 2 x 2 block is one colour here, so its chroma is that colour's.
                    EXPECT_EQ(out[size_t(y * w + x)], yuv.y) << x << "," << y;
                    const size_t chroma = size_t(y / 2 * (w / 2) + x / 2);
                    EXPECT_EQ(out[size_t(w * h) + chroma], yuv.u) << x << "," << y;
                    EXPECT_EQ(out[size_t(w * h) + size_t(w * h / 4) + chroma], yuv.v);
                    break;
                }
                case PixelFormat::YUY2: {
                    const uint8_t* pair = &out[size_t(y * w + x / 2 * 2) * 2];
                    EXPECT_EQ(pair[x % 2 * 2], yuv.y) << x << "," << y;
                    EXPECT_EQ(pair[1], yuv.u);
                    EXPECT_EQ(pair[3], yuv.v);
                    break;
                }
                }
            }
        }
    }
}

TEST(ConvertFrame, ChromaOfAMixedBlockIsThatOfItsAverageColour) {
    // Black and white side by side share one U and V: the grey between, neutral.
    const std::vector<uint32_t> pixels = {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF};
    std::vector<uint8_t> i420(camera::frameBytes(PixelFormat::I420, 2, 2));
    camera::convertFrame(pixels.data(), 2, 2, PixelFormat::I420, i420.data());
    EXPECT_EQ(i420[0], 16);
    EXPECT_EQ(i420[1], 235);
    EXPECT_EQ(i420[4], 128);
    EXPECT_EQ(i420[5], 128);
}

TEST(ConvertArea, AFrameChangedInsideARectangleIsUpdatedThereToTheWholeConversion) {
    // Two pictures that differ only inside `changed` (odd edges: the YUV layouts share a
    // colour between pairs of pixels): the old one laid over the key and converted whole,
    // then the rectangle of the new one, must give the new one converted whole.
    const int w = 32, h = 24;
    const camera::Rect changed{5, 3, 18, 14};
    std::vector<uint32_t> before(size_t(w) * h), after;
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = i % 7 == 0 ? 0x00000000u : 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    }
    after = before;
    for (int y = changed.y0; y < changed.y1; ++y) {
        for (int x = changed.x0; x < changed.x1; ++x) {
            // Opaque, transparent and partly covered pixels, as a face's edge has them.
            after[size_t(y) * w + x] = uint32_t((x + y) % 3 * 0x7F) << 24 | uint32_t(x * 977 + y);
        }
    }
    std::vector<uint32_t> keyed(before.size());
    camera::overKey(before.data(), w, h, w * 4, kKey, keyed.data());
    camera::overKeyArea(after.data(), w, w * 4, kKey, changed, keyed.data());
    std::vector<uint32_t> keyedWhole(after.size());
    camera::overKey(after.data(), w, h, w * 4, kKey, keyedWhole.data());
    ASSERT_EQ(keyed, keyedWhole);

    std::vector<uint32_t> keyedBefore(before.size());
    camera::overKey(before.data(), w, h, w * 4, kKey, keyedBefore.data());
    for (PixelFormat format : {PixelFormat::BGRx, PixelFormat::I420, PixelFormat::YUY2}) {
        SCOPED_TRACE(camera::formatName(format));
        const size_t nBytes = camera::frameBytes(format, w, h);
        std::vector<uint8_t> updated(nBytes), whole(nBytes);
        camera::convertFrame(keyedBefore.data(), w, h, format, updated.data());
        camera::convertArea(keyedWhole.data(), w, h, format, changed, updated.data());
        camera::convertFrame(keyedWhole.data(), w, h, format, whole.data());
        EXPECT_EQ(updated, whole);
        // Nothing changed: nothing is written.
        std::vector<uint8_t> untouched(nBytes, 0xAB);
        camera::convertArea(keyedWhole.data(), w, h, format, {}, untouched.data());
        EXPECT_EQ(untouched, std::vector<uint8_t>(nBytes, 0xAB));
    }
}

} // namespace
