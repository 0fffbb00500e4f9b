#pragma once
// A model as read from a glTF, VRM or OBJ file, before anything is chosen or reduced: every
// mesh instance in world space at rest (skinned meshes posed by their skeleton), its morph
// targets as world-space differences, materials with their decoded images, and the named
// expressions a VRM file defines. The readers fill it; the rest of the import works on it
// and never sees a file format again.
//
// World space is the glTF convention for every format: right-handed, y up, metres or
// whatever unit the file uses, the model's front towards +z (a VRM 0.x model, which faces
// -z, is turned round by its reader).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

using Vec3 = std::array<float, 3>;

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // width * height * 4 bytes, rows from the top
};

enum class AlphaMode { Opaque, Mask, Blend };

struct SourceMaterial {
    std::string name;
    std::array<float, 4> baseColour = {1, 1, 1, 1}; // linear factor, red, green, blue, alpha
    int image = -1;                                 // into SourceModel::images, or none
    // Texture coordinates as sampled: uv * scale + offset (the glTF reader applies a texture
    // transform to the coordinates themselves and leaves these at rest).
    std::array<float, 2> uvOffset = {0, 0};
    std::array<float, 2> uvScale = {1, 1};
    AlphaMode alphaMode = AlphaMode::Opaque;
    float alphaCutoff = 0.5f;
    bool doubleSided = false;
};

struct MorphTarget {
    std::string name;
    std::vector<Vec3> delta; // one world-space difference per vertex of the mesh
};

// One drawn mesh instance: the primitives of a glTF node's mesh joined, or one material
// group of an OBJ file.
struct SourceMesh {
    std::string name;
    int node = -1;                     // glTF node that draws it, or -1
    int gltfMesh = -1;                 // glTF mesh index, or -1
    std::vector<Vec3> positions;       // world space, at rest
    std::vector<uint32_t> indices;     // three per triangle, counter-clockwise from the front
    std::vector<int> triangleMaterial; // one per triangle, into SourceModel::materials or -1
    std::vector<float> cornerUv;       // two per index (u, v; v = 0 at the image's top), or empty
    std::vector<float> cornerColour;   // four per index (linear rgba), or empty
    std::vector<MorphTarget> targets;
    // Per vertex, the share of its skin weight on the head bone and the bones below it;
    // empty when the model names no head bone or the mesh is not skinned by it.
    std::vector<float> headWeight;
};

// One bound morph target of an expression, at its weight (1 = the target's full shape).
struct ExpressionBind {
    int mesh = 0;   // into SourceModel::meshes
    int target = 0; // into that mesh's targets
    float weight = 1;
};

struct Expression {
    std::string name;   // as the file names it ("A", "Blink", "aa", "blink")
    std::string preset; // VRM preset ("a", "blink", "aa"), or empty
    std::vector<ExpressionBind> binds;
};

struct SourceModel {
    std::string format; // "glTF 2.0", "VRM 0.x", "VRM 1.0", "OBJ"
    std::vector<SourceMesh> meshes;
    std::vector<SourceMaterial> materials;
    std::vector<RgbaImage> images;
    std::vector<Expression> expressions;
    std::string headBone; // name of the head bone used for head weights, or empty
    // What the reader left out and the user should hear of ("image 2 (skin.png) is 60000 x
    // 60000 pixels, ..."), one line each.
    std::vector<std::string> warnings;
};

// Limits that keep a hostile or absurd file from taking the machine's memory: a model is
// refused when its file is larger, or when it has more vertices or triangles in all.
constexpr uint64_t kMaxModelFileBytes = 512ull << 20; // 512 MiB
constexpr uint64_t kMaxModelVertices = 4'000'000;     // all meshes together
constexpr uint64_t kMaxModelTriangles = 8'000'000;    // all meshes together
constexpr uint64_t kMaxTargetValues = 64'000'000;     // vertices x targets over all meshes
constexpr uint64_t kMaxImagePixels = 64ull << 20;     // one decoded image

} // namespace faceimport
