#pragma once
// A frame's drawing in two steps: the scene is turned into a draw list on the calling thread
// (every viewport's clear and its triangles, set up and in order), then the list is filled in
// bands of rows, on the calling thread alone or shared with a few worker threads.
//
// Why bands give the same picture: whether a pixel is covered, its depth and its texel
// depend on that pixel alone (see scanTriangleRows and fillTriangleRows), and each band runs
// the whole list in order, so every pixel sees the same clears and the same triangles in the
// same order as in a frame drawn whole. A band also keeps its colour rows and depth in the
// processor's cache while it is drawn, which is why even one thread draws band by band: the
// depth of a band lives in a small buffer of the thread's own and never reaches memory.
//
// Threads: each band is drawn by one thread, which writes only that band's colour rows and
// its own depth buffer; the list, the textures and the palettes are only read while the
// bands are drawn. A frame waits for every band before it is presented.
//
// A smooth list (DrawStyle::Smooth) keeps four samples a pixel in the band's buffers: each
// sample's depth and the triangle it shows. Once a pass's triangles are in, each pixel is
// resolved: a pixel whose samples show one triangle takes that triangle's colour at its
// centre, once; a pixel on an edge blends the colours of what its samples show (each
// triangle's colour taken once, at the centroid of its samples there), weighted by alpha,
// so a transparent background gives the pixel part alpha and only the face's colour.

#include "engine/Rasterizer.h"

#include <array>
#include <deque>
#include <vector>

namespace rm {

// One viewport's part of a frame: clear the rectangle, then draw triangles [begin, end).
struct DrawPass {
    PixelRect rect;
    Color background = 0xFF000000;
    size_t begin = 0;
    size_t end = 0;
};

class DrawList {
public:
    // Empties the list for a frame drawn sharp or smooth; its memory is kept for the next.
    void clear(bool bSmooth = false);
    bool smooth() const { return m_bSmooth; }
    void beginPass(const PixelRect& rect, Color background);
    // A palette that stays where it is until the list is cleared.
    std::array<uint32_t, 256>& newPalette();
    // Adds the triangle if it covers any pixel of `clip`.
    void addTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                     const PixelRect& clip, const TriangleFill& fill);

    const std::vector<DrawPass>& passes() const { return m_passes; }
    // The pixels the list's triangles can touch: the union of their boxes, empty when it
    // has none.
    PixelRect drawnBox() const;
    const std::vector<PreparedTriangle>& triangles() const { return m_triangles; }
    // Smooth lists: the sample coverage of each triangle, in the same order.
    const std::vector<SampledCoverage>& coverage() const { return m_coverage; }

private:
    bool m_bSmooth = false;
    std::vector<DrawPass> m_passes;
    std::vector<PreparedTriangle> m_triangles;
    std::vector<SampledCoverage> m_coverage;
    std::deque<std::array<uint32_t, 256>> m_palettes; // the first m_palettesUsed are in use
    size_t m_palettesUsed = 0;
};

// The buffers of a band being drawn: its depth, and for smooth lists each sample's depth and
// triangle.
struct BandBuffers {
    std::vector<float> depth;
    std::vector<uint32_t> triangle; // showing nothing whenever no band is being drawn
    std::vector<int> reached;       // for each row, the first and past-the-last column drawn
};
// Buffers for the bands, one set per thread that draws; the caller keeps them between
// frames so that they are allocated once.
using BandDepthBuffers = std::vector<BandBuffers>;

// Where a frame holds more than its background, kept by the device from frame to frame: a
// frame of one pass over the whole picture fills with the background only the columns the
// frame before drew over and those it draws itself, for the rest of the picture already
// holds the background (a frame at 1280 x 720 is mostly background, and filling it whole
// each time cost about a sixth of the drawing); a target that converts the frame can skip
// what is plain background.
struct RowSpans {
    bool valid = false;     // the last frame was one pass over the whole picture
    Color background = 0;   // that pass's background
    std::vector<int> spans; // 2 per row: every pixel of row y outside columns
                            // [spans[2y], spans[2y + 1]) is the background
};

// Draws the list into `color` (width x height pixels, rows from the top) band by band, but
// only within `area`: the pixels outside it are left as they are. The area must hold every
// triangle's box (DrawList::drawnBox), and each pass clears only its part of the area.
// `rows`, when given, says what the last frame drawn into `color` left there, and is set to
// what this one leaves.
void drawBands(const DrawList& list, uint32_t* color, int width, int height,
               BandDepthBuffers& depth, const PixelRect& area, RowSpans* rows = nullptr);

} // namespace rm
