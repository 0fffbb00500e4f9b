#pragma once
// Where every part of a face file lies. The check, the parser, `mimlet-face info` and every
// writer take the face file's offsets and sizes from here and from nowhere else.
//
// A face file is one flat run of single bytes, with no padding and no trailer:
//
//   offset                   length      field
//   0                        2           magic "MF"
//   2                        1           version (the player shows 0 to 100)
//   3                        1           S, the shape count, the base shape included
//   4                        1           V, the vertex count of every shape
//   5                        3·V·S'      the shapes, base first: V vertex records x, y, z each
//   5 + 3·V·S'               1           F, the face (triangle) count
//   6 + 3·V·S'               3·F         the faces: vertex numbers a, b, c each
//   6 + 3·V·S' + 3·F         768         the palette: 256 colours red, green, blue
//   774 + 3·V·S' + 3·F       65,536      the texture: 256 rows of 256 palette indices
//
// S' = max(S, 1): the base shape is stored even when S is 0. Bytes after the texture are
// never read.

#include "FaceLimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

constexpr uint8_t kFaceMagic1 = 'M';     // byte 0
constexpr uint8_t kFaceMagic2 = 'F';     // byte 1
constexpr size_t kFaceVersionAt = 2;     // the version byte
constexpr size_t kFaceShapeCountAt = 3;  // S
constexpr size_t kFaceVertexCountAt = 4; // V
constexpr size_t kFaceHeaderBytes = 5;   // magic, version, S, V
constexpr size_t kFaceRecordBytes = 3;   // a vertex (x, y, z), a face (a, b, c), a colour
constexpr size_t kFaceCountBytes = 1;    // F
constexpr size_t kFacePaletteColours = 256;
constexpr size_t kFacePaletteBytes = kFacePaletteColours * kFaceRecordBytes; // 768
constexpr size_t kFaceTextureSide = 256;                                     // columns and rows
constexpr size_t kFaceTextureBytes = kFaceTextureSide * kFaceTextureSide;    // 65,536
// 66,310 = 5 header + 1 face count + 768 palette + 65,536 texture: every byte whose place
// does not depend on V, S or F.
constexpr size_t kFaceFixedBytes =
    kFaceHeaderBytes + kFaceCountBytes + kFacePaletteBytes + kFaceTextureBytes;
static_assert(kFaceFixedBytes == 66310);

// The newest version the player shows; a file above it is from a newer player.
constexpr int kFaceMaxVersion = 100;
// Loading reads at most 79,999 bytes into a block of 80,000. Every file within the model's
// limits fits: 66,310 + 3·200·10 + 3·255 = 73,075 bytes at most.
constexpr size_t kFaceReadLimit = 79999;
constexpr size_t kFaceBufferBytes = 80000;

// The counts of one face file, from which every offset follows. Each is a byte of the file,
// 0 to 255.
struct FaceLayout {
    size_t nShapes = 0;   // S, byte 3; the base shape included
    size_t nVertices = 0; // V, byte 4
    size_t nFaces = 0;    // F, the byte at FaceCountAt()

    // S' = max(S, 1): how many shapes are stored.
    constexpr size_t StoredShapes() const { return std::max<size_t>(nShapes, 1); }
    // 3·V·S': every vertex record of every stored shape.
    constexpr size_t ShapeBytes() const { return kFaceRecordBytes * nVertices * StoredShapes(); }
    // 5 + 3·V·S': right after the shapes; depends on V and S only.
    constexpr size_t FaceCountAt() const { return kFaceHeaderBytes + ShapeBytes(); }
    // 6 + 3·V·S': the first face record.
    constexpr size_t FacesAt() const { return FaceCountAt() + kFaceCountBytes; }
    // 6 + 3·V·S' + 3·F: red of palette colour 0; where the parser leaves off.
    constexpr size_t PaletteAt() const { return FacesAt() + kFaceRecordBytes * nFaces; }
    // 774 + 3·V·S' + 3·F: the first stored texture row.
    constexpr size_t TextureAt() const { return PaletteAt() + kFacePaletteBytes; }
    // 66,310 + 3·V·S' + 3·F: a complete file.
    constexpr size_t FileBytes() const { return TextureAt() + kFaceTextureBytes; }
};

static_assert(FaceLayout{0, 0, 0}.FileBytes() == kFaceFixedBytes);
static_assert(FaceLayout{0, 4, 2}.FaceCountAt() == FaceLayout{1, 4, 2}.FaceCountAt());
static_assert(FaceLayout{4, 4, 2}.FileBytes() == 66310 + 3 * 4 * 4 + 3 * 2);
static_assert(FaceLayout{kMaxFaceShapes, kMaxFaceVertices, kMaxFaceTriangles}.FileBytes() == 73075);
static_assert(FaceLayout{kMaxFaceShapes, kMaxFaceVertices, kMaxFaceTriangles}.FileBytes() <=
              kFaceReadLimit);
