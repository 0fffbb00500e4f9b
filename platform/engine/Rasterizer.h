#pragma once
// The drawing pipeline of the engine, one function per stage:
//   transformVertices  model coordinates -> camera (view) coordinates
//   clipTriangle       cut a triangle to the depth range and a guard band around the view
//   projectVertex      view coordinates -> pixel coordinates, depth and texture terms
//   setupTriangle      snap to fixed point, cull back faces, build the edge functions
//   scanTriangle       walk the covered pixels row by row (pixel centres, top-left rule)
//   drawTriangle       the above two with depth test and texturing into a RenderTarget
// Screen coordinates run x right and y down from the top-left corner of the device; a pixel
// (x, y) is sampled at its centre (x + 0.5, y + 0.5).

#include "engine/RetainedMode.h"
#include "engine/Transform.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rm {

// A device's pixels: colour 0xAARRGGBB and depth (smaller is nearer), `width` per row. The
// depth buffer may hold only some rows, from row depthTop on: the depth of pixel (x, y) is
// depth[(y - depthTop) * width + x], and only those rows may be drawn.
struct RenderTarget {
    uint32_t* color = nullptr;
    float* depth = nullptr;
    int width = 0;
    int height = 0;
    int depthTop = 0;
};

// How a viewport maps view coordinates to pixels.
struct Projection {
    bool perspective = false;
    float scale = 1;   // pixels per view unit (orthographic) or per unit of x/z (perspective)
    float centreX = 0; // pixel coordinates of the view axis
    float centreY = 0;
    float front = 1; // drawn depth range along the camera's +z, front < back
    float back = 100;
};

struct ViewVertex {
    Vector p; // camera coordinates
    float u = 0;
    float v = 0;
};

struct ScreenVertex {
    float x = 0;     // pixels
    float y = 0;     // pixels
    float depth = 0; // view z (orthographic) or -1/z (perspective): both linear on the screen
    float q = 1;     // 1 (orthographic) or 1/z (perspective)
    float uq = 0;    // u * q
    float vq = 0;    // v * q
};

// An 8-bit palette texture as the sampler reads it; `palette` holds 256 ready colours.
struct TextureSampler {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row; row 0 is the top of the image (v = 0)
    const uint32_t* palette = nullptr;
    // Smooth drawing only: the texture blended bilinearly at every 1/colourSteps of a texel,
    // (width x colourSteps) x (height x colourSteps) colours, rows packed (SmoothTexels.h).
    const uint32_t* colours = nullptr;
    int colourSteps = 1;
};

// What a triangle is filled with: the texture if there is one, else a flat colour.
struct TriangleFill {
    const TextureSampler* texture = nullptr;
    Color color = 0xFFFFFFFF;
};

// Fixed-point screen coordinates: 8 fractional bits (1/256 pixel).
constexpr int kSubpixelBits = 8;
constexpr int kSubpixelOne = 1 << kSubpixelBits;

// A polygon after clipping: a triangle gains at most one vertex per clip plane.
constexpr int kClipPlaneCount = 6;
constexpr int kMaxClippedVertices = 3 + kClipPlaneCount;
using ClippedPolygon = std::array<ViewVertex, kMaxClippedVertices>;

// Pixels further than this from the view axis are cut off geometrically, which keeps the
// fixed-point edge functions far from overflow (32768 * 256 = 2^23; products stay < 2^48).
constexpr float kGuardBand = 32768.0f;

// Transforms n vertices into camera coordinates. Returns false if any came out non-finite.
bool transformVertices(const Transform& modelView, const Vertex* in, size_t n, ViewVertex* out);

// Cuts the triangle to front <= z <= back and to the guard band. Returns the vertex count of
// the convex polygon that remains (0 when nothing does), written to `out` in the same order.
int clipTriangle(const ViewVertex& a, const ViewVertex& b, const ViewVertex& c,
                 const Projection& projection, ClippedPolygon& out);

ScreenVertex projectVertex(const ViewVertex& v, const Projection& projection);

// A triangle ready for scanning.
struct TriangleSetup {
    int64_t x[3] = {}; // snapped vertex positions, 1/256 pixel
    int64_t y[3] = {};
    int64_t area = 0;      // twice the signed area in 1/256^2 pixel units, > 0 (clockwise)
    PixelRect box;         // pixels to visit: the bounding box clamped to the clip rectangle
    int64_t edge[3] = {};  // edge functions at the centre of pixel (box.x0, box.y0), biased
    int64_t stepX[3] = {}; // change of each edge function per pixel to the right
    int64_t stepY[3] = {}; // change per pixel down
};

// Snaps the triangle, drops it if it is a back face (anticlockwise on the screen), degenerate
// or outside `clip`, and prepares its edge functions. Returns false when nothing is to draw.
bool setupTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const PixelRect& clip, TriangleSetup& setup);
// The same for vertices already snapped to the 1/256-pixel grid.
bool setupSnappedTriangle(const int64_t x[3], const int64_t y[3], const PixelRect& clip,
                          TriangleSetup& setup);

// Division rounding towards minus infinity (the pixel grid continues left of 0).
inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// floor(e / d) for an e that grows by a fixed amount every row, kept exact in integers
// without a division per row: e = q * d + r with 0 <= r < d, and the step split the same way.
struct FloorDivWalk {
    int64_t q = 0;  // floor(e / d)
    int64_t r = 0;  // e - q * d, 0 <= r < d
    int64_t dq = 0; // floor(step / d)
    int64_t dr = 0; // step - dq * d
    int64_t d = 1;  // > 0

    FloorDivWalk() = default;
    FloorDivWalk(int64_t e, int64_t step, int64_t divisor)
        : q(floorDiv(e, divisor)), r(e - q * divisor), dq(floorDiv(step, divisor)),
          dr(step - dq * divisor), d(divisor) {}

    void advance() {
        // e + step = (q + dq) * d + (r + dr), where 0 <= r + dr < 2d.
        q += dq;
        r += dr;
        if (r >= d) {
            r -= d;
            ++q;
        }
    }
};

// Calls span(y, x0, x1) for each row yBegin <= y < yEnd with covered pixels x0 <= x < x1. A
// pixel is covered when its centre is inside the triangle, or on an edge that is a top or a
// left edge (see setupTriangle), so two triangles sharing an edge never both cover a pixel on
// it. Coverage depends on the pixel alone, never on the rows asked for, so a frame drawn in
// bands of rows is the frame drawn whole.
template <class Span>
void scanTriangleRows(const TriangleSetup& s, int yBegin, int yEnd, Span&& span) {
    const int y0 = std::max(yBegin, s.box.y0);
    const int y1 = std::min(yEnd, s.box.y1);
    if (y0 >= y1) {
        return;
    }
    // Each edge function is e + stepX * k at the k-th pixel of a row; e + stepX * k >= 0
    // holds for k >= ceil(-e / stepX) = -floor(e / stepX) when stepX > 0 (the run begins
    // there) and for k <= floor(e / -stepX) when stepX < 0 (the run ends after it). The
    // floors are followed from row to row exactly; a negative begin or an end below the
    // begin only means that the edge does not narrow the run, or that the row is empty.
    // The three steps in y sum to 0 and are not all 0, so a triangle has one or two edges
    // of each kind and at most one parallel to the rows: three shapes, each with a row loop
    // of its own that does only its edges' work.
    const int64_t width = s.box.x1 - s.box.x0;
    FloorDivWalk rising[2];
    FloorDivWalk falling[2];
    int64_t level = 0; // an edge parallel to the rows: its edge function, >= 0 inside
    int64_t levelStep = 0;
    int nRising = 0;
    int nFalling = 0;
    const int64_t rows = y0 - s.box.y0;
    for (int i = 0; i < 3; ++i) {
        const int64_t e = s.edge[i] + s.stepY[i] * rows; // at the first pixel of row y0
        if (s.stepX[i] > 0) {
            assert(nRising < 2);
            rising[nRising++] = FloorDivWalk(e, s.stepY[i], s.stepX[i]);
        } else if (s.stepX[i] < 0) {
            assert(nFalling < 2);
            falling[nFalling++] = FloorDivWalk(e, s.stepY[i], -s.stepX[i]);
        } else {
            level = e;
            levelStep = s.stepY[i];
        }
    }
    auto walk = [&](auto risingCount, auto fallingCount, auto hasLevel) {
        for (int y = y0; y < y1; ++y) {
            int64_t begin = 0;
            int64_t end = width;
            for (int i = 0; i < risingCount; ++i) {
                begin = std::max(begin, -rising[i].q);
                rising[i].advance();
            }
            for (int i = 0; i < fallingCount; ++i) {
                end = std::min(end, falling[i].q + 1);
                falling[i].advance();
            }
            if constexpr (hasLevel) {
                end = level < 0 ? 0 : end; // parallel to the row and outside it
                level += levelStep;
            }
            if (begin < end) {
                span(y, s.box.x0 + int(begin), s.box.x0 + int(end));
            }
        }
    };
    using One = std::integral_constant<int, 1>;
    using Two = std::integral_constant<int, 2>;
    if (nRising + nFalling == 2) {
        walk(One{}, One{}, std::true_type{});
    } else if (nRising == 2) {
        walk(Two{}, One{}, std::false_type{});
    } else {
        walk(One{}, Two{}, std::false_type{});
    }
}

// The same over every row of the triangle.
template <class Span> void scanTriangle(const TriangleSetup& s, Span&& span) {
    scanTriangleRows(s, s.box.y0, s.box.y1, span);
}

// An attribute that varies linearly over the screen: value = at + dx * x + dy * y, where x
// and y are measured from the triangle's first vertex.
struct AttributePlane {
    float at = 0;
    float dx = 0;
    float dy = 0;
};

// A triangle ready for filling: coverage, the planes of its attributes and what it is filled
// with. It holds the sampler by value; the texels and palette it points to must outlive it.
struct PreparedTriangle {
    TriangleSetup setup;
    float x0 = 0; // the first snapped vertex, pixels: where the planes are measured from
    float y0 = 0;
    AttributePlane depth;
    AttributePlane q;
    AttributePlane uq; // u * q in texels (u * width)
    AttributePlane vq;
    TextureSampler texture; // used when textured
    bool textured = false;
    bool affine = false; // q is 1 everywhere (orthographic): no division per pixel
    uint32_t flat = 0xFFFFFFFF;
};

// Sets up the triangle for filling (see setupTriangle). Returns false when nothing is to draw.
bool prepareTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                     const PixelRect& clip, const TriangleFill& fill, PreparedTriangle& out);

// Smooth drawing takes four samples a pixel, at these offsets from its centre in 1/256 pixel:
// a rotated grid, so that an edge near the horizontal or the vertical crosses the samples
// one at a time and a pixel on it is covered by a quarter, a half or three quarters.
constexpr int kPixelSamples = 4;
constexpr int kSampleOffset[kPixelSamples][2] = {{-32, -96}, {96, -32}, {32, 96}, {-96, 32}};

// A triangle's coverage of each sample position: setup k holds the pixels whose sample k it
// covers (any[k] false when there is none), and box joins their boxes.
struct SampledCoverage {
    TriangleSetup sample[kPixelSamples];
    bool any[kPixelSamples] = {};
    PixelRect box;
};

// As prepareTriangle, for smooth drawing: the coverage of every sample, and the planes (in
// `out`, whose setup.box is then the joined box). False when no sample is covered.
bool prepareSampledTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                            const PixelRect& clip, const TriangleFill& fill, PreparedTriangle& out,
                            SampledCoverage& coverage);

// The triangle's colour at pixel position (px, py) (pixel x's centre lies at x + 0.5): its
// flat colour, or its texture there, the nearest texel, or with bSmooth the blend the
// sampler's colours hold (the nearest texel when it has none).
uint32_t shadeAt(const PreparedTriangle& t, float px, float py, bool bSmooth);

// Smooth drawing's hottest loops come twice on x86-64: for SSE2, which every such processor
// has, and for AVX2, eight pixels at a time, chosen per frame where the processor has it.
// Both make the same operations on every value in the same order, so the pixels are the same.
#if defined(__x86_64__) && defined(__GNUC__)
#define RM_AVX2_LOOPS 1
#endif

// Whether this processor runs the AVX2 loops (false where they are not built).
bool processorHasAvx2();

// color[x] for xBegin <= x < xEnd of row y: the triangle's colour at each pixel's centre as
// shadeAt gives it with bSmooth (to within the rounding of its steps along the row). bAvx2
// (only where processorHasAvx2()) takes the AVX2 loop, with the same pixels.
void shadeSmoothSpan(const PreparedTriangle& t, int y, int xBegin, int xEnd, uint32_t* color,
                     bool bAvx2 = false);

// Fills the prepared triangle's covered pixels in rows yBegin <= y < yEnd that pass the depth
// test, writing colour and depth.
void fillTriangleRows(const RenderTarget& target, const PreparedTriangle& triangle, int yBegin,
                      int yEnd);

// Fills the triangle's covered pixels that pass the depth test, writing colour and depth.
void drawTriangle(RenderTarget& target, const PixelRect& clip, const ScreenVertex& a,
                  const ScreenVertex& b, const ScreenVertex& c, const TriangleFill& fill);

// Reads a sampler's texels: the sampler's fields copied into a plain value that the pixel
// loops keep in registers (stores to pixels cannot change them).
struct TexelReader {
    const uint8_t* pixels;
    const uint32_t* palette;
    size_t stride;
    float lastColumn;
    float lastRow;

    explicit TexelReader(const TextureSampler& tex)
        : pixels(tex.pixels), palette(tex.palette), stride(size_t(tex.stride)),
          lastColumn(float(tex.width - 1)), lastRow(float(tex.height - 1)) {}

    // The colour at texture position (s, t) measured in texels (s = u * width, t = v *
    // height): nearest texel, positions clamped to the image's edge.
    uint32_t at(float s, float t) const {
        // Clamp to the edge texels: first up to 0, which also turns NaN into 0, then down to
        // the last texel; truncation then picks the texel whose square holds the position
        // (row 0 is the top). Both are small non-negative numbers by then, so the
        // conversion through int is exact.
#if defined(__SSE2__)
        // One instruction a step: max and min return their second operand when the first is
        // NaN or not beyond it, which is the clamp below.
        const __m128 zero = _mm_setzero_ps();
        const int column =
            _mm_cvttss_si32(_mm_min_ss(_mm_max_ss(_mm_set_ss(s), zero), _mm_set_ss(lastColumn)));
        const int row =
            _mm_cvttss_si32(_mm_min_ss(_mm_max_ss(_mm_set_ss(t), zero), _mm_set_ss(lastRow)));
#else
        s = s > 0 ? s : 0;
        s = s < lastColumn ? s : lastColumn;
        t = t > 0 ? t : 0;
        t = t < lastRow ? t : lastRow;
        const int column = int(s);
        const int row = int(t);
#endif
        return palette[pixels[size_t(unsigned(row)) * stride + size_t(unsigned(column))]];
    }
};

// Smooth drawing blends texels bilinearly: the blend is made once for a texture, at every
// 1/steps of a texel each way, and a pixel takes the step it falls in. The steps are about
// as many as a texel spans pixels (a power of two, at most kMaxSmoothSteps, for a 256-texel
// face over 2160 rows): about a pixel each, so they do not show (quarters left bands two
// pixels wide on the teeth at 1920 x 1080), and no more, so that the blend stays small
// enough for the processor's caches (eighths at 1280 x 720, 16 MiB, took the drawing from
// about 5 to 7 ms a frame beside an encoder that wants the caches too).
constexpr int kMaxSmoothSteps = 8;

struct SmoothTexelReader {
    const uint32_t* colours;
    size_t columns; // colours per row: width x colourSteps
    float lastColumn;
    float lastRow;

    float steps;

    explicit SmoothTexelReader(const TextureSampler& tex)
        : colours(tex.colours), columns(size_t(tex.width) * size_t(tex.colourSteps)),
          lastColumn(float(tex.width * tex.colourSteps - 1)),
          lastRow(float(tex.height * tex.colourSteps - 1)), steps(float(tex.colourSteps)) {}

    // The colour at (s, t), measured in texels as for TexelReader::at: the texture's bilinear
    // blend at the centre of the step there, clamped to the image's edge (NaN as 0).
    uint32_t at(float s, float t) const {
        s *= steps;
        t *= steps;
        s = s > 0 ? s : 0;
        s = s < lastColumn ? s : lastColumn;
        t = t > 0 ? t : 0;
        t = t < lastRow ? t : lastRow;
        return colours[size_t(unsigned(int(t))) * columns + size_t(unsigned(int(s)))];
    }
};

// The same for a single lookup.
inline uint32_t texelAt(const TextureSampler& tex, float s, float t) {
    return TexelReader(tex).at(s, t);
}

// The same for texture coordinates u, v in 0..1 (v = 0 is the image's top row).
inline uint32_t sampleTexture(const TextureSampler& tex, float u, float v) {
    return texelAt(tex, u * float(tex.width), v * float(tex.height));
}

} // namespace rm
