// Other targets drawn over the view's scene (the face window, a camera's picture): each at its
// own size and background, drawn at every frame of the one animation, framed so that the sway
// never cuts the head, and gone with the view that drew it.

#include "FaceViewTestSupport.h"
#include "SampleFace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class FaceTargetTest : public FaceViewTest {
protected:
    TestFaceView& MakeSampleView() {
        m_buffer.assign(kFaceBufferBytes, 0);
        const std::vector<uint8_t> face = MakeSampleFace(1);
        std::copy(face.begin(), face.end(), m_buffer.begin());
        m_view =
            std::make_unique<TestFaceView>(m_buffer.data(), std::vector<int32_t>{}, 294, 230, 32);
        EXPECT_EQ(m_view->InitialiseDevice(), 1);
        return *m_view;
    }
};

struct TargetCase {
    const char* name;
    int nWidth;
    int nHeight;
    rm::Color background;
};

class TargetPictures : public FaceTargetTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(TargetPictures, DrawnOnceAtOnceThenAtEveryFrameAtItsSizeOverItsBackground) {
    const TargetCase& c = GetParam();
    TestFaceView& view = MakeSampleView();
    TestFaceTarget target(c.nWidth, c.nHeight, c.background);
    ASSERT_TRUE(view.AttachTarget(target));
    EXPECT_EQ(target.m_frames.m_nFrames, 1) << "not drawn at once";
    EXPECT_EQ(target.m_frames.m_nLastWidth, c.nWidth);
    EXPECT_EQ(target.m_frames.m_nLastHeight, c.nHeight);

    for (int i = 0; i < 3; ++i)
        NextFrame(view);
    // One animation: the view ran three frames, and each was drawn once for each target.
    EXPECT_EQ(view.FrameCount(), 3u);
    EXPECT_EQ(view.m_target.m_nFrames, 3);
    EXPECT_EQ(target.m_frames.m_nFrames, 4);
    // The view's own picture keeps its size and the scene's black.
    EXPECT_EQ(view.m_target.m_nLastWidth, 294);
    EXPECT_EQ(view.m_target.m_lastPixels.front(), 0xFF000000u);

    // The corners are the target's background, the middle is the face, opaque.
    for (auto [x, y] :
         {std::pair{0, 0}, {c.nWidth - 1, 0}, {0, c.nHeight - 1}, {c.nWidth - 1, c.nHeight - 1}})
        EXPECT_EQ(target.At(x, y), c.background) << x << ", " << y;
    const uint32_t middle = target.At(c.nWidth / 2, c.nHeight / 2);
    EXPECT_EQ(middle >> 24, 0xFFu);
    EXPECT_NE(middle, c.background);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetPictures,
                         testing::Values(TargetCase{"WideTransparent", 320, 180, 0x00000000},
                                         TargetCase{"TallKeyGreen", 97, 211, 0xFF00FF00},
                                         TargetCase{"SquareBlack", 512, 512, 0xFF000000},
                                         TargetCase{"Tiny", 16, 16, 0xFF00FF00}),
                         [](const testing::TestParamInfo<TargetCase>& info) {
                             return info.param.name;
                         });

// Over many sway segments, no pixel of the border is ever the face's, in a wide and in a tall
// picture, and the head still fills two thirds of the smaller side at its largest.
TEST_F(FaceTargetTest, SwayNeverCarriesTheHeadPastTheEdge) {
    TestFaceView& view = MakeSampleView();
    TestFaceTarget wide(400, 120, 0x00000000);
    TestFaceTarget tall(120, 400, 0x00000000);
    ASSERT_TRUE(view.AttachTarget(wide));
    ASSERT_TRUE(view.AttachTarget(tall));
    for (TestFaceTarget* pTarget : {&wide, &tall}) {
        int nSmallest = 1 << 30; // the fewest transparent pixels between head and edge
        int nTallest = 0;        // the most rows (or columns) the head spans
        for (int nFrame = 0; nFrame < 300; ++nFrame) {
            NextFrame(view);
            const int w = pTarget->m_frames.m_nLastWidth;
            const int h = pTarget->m_frames.m_nLastHeight;
            int left = w, right = -1, top = h, bottom = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (pTarget->At(x, y) >> 24 != 0) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            ASSERT_GE(right, 0) << "no head in frame " << nFrame;
            nSmallest = std::min({nSmallest, left, top, w - 1 - right, h - 1 - bottom});
            nTallest =
                std::max(nTallest, std::min(w, h) == h ? bottom - top + 1 : right - left + 1);
        }
        EXPECT_GE(nSmallest, 1) << pTarget->targetWidth() << " x " << pTarget->targetHeight();
        EXPECT_GT(nTallest, 120 * 2 / 3)
            << pTarget->targetWidth() << " x " << pTarget->targetHeight();
    }
}

TEST_F(FaceTargetTest, NoTargetBeforeSetUpNoneAfterDetachOrTeardown) {
    TestFaceView& view = MakeView(SmallFaceSpec());
    TestFaceTarget target(80, 60, 0xFF000000);
    EXPECT_FALSE(view.AttachTarget(target)) << "attached before the set-up";
    ASSERT_EQ(view.InitialiseDevice(), 1);
    TestFaceTarget empty(0, 10, 0xFF000000);
    EXPECT_FALSE(view.AttachTarget(empty)) << "a target of no pixels";

    ASSERT_TRUE(view.AttachTarget(target));
    // Attached again (its size changed): remade and drawn at the new size, still once a frame.
    target.m_frames.m_nWidth = 120;
    ASSERT_TRUE(view.AttachTarget(target));
    EXPECT_EQ(target.m_frames.m_nFrames, 2);
    EXPECT_EQ(target.m_frames.m_nLastWidth, 120);
    NextFrame(view);
    EXPECT_EQ(target.m_frames.m_nFrames, 3);

    view.DetachTarget(target);
    EXPECT_FALSE(view.HasTarget(target));
    NextFrame(view);
    EXPECT_EQ(target.m_frames.m_nFrames, 3);

    ASSERT_TRUE(view.AttachTarget(target));
    view.TearDown();
    EXPECT_FALSE(view.HasTarget(target));
    EXPECT_EQ(g_retainedMode, nullptr) << "a target kept the engine";
}

} // namespace
