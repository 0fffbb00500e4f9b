// The face as a camera: one more target of a face view, drawn at the camera's size over the
// key colour, published on a private PipeWire and read back as a consumer reads it
// (GStreamer's pipewiresrc), while the view's animation runs on the test's clock.

#include "CameraFeed.h"
#include "CameraFrames.h"
#include "FaceViewTestSupport.h"
#include "PipeWireServer.h"
#include "SampleFace.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kKey = 0x00FF00;

class CameraFeedTest : public FaceViewTest {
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
        FaceViewTest::SetUp();
        camera::SourceOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.key = kKey;
        std::string error;
        m_pFeed = CCameraFeed::Open(options, &error);
        ASSERT_TRUE(m_pFeed) << error;
    }
    void TearDown() override {
        // The view that draws the feed goes first, as the feed's header asks.
        m_pView.reset();
        m_pFeed.reset();
        if (s_error.empty())
            FaceViewTest::TearDown();
    }

    // A ready view of a sample face whose meter reads m_nLevel.
    TestFaceView& ShowSample(int nVariant) {
        m_pView.reset();
        m_sampleBuffer.assign(kFaceBufferBytes, 0);
        const std::vector<uint8_t> face = MakeSampleFace(nVariant);
        std::copy(face.begin(), face.end(), m_sampleBuffer.begin());
        m_pView = std::make_unique<TestFaceView>(
            m_sampleBuffer.data(),
            std::make_unique<CLevelMeter>(std::make_unique<LevelMixer>(&m_nLevel)), 294, 230, 32);
        EXPECT_EQ(m_pView->InitialiseDevice(), 1);
        return *m_pView;
    }

    // Runs `n` frames of the view with the feed following it, as the player's idle loop does.
    void Run(CFaceViewCore& view, int n) {
        for (int i = 0; i < n; ++i) {
            m_pFeed->Follow(&view);
            NextFrame(view);
        }
    }

    // Reads the camera while the view runs a frame every 41 ms; the last picture read by a
    // reader during whose reading at least three frames were drawn for the camera (a reader
    // that comes on may get the camera's last picture again before the next is drawn).
    CameraLook Watch(CFaceViewCore& view) {
        for (int nTry = 0; nTry < 20; ++nTry) {
            CameraReader reader("Mimlet face", "BGRx", kWidth, kHeight,
                                size_t(kWidth) * kHeight * 4, 8, m_dir.path());
            int nDrawn = 0;
            while (!reader.Ended()) {
                Run(view, 1);
                nDrawn += m_pFeed->Attached() ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(41));
            }
            const CameraFrames got = reader.Finish();
            EXPECT_TRUE(got.error.empty()) << got.error;
            if (got.frames.empty())
                return {};
            if (nDrawn >= 3)
                return LookAtCamera(got.frames.back(), kWidth, kHeight, kKey);
        }
        ADD_FAILURE() << "the camera was hardly drawn while it was read";
        return {};
    }

    // The meter's back end: the level the test sets.
    class LevelMixer final : public mixer::Mixer {
    public:
        explicit LevelMixer(const int32_t* pLevel) : m_pLevel(pLevel) {}
        int countOutputDevices() override { return 1; }
        bool open() override { return true; }
        bool openOutputLine() override { return true; }
        bool openPeakMeter() override { return true; }
        bool requestFirstValue() override { return true; }
        int32_t read() override { return *m_pLevel; }
        void close() override {}

    private:
        const int32_t* m_pLevel;
    };

    int32_t m_nLevel = 0;
    static inline std::unique_ptr<PipeWireServer> s_pServer;
    static inline std::string s_error;
    std::unique_ptr<CCameraFeed> m_pFeed;
    std::vector<uint8_t> m_sampleBuffer;
    std::unique_ptr<TestFaceView> m_pView;
    TempDir m_dir;
};

TEST_F(CameraFeedTest, TheCameraShowsTheWholeFaceOverTheKeyWithTheMouthFollowingTheLevel) {
    TestFaceView& view = ShowSample(1);
    // Nobody reads the camera yet: nothing is drawn for it.
    Run(view, 3);
    EXPECT_FALSE(m_pFeed->Attached());

    const CameraLook quiet = Watch(view);
    EXPECT_EQ(quiet.corner, kKey);
    // The whole head, framed with room around it: much of the picture is the key.
    EXPECT_GT(quiet.nKey, kWidth * kHeight / 5);
    EXPECT_LT(quiet.nKey, kWidth * kHeight * 4 / 5);

    m_nLevel = 32767;
    const CameraLook loud = Watch(view);
    EXPECT_GT(loud.nMouthDark, std::max(3 * quiet.nMouthDark, quiet.nMouthDark + 100))
        << "quiet " << quiet.nMouthDark << ", loud " << loud.nMouthDark;
    // The player's own view goes on drawing at its own size and background.
    EXPECT_EQ(view.m_target.m_nLastWidth, 294);
    EXPECT_EQ(view.m_target.m_lastPixels.front(), 0xFF000000u);
}

TEST_F(CameraFeedTest, TheNextViewTakesTheCameraOverWhenTheLastHasGone) {
    const CameraLook first = Watch(ShowSample(1));
    // The first view goes before the feed hears of it (a load replaces it between two idle
    // passes), taking its picture of the feed with it; the next view draws the feed from its
    // first look on.
    const CameraLook next = Watch(ShowSample(2));
    EXPECT_GT(next.nBlackHair, first.nBlackHair + 500)
        << "first " << first.nBlackHair << ", next " << next.nBlackHair;
    EXPECT_EQ(next.corner, kKey);

    // No view: the feed lets go, and the camera keeps sending the last picture.
    m_pView.reset();
    m_pFeed->Follow(nullptr);
    EXPECT_FALSE(m_pFeed->Attached());
    EXPECT_GT(PullCameraFrames("Mimlet face", "BGRx", kWidth, kHeight, size_t(kWidth) * kHeight * 4,
                               2, m_dir.path())
                  .frames.size(),
              0u);
}

TEST_F(CameraFeedTest, AfterTheSwayEveryFrameSentIsThePictureDrawnWhole) {
    // The camera's frames are drawn again only where the head was and is, and sent on through
    // PipeWire's buffers in turn: after frames of sway with the mouth opening wide and closing
    // at once (the head's reach shrinks), once the head stops each buffer must show the
    // picture a target drawn whole gets, pixel for pixel.
    TestFaceView& view = ShowSample(1);
    const size_t nBytes = size_t(kWidth) * kHeight * 4;
    CameraReader reader("Mimlet face", "BGRx", kWidth, kHeight, nBytes, 40, m_dir.path());
    int nDrawn = 0;
    while (nDrawn < 12 && !reader.Ended()) {
        m_nLevel = nDrawn / 3 % 2 == 0 ? 32767 : 0;
        Run(view, 1);
        nDrawn += m_pFeed->Attached() ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(41));
    }
    const CameraFrames got = reader.Finish();
    ASSERT_TRUE(got.error.empty()) << got.error;
    ASSERT_EQ(nDrawn, 12) << "the reader ended before the sway was drawn";
    ASSERT_EQ(got.frames.size(), 40u);

    TestFaceTarget whole(kWidth, kHeight, 0xFF000000u | kKey);
    ASSERT_TRUE(view.AttachTarget(whole));
    std::vector<uint8_t> expected(nBytes);
    camera::overKey(whole.m_frames.m_lastPixels.data(), kWidth, kHeight, kWidth * 4, kKey,
                    reinterpret_cast<uint32_t*>(expected.data()));
    // More frames than the stream has buffers.
    for (size_t i = got.frames.size() - 10; i < got.frames.size(); ++i)
        EXPECT_TRUE(got.frames[i] == expected) << "frame " << i << " differs";
    view.DetachTarget(whole);
}

} // namespace
