#pragma once
// Drawing triangles of the face's grid into a square of pixels with the player's own
// rasterizer (engine/Rasterizer.h): the same pixel centres, fill rule and back-face test.
// The callback gets each covered pixel and the triangle's barycentric weights there; the
// projection is orthographic, so the weights are affine.

#include "SourceModel.h"

#include "engine/Rasterizer.h"

#include <cmath>

namespace faceimport {

// Covers the pixels of triangle a, b, c (grid x, y; clockwise as the camera sees it, else
// nothing is drawn) in a size x size picture of pixelsPerStep pixels per grid step.
// visit(x, y, w0, w1, w2) for each covered pixel; clip, when given, limits the pixels to those
// it holds (x0 <= x < x1, y0 <= y < y1).
template <class Visit>
void ScanGridTriangle(const Vec3& a, const Vec3& b, const Vec3& c, int size, float pixelsPerStep,
                      Visit&& visit, const rm::PixelRect* clip = nullptr) {
    rm::ScreenVertex s[3];
    const Vec3* v[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        s[i].x = (*v[i])[0] * pixelsPerStep;
        s[i].y = (*v[i])[1] * pixelsPerStep;
    }
    rm::TriangleSetup setup;
    if (!rm::setupTriangle(s[0], s[1], s[2], clip ? *clip : rm::PixelRect{0, 0, size, size},
                           setup)) {
        return;
    }
    // Barycentric weights from the unsnapped positions: w0 = area(p, b, c) / area(a, b, c).
    const double area = double(s[1].x - s[0].x) * double(s[2].y - s[0].y) -
                        double(s[2].x - s[0].x) * double(s[1].y - s[0].y);
    if (!(std::fabs(area) > 1e-12)) {
        return;
    }
    rm::scanTriangle(setup, [&](int y, int x0, int x1) {
        const double py = y + 0.5;
        for (int x = x0; x < x1; ++x) {
            const double px = x + 0.5;
            const double w0 = (double(s[1].x - px) * double(s[2].y - py) -
                               double(s[2].x - px) * double(s[1].y - py)) /
                              area;
            const double w1 = (double(s[2].x - px) * double(s[0].y - py) -
                               double(s[0].x - px) * double(s[2].y - py)) /
                              area;
            visit(x, y, float(w0), float(w1), float(1.0 - w0 - w1));
        }
    });
}

} // namespace faceimport
