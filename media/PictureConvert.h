#pragma once
// The engine's 0xAARRGGBB pixels to the 4:2:0 YUV planes the H.264 and VP9 encoders take, in
// BT.709 colours at limited range (Y 16..235, U and V 16..240), with an optional alpha plane.
//
// Written here rather than left to libswscale: its general path through intermediate
// buffers cost a quarter of the render at 1280 x 720, as much as drawing the face; this one
// pass over the pixels costs a fraction of that and gives the same values within one step.

#include <cstdint>

namespace media {

struct YuvPlanes {
    uint8_t* y = nullptr; // width x height
    uint8_t* u = nullptr; // width/2 x height/2
    uint8_t* v = nullptr; // width/2 x height/2
    uint8_t* a = nullptr; // width x height, or null: no alpha plane
    int yStride = 0;      // bytes from one row to the next, each plane
    int uStride = 0;
    int vStride = 0;
    int aStride = 0;
};

// What is known of a picture's background: every pixel of row y outside columns
// [spans[2y], spans[2y + 1]) is `colour` (all of the row when the first is not below the
// end). Those pixels are not read: the drawing said where they are.
struct PlainBackground {
    uint32_t colour = 0;
    const int* spans = nullptr; // 2 per row
};

// width and height are even and 2 or more (asserted); strideBytes separates source rows.
// Each U and V sample is made from the average colour of its 2 x 2 pixels. `background`, when
// given, spares the reading of the pixels it covers; the planes are the same either way.
void convertToYuv420(const uint32_t* pixels, int strideBytes, int width, int height,
                     const YuvPlanes& planes, const PlainBackground* background = nullptr);

} // namespace media
