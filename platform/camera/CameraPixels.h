#pragma once
// The pixel work of the camera: a frame with alpha laid over the key colour (cameras carry
// none), and the opaque frame in the layouts that programs taking cameras read. Pure
// functions over caller-owned memory; no allocation.
//
// Frames come as 0xAARRGGBB words in native byte order (bytes B, G, R, A on little-endian
// machines), as the engine draws them, with straight (not premultiplied) alpha. The YUV
// layouts are BT.601 with limited range (Y 16..235, U and V 16..240), what cameras send
// when they say nothing else.

#include <cstddef>
#include <cstdint>

namespace camera {

// The layouts a consumer may choose from, in order of preference: BGRx needs no conversion;
// I420 and YUY2 are for consumers that take only what webcams send (browsers' WebRTC).
enum class PixelFormat {
    BGRx, // 4 bytes a pixel: B, G, R, unused
    I420, // planes Y (w x h), U (w/2 x h/2), V (w/2 x h/2), each row tight, one after another
    YUY2, // 2 bytes a pixel: Y0 U Y1 V for each pair of pixels
};

const char* formatName(PixelFormat format);

// A rectangle of a frame's pixels, end exclusive; empty when x0 >= x1 or y0 >= y1.
struct Rect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
};
// The smallest rectangle that holds both (an empty one holds nothing).
Rect joined(const Rect& a, const Rect& b);

// Bytes from one row to the next of the first plane, and bytes of a whole frame, for a
// width x height frame (both even).
int rowBytes(PixelFormat format, int width);
size_t frameBytes(PixelFormat format, int width, int height);

// Each pixel of `source` (rows `sourceStride` bytes apart) laid over `key` (0xRRGGBB) by its
// alpha, into `target` (rows of `width` words, alpha 0xFF). Opaque pixels are copied as they
// are, so the face's own colours reach the camera unchanged.
void overKey(const uint32_t* source, int width, int height, int sourceStride, uint32_t key,
             uint32_t* target);
// overKey for the pixels inside `area` alone; source and target are whole frames of `width`
// pixels a row, and the target's pixels outside the area stay as they are.
void overKeyArea(const uint32_t* source, int width, int sourceStride, uint32_t key,
                 const Rect& area, uint32_t* target);

// An opaque frame (rows of `width` words) in `format` into `target`, which holds
// frameBytes(format, width, height) bytes. Width and height are even.
void convertFrame(const uint32_t* source, int width, int height, PixelFormat format,
                  uint8_t* target);
// convertFrame for the pixels inside `area` alone, widened to whole pairs of pixels (2 x 2
// blocks for I420), whose colour the YUV layouts share; the rest of `target` stays as it is.
void convertArea(const uint32_t* source, int width, int height, PixelFormat format,
                 const Rect& area, uint8_t* target);

// One colour (0xRRGGBB) as BT.601 limited-range Y, U, V.
struct Yuv {
    uint8_t y = 0;
    uint8_t u = 0;
    uint8_t v = 0;
};
Yuv yuvOf(uint32_t rgb);

} // namespace camera
