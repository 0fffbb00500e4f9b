#pragma once
// Face files for tests, written through the face layer's own writer (FaceWriter.h).

#include "FaceWriter.h"

#include <cstdint>
#include <vector>

// The plain description of a face file: header, shapes, faces, palette, texture.
using FaceBytesSpec = FaceFileContents;

// The complete file.
inline std::vector<uint8_t> MakeFaceBytes(const FaceBytesSpec& spec) {
    return EncodeFaceFile(spec);
}

// A small valid face: a square of 4 vertices as two triangles, base plus three targets
// (target 1 moves vertex 0, target 2 moves vertex 1, target 3 moves vertex 2).
FaceBytesSpec SmallFaceSpec();
