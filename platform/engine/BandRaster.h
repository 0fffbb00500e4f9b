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
    // Empties the list; its memory is kept for the next frame.
    void clear();
    void beginPass(const PixelRect& rect, Color background);
    // A palette that stays where it is until the list is cleared.
    std::array<uint32_t, 256>& newPalette();
    // Adds the triangle if it covers any pixel of `clip`.
    void addTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                     const PixelRect& clip, const TriangleFill& fill);

    const std::vector<DrawPass>& passes() const { return m_passes; }
    const std::vector<PreparedTriangle>& triangles() const { return m_triangles; }

private:
    std::vector<DrawPass> m_passes;
    std::vector<PreparedTriangle> m_triangles;
    std::deque<std::array<uint32_t, 256>> m_palettes; // the first m_palettesUsed are in use
    size_t m_palettesUsed = 0;
};

// Depth buffers for the bands, one per thread that draws; the caller keeps them between
// frames so that they are allocated once.
using BandDepthBuffers = std::vector<std::vector<float>>;

// Draws the list into `color` (width x height pixels, rows from the top) band by band.
void drawBands(const DrawList& list, uint32_t* color, int width, int height,
               BandDepthBuffers& depth);

} // namespace rm
