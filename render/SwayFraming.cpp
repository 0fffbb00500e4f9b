#include "SwayFraming.h"

#include "AnimationStep.h"
#include "FaceLimits.h"
#include "FaceModel.h"
#include "engine/Transform.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace {

// Poses tried along each sway axis. Between two neighbouring poses a point moves by at most
// r x step (r < 1 view unit for any face the player takes), and its screen position is a
// smooth function of the angles whose extremes lie either on this grid or within r x step^2
// / 8 of a grid value: 0.99 rad / 64 gives less than 0.00003 units, a hundredth of a pixel
// at 2160 rows.
constexpr int kPosesPerAxis = 65;

} // namespace

ViewExtent ExtentOverSway(const CFaceModel& model) {
    const FaceShape* pBase = model.m_pShapes[kShapeRest];
    assert(pBase && model.m_nVertices <= pBase->nCount);
    // The positions a vertex can take: blending sets a vertex to rest + weight x difference
    // of one target at a time, with 0 <= weight <= 1, and the screen position is linear in
    // the weight, so the rest pose and each target at full weight bound them all.
    std::vector<rm::Vector> points;
    for (int v = 0; v < model.m_nVertices; ++v) {
        const ShapeEntry& rest = pBase->pEntries[v];
        points.push_back({rest.x, rest.y, rest.z});
    }
    for (int t = kShapeRest + 1; t < model.m_nShapes && t < CFaceModel::kMaxShapes; ++t) {
        const FaceShape* pShape = model.m_pShapes[t];
        for (int i = 0; pShape && i < pShape->nCount; ++i) {
            const ShapeEntry& entry = pShape->pEntries[i];
            if (entry.nIndex < 0 || entry.nIndex >= model.m_nVertices) {
                continue; // blending skips it too
            }
            const ShapeEntry& rest = pBase->pEntries[entry.nIndex];
            points.push_back({entry.x + rest.x, entry.y + rest.y, entry.z + rest.z});
        }
    }
    ViewExtent extent;
    if (points.empty()) {
        return extent;
    }
    extent = {1e30f, -1e30f, 1e30f, -1e30f};
    // Each sway angle stays between the targets it heads for, SwayTarget(0) to SwayTarget(99).
    const float fLow = anim::SwayTarget(0);
    const float fHigh = anim::SwayTarget(99);
    for (int i = 0; i < kPosesPerAxis; ++i) {
        const float fY = fLow + (fHigh - fLow) * float(i) / float(kPosesPerAxis - 1);
        const rm::Transform turn = rm::rotation({0, 1, 0}, fY);
        for (int j = 0; j < kPosesPerAxis; ++j) {
            const float fX = fLow + (fHigh - fLow) * float(j) / float(kPosesPerAxis - 1);
            // As the tick does it: turned about y, then tilted about x.
            const rm::Transform pose = rm::compose(rm::rotation({1, 0, 0}, fX), turn);
            for (const rm::Vector& p : points) {
                const rm::Vector q = pose.applyLinear(p);
                extent.fLeft = std::min(extent.fLeft, q.x);
                extent.fRight = std::max(extent.fRight, q.x);
                extent.fBottom = std::min(extent.fBottom, q.y);
                extent.fTop = std::max(extent.fTop, q.y);
            }
        }
    }
    return extent;
}

SwayFraming FrameExtent(const ViewExtent& extent, int nWidth, int nHeight) {
    assert(nWidth > 0 && nHeight > 0);
    SwayFraming framing;
    const float fHalfWidth = (extent.fRight - extent.fLeft) * 0.5f;
    const float fHalfHeight = (extent.fTop - extent.fBottom) * 0.5f;
    if (!(fHalfWidth > 0) || !(fHalfHeight > 0)) {
        return framing; // nothing to fit: the player's framing
    }
    framing.fCentreX = (extent.fLeft + extent.fRight) * 0.5f;
    framing.fCentreY = (extent.fBottom + extent.fTop) * 0.5f;
    // Pixels kept clear at each binding side: 2, and 2 % of the smaller side on large
    // pictures, so that an antialiased edge never reaches the border.
    const float fSmaller = float(std::min(nWidth, nHeight));
    const float fMargin = std::max(2.0f, 0.02f * fSmaller);
    const float fRoomX = std::max(1.0f, float(nWidth) * 0.5f - fMargin);
    const float fRoomY = std::max(1.0f, float(nHeight) * 0.5f - fMargin);
    // Pixels per view unit that fit both ways; the field is half the smaller side in units.
    const float fScale = std::min(fRoomX / fHalfWidth, fRoomY / fHalfHeight);
    framing.fField = fSmaller * 0.5f / fScale;
    return framing;
}
