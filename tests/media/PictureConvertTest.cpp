// The conversion to 4:2:0 YUV gives what libswscale gives for BT.709 at limited range.

#include "PictureConvert.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Planes {
    std::vector<uint8_t> y, u, v;
};

Planes Ours(const std::vector<uint32_t>& pixels, int w, int h) {
    Planes out{std::vector<uint8_t>(size_t(w * h)), std::vector<uint8_t>(size_t(w * h / 4)),
               std::vector<uint8_t>(size_t(w * h / 4))};
    media::YuvPlanes planes;
    planes.y = out.y.data();
    planes.u = out.u.data();
    planes.v = out.v.data();
    planes.yStride = w;
    planes.uStride = w / 2;
    planes.vStride = w / 2;
    media::convertToYuv420(pixels.data(), w * 4, w, h, planes);
    return out;
}

Planes Reference(const std::vector<uint32_t>& pixels, int w, int h) {
    Planes out{std::vector<uint8_t>(size_t(w * h)), std::vector<uint8_t>(size_t(w * h / 4)),
               std::vector<uint8_t>(size_t(w * h / 4))};
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB32, w, h, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels.data())};
    const int srcStride[1] = {w * 4};
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {w, w / 2, w / 2};
    sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int nLargest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        nLargest = std::max(nLargest, std::abs(int(a[i]) - int(b[i])));
    }
    return nLargest;
}

TEST(PictureConvert, EveryColourMatchesSwscale) {
    // One colour over the whole picture, where chroma filters cannot disagree.
    for (uint32_t colour : {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFFFF0000u, 0xFF00FF00u,
                            0xFF0000FFu, 0xFFE0B090u, 0xFF3A1F14u, 0x00FFFF00u}) {
        const std::vector<uint32_t> pixels(32 * 16, colour);
        const Planes ours = Ours(pixels, 32, 16);
        const Planes reference = Reference(pixels, 32, 16);
        EXPECT_LE(LargestDifference(ours.y, reference.y), 1) << std::hex << colour;
        EXPECT_LE(LargestDifference(ours.u, reference.u), 1) << std::hex << colour;
        EXPECT_LE(LargestDifference(ours.v, reference.v), 1) << std::hex << colour;
    }
    // Exact at the ends of the range: black and white, greys without colour.
    const Planes white = Ours(std::vector<uint32_t>(4, 0xFFFFFFFFu), 2, 2);
    EXPECT_EQ(white.y[0], 235);
    EXPECT_EQ(white.u[0], 128);
    EXPECT_EQ(white.v[0], 128);
    EXPECT_EQ(Ours(std::vector<uint32_t>(4, 0xFF000000u), 2, 2).y[0], 16);
}

TEST(PictureConvert, LumaOfEveryPixelMatchesSwscaleAndAlphaIsCopied) {
    const int w = 96, h = 32;
    std::vector<uint32_t> pixels(size_t(w * h));
    uint32_t state = 7;
    for (uint32_t& p : pixels) {
        state = state * 1103515245u + 12345u;
        p = state;
    }
    EXPECT_LE(LargestDifference(Ours(pixels, w, h).y, Reference(pixels, w, h).y), 1);

    // A background (the top-left pixel's colour, which takes a shorter way) around a patch.
    std::vector<uint32_t> framed(size_t(w * h), 0xFF204060u);
    for (int y = 6; y < 20; ++y) {
        for (int x = 35; x < 61; ++x) {
            framed[size_t(y * w + x)] = pixels[size_t(y * w + x)];
        }
    }
    const Planes ours = Ours(framed, w, h);
    const Planes reference = Reference(framed, w, h);
    EXPECT_LE(LargestDifference(ours.y, reference.y), 1);
    for (int i : {0, 10, 16, 47, w / 2 * (h / 2) - 1}) { // chroma samples of the background
        EXPECT_LE(std::abs(ours.u[size_t(i)] - reference.u[size_t(i)]), 1) << i;
        EXPECT_LE(std::abs(ours.v[size_t(i)] - reference.v[size_t(i)]), 1) << i;
    }

    std::vector<uint8_t> y(size_t(w * h)), u(size_t(w * h / 4)), v(size_t(w * h / 4)),
        a(size_t(w * h));
    media::YuvPlanes planes{y.data(), u.data(), v.data(), a.data(), w, w / 2, w / 2, w};
    media::convertToYuv420(pixels.data(), w * 4, w, h, planes);
    for (size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(a[i], pixels[i] >> 24) << i;
    }
}

TEST(PictureConvert, PlainBackgroundGivesTheSamePlanesWithoutReadingIt) {
    // Patches on a background, with the spans a drawing reports around them: odd columns,
    // a patch in one row of a pair only, rows of background alone. The planes are those of
    // the pixels converted whole; the background outside the spans is never read, so it is
    // poisoned there to show any read.
    const int w = 96, h = 12;
    const uint32_t background = 0x80204060u;
    struct Case {
        const char* name;
        int x0, x1, y0, y1; // the patch
    };
    const Case cases[] = {
        {"even columns", 32, 64, 2, 10},    {"odd columns", 33, 61, 2, 10},
        {"one row of a pair", 5, 9, 3, 4},  {"to the right edge", 81, 96, 0, 12},
        {"from the left edge", 0, 1, 7, 9},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(size_t(w * h), background);
        std::vector<int> spans(size_t(2 * h), 0);
        uint32_t state = 3;
        for (int y = c.y0; y < c.y1; ++y) {
            spans[size_t(2 * y)] = c.x0;
            spans[size_t(2 * y + 1)] = c.x1;
            for (int x = c.x0; x < c.x1; ++x) {
                state = state * 1103515245u + 12345u;
                pixels[size_t(y * w + x)] = state;
            }
        }
        auto convert = [&](const std::vector<uint32_t>& from, const media::PlainBackground* plain) {
            std::vector<uint8_t> bytes(size_t(w * h * 5 / 2));
            media::YuvPlanes planes{bytes.data(),
                                    bytes.data() + w * h,
                                    bytes.data() + w * h * 5 / 4,
                                    bytes.data() + w * h * 3 / 2,
                                    w,
                                    w / 2,
                                    w / 2,
                                    w};
            media::convertToYuv420(from.data(), w * 4, w, h, planes, plain);
            return bytes;
        };
        // Outside the 2 x 2 blocks the patch touches, the background is poisoned.
        std::vector<uint32_t> poisoned = pixels;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool bBlock = x / 2 >= c.x0 / 2 && x / 2 <= (c.x1 - 1) / 2 &&
                                    y / 2 >= c.y0 / 2 && y / 2 <= (c.y1 - 1) / 2;
                if (!bBlock) {
                    poisoned[size_t(y * w + x)] = 0xFFFF00FFu;
                }
            }
        }
        const media::PlainBackground plain{background, spans.data()};
        EXPECT_EQ(convert(poisoned, &plain), convert(pixels, nullptr)) << c.name;
    }
}

} // namespace
