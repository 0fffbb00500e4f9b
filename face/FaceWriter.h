#pragma once
// Writing a face file: the bytes of a face given as plain lists, laid out as FaceLayout.h
// says. Every tool that makes face files (the sample faces, an importer, the tests) goes
// through EncodeFaceFile, so the layout is written in one place only.
//
// The writer lays out what it is given and judges nothing: a face beyond the player's limits
// (more than 200 vertices or 10 shapes, a face naming a missing vertex) is written as it is,
// so that tests can make such files. Run CheckFaceBytes over the result to learn whether the
// player will show it. What cannot be written at all (a count above 255, shapes of different
// lengths, a texture that is not 256 x 256) is a programmer's mistake and asserted.

#include "FaceLayout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

using FaceVertexBytes = std::array<uint8_t, 3>;   // x, y, z on the 256-step grid
using FaceTriangleBytes = std::array<uint8_t, 3>; // vertex numbers a, b, c, in the mesh's order
using FaceColourBytes = std::array<uint8_t, 3>;   // red, green, blue

struct FaceFileContents {
    uint8_t version = 1; // the player shows 0 to kFaceMaxVersion
    // shapes[0] is the base shape, shapes[t] morph target t; all of one length V (0 to 255).
    // Every stored shape is listed, so a face stores at least the base shape when V > 0.
    std::vector<std::vector<FaceVertexBytes>> shapes;
    // The shape count S written at byte 3; unset: shapes.size(). Only 0 may differ from it
    // (one stored shape and S = 0, which the format allows).
    std::optional<uint8_t> shapeCount;
    std::vector<FaceTriangleBytes> faces; // F, 0 to 255
    std::array<FaceColourBytes, kFacePaletteColours> palette{};
    // 256 stored rows of 256 palette indices, the top of the face first.
    std::vector<uint8_t> texture = std::vector<uint8_t>(kFaceTextureBytes, 0);
};

// The layout the contents take: their S, V and F.
FaceLayout LayoutOf(const FaceFileContents& face);

// The complete face file: header, shapes, face count, faces, palette, texture; exactly
// LayoutOf(face).FileBytes() bytes.
std::vector<uint8_t> EncodeFaceFile(const FaceFileContents& face);
