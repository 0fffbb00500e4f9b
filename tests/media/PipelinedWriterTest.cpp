// Pictures handed to the pipelined writer, which turns them into YUV planes as they arrive
// (with or without word of their background), make the very video the writer makes of the
// same pixels converted on its own.

#include "PipelinedWriter.h"
#include "MediaWriter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kPictures = 12;
constexpr uint32_t kBackground = 0xFF102030u;

// Picture n: a patch of changing colours that moves over the background; its spans.
std::vector<uint32_t> Picture(int n, std::vector<int>* spans) {
    std::vector<uint32_t> pixels(size_t(kWidth * kHeight), kBackground);
    spans->assign(size_t(2 * kHeight), 0);
    const int x0 = 3 + 3 * n, y0 = 5 + n;
    for (int y = y0; y < y0 + 17; ++y) {
        (*spans)[size_t(2 * y)] = x0;
        (*spans)[size_t(2 * y + 1)] = x0 + 21;
        for (int x = x0; x < x0 + 21; ++x) {
            pixels[size_t(y * kWidth + x)] =
                0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u ^ n);
        }
    }
    return pixels;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PipelinedWriter, PicturesTurnedToPlanesOnArrivalMakeTheSameVideo) {
    TempDir dir;
    media::WriterSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.sampleRate = 16000;
    settings.channels = 1;
    const std::vector<float> silence(656, 0.0f); // 41 ms
    std::string error;
    // The writer alone, converting the pixels itself.
    auto direct = media::MediaWriter::create(dir.path() + "/direct.mp4", settings, &error);
    ASSERT_TRUE(direct) << error;
    for (int n = 0; n < kPictures; ++n) {
        std::vector<int> spans;
        const std::vector<uint32_t> pixels = Picture(n, &spans);
        ASSERT_TRUE(direct->writePicture(pixels.data(), kWidth * 4, &error)) << error;
        ASSERT_TRUE(direct->writeSound(silence.data(), silence.size(), &error)) << error;
    }
    ASSERT_TRUE(direct->finish(&error)) << error;
    // Pipelined, once told where the background is and once not.
    for (bool bPlain : {true, false}) {
        const std::string path = dir.path() + (bPlain ? "/plain.mp4" : "/whole.mp4");
        auto writer = media::MediaWriter::create(path, settings, &error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->takesYuv420());
        media::PipelinedWriter pipelined(std::move(writer));
        for (int n = 0; n < kPictures; ++n) {
            std::vector<int> spans;
            const std::vector<uint32_t> pixels = Picture(n, &spans);
            const media::PlainBackground plain{kBackground, spans.data()};
            ASSERT_TRUE(pipelined.writePicture(pixels.data(), kWidth, kHeight, kWidth * 4, &error,
                                               bPlain ? &plain : nullptr))
                << error;
            ASSERT_TRUE(pipelined.writeSound(silence.data(), silence.size(), 1, &error)) << error;
        }
        ASSERT_TRUE(pipelined.finish(&error)) << error;
        const std::string video = ReadAll(path);
        EXPECT_GT(video.size(), 1000u);
        EXPECT_TRUE(video == ReadAll(dir.path() + "/direct.mp4")) << path;
    }
}

} // namespace
