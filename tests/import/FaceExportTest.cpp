// The exported GLB as another glTF reader sees it: the container and the JSON are read here
// with nlohmann::json and libpng, not with the library that wrote them, and checked against
// the rules that glTF viewers and Blender rely on (4-byte chunks and vertex data, bounds on
// every POSITION accessor, unit normals, one morph target per stored target with its name,
// an 8-bit palette PNG) and against the face file it came from.

#include "FaceExport.h"
#include "FaceCheck.h"
#include "FaceWriter.h"
#include "ImportTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr uint32_t kChunkJson = 0x4E4F534A; // "JSON", little-endian
constexpr uint32_t kChunkBin = 0x004E4942;  // "BIN\0"

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// A GLB split into its JSON and its binary chunk; `error` says what broke the container.
struct Glb {
    json doc;
    std::vector<uint8_t> bin;
    std::string error;
};

Glb SplitGlb(const std::vector<uint8_t>& b) {
    Glb g;
    // 12-byte header, then chunks of length, type and data, each a multiple of 4 bytes.
    if (b.size() < 28 || std::memcmp(b.data(), "glTF", 4) != 0 || U32(b, 4) != 2) {
        g.error = "no GLB version 2 header";
        return g;
    }
    if (U32(b, 8) != b.size()) {
        g.error = "header length " + std::to_string(U32(b, 8)) + " of " + std::to_string(b.size()) +
                  " bytes";
        return g;
    }
    const uint32_t jsonLength = U32(b, 12);
    if (U32(b, 16) != kChunkJson || jsonLength % 4 != 0 || 20 + size_t(jsonLength) + 8 > b.size()) {
        g.error = "bad JSON chunk";
        return g;
    }
    const size_t binAt = 20 + size_t(jsonLength);
    const uint32_t binLength = U32(b, binAt);
    if (U32(b, binAt + 4) != kChunkBin || binLength % 4 != 0 || binAt + 8 + binLength != b.size()) {
        g.error = "bad BIN chunk";
        return g;
    }
    g.doc = json::parse(b.begin() + 20, b.begin() + long(binAt), nullptr, false);
    if (g.doc.is_discarded()) {
        g.error = "the JSON chunk does not parse";
    }
    g.bin.assign(b.begin() + long(binAt + 8), b.end());
    return g;
}

// A GLB of the given JSON and binary chunk, each padded to 4 bytes.
std::vector<uint8_t> JoinGlb(const json& doc, std::vector<uint8_t> bin) {
    std::string text = doc.dump();
    text.resize((text.size() + 3) / 4 * 4, ' ');
    bin.resize((bin.size() + 3) / 4 * 4, 0);
    std::vector<uint8_t> out;
    auto u32 = [&](size_t v) {
        for (int k = 0; k < 4; ++k) {
            out.push_back(uint8_t(v >> (8 * k)));
        }
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(12 + 8 + text.size() + 8 + bin.size());
    u32(text.size());
    u32(kChunkJson);
    out.insert(out.end(), text.begin(), text.end());
    u32(bin.size());
    u32(kChunkBin);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

// An accessor's elements as numbers, read as the glTF rules say, after checking that it
// lies inside its buffer view and buffer and that its data is aligned; empty on a fault,
// which `fault` names.
std::vector<std::vector<double>> ReadAccessor(const Glb& g, int index, std::string* fault) {
    const json& a = g.doc.at("accessors").at(size_t(index));
    const json& view = g.doc.at("bufferViews").at(a.at("bufferView").get<size_t>());
    const int component = a.at("componentType");
    const size_t componentSize = component == 5126 || component == 5125 ? 4
                                 : component == 5123                    ? 2
                                                                        : 1;
    const std::string type = a.at("type");
    const size_t width = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 0;
    const size_t count = a.at("count");
    const size_t viewAt = view.value("byteOffset", size_t(0));
    const size_t viewLength = view.at("byteLength");
    const size_t at = viewAt + a.value("byteOffset", size_t(0));
    const size_t stride = view.value("byteStride", componentSize * width);
    if (width == 0 || view.value("buffer", -1) != 0 ||
        viewAt + viewLength > g.doc.at("buffers").at(0).at("byteLength").get<size_t>() ||
        g.doc.at("buffers").at(0).at("byteLength").get<size_t>() > g.bin.size()) {
        *fault = "accessor " + std::to_string(index) + " outside its buffer";
        return {};
    }
    if (at % componentSize != 0 || stride < componentSize * width || stride % componentSize != 0 ||
        (view.value("target", 0) == 34962 && (at % 4 != 0 || stride % 4 != 0))) {
        *fault = "accessor " + std::to_string(index) + " misaligned";
        return {};
    }
    if (count > 0 && at + stride * (count - 1) + componentSize * width > viewAt + viewLength) {
        *fault = "accessor " + std::to_string(index) + " longer than its view";
        return {};
    }
    std::vector<std::vector<double>> out(count, std::vector<double>(width));
    for (size_t e = 0; e < count; ++e) {
        for (size_t k = 0; k < width; ++k) {
            const uint8_t* p = g.bin.data() + at + e * stride + k * componentSize;
            double v = 0;
            if (component == 5126) {
                float f;
                std::memcpy(&f, p, 4);
                v = f;
            } else if (component == 5123) {
                v = double(p[0] | p[1] << 8);
            } else if (component == 5125) {
                v = double(U32(g.bin, size_t(p - g.bin.data())));
            } else {
                v = p[0];
            }
            out[e][k] = v;
        }
    }
    return out;
}

// The GLB as a 3D tool saves it again: each vertex written once for every triangle corner
// on it (as Blender writes the corners of the triangles it takes as flat), the copies
// together in the vertex order; with `dropTag`, without the face's own extras too.
std::vector<uint8_t> SplitLikeATool(const std::vector<uint8_t>& glbBytes, bool dropTag) {
    const Glb g = SplitGlb(glbBytes);
    EXPECT_TRUE(g.error.empty()) << g.error;
    std::string fault;
    json doc = g.doc;
    json& prim = doc["meshes"][0]["primitives"][0];
    const auto indices = ReadAccessor(g, prim["indices"].get<int>(), &fault);
    std::vector<json*> slots = {&prim["attributes"]["POSITION"], &prim["attributes"]["NORMAL"],
                                &prim["attributes"]["TEXCOORD_0"]};
    if (prim.contains("targets")) {
        for (json& target : prim["targets"]) {
            slots.push_back(&target["POSITION"]);
        }
    }
    std::vector<std::vector<std::vector<double>>> data;
    for (const json* slot : slots) {
        data.push_back(ReadAccessor(g, slot->get<int>(), &fault));
    }
    EXPECT_TRUE(fault.empty()) << fault;
    const size_t V = data[0].size();
    std::vector<std::vector<size_t>> cornersOf(V);
    for (size_t c = 0; c < indices.size(); ++c) {
        cornersOf[size_t(indices[c][0])].push_back(c);
    }
    std::vector<size_t> source; // the original vertex of each vertex written
    std::vector<uint32_t> newIndex(indices.size());
    for (size_t v = 0; v < V; ++v) {
        if (cornersOf[v].empty()) {
            source.push_back(v);
        }
        for (size_t c : cornersOf[v]) {
            newIndex[c] = uint32_t(source.size());
            source.push_back(v);
        }
    }
    std::vector<uint8_t> bin;
    json views = json::array();
    json accessors = json::array();
    auto addView = [&](const void* p, size_t n) {
        bin.resize((bin.size() + 3) / 4 * 4, 0);
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}});
        bin.insert(bin.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return views.size() - 1;
    };
    for (size_t a = 0; a < slots.size(); ++a) {
        const size_t width = data[a][0].size();
        std::vector<float> values;
        std::vector<float> lo(width, INFINITY), hi(width, -INFINITY);
        for (size_t v : source) {
            for (size_t k = 0; k < width; ++k) {
                values.push_back(float(data[a][v][k]));
                lo[k] = std::min(lo[k], values.back());
                hi[k] = std::max(hi[k], values.back());
            }
        }
        json accessor = {{"bufferView", addView(values.data(), values.size() * 4)},
                         {"componentType", 5126},
                         {"count", source.size()},
                         {"type", width == 2 ? "VEC2" : "VEC3"}};
        if (a == 0 || a >= 3) { // positions and their differences carry their bounds
            accessor["min"] = lo;
            accessor["max"] = hi;
        }
        accessors.push_back(accessor);
        *slots[a] = accessors.size() - 1;
    }
    accessors.push_back({{"bufferView", addView(newIndex.data(), newIndex.size() * 4)},
                         {"componentType", 5125},
                         {"count", newIndex.size()},
                         {"type", "SCALAR"}});
    prim["indices"] = accessors.size() - 1;
    const json& imageView = g.doc["bufferViews"][doc["images"][0]["bufferView"].get<size_t>()];
    doc["images"][0]["bufferView"] =
        addView(g.bin.data() + imageView.value("byteOffset", size_t(0)),
                imageView["byteLength"].get<size_t>());
    doc["bufferViews"] = views;
    doc["accessors"] = accessors;
    doc["buffers"][0]["byteLength"] = bin.size();
    if (dropTag) {
        doc["meshes"][0]["extras"].erase("mimletFace");
    }
    return JoinGlb(doc, bin);
}

// The 8-bit palette PNG's palette and indices, read with libpng; false for any other image.
struct PaletteImage {
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> indices;
};

struct PngSource {
    const uint8_t* p;
    size_t n;
    size_t at;
};

bool DecodePng(const uint8_t* pBytes, size_t n, PaletteImage* pOut) {
    if (n < 8 || png_sig_cmp(pBytes, 0, 8) != 0) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    PngSource src{pBytes, n, 0};
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, [](png_structp p, png_bytep data, png_size_t length) {
        auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
        if (length > s->n - s->at) {
            png_error(p, "truncated");
        }
        std::memcpy(data, s->p + s->at, length);
        s->at += length;
    });
    png_read_info(png, info);
    pOut->width = int(png_get_image_width(png, info));
    pOut->height = int(png_get_image_height(png, info));
    pOut->bitDepth = png_get_bit_depth(png, info);
    pOut->colourType = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int nColours = 0;
    png_get_PLTE(png, info, &colours, &nColours);
    for (int i = 0; i < nColours; ++i) {
        pOut->palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    }
    if (pOut->colourType == PNG_COLOR_TYPE_PALETTE && pOut->bitDepth == 8) {
        pOut->indices.resize(size_t(pOut->width) * size_t(pOut->height));
        for (int r = 0; r < pOut->height; ++r) {
            png_read_row(png, pOut->indices.data() + size_t(r) * size_t(pOut->width), nullptr);
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Every element's smallest and largest value per component.
void Bounds(const std::vector<std::vector<double>>& data, std::vector<double>* pMin,
            std::vector<double>* pMax) {
    *pMin = data.empty() ? std::vector<double>{} : data[0];
    *pMax = *pMin;
    for (const auto& e : data) {
        for (size_t k = 0; k < e.size(); ++k) {
            (*pMin)[k] = std::min((*pMin)[k], e[k]);
            (*pMax)[k] = std::max((*pMax)[k], e[k]);
        }
    }
}

// A face the tests build: its contents, and whether every triangle faces the viewer.
struct ExportCase {
    const char* name;
    std::function<FaceFileContents()> make;
    bool allFrontFacing; // every triangle of the face is seen from the front
};

void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

// A face read back from its bytes, for the sample faces the tool writes.
FaceFileContents FromBytes(const std::vector<uint8_t>& bytes) {
    const FaceParts parts = ParseFace(bytes);
    FaceFileContents face;
    face.version = bytes.size() > 2 ? bytes[2] : 0;
    face.shapes = parts.shape;
    if (parts.shapes == 0) {
        face.shapeCount = 0;
    }
    const size_t facesAt = 6 + 3 * size_t(parts.vertices) * parts.shape.size();
    for (int f = 0; f < parts.faces; ++f) {
        const size_t at = facesAt + 3 * size_t(f);
        face.faces.push_back({bytes[at], bytes[at + 1], bytes[at + 2]});
    }
    std::copy(parts.palette.begin(), parts.palette.end(), face.palette.begin());
    face.texture = parts.texture;
    return face;
}

FaceFileContents SampleFace(const char* variant) {
    const TempDir dir;
    const std::string path = dir.path() + "/sample.mf";
    const ToolRun run = RunMimletFace({"make-sample", path, "--variant", variant});
    EXPECT_EQ(run.nStatus, 0) << run.strErr;
    return FromBytes(ReadBytes(path));
}

// A palette of distinct colours and a texture whose every row differs, so that a swapped
// palette or a flipped or shifted picture shows.
void PaintTexture(FaceFileContents* pFace) {
    for (size_t i = 0; i < 256; ++i) {
        pFace->palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    }
    for (size_t i = 0; i < pFace->texture.size(); ++i) {
        pFace->texture[i] = uint8_t((i / 256) * 3 + (i % 256) / 16);
    }
}

// Ten shapes, each moving every vertex, on the grid's extremes; a triangle with a repeated
// vertex number and a vertex no triangle uses.
FaceFileContents TenShapes() {
    FaceFileContents face;
    const std::vector<FaceVertexBytes> base = {
        {0, 0, 0}, {255, 0, 10}, {255, 255, 255}, {0, 255, 128}, {128, 128, 40}};
    face.shapes.push_back(base);
    for (int t = 1; t < 10; ++t) {
        std::vector<FaceVertexBytes> shape = base;
        for (auto& v : shape) {
            v = {uint8_t(v[0] ^ t), uint8_t(std::min(255, v[1] + 3 * t)), uint8_t(v[2] / 2 + t)};
        }
        face.shapes.push_back(shape);
    }
    face.faces = {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}};
    PaintTexture(&face);
    return face;
}

// Shape count 0: the base shape only, no targets.
FaceFileContents NoTargets() {
    FaceFileContents face;
    face.shapes = {{{60, 60, 5}, {200, 60, 5}, {128, 200, 30}}};
    face.shapeCount = 0;
    face.faces = {{0, 1, 2}};
    PaintTexture(&face);
    return face;
}

// Every vertex in one place: no triangle has an area to take a normal from.
FaceFileContents OnePoint() {
    FaceFileContents face;
    face.shapes.assign(4, std::vector<FaceVertexBytes>(3, FaceVertexBytes{7, 9, 11}));
    face.faces = {{0, 1, 2}};
    PaintTexture(&face);
    return face;
}

// Two vertices that lie together in every shape, each with its own triangle.
FaceFileContents Coinciding() {
    FaceFileContents face;
    const std::vector<FaceVertexBytes> base = {
        {60, 60, 5}, {200, 60, 5}, {128, 200, 30}, {128, 200, 30}, {40, 150, 9}};
    face.shapes = {base, base, base, base};
    face.shapes[1][2] = face.shapes[1][3] = {128, 220, 30};
    face.faces = {{0, 1, 2}, {0, 3, 4}};
    PaintTexture(&face);
    return face;
}

class FaceExport : public testing::TestWithParam<ExportCase> {};

TEST_P(FaceExport, IsAGlbThatAnyGltfReaderTakesAsTheFace) {
    const ExportCase& c = GetParam();
    const FaceFileContents face = c.make();
    const std::vector<uint8_t> faceBytes = EncodeFaceFile(face);
    ASSERT_TRUE(CheckFaceBytes(faceBytes.data(), faceBytes.size()).accepted);
    std::vector<uint8_t> glbBytes;
    const faceimport::ReadResult exported = faceimport::ExportFaceGlb(faceBytes, &glbBytes);
    ASSERT_TRUE(exported.ok) << exported.error;

    const Glb g = SplitGlb(glbBytes);
    ASSERT_TRUE(g.error.empty()) << g.error;
    // A copy: a missing member reads as null (and fails the check) instead of asserting.
    json doc = g.doc;
    EXPECT_EQ(doc["asset"].value("version", ""), "2.0");
    EXPECT_FALSE(doc["asset"].value("generator", "").empty());
    ASSERT_EQ(doc["buffers"].size(), 1u);
    EXPECT_FALSE(doc["buffers"][0].contains("uri")); // the GLB's own chunk
    // The chunk is the buffer padded to 4 bytes.
    EXPECT_EQ((doc["buffers"][0].value("byteLength", size_t(0)) + 3) / 4 * 4, g.bin.size());

    ASSERT_EQ(doc["meshes"].size(), 1u);
    json& mesh = doc["meshes"][0];
    ASSERT_EQ(mesh["primitives"].size(), 1u);
    json& prim = mesh["primitives"][0];
    EXPECT_EQ(prim.value("mode", 4), 4); // triangles
    const size_t V = face.shapes[0].size();
    std::string fault;
    auto read = [&](const json& index, size_t width) {
        std::vector<std::vector<double>> data = ReadAccessor(g, index.get<int>(), &fault);
        EXPECT_TRUE(fault.empty()) << fault;
        EXPECT_TRUE(data.empty() || data[0].size() == width);
        return data;
    };

    // Positions, and every target's differences, carry their exact bounds, which viewers
    // use to frame the model and cull it.
    auto expectBounds = [&](const json& index, const char* what) {
        const json& a = doc.at("accessors").at(index.get<size_t>());
        EXPECT_EQ(a.value("componentType", 0), 5126) << what;
        const auto data = read(index, 3);
        EXPECT_EQ(data.size(), V) << what;
        std::vector<double> lo, hi;
        Bounds(data, &lo, &hi);
        if (!a.contains("min") || !a.contains("max") || lo.size() != 3) {
            ADD_FAILURE() << what << ": no min and max";
            return data;
        }
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(float(a["min"][k].get<double>()), float(lo[k])) << what << " min " << k;
            EXPECT_EQ(float(a["max"][k].get<double>()), float(hi[k])) << what << " max " << k;
        }
        return data;
    };
    const auto positions = expectBounds(prim["attributes"]["POSITION"], "POSITION");
    const auto normals = read(prim["attributes"]["NORMAL"], 3);
    ASSERT_EQ(normals.size(), V);
    for (const auto& n : normals) {
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 5e-4);
    }
    const auto uv = read(prim["attributes"]["TEXCOORD_0"], 2);
    ASSERT_EQ(uv.size(), V);
    for (const auto& t : uv) {
        EXPECT_TRUE(t[0] >= 0 && t[0] <= 1 && t[1] >= 0 && t[1] <= 1);
    }
    const auto indices = read(prim["indices"], 1);
    ASSERT_EQ(indices.size(), 3 * face.faces.size());
    for (const auto& i : indices) {
        EXPECT_LT(i[0], double(V));
    }

    // One morph target per stored target, named for its role. Without targets the lists are
    // left out: glTF allows no empty targets or weights, and a null list of names trips
    // readers that look for an array.
    const size_t targets = face.shapes.size() - 1;
    std::vector<std::string> names = {"mouthOpen", "mouthHalf", "eyesClosed", "spread", "round",
                                      "pucker",    "teethLip",  "tongue",     "pressed"};
    names.resize(targets);
    if (targets == 0) {
        EXPECT_FALSE(mesh["extras"].contains("targetNames"));
        EXPECT_FALSE(prim.contains("targets"));
        EXPECT_FALSE(mesh.contains("weights"));
    } else {
        EXPECT_EQ(mesh["extras"].value("targetNames", std::vector<std::string>{}), names);
        ASSERT_EQ(prim["targets"].size(), targets);
        EXPECT_EQ(mesh["weights"].size(), targets);
        for (size_t t = 0; t < targets; ++t) {
            const std::string what = "target " + std::to_string(t + 1);
            ASSERT_EQ(prim["targets"][t].size(), 1u) << what; // positions only
            expectBounds(prim["targets"][t]["POSITION"], what.c_str());
        }
    }

    // Front faces run counter-clockwise seen from +z and their normals point there, so a
    // viewer that culls back faces shows the face, not its back.
    if (c.allFrontFacing) {
        size_t backFacing = 0, awayNormals = 0;
        for (size_t f = 0; f < face.faces.size(); ++f) {
            const auto& a = positions[size_t(indices[3 * f][0])];
            const auto& b = positions[size_t(indices[3 * f + 1][0])];
            const auto& d = positions[size_t(indices[3 * f + 2][0])];
            backFacing += (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]) <= 0;
        }
        for (const auto& n : normals) {
            awayNormals += n[2] <= 0;
        }
        EXPECT_EQ(backFacing, 0u) << "of " << face.faces.size() << " triangles";
        EXPECT_EQ(awayNormals, 0u) << "of " << V << " normals";
    }

    // The material's base colour is the face's texture, an 8-bit palette PNG of 256 x 256
    // with the face's palette and indices, the top of the face first.
    const json& material = doc.at("materials").at(prim.at("material").get<size_t>());
    const json& texture = doc.at("textures")
                              .at(material.at("pbrMetallicRoughness")
                                      .at("baseColorTexture")
                                      .at("index")
                                      .get<size_t>());
    const json& image = doc.at("images").at(texture.at("source").get<size_t>());
    EXPECT_EQ(image.value("mimeType", ""), "image/png");
    const json& imageView = doc.at("bufferViews").at(image.at("bufferView").get<size_t>());
    EXPECT_FALSE(imageView.contains("target")); // image data is no vertex or index data
    const size_t imageAt = imageView.value("byteOffset", size_t(0));
    const size_t imageLength = imageView.at("byteLength");
    ASSERT_LE(imageAt + imageLength, g.bin.size());
    PaletteImage png;
    ASSERT_TRUE(DecodePng(g.bin.data() + imageAt, imageLength, &png));
    EXPECT_EQ(png.width, 256);
    EXPECT_EQ(png.height, 256);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png.palette.size(), 256u);
    EXPECT_TRUE(std::equal(png.palette.begin(), png.palette.end(), face.palette.begin()));
    EXPECT_EQ(png.indices, face.texture);

    // The default scene shows the mesh.
    const json& scene = doc.at("scenes").at(doc.value("scene", size_t(0)));
    ASSERT_FALSE(scene.at("nodes").empty());
    EXPECT_EQ(doc.at("nodes").at(scene.at("nodes").at(0).get<size_t>()).value("mesh", -1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FaceExport,
    testing::Values(ExportCase{"Sample1", [] { return SampleFace("1"); }, true},
                    ExportCase{"Sample2", [] { return SampleFace("2"); }, true},
                    ExportCase{"TenShapes", TenShapes, false},
                    ExportCase{"NoTargets", NoTargets, true},
                    ExportCase{"OnePoint", OnePoint, false}),
    [](const testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

// A face exported and saved again by a 3D tool, which writes a vertex once for every
// triangle corner it takes apart and may leave out the face's own extras, imports back to
// the same bytes; a face whose own vertices lie together in every shape keeps them apart.
struct ReimportCase {
    const char* name;
    std::function<FaceFileContents()> make;
    bool split;   // saved again by a tool that splits the vertices
    bool dropTag; // and leaves out the face's extras
};

void PrintTo(const ReimportCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceReimport : public testing::TestWithParam<ReimportCase> {};

TEST_P(FaceReimport, ComesBackByteForByte) {
    const ReimportCase& c = GetParam();
    const std::vector<uint8_t> faceBytes = EncodeFaceFile(c.make());
    std::vector<uint8_t> glb;
    ASSERT_TRUE(faceimport::ExportFaceGlb(faceBytes, &glb).ok);
    if (c.split) {
        glb = SplitLikeATool(glb, c.dropTag);
    }
    const TempDir dir;
    const std::string path = dir.writeFile("saved.glb", glb);
    const ToolRun run = RunMimletFace({"import", path, dir.path() + "/again.mf"});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("read back exactly"), std::string::npos) << run.strOut;
    EXPECT_EQ(ReadBytes(dir.path() + "/again.mf"), faceBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FaceReimport,
    testing::Values(ReimportCase{"SplitSample", [] { return SampleFace("1"); }, true, false},
                    ReimportCase{"SplitSampleWithoutExtras", [] { return SampleFace("2"); }, true,
                                 true},
                    ReimportCase{"SplitTenShapes", TenShapes, true, false},
                    ReimportCase{"CoincidingVerticesAsExported", Coinciding, false, false}),
    [](const testing::TestParamInfo<ReimportCase>& info) { return info.param.name; });

} // namespace
