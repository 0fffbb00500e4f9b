// The framing videos take: the head's extent over the sway and every morph target, fitted
// whole into pictures of every shape.

#include "SwayFraming.h"
#include "FaceModel.h"
#include "MorphRemap.h"
#include "SampleFace.h"
#include "engine/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Where a point in view units lands in a picture framed by `framing`, in pixels from the
// picture's left and bottom edges, as the engine's orthographic viewport maps it.
struct Pixel {
    float x;
    float y;
};
Pixel Place(const SwayFraming& framing, int nWidth, int nHeight, float x, float y) {
    const float fScale = float(std::min(nWidth, nHeight)) * 0.5f / framing.fField;
    return {float(nWidth) * 0.5f + (x - framing.fCentreX) * fScale,
            float(nHeight) * 0.5f + (y - framing.fCentreY) * fScale};
}

// A mesh holding the base shape's vertices in the file's order, as the view builds it.
class BaseOrderMesh : public rm::MeshVertices {
public:
    explicit BaseOrderMesh(const CFaceModel& model) {
        for (int v = 0; v < model.m_nVertices; ++v) {
            const ShapeEntry& e = model.m_pShapes[0]->pEntries[v];
            m_vertices.push_back(rm::Vertex{{e.x, e.y, e.z}});
        }
    }
    rm::Result GetVertices(uint32_t group, uint32_t first, uint32_t count,
                           rm::Vertex* vertices) override {
        if (group != 0 || size_t(first) + count > m_vertices.size()) {
            return rm::kFail;
        }
        std::copy_n(m_vertices.begin() + first, count, vertices);
        return rm::kOk;
    }
    rm::Result SetVertices(uint32_t, uint32_t, uint32_t, const rm::Vertex*) override {
        return rm::kFail;
    }

private:
    std::vector<rm::Vertex> m_vertices;
};

} // namespace

TEST(SwayFraming, AnExtentFillsThePictureOfAnyShapeWithinItsMargin) {
    const ViewExtent extent{-0.3f, 0.5f, -0.6f, 0.4f}; // 0.8 wide, 1.0 high, off centre
    struct Case {
        int nWidth;
        int nHeight;
    };
    for (const Case& c : {Case{640, 480}, Case{1920, 1080}, Case{1080, 1920}, Case{500, 500},
                          Case{294, 230}, Case{2, 2}}) {
        const SwayFraming framing = FrameExtent(extent, c.nWidth, c.nHeight);
        const Pixel low = Place(framing, c.nWidth, c.nHeight, extent.fLeft, extent.fBottom);
        const Pixel high = Place(framing, c.nWidth, c.nHeight, extent.fRight, extent.fTop);
        const float fMargin = std::max(2.0f, 0.02f * float(std::min(c.nWidth, c.nHeight)));
        if (c.nWidth < 8) {
            EXPECT_GT(framing.fField, 0) << c.nWidth; // too small for a margin: still a field
            continue;
        }
        // Inside, centred, and touching the margin on at least one axis.
        EXPECT_GE(low.x, fMargin - 0.01f) << c.nWidth << "x" << c.nHeight;
        EXPECT_GE(low.y, fMargin - 0.01f) << c.nWidth << "x" << c.nHeight;
        EXPECT_LE(high.x, float(c.nWidth) - fMargin + 0.01f) << c.nWidth << "x" << c.nHeight;
        EXPECT_LE(high.y, float(c.nHeight) - fMargin + 0.01f) << c.nWidth << "x" << c.nHeight;
        EXPECT_NEAR(low.x + high.x, float(c.nWidth), 0.01f);
        EXPECT_NEAR(low.y + high.y, float(c.nHeight), 0.01f);
        EXPECT_TRUE(std::fabs(low.x - fMargin) < 0.01f || std::fabs(low.y - fMargin) < 0.01f)
            << c.nWidth << "x" << c.nHeight;
    }
}

TEST(SwayFraming, TheSampleHeadStaysInsideInEveryPoseAndBlend) {
    // Random poses within the sway's range and random blends of one target, as the
    // animation makes them, all land inside the extent found over the range.
    const std::vector<uint8_t> bytes = MakeSampleFace(1);
    CFaceModel model(bytes.data(), bytes.size());
    model.m_fScale = CFaceModel::kPlayerScale;
    ASSERT_TRUE(model.Parse());
    BaseOrderMesh mesh(model);
    RemapMorphTargets(model, mesh, 0); // targets as differences, as the view has them
    const ViewExtent extent = ExtentOverSway(model);
    // The rest pose alone is narrower than the sway's extent: the turn carries the head out.
    float fRestBottom = 0;
    float fRestTop = 0;
    const FaceShape& rest = *model.m_pShapes[0];
    for (int v = 0; v < model.m_nVertices; ++v) {
        fRestBottom = std::min(fRestBottom, rest.pEntries[v].y);
        fRestTop = std::max(fRestTop, rest.pEntries[v].y);
    }
    EXPECT_LT(extent.fTop - extent.fBottom, 1.5f * (fRestTop - fRestBottom));
    EXPECT_GT(extent.fTop - extent.fBottom, 1.02f * (fRestTop - fRestBottom));

    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-0.5f, 0.49f);
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    std::uniform_int_distribution<int> target(1, model.m_nShapes - 1);
    for (int n = 0; n < 2000; ++n) {
        const rm::Transform pose = rm::compose(rm::rotation({1, 0, 0}, angle(random)),
                                               rm::rotation({0, 1, 0}, angle(random)));
        std::vector<rm::Vector> points;
        for (int v = 0; v < model.m_nVertices; ++v) {
            points.push_back({rest.pEntries[v].x, rest.pEntries[v].y, rest.pEntries[v].z});
        }
        const FaceShape& shape = *model.m_pShapes[target(random)];
        const float w = weight(random);
        for (int i = 0; i < shape.nCount; ++i) {
            const ShapeEntry& e = shape.pEntries[i];
            const ShapeEntry& r = rest.pEntries[e.nIndex];
            points[size_t(e.nIndex)] = {e.x * w + r.x, e.y * w + r.y, e.z * w + r.z};
        }
        for (const rm::Vector& p : points) {
            const rm::Vector q = pose.applyLinear(p);
            ASSERT_GE(q.x, extent.fLeft - 1e-4f);
            ASSERT_LE(q.x, extent.fRight + 1e-4f);
            ASSERT_GE(q.y, extent.fBottom - 1e-4f);
            ASSERT_LE(q.y, extent.fTop + 1e-4f);
        }
    }
}
