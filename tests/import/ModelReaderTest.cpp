// The model readers on files the fixtures build: web-optimised glTF (meshoptimizer and
// Draco geometry, quantised attributes, WebP textures) and sparse values read to the same
// model as the plain file; triangles of every primitive mode, mirrored or not, read
// counter-clockwise from the front; files that fail, each with one line in the import's own
// words; and hostile files (JSON nested thousands deep, references out of the model's
// folder, FIFOs, a polygon of thousands of corners, a model too large for the memory the
// import may take).

#include "ModelReader.h"
#include "ImportTestSupport.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>
#include <gtest/gtest.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using faceimport::ReadResult;
using faceimport::SourceModel;
using nlohmann::json;

// A GLB put together in memory: buffer views and accessors over one binary chunk (buffer
// 0), with room for more buffers.
class Glb {
public:
    Glb() {
        m_json = {{"asset", {{"version", "2.0"}}},
                  {"scene", 0},
                  {"scenes", {{{"nodes", {0}}}}},
                  {"nodes", {{{"mesh", 0}}}},
                  {"meshes", {{{"name", "Face"}, {"primitives", {json::object()}}}}},
                  {"bufferViews", json::array()},
                  {"accessors", json::array()},
                  {"buffers", {json::object()}}};
    }
    json& Json() { return m_json; }
    json& Primitive() { return m_json["meshes"][0]["primitives"][0]; }

    // The bytes at the end of the binary chunk; returns their offset.
    size_t Append(const void* p, size_t n) {
        while (m_bin.size() % 4) {
            m_bin.push_back(0);
        }
        const size_t at = m_bin.size();
        m_bin.insert(m_bin.end(), static_cast<const uint8_t*>(p),
                     static_cast<const uint8_t*>(p) + n);
        return at;
    }
    int View(json view) {
        m_json["bufferViews"].push_back(std::move(view));
        return int(m_json["bufferViews"].size()) - 1;
    }
    int View(const void* p, size_t n, size_t stride = 0) {
        json view = {{"buffer", 0}, {"byteOffset", Append(p, n)}, {"byteLength", n}};
        if (stride) {
            view["byteStride"] = stride;
        }
        return View(view);
    }
    int Accessor(json accessor) {
        m_json["accessors"].push_back(std::move(accessor));
        return int(m_json["accessors"].size()) - 1;
    }
    void Require(const std::string& extension) {
        m_json["extensionsUsed"].push_back(extension);
        m_json["extensionsRequired"].push_back(extension);
    }

    std::vector<uint8_t> Finish() {
        while (m_bin.size() % 4) {
            m_bin.push_back(0);
        }
        m_json["buffers"][0]["byteLength"] = m_bin.size();
        return PackGlb(m_json.dump(), m_bin);
    }

private:
    json m_json;
    std::vector<uint8_t> m_bin;
};

// A 4 x 4 grid of vertices from (-1, -1) to (1, 1) facing +z, with texture coordinates and
// one morph target that moves the bottom row down.
struct Grid {
    static constexpr int kSide = 4;
    std::vector<float> pos, uv, open;
    std::vector<uint16_t> idx;
    size_t Count() const { return pos.size() / 3; }
};
Grid MakeGrid() {
    Grid g;
    for (int r = 0; r < Grid::kSide; ++r) {
        for (int c = 0; c < Grid::kSide; ++c) {
            const float u = float(c) / (Grid::kSide - 1), v = float(r) / (Grid::kSide - 1);
            g.pos.insert(g.pos.end(), {2 * u - 1, 1 - 2 * v, 0.25f * u * v});
            g.uv.insert(g.uv.end(), {u, v});
            g.open.insert(g.open.end(), {0, r == Grid::kSide - 1 ? -0.5f : 0.0f, 0});
        }
    }
    for (int r = 0; r + 1 < Grid::kSide; ++r) {
        for (int c = 0; c + 1 < Grid::kSide; ++c) {
            const uint16_t a = uint16_t(r * Grid::kSide + c), b = uint16_t(a + 1),
                           d = uint16_t(a + Grid::kSide), e = uint16_t(d + 1);
            g.idx.insert(g.idx.end(), {a, d, b, b, d, e});
        }
    }
    return g;
}

json FloatAccessor(int view, size_t count, const char* type) {
    json a = {{"componentType", 5126}, {"count", count}, {"type", type}};
    if (view >= 0) {
        a["bufferView"] = view;
    }
    if (std::string(type) == "VEC3") {
        a["min"] = {-9, -9, -9};
        a["max"] = {9, 9, 9};
    }
    return a;
}

// The grid as plain glTF.
std::vector<uint8_t> PlainGrid(const Grid& g) {
    Glb glb;
    json& prim = glb.Primitive();
    prim["attributes"]["POSITION"] =
        glb.Accessor(FloatAccessor(glb.View(g.pos.data(), g.pos.size() * 4), g.Count(), "VEC3"));
    prim["attributes"]["TEXCOORD_0"] =
        glb.Accessor(FloatAccessor(glb.View(g.uv.data(), g.uv.size() * 4), g.Count(), "VEC2"));
    prim["indices"] = glb.Accessor({{"bufferView", glb.View(g.idx.data(), g.idx.size() * 2)},
                                    {"componentType", 5123},
                                    {"count", g.idx.size()},
                                    {"type", "SCALAR"}});
    prim["targets"] = {
        {{"POSITION", glb.Accessor(FloatAccessor(glb.View(g.open.data(), g.open.size() * 4),
                                                 g.Count(), "VEC3"))}}};
    return glb.Finish();
}

// How a web-optimised grid is made.
enum class Packing {
    Meshopt,          // every view compressed, the fallback buffer left out
    MeshoptQuantised, // and positions as 16-bit integers scaled by the node, texture
                      // coordinates and the target as normalised integers
    MeshoptExpFilter, // positions through the exponential filter
    Draco,            // positions, texture coordinates and indices by Draco; the target plain
};

// A view of `elements` elements of `stride` bytes compressed by meshoptimizer into the
// binary chunk; the view itself lies in fallback buffer 1.
int MeshoptView(Glb* pGlb, const void* p, size_t elements, size_t stride, const char* mode,
                const char* filter = "NONE") {
    std::vector<uint8_t> packed;
    if (std::string(mode) == "ATTRIBUTES") {
        packed.resize(meshopt_encodeVertexBufferBound(elements, stride));
        packed.resize(
            meshopt_encodeVertexBuffer(packed.data(), packed.size(), p, elements, stride));
    } else {
        std::vector<unsigned> indices(elements);
        for (size_t i = 0; i < elements; ++i) {
            indices[i] = stride == 2 ? static_cast<const uint16_t*>(p)[i]
                                     : static_cast<const uint32_t*>(p)[i];
        }
        packed.resize(meshopt_encodeIndexBufferBound(elements, elements));
        packed.resize(
            meshopt_encodeIndexBuffer(packed.data(), packed.size(), indices.data(), elements));
    }
    const size_t at = pGlb->Append(packed.data(), packed.size());
    json view = {{"buffer", 1},
                 {"byteLength", elements * stride},
                 {"extensions",
                  {{"EXT_meshopt_compression",
                    {{"buffer", 0},
                     {"byteOffset", at},
                     {"byteLength", packed.size()},
                     {"byteStride", stride},
                     {"count", elements},
                     {"mode", mode},
                     {"filter", filter}}}}}};
    if (std::string(mode) == "ATTRIBUTES") {
        view["byteStride"] = stride;
    }
    return pGlb->View(view);
}

std::vector<uint8_t> MeshoptGrid(const Grid& g, Packing packing) {
    Glb glb;
    glb.Require("EXT_meshopt_compression");
    json& prim = glb.Primitive();
    const size_t n = g.Count();
    if (packing == Packing::MeshoptQuantised) {
        glb.Require("KHR_mesh_quantization");
        // Positions in thousandths, the node scaling them back; 4-byte aligned (x, y, z, pad).
        std::vector<int16_t> pos, open;
        std::vector<uint16_t> uv;
        for (size_t v = 0; v < n; ++v) {
            for (int k = 0; k < 3; ++k) {
                pos.push_back(int16_t(std::lround(g.pos[v * 3 + size_t(k)] * 1000)));
                open.push_back(int16_t(std::lround(g.open[v * 3 + size_t(k)] * 1000)));
            }
            pos.push_back(0);
            open.push_back(0);
            uv.push_back(uint16_t(std::lround(g.uv[v * 2] * 65535)));
            uv.push_back(uint16_t(std::lround(g.uv[v * 2 + 1] * 65535)));
        }
        glb.Json()["nodes"][0]["scale"] = {0.001, 0.001, 0.001};
        prim["attributes"]["POSITION"] =
            glb.Accessor({{"bufferView", MeshoptView(&glb, pos.data(), n, 8, "ATTRIBUTES")},
                          {"componentType", 5122},
                          {"count", n},
                          {"type", "VEC3"},
                          {"min", {-1000, -1000, 0}},
                          {"max", {1000, 1000, 250}}});
        prim["attributes"]["TEXCOORD_0"] =
            glb.Accessor({{"bufferView", MeshoptView(&glb, uv.data(), n, 4, "ATTRIBUTES")},
                          {"componentType", 5123},
                          {"normalized", true},
                          {"count", n},
                          {"type", "VEC2"}});
        // The target's differences are scaled by the node too: thousandths, as integers.
        prim["targets"] = {
            {{"POSITION",
              glb.Accessor({{"bufferView", MeshoptView(&glb, open.data(), n, 8, "ATTRIBUTES")},
                            {"componentType", 5122},
                            {"count", n},
                            {"type", "VEC3"},
                            {"min", {-500, -500, -500}},
                            {"max", {500, 500, 500}}})}}};
    } else {
        std::vector<float> pos = g.pos;
        const char* filter = "NONE";
        if (packing == Packing::MeshoptExpFilter) {
            std::vector<float> encoded(pos.size());
            meshopt_encodeFilterExp(encoded.data(), n, 12, 20, pos.data());
            pos = encoded;
            filter = "EXPONENTIAL";
        }
        prim["attributes"]["POSITION"] = glb.Accessor(
            FloatAccessor(MeshoptView(&glb, pos.data(), n, 12, "ATTRIBUTES", filter), n, "VEC3"));
        prim["attributes"]["TEXCOORD_0"] = glb.Accessor(
            FloatAccessor(MeshoptView(&glb, g.uv.data(), n, 8, "ATTRIBUTES"), n, "VEC2"));
        prim["targets"] = {
            {{"POSITION", glb.Accessor(FloatAccessor(
                              MeshoptView(&glb, g.open.data(), n, 12, "ATTRIBUTES"), n, "VEC3"))}}};
    }
    prim["indices"] =
        glb.Accessor({{"bufferView", MeshoptView(&glb, g.idx.data(), g.idx.size(), 2, "TRIANGLES")},
                      {"componentType", 5123},
                      {"count", g.idx.size()},
                      {"type", "SCALAR"}});
    // The fallback buffer: its uncompressed bytes are not in the file.
    size_t fallbackLength = 0;
    for (const json& view : glb.Json()["bufferViews"]) {
        fallbackLength += view["byteLength"].get<size_t>();
    }
    glb.Json()["buffers"].push_back(
        {{"byteLength", fallbackLength},
         {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
    // Each view at its own place in the fallback buffer.
    size_t at = 0;
    for (json& view : glb.Json()["bufferViews"]) {
        view["byteOffset"] = at;
        at += view["byteLength"].get<size_t>();
    }
    return glb.Finish();
}

// The grid's positions, texture coordinates and triangles encoded by Draco in order (the
// sequential method keeps the vertices' order, which the plain target needs).
std::vector<uint8_t> DracoGrid(const Grid& g) {
    draco::Mesh mesh;
    const size_t n = g.Count();
    mesh.set_num_points(uint32_t(n));
    auto add = [&](draco::GeometryAttribute::Type type, const std::vector<float>& values,
                   int components) {
        draco::GeometryAttribute attribute;
        attribute.Init(type, nullptr, int8_t(components), draco::DT_FLOAT32, false,
                       sizeof(float) * size_t(components), 0);
        const int id = mesh.AddAttribute(attribute, true, uint32_t(n));
        for (size_t v = 0; v < n; ++v) {
            mesh.attribute(id)->SetAttributeValue(draco::AttributeValueIndex(uint32_t(v)),
                                                  &values[v * size_t(components)]);
        }
        return int(mesh.attribute(id)->unique_id());
    };
    const int posId = add(draco::GeometryAttribute::POSITION, g.pos, 3);
    const int uvId = add(draco::GeometryAttribute::TEX_COORD, g.uv, 2);
    for (size_t i = 0; i < g.idx.size(); i += 3) {
        mesh.AddFace({draco::PointIndex(g.idx[i]), draco::PointIndex(g.idx[i + 1]),
                      draco::PointIndex(g.idx[i + 2])});
    }
    draco::Encoder encoder;
    encoder.SetEncodingMethod(draco::MESH_SEQUENTIAL_ENCODING);
    draco::EncoderBuffer encoded;
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(mesh, &encoded).ok());

    Glb glb;
    glb.Require("KHR_draco_mesh_compression");
    json& prim = glb.Primitive();
    prim["attributes"]["POSITION"] = glb.Accessor(FloatAccessor(-1, n, "VEC3"));
    prim["attributes"]["TEXCOORD_0"] = glb.Accessor(FloatAccessor(-1, n, "VEC2"));
    prim["indices"] =
        glb.Accessor({{"componentType", 5123}, {"count", g.idx.size()}, {"type", "SCALAR"}});
    prim["targets"] = {{{"POSITION", glb.Accessor(FloatAccessor(
                                         glb.View(g.open.data(), g.open.size() * 4), n, "VEC3"))}}};
    prim["extensions"]["KHR_draco_mesh_compression"] = {
        {"bufferView", glb.View(encoded.data(), encoded.size())},
        {"attributes", {{"POSITION", posId}, {"TEXCOORD_0", uvId}}}};
    return glb.Finish();
}

// Each triangle turned so that its lowest-numbered vertex comes first, its texture
// coordinates with it: meshoptimizer's index coding may start a triangle at another corner.
void TurnTriangles(faceimport::SourceMesh* pMesh) {
    for (size_t t = 0; t + 2 < pMesh->indices.size(); t += 3) {
        uint32_t* tri = &pMesh->indices[t];
        const size_t first = size_t(std::min_element(tri, tri + 3) - tri);
        std::rotate(tri, tri + first, tri + 3);
        if (pMesh->cornerUv.size() >= (t + 3) * 2) {
            float* uv = &pMesh->cornerUv[t * 2];
            std::rotate(uv, uv + first * 2, uv + 6);
        }
    }
}

ReadResult Read(const std::vector<uint8_t>& bytes, SourceModel* pModel,
                const std::string& folder = "") {
    return faceimport::ReadGltfBytes(bytes.data(), bytes.size(), folder, pModel);
}

// Library texts that must never reach the user.
bool LeaksLibraryText(const std::string& error) {
    for (const char* text : {"vector::", "_M_range", "__n", "Invalid", "Failed", "`", "'uri'",
                             "tinygltf", "json.exception", "parse error", "syntax error"}) {
        if (error.find(text) != std::string::npos) {
            return true;
        }
    }
    return error.find('\n') != std::string::npos;
}

struct PackedCase {
    const char* name;
    Packing packing;
    float tolerance; // of positions and differences; texture coordinates and triangles exact
};

void PrintTo(const PackedCase& c, std::ostream* os) {
    *os << c.name;
}

class PackedGrid : public testing::TestWithParam<PackedCase> {};

TEST_P(PackedGrid, ReadsToTheSameModelAsThePlainFile) {
    const PackedCase& c = GetParam();
    const Grid g = MakeGrid();
    SourceModel plain, packed;
    ASSERT_TRUE(Read(PlainGrid(g), &plain).ok);
    const std::vector<uint8_t> bytes =
        c.packing == Packing::Draco ? DracoGrid(g) : MeshoptGrid(g, c.packing);
    const ReadResult read = Read(bytes, &packed);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(packed.meshes.size(), 1u);
    TurnTriangles(&plain.meshes[0]);
    TurnTriangles(&packed.meshes[0]);
    const faceimport::SourceMesh& a = plain.meshes[0];
    const faceimport::SourceMesh& b = packed.meshes[0];
    EXPECT_EQ(b.indices, a.indices);
    ASSERT_EQ(b.positions.size(), a.positions.size());
    ASSERT_EQ(b.targets.size(), 1u);
    for (size_t v = 0; v < a.positions.size(); ++v) {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.positions[v][k], a.positions[v][k], c.tolerance) << "vertex " << v;
            EXPECT_NEAR(b.targets[0].delta[v][k], a.targets[0].delta[v][k], c.tolerance)
                << "vertex " << v;
        }
    }
    ASSERT_EQ(b.cornerUv.size(), a.cornerUv.size());
    for (size_t i = 0; i < a.cornerUv.size(); ++i) {
        EXPECT_NEAR(b.cornerUv[i], a.cornerUv[i], 1e-4f) << "corner value " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedGrid,
    testing::Values(PackedCase{"Meshopt", Packing::Meshopt, 0},
                    PackedCase{"MeshoptQuantised", Packing::MeshoptQuantised, 1e-3f},
                    PackedCase{"MeshoptExponentialFilter", Packing::MeshoptExpFilter, 1e-5f},
                    PackedCase{"Draco", Packing::Draco, 0}),
    [](const testing::TestParamInfo<PackedCase>& info) { return info.param.name; });

// The grid's target written as sparse values alone (no buffer view under them): the bottom
// row's differences over zeros, by indices of each size. It reads to the plain file's.
struct SparseCase {
    const char* name;
    int indexType; // glTF component type of the sparse indices
    int indexSize; // its bytes
};

void PrintTo(const SparseCase& c, std::ostream* os) {
    *os << c.name;
}

class SparseTarget : public testing::TestWithParam<SparseCase> {};

TEST_P(SparseTarget, ReadsToThePlainFilesDifferences) {
    const SparseCase& c = GetParam();
    const Grid g = MakeGrid();
    SourceModel plain, sparse;
    ASSERT_TRUE(Read(PlainGrid(g), &plain).ok);

    Glb glb;
    json& prim = glb.Primitive();
    prim["attributes"]["POSITION"] =
        glb.Accessor(FloatAccessor(glb.View(g.pos.data(), g.pos.size() * 4), g.Count(), "VEC3"));
    prim["indices"] = glb.Accessor({{"bufferView", glb.View(g.idx.data(), g.idx.size() * 2)},
                                    {"componentType", 5123},
                                    {"count", g.idx.size()},
                                    {"type", "SCALAR"}});
    std::vector<uint8_t> indices;
    std::vector<float> values;
    for (uint32_t v = 0; v < g.Count(); ++v) {
        if (g.open[v * 3 + 1] != 0) {
            indices.insert(indices.end(), reinterpret_cast<const uint8_t*>(&v),
                           reinterpret_cast<const uint8_t*>(&v) + c.indexSize); // little-endian
            values.insert(values.end(), g.open.begin() + v * 3, g.open.begin() + v * 3 + 3);
        }
    }
    json target = FloatAccessor(-1, g.Count(), "VEC3");
    target["sparse"] = {{"count", values.size() / 3},
                        {"indices",
                         {{"bufferView", glb.View(indices.data(), indices.size())},
                          {"componentType", c.indexType}}},
                        {"values", {{"bufferView", glb.View(values.data(), values.size() * 4)}}}};
    prim["targets"] = {{{"POSITION", glb.Accessor(target)}}};
    const ReadResult read = Read(glb.Finish(), &sparse);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(sparse.meshes.size(), 1u);
    ASSERT_EQ(sparse.meshes[0].targets.size(), 1u);
    EXPECT_EQ(sparse.meshes[0].positions, plain.meshes[0].positions);
    EXPECT_EQ(sparse.meshes[0].targets[0].delta, plain.meshes[0].targets[0].delta);
}

INSTANTIATE_TEST_SUITE_P(Cases, SparseTarget,
                         testing::Values(SparseCase{"ByteIndices", 5121, 1},
                                         SparseCase{"ShortIndices", 5123, 2},
                                         SparseCase{"IntIndices", 5125, 4}),
                         [](const testing::TestParamInfo<SparseCase>& info) {
                             return info.param.name;
                         });

// A square facing +z drawn in each primitive mode and under transforms that do and do not
// mirror it: what is read is two triangles counter-clockwise from +z, whatever the file's
// order of corners, as the face's visibility from the front depends on it.
struct WindingCase {
    const char* name;
    int mode;                      // 4 triangles, 5 a strip, 6 a fan
    std::vector<uint16_t> indices; // counter-clockwise from +z as the mode draws them
    json node;                     // the node's transform
};

void PrintTo(const WindingCase& c, std::ostream* os) {
    *os << c.name;
}

class SquareWinding : public testing::TestWithParam<WindingCase> {};

TEST_P(SquareWinding, TrianglesFaceTheFront) {
    const WindingCase& c = GetParam();
    // The square's corners counter-clockwise from +z.
    const std::vector<float> pos = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    Glb glb;
    glb.Json()["nodes"][0].update(c.node);
    json& prim = glb.Primitive();
    prim["mode"] = c.mode;
    prim["attributes"]["POSITION"] =
        glb.Accessor(FloatAccessor(glb.View(pos.data(), pos.size() * 4), 4, "VEC3"));
    prim["indices"] =
        glb.Accessor({{"bufferView", glb.View(c.indices.data(), c.indices.size() * 2)},
                      {"componentType", 5123},
                      {"count", c.indices.size()},
                      {"type", "SCALAR"}});
    SourceModel model;
    const ReadResult read = Read(glb.Finish(), &model);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(model.meshes.size(), 1u);
    const faceimport::SourceMesh& mesh = model.meshes[0];
    ASSERT_EQ(mesh.indices.size(), 6u);
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        const faceimport::Vec3& a = mesh.positions[mesh.indices[t]];
        const faceimport::Vec3& b = mesh.positions[mesh.indices[t + 1]];
        const faceimport::Vec3& d = mesh.positions[mesh.indices[t + 2]];
        // The z of (b - a) x (d - a): positive when counter-clockwise seen from +z.
        const float z = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
        EXPECT_GT(z, 0) << "triangle " << t / 3;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SquareWinding,
    testing::Values(WindingCase{"Triangles", 4, {0, 1, 2, 0, 2, 3}, json::object()},
                    WindingCase{"Strip", 5, {0, 1, 3, 2}, json::object()},
                    WindingCase{"Fan", 6, {0, 1, 2, 3}, json::object()},
                    WindingCase{"MirroredInX", 4, {0, 1, 2, 0, 2, 3}, {{"scale", {-1, 1, 1}}}},
                    WindingCase{"StripMirroredByMatrix",
                                5,
                                {0, 1, 3, 2},
                                {{"matrix", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}},
                    // Two mirrors make a half turn about z: nothing to turn back.
                    WindingCase{"HalfTurnAsTwoMirrors", 6, {0, 1, 2, 3}, {{"scale", {-1, -1, 1}}}}),
    [](const testing::TestParamInfo<WindingCase>& info) { return info.param.name; });

// A 4 x 4 texture of distinct colours (some see-through) as a lossless WebP image on the
// grid: its texels come back exactly.
TEST(WebpTexture, DecodesToItsPixels) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i) {
        rgba.insert(rgba.end(), {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5 + 3),
                                 uint8_t(i < 8 ? 255 : 128)});
    }
    uint8_t* pWebp = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &pWebp);
    ASSERT_GT(size, 0u);
    const std::vector<uint8_t> webp(pWebp, pWebp + size);
    WebPFree(pWebp);

    const Grid g = MakeGrid();
    Glb glb;
    glb.Require("EXT_texture_webp");
    json& prim = glb.Primitive();
    prim["attributes"]["POSITION"] =
        glb.Accessor(FloatAccessor(glb.View(g.pos.data(), g.pos.size() * 4), g.Count(), "VEC3"));
    prim["material"] = 0;
    glb.Json()["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}};
    glb.Json()["textures"] = {{{"extensions", {{"EXT_texture_webp", {{"source", 0}}}}}}};
    glb.Json()["images"] = {
        {{"bufferView", glb.View(webp.data(), webp.size())}, {"mimeType", "image/webp"}}};
    SourceModel model;
    const ReadResult read = Read(glb.Finish(), &model);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(model.materials.size(), 1u);
    ASSERT_GE(model.materials[0].image, 0);
    const faceimport::RgbaImage& image = model.images[size_t(model.materials[0].image)];
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 4);
    EXPECT_EQ(image.rgba, rgba);
    EXPECT_TRUE(model.warnings.empty());
}

// A WebP header claiming 16384 x 16384 pixels (a quarter of a billion, four times the
// import's limit) in a few bytes: refused from its header, the colour kept.
TEST(WebpTexture, AHugeClaimIsRefusedFromItsHeader) {
    // A lossless bitstream: signature 0x2f, then 14 bits of width - 1, 14 of height - 1.
    const uint32_t bits = (16383u) | (16383u << 14);
    std::vector<uint8_t> vp8l = {
        0x2f, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24), 0, 0, 0};
    std::vector<uint8_t> webp = {'R',
                                 'I',
                                 'F',
                                 'F',
                                 0,
                                 0,
                                 0,
                                 0,
                                 'W',
                                 'E',
                                 'B',
                                 'P',
                                 'V',
                                 'P',
                                 '8',
                                 'L',
                                 uint8_t(vp8l.size()),
                                 0,
                                 0,
                                 0};
    webp.insert(webp.end(), vp8l.begin(), vp8l.end());
    const uint32_t riff = uint32_t(webp.size() - 8);
    std::memcpy(&webp[4], &riff, 4);

    const Grid g = MakeGrid();
    Glb glb;
    json& prim = glb.Primitive();
    prim["attributes"]["POSITION"] =
        glb.Accessor(FloatAccessor(glb.View(g.pos.data(), g.pos.size() * 4), g.Count(), "VEC3"));
    prim["material"] = 0;
    glb.Json()["materials"] = {
        {{"pbrMetallicRoughness",
          {{"baseColorFactor", {0, 0, 1, 1}}, {"baseColorTexture", {{"index", 0}}}}}}};
    glb.Json()["textures"] = {{{"source", 0}}};
    glb.Json()["images"] = {{{"bufferView", glb.View(webp.data(), webp.size())}}};
    SourceModel model;
    ASSERT_TRUE(Read(glb.Finish(), &model).ok);
    ASSERT_EQ(model.warnings.size(), 1u);
    EXPECT_NE(model.warnings[0].find("is 16384 x 16384 pixels, more than the 67108864"),
              std::string::npos)
        << model.warnings[0];
    EXPECT_EQ(model.materials[0].baseColour[2], 1.0f);
}

// JSON nested 16,000 levels deep (about 42 KB of brackets) inside extras or extensions.
std::string DeeplyNested(const char* where) {
    const std::string deep = std::string(16000, '[') + std::string(16000, ']');
    std::string text = "{\"asset\":{\"version\":\"2.0\"},\"meshes\":[{\"primitives\":[],";
    text += std::string("\"") + where + "\":{\"x\":" + deep + "}}]}";
    return text;
}

std::vector<uint8_t> AsGlb(const std::string& text) {
    std::vector<uint8_t> out = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0, 0, 0, 0};
    std::string padded = text;
    while (padded.size() % 4) {
        padded += ' ';
    }
    const uint32_t total = uint32_t(20 + padded.size()), length = uint32_t(padded.size());
    std::memcpy(&out[8], &total, 4);
    out.resize(20);
    std::memcpy(&out[12], &length, 4);
    std::memcpy(&out[16], "JSON", 4);
    out.insert(out.end(), padded.begin(), padded.end());
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct FailingCase {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    const char* reason; // part of the one-line error
};

void PrintTo(const FailingCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingGltf : public testing::TestWithParam<FailingCase> {};

TEST_P(FailingGltf, SaysWhyInItsOwnWords) {
    SourceModel model;
    const ReadResult read = Read(GetParam().file(), &model);
    ASSERT_FALSE(read.ok);
    EXPECT_NE(read.error.find(GetParam().reason), std::string::npos) << read.error;
    EXPECT_FALSE(LeaksLibraryText(read.error)) << read.error;
    EXPECT_TRUE(model.meshes.empty());
}

// The meshoptimizer grid with one change to its JSON (and the chunk's bytes kept).
std::vector<uint8_t> EditedMeshoptGrid(const std::function<void(json*)>& edit,
                                       bool damageStream = false) {
    std::vector<uint8_t> glb = MeshoptGrid(MakeGrid(), Packing::Meshopt);
    uint32_t jsonLength;
    std::memcpy(&jsonLength, &glb[12], 4);
    json doc = json::parse(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    if (edit) {
        edit(&doc);
    }
    std::vector<uint8_t> bin(glb.begin() + 20 + jsonLength + 8, glb.end());
    if (damageStream) {
        // The position stream's bytes after its header: garbage the decoder must refuse.
        const json& ext = doc["bufferViews"][0]["extensions"]["EXT_meshopt_compression"];
        const size_t at = ext["byteOffset"].get<size_t>();
        const size_t n = ext["byteLength"].get<size_t>();
        for (size_t i = at + 1; i < at + n; ++i) {
            bin[i] = 0xff;
        }
        bin[at] = 0xa0; // a header byte of an unknown kind
    }
    std::string text = doc.dump();
    while (text.size() % 4) {
        text += ' ';
    }
    std::vector<uint8_t> out = AsGlb(text);
    const uint32_t total = uint32_t(out.size() + 8 + bin.size()), binLength = uint32_t(bin.size());
    std::memcpy(&out[8], &total, 4);
    out.insert(out.end(), {0, 0, 0, 0, 'B', 'I', 'N', 0});
    std::memcpy(&out[out.size() - 8], &binLength, 4);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingGltf,
    testing::Values(
        // Checked before anything else, even before the buffers are looked for.
        FailingCase{"MissingRequiredExtensionIsNamedFirst",
                    [] {
                        return EditedMeshoptGrid([](json* pDoc) {
                            (*pDoc)["extensionsRequired"].push_back("KHR_texture_basisu");
                            (*pDoc)["buffers"][0]["uri"] = "missing.bin";
                        });
                    },
                    "requires the glTF extension KHR_texture_basisu"},
        FailingCase{"DamagedMeshoptStream", [] { return EditedMeshoptGrid({}, true); },
                    "buffer view 0: its meshoptimizer data is damaged"},
        FailingCase{
            "MeshoptSourceIsTheAbsentFallback",
            [] {
                return EditedMeshoptGrid([](json* pDoc) {
                    (*pDoc)["bufferViews"][0]["extensions"]["EXT_meshopt_compression"]["buffer"] =
                        1;
                });
            },
            "buffer view 0: its compressed data runs past the end of buffer 1"},
        FailingCase{"FallbackNotMarkedAndAbsent",
                    [] {
                        return EditedMeshoptGrid(
                            [](json* pDoc) { (*pDoc)["buffers"][1].erase("extensions"); });
                    },
                    "buffer 1 has no data"},
        FailingCase{"EmptyFallbackUnderAViewThatIsNotCompressed",
                    [] {
                        return EditedMeshoptGrid([](json* pDoc) {
                            (*pDoc)["buffers"][1]["byteLength"] = 0;
                            (*pDoc)["bufferViews"][0].erase("extensions");
                        });
                    },
                    "runs past the end of buffer 1 (0 bytes)"},
        FailingCase{"BufferLongerThanTheBinaryChunk",
                    [] {
                        return EditedMeshoptGrid(
                            [](json* pDoc) { (*pDoc)["buffers"][0]["byteLength"] = 1 << 20; });
                    },
                    "buffer 0 is longer (1048576 bytes) than the file's binary chunk"},
        FailingCase{"DamagedDracoStream",
                    [] {
                        std::vector<uint8_t> glb = DracoGrid(MakeGrid());
                        // The header after the "DRACO" mark: version, kind and method.
                        const char mark[] = "DRACO";
                        const auto at = std::search(glb.begin(), glb.end(), mark, mark + 5);
                        EXPECT_NE(at, glb.end());
                        std::fill(at + 5, at + 12, 0xff);
                        return glb;
                    },
                    "mesh 0 primitive 0: its Draco data is damaged"},
        FailingCase{"DeepNestingInExtras", [] { return Bytes(DeeplyNested("extras")); },
                    "its JSON nests more than 64 levels deep"},
        FailingCase{"DeepNestingInExtensionsOfAGlb",
                    [] { return AsGlb(DeeplyNested("extensions")); },
                    "its JSON nests more than 64 levels deep"},
        FailingCase{"BrokenJson", [] { return Bytes("{\"asset\":{\"version\":\"2.0\"},]"); },
                    "malformed glTF: its JSON is broken at byte"},
        FailingCase{
            "NumberBeyondADoublesRange",
            [] { return Bytes("{\"asset\":{\"version\":\"2.0\"},\"extras\":{\"x\":1e400}}"); },
            "malformed glTF: its JSON holds a number too large to read"},
        FailingCase{"AccessorWithoutCount",
                    [] {
                        return EditedMeshoptGrid(
                            [](json* pDoc) { (*pDoc)["accessors"][0].erase("count"); });
                    },
                    "malformed glTF: an accessor lacks a property"}),
    [](const testing::TestParamInfo<FailingCase>& info) { return info.param.name; });

// Brackets inside strings are text, not nesting.
TEST(JsonNesting, BracketsInStringsAreNotCounted) {
    const Grid g = MakeGrid();
    std::vector<uint8_t> glb = PlainGrid(g);
    uint32_t jsonLength;
    std::memcpy(&jsonLength, &glb[12], 4);
    json doc = json::parse(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    doc["meshes"][0]["name"] = std::string(500, '[') + "\"{" + std::string(500, '{');
    std::string text = doc.dump();
    const std::vector<uint8_t> bin(glb.begin() + 20 + jsonLength, glb.end());
    while (text.size() % 4) {
        text += ' ';
    }
    std::vector<uint8_t> out = AsGlb(text);
    out.insert(out.end(), bin.begin(), bin.end());
    const uint32_t total = uint32_t(out.size());
    std::memcpy(&out[8], &total, 4);
    SourceModel model;
    const ReadResult read = Read(out, &model);
    EXPECT_TRUE(read.ok) << read.error;
}

} // namespace
