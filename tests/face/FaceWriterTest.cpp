// The face file writer: each part of a face lands where the format puts it, for the corner
// cases of the layout (no shape count, no vertices, no faces, the largest face), and the
// result is a file the player accepts.

#include "FaceWriter.h"
#include "FaceBytes.h"
#include "FaceCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using Vertices = std::vector<FaceVertexBytes>;

struct WriterCase {
    const char* name;
    std::function<FaceFileContents()> contents;
    size_t nFaceCountAt; // 5 + 3·V·max(S, 1), worked out by hand
    size_t nFileBytes;   // 66,310 + 3·V·max(S, 1) + 3·F, worked out by hand
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

// Marks the palette and the texture so that a byte out of place shows.
FaceFileContents marked(FaceFileContents face) {
    for (size_t k = 0; k < kFacePaletteColours; ++k) {
        face.palette[k] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k ^ 0x55),
                           static_cast<uint8_t>(255 - k)};
    }
    for (size_t i = 0; i < kFaceTextureBytes; ++i) {
        face.texture[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    return face;
}

class FaceWriter : public testing::TestWithParam<WriterCase> {};

TEST_P(FaceWriter, PutsEveryPartWhereTheFormatSays) {
    const FaceFileContents face = marked(GetParam().contents());
    const std::vector<uint8_t> bytes = EncodeFaceFile(face);
    const FaceLayout layout = LayoutOf(face);

    ASSERT_EQ(bytes.size(), GetParam().nFileBytes);
    EXPECT_EQ(layout.FileBytes(), GetParam().nFileBytes);
    EXPECT_EQ(layout.FaceCountAt(), GetParam().nFaceCountAt);

    // Header: magic, version, S, V.
    EXPECT_EQ(bytes[0], 'M');
    EXPECT_EQ(bytes[1], 'F');
    EXPECT_EQ(bytes[2], face.version);
    EXPECT_EQ(bytes[3], face.shapeCount.value_or(static_cast<uint8_t>(face.shapes.size())));
    EXPECT_EQ(bytes[4], face.shapes.empty() ? 0 : face.shapes[0].size());
    // The shapes one after the other, vertex by vertex.
    size_t at = 5;
    for (const Vertices& shape : face.shapes) {
        for (const FaceVertexBytes& v : shape) {
            EXPECT_EQ((FaceVertexBytes{bytes[at], bytes[at + 1], bytes[at + 2]}), v) << at;
            at += 3;
        }
    }
    ASSERT_EQ(at, GetParam().nFaceCountAt);
    EXPECT_EQ(bytes[at++], face.faces.size());
    for (const FaceTriangleBytes& t : face.faces) {
        EXPECT_EQ((FaceTriangleBytes{bytes[at], bytes[at + 1], bytes[at + 2]}), t) << at;
        at += 3;
    }
    EXPECT_EQ(at, layout.PaletteAt());
    for (const FaceColourBytes& c : face.palette) {
        EXPECT_EQ((FaceColourBytes{bytes[at], bytes[at + 1], bytes[at + 2]}), c) << at;
        at += 3;
    }
    EXPECT_EQ(at, layout.TextureAt());
    EXPECT_TRUE(std::equal(face.texture.begin(), face.texture.end(), bytes.begin() + at));

    const FaceCheckResult check = CheckFaceBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(check.accepted) << check.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FaceWriter,
    testing::Values(WriterCase{"BaseAndThreeTargets", SmallFaceSpec, 53, 66364},
                    // S = 0 still stores the base shape.
                    WriterCase{"ShapeCountZero",
                               [] {
                                   FaceFileContents face = SmallFaceSpec();
                                   face.shapes.resize(1);
                                   face.shapeCount = 0;
                                   return face;
                               },
                               17, 66328},
                    WriterCase{"NoVertices",
                               [] {
                                   FaceFileContents face;
                                   face.shapes = {Vertices{}, Vertices{}, Vertices{}};
                                   return face;
                               },
                               5, 66310},
                    WriterCase{"NoFaces",
                               [] {
                                   FaceFileContents face = SmallFaceSpec();
                                   face.faces.clear();
                                   return face;
                               },
                               53, 66358},
                    // The most the face model holds: 10 shapes of 200 vertices, 255 faces.
                    WriterCase{"Largest",
                               [] {
                                   FaceFileContents face;
                                   face.version = 100;
                                   face.shapes.assign(10, Vertices(200, {1, 2, 3}));
                                   for (size_t t = 0; t < 10; ++t) {
                                       face.shapes[t][t * 20] = {static_cast<uint8_t>(t), 9, 9};
                                   }
                                   for (int f = 0; f < 255; ++f) {
                                       face.faces.push_back({static_cast<uint8_t>(f % 200),
                                                             static_cast<uint8_t>(199 - f % 200),
                                                             static_cast<uint8_t>(f / 2)});
                                   }
                                   return face;
                               },
                               6005, 73075}),
    [](const testing::TestParamInfo<WriterCase>& info) { return info.param.name; });

} // namespace
