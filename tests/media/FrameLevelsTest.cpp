// The level of each animation frame: the meter's arithmetic over 41 ms stretches of sound.

#include "FrameLevels.h"
#include "AlphaEdge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Samples at 1000 Hz: sample n plays at n ms, so frame k holds samples 41k .. 41k + 40.
std::vector<int32_t> LevelsOf(const std::vector<float>& samples, int channels, int rate = 1000,
                              size_t blockFrames = 7) {
    media::FrameLevels measure(rate, channels);
    std::vector<int32_t> levels;
    const size_t frames = samples.size() / size_t(channels);
    // Fed in small blocks, so that frames straddle the blocks.
    for (size_t at = 0; at < frames; at += blockFrames) {
        const size_t n = std::min(blockFrames, frames - at);
        measure.add(samples.data() + at * size_t(channels), n, &levels);
    }
    measure.finish(&levels);
    return levels;
}

TEST(FrameLevels, EachFrameReadsTheLoudestPeakOfItsOwnStretch) {
    struct Case {
        const char* name;
        size_t at;   // the one loud sample (mono, 1000 Hz)
        float value; // its value
        std::vector<int32_t> levels;
    };
    const Case cases[] = {
        {"first sample", 0, 0.5f, {16384, 0, 0}},
        {"last sample of frame 0", 40, -0.5f, {16384, 0, 0}},
        {"first sample of frame 1", 41, 0.25f, {0, 8192, 0}},
        {"full scale", 82, 1.0f, {0, 0, 32767}},
        {"negative full scale", 90, -1.0f, {0, 0, 32767}},
        {"louder than full scale", 90, 3.0f, {0, 0, 32767}},
        {"one step", 10, 1.0f / 32768.0f, {1, 0, 0}},
        {"below half a step", 10, 0.4f / 32768.0f, {0, 0, 0}},
        {"sample 20000", 10, 20000.0f / 32768.0f, {20000, 0, 0}},
        {"sample 32767", 10, 32767.0f / 32768.0f, {32767, 0, 0}},
        {"sample -32768", 10, -32768.0f / 32768.0f, {32767, 0, 0}},
        {"sample -20000", 50, -20000.0f / 32768.0f, {0, 20000, 0}},
        {"not a number", 10, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(123, 0.0f); // exactly three frames
        samples[c.at] = c.value;
        EXPECT_EQ(LevelsOf(samples, 1), c.levels) << c.name;
    }
}

TEST(FrameLevels, AnyChannelCounts) {
    // Stereo: only the left channel is loud in frame 0, only the right in frame 1.
    std::vector<float> samples(2 * 82, 0.0f);
    samples[2 * 5] = 0.5f;
    samples[2 * 50 + 1] = -0.75f;
    EXPECT_EQ(LevelsOf(samples, 2), (std::vector<int32_t>{16384, 24576}));
}

TEST(FrameLevels, TheLastFrameCoversTheEndOfTheSound) {
    // 42 samples: frame 1 holds only sample 41, and still makes a frame.
    std::vector<float> samples(42, 0.0f);
    samples[41] = 0.5f;
    EXPECT_EQ(LevelsOf(samples, 1), (std::vector<int32_t>{0, 16384}));
    EXPECT_EQ(LevelsOf(std::vector<float>(41, 0.0f), 1).size(), 1u);
    EXPECT_TRUE(LevelsOf({}, 1).empty());
    EXPECT_EQ(media::FrameLevels::framesFor(42, 1000), 2);
    EXPECT_EQ(media::FrameLevels::framesFor(41, 1000), 1);
    EXPECT_EQ(media::FrameLevels::framesFor(0, 1000), 0);
}

TEST(FrameLevels, FrameEdgesFallOnTheMillisecondAtAnyRate) {
    // At 44.1 kHz frame 1 starts at 41 ms = sample 1808.1, so sample 1808 is still frame 0
    // and sample 1809 is frame 1; at 22.05 kHz frame 12 starts at 492 ms = sample 10848.6.
    struct Case {
        int rate;
        size_t loud;
        size_t frame;
    };
    for (const Case& c : {Case{44100, 1808, 0}, Case{44100, 1809, 1}, Case{22050, 10848, 11},
                          Case{22050, 10849, 12}, Case{48000, 1967, 0}, Case{48000, 1968, 1}}) {
        std::vector<float> samples(c.loud + 1, 0.0f);
        samples[c.loud] = 1.0f;
        const std::vector<int32_t> levels = LevelsOf(samples, 1, c.rate, 1000);
        ASSERT_GT(levels.size(), c.frame) << c.rate << " " << c.loud;
        EXPECT_EQ(levels[c.frame], 32767) << c.rate << " " << c.loud;
        for (size_t k = 0; k < c.frame; ++k) {
            EXPECT_EQ(levels[k], 0) << c.rate << " " << c.loud << " frame " << k;
        }
    }
}

TEST(AlphaEdge, TransparentPixelsNextToTheShapeTakeItsColour) {
    // A 2 x 2 shape of two colours in the middle of a transparent 10 x 6 picture.
    const int w = 10, h = 6;
    std::vector<uint32_t> pixels(size_t(w * h), 0x00000000);
    auto at = [&](int x, int y) -> uint32_t& { return pixels[size_t(y * w + x)]; };
    at(4, 2) = 0xFFAA0000;
    at(5, 2) = 0xFF00BB00;
    at(4, 3) = 0xFF0000CC;
    at(5, 3) = 0xFF102030;
    std::vector<uint16_t> scratch;
    media::bleedEdgeColours(pixels.data(), w, h, w, 2, &scratch);
    // The shape itself is untouched.
    EXPECT_EQ(at(4, 2), 0xFFAA0000u);
    EXPECT_EQ(at(5, 3), 0xFF102030u);
    // One step away: the neighbour's colour, still transparent.
    EXPECT_EQ(at(3, 2), 0x00AA0000u);
    EXPECT_EQ(at(6, 2), 0x0000BB00u);
    EXPECT_EQ(at(4, 4), 0x000000CCu);
    EXPECT_EQ(at(5, 1), 0x0000BB00u);
    // Two steps away: coloured too; three steps: left as it was.
    EXPECT_EQ(at(2, 2), 0x00AA0000u);
    EXPECT_EQ(at(3, 1) & 0xFF000000u, 0u);
    EXPECT_NE(at(3, 1), 0u); // diagonal: reached in two steps
    EXPECT_EQ(at(1, 2), 0u);
    EXPECT_EQ(at(0, 0), 0u);
}

} // namespace
