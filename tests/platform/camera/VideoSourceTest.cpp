// The video source as programs taking cameras meet it: a private PipeWire (with its session
// manager), the source opened on it, and its frames read back through GStreamer's
// pipewiresrc in each pixel format a consumer may ask for.

#include "camera/VideoSource.h"
#include "CameraFrames.h"
#include "PipeWireServer.h"
#include "ProgramRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using camera::PixelFormat;
using namespace std::chrono_literals;

constexpr uint32_t kKey = 0x00FF00;

class VideoSourceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            s_pServer = std::make_unique<PipeWireServer>();
            s_pServer->useAsDefaultPipeWire();
        } catch (const std::exception& e) {
            s_error = e.what();
        }
    }
    static void TearDownTestSuite() { s_pServer.reset(); }

    void SetUp() override {
        if (!s_error.empty())
            GTEST_SKIP() << "no private PipeWire: " << s_error;
    }

    // Opens a source; fails the test when it does not open.
    static std::unique_ptr<camera::VideoSource> open(const camera::SourceOptions& options) {
        std::string error;
        auto pSource = camera::VideoSource::open(options, &error);
        EXPECT_TRUE(pSource) << error;
        return pSource;
    }

    static inline std::unique_ptr<PipeWireServer> s_pServer;
    static inline std::string s_error;
    TempDir m_dir;
};

// A frame whose left half is opaque `colour` and whose right half is transparent.
std::vector<uint32_t> HalfFrame(int width, int height, uint32_t colour) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] =
                x < width / 2 ? 0xFF000000u | colour : 0x00000000u;
    return pixels;
}

// The colour a consumer got at (x, y), as Y, U, V for each format (BGRx turned to it).
camera::Yuv YuvAt(const std::vector<uint8_t>& frame, PixelFormat format, int width, int height,
                  int x, int y) {
    switch (format) {
    case PixelFormat::BGRx: {
        const uint8_t* p = &frame[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return camera::yuvOf(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
    case PixelFormat::I420: {
        const size_t plane = size_t(width) * size_t(height);
        const size_t chroma = size_t(y / 2) * size_t(width / 2) + size_t(x / 2);
        return {frame[size_t(y) * size_t(width) + size_t(x)], frame[plane + chroma],
                frame[plane + plane / 4 + chroma]};
    }
    case PixelFormat::YUY2: {
        const uint8_t* pair = &frame[(size_t(y) * size_t(width) + size_t(x / 2 * 2)) * 2];
        return {pair[x % 2 * 2], pair[1], pair[3]};
    }
    }
    return {};
}

bool Same(const camera::Yuv& a, const camera::Yuv& b) {
    return a.y == b.y && a.u == b.u && a.v == b.v;
}

TEST_F(VideoSourceTest, AConsumerGetsEachPublishedFrameOverTheKeyInTheFormatItAsksFor) {
    struct Case {
        PixelFormat format;
        int width;
        int height;
    } cases[] = {
        {PixelFormat::BGRx, 1280, 720}, // the default size, in the format that needs no work
        {PixelFormat::I420, 320, 240},  // what browsers' WebRTC takes
        {PixelFormat::YUY2, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(camera::formatName(c.format));
        camera::SourceOptions options;
        options.width = c.width;
        options.height = c.height;
        options.key = kKey;
        auto pSource = open(options);
        ASSERT_TRUE(pSource);
        const size_t nBytes = camera::frameBytes(c.format, c.width, c.height);

        // Red on the left, and the key where the frame is transparent.
        std::vector<uint32_t> frame = HalfFrame(c.width, c.height, 0xFF0000);
        ASSERT_TRUE(pSource->publish(frame.data(), c.width, c.height, c.width * 4));
        CameraFrames got = PullCameraFrames("Mimlet face", camera::formatName(c.format), c.width,
                                            c.height, nBytes, 3, m_dir.path());
        ASSERT_TRUE(got.error.empty()) << got.error;
        const std::vector<uint8_t>& first = got.frames.back();
        const int y = c.height / 2;
        EXPECT_TRUE(Same(YuvAt(first, c.format, c.width, c.height, c.width / 4, y),
                         camera::yuvOf(0xFF0000)));
        EXPECT_TRUE(Same(YuvAt(first, c.format, c.width, c.height, 3 * c.width / 4, y),
                         camera::yuvOf(kKey)));

        // A new frame reaches the next consumer: blue now where red was.
        frame = HalfFrame(c.width, c.height, 0x0000FF);
        ASSERT_TRUE(pSource->publish(frame.data(), c.width, c.height, c.width * 4));
        got = PullCameraFrames("Mimlet face", camera::formatName(c.format), c.width, c.height,
                               nBytes, 3, m_dir.path());
        ASSERT_TRUE(got.error.empty()) << got.error;
        EXPECT_TRUE(Same(YuvAt(got.frames.back(), c.format, c.width, c.height, c.width / 4, y),
                         camera::yuvOf(0x0000FF)));
        EXPECT_GE(pSource->status().framesSent, 6u);
    }
}

TEST_F(VideoSourceTest, APictureChangedPieceByPieceReachesTheConsumerWholeFromEveryBuffer) {
    // A square moves over a grey picture while a consumer reads; each change is published as
    // the rectangle of the square's old and new places. Once it stops, every frame the
    // consumer gets, from whichever of PipeWire's buffers, is the last picture converted whole.
    const int w = 320, h = 240;
    for (PixelFormat format : {PixelFormat::BGRx, PixelFormat::I420, PixelFormat::YUY2}) {
        SCOPED_TRACE(camera::formatName(format));
        camera::SourceOptions options;
        options.width = w;
        options.height = h;
        options.key = kKey;
        auto pSource = open(options);
        ASSERT_TRUE(pSource);
        std::vector<uint32_t> frame(size_t(w) * h, 0xFF808080u);
        ASSERT_TRUE(pSource->publish(frame.data(), w, h, w * 4));

        const size_t nBytes = camera::frameBytes(format, w, h);
        CameraReader reader("Mimlet face", camera::formatName(format), w, h, nBytes, 40,
                            m_dir.path());
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (pSource->status().framesSent < 2 && !reader.Ended() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        camera::Rect square{};
        for (int k = 0; k < 12; ++k) {
            // Odd places and sizes: the YUV layouts' pairs of pixels straddle the edges.
            const camera::Rect next{13 + 17 * k, 7 + 11 * k, 38 + 17 * k, 30 + 11 * k};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool bIn = x >= next.x0 && x < next.x1 && y >= next.y0 && y < next.y1;
                    // Half the square is transparent: the key shows there.
                    frame[size_t(y) * w + x] = !bIn         ? 0xFF808080u
                                               : x % 2 == 0 ? 0xFF000000u | uint32_t(k * 20 + y)
                                                            : 0x00000000u;
                }
            ASSERT_TRUE(
                pSource->publishChange(frame.data(), w, h, w * 4, camera::joined(square, next)));
            square = next;
            std::this_thread::sleep_for(41ms);
        }
        const CameraFrames got = reader.Finish();
        ASSERT_TRUE(got.error.empty()) << got.error;
        ASSERT_EQ(got.frames.size(), 40u);

        std::vector<uint32_t> keyed(frame.size());
        camera::overKey(frame.data(), w, h, w * 4, kKey, keyed.data());
        std::vector<uint8_t> expected(nBytes);
        camera::convertFrame(keyed.data(), w, h, format, expected.data());
        // More frames than the stream has buffers.
        for (size_t i = got.frames.size() - 10; i < got.frames.size(); ++i)
            EXPECT_TRUE(got.frames[i] == expected) << "frame " << i << " differs";
    }
}

TEST_F(VideoSourceTest, TheNodeIsListedAsAVideoSourceByItsName) {
    auto pSource = open({});
    ASSERT_TRUE(pSource);
    const uint32_t nNode = pSource->status().nodeId;
    ASSERT_NE(nNode, 0u);
    const ProgramRun info = RunProgram("pw-cli", {"info", std::to_string(nNode)});
    ASSERT_EQ(info.nStatus, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("node.name = \"Mimlet face\""), std::string::npos) << info.strOut;
    EXPECT_NE(info.strOut.find("media.class = \"Video/Source\""), std::string::npos) << info.strOut;
    EXPECT_NE(info.strOut.find("media.role = \"Camera\""), std::string::npos) << info.strOut;
}

TEST_F(VideoSourceTest, AFrameOfAnotherSizeIsRefused) {
    auto pSource = open({});
    ASSERT_TRUE(pSource);
    std::vector<uint32_t> small(640 * 360, 0xFFFF0000);
    EXPECT_FALSE(pSource->publish(small.data(), 640, 360, 640 * 4));
    EXPECT_FALSE(pSource->publish(small.data(), 1280, 720, 100)); // a stride shorter than a row
}

TEST_F(VideoSourceTest, SizesAndRatesItCannotSendAreSaidBeforeAnythingOpens) {
    struct Case {
        int width;
        int height;
        int rate;
    } cases[] = {
        {1282, 720, 1000}, {1280, 721, 1000}, {8, 8, 1000}, {8192, 720, 1000}, {1280, 720, 0}};
    for (const Case& c : cases) {
        camera::SourceOptions options;
        options.width = c.width;
        options.height = c.height;
        options.rateNumerator = c.rate;
        std::string error;
        EXPECT_FALSE(camera::VideoSource::open(options, &error)) << c.width << "x" << c.height;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(VideoSourceTest, WithoutPipeWireOpenSaysSoInOneLine) {
    TempDir empty;
    const std::string saved = std::getenv("PIPEWIRE_RUNTIME_DIR");
    ::setenv("PIPEWIRE_RUNTIME_DIR", empty.path().c_str(), 1);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto pSource = camera::VideoSource::open({}, &error);
    ::setenv("PIPEWIRE_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_FALSE(pSource);
    EXPECT_EQ(error, "PipeWire is not running");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "it waited for nothing";
}

// Last: it ends the server, and starts it again for any test after it.
TEST_F(VideoSourceTest, APipeWireThatGoesAwayLeavesTheSourceLostButUsable) {
    auto pSource = open({});
    ASSERT_TRUE(pSource);
    s_pServer->kill();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pSource->lost() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(pSource->lost());
    EXPECT_EQ(pSource->status().error, "PipeWire went away");
    // Publishing goes on quietly, and the source closes without waiting on the dead server.
    std::vector<uint32_t> frame(1280 * 720, 0xFFFF0000);
    EXPECT_TRUE(pSource->publish(frame.data(), 1280, 720, 1280 * 4));
    pSource.reset();
    s_pServer->restart();
}

} // namespace
