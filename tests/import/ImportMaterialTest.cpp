// The importer's colours on small GLB files the fixtures write: a base-colour texture seen
// through KHR_texture_transform (offset, scale, rotation, its own coordinate set), vertex
// colours of every component type glTF allows, and images the import must not decode (a
// header claiming more pixels than the import takes, bytes that are no image, a view past
// its buffer), which leave the material's colour and a warning, never a crash or gigabytes
// of memory.

#include "ImportTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kGrid = 9; // vertices along each side of the square the tests draw

// A GLB file put together in memory: buffer views and accessors over one binary chunk.
class GlbWriter {
public:
    GlbWriter() {
        m_json = {{"asset", {{"version", "2.0"}}}, {"scene", 0},
                  {"scenes", {{{"nodes", {0}}}}},  {"nodes", {{{"mesh", 0}}}},
                  {"bufferViews", json::array()},  {"accessors", json::array()}};
    }
    json& Json() { return m_json; }

    int View(const void* p, size_t n) {
        while (m_bin.size() % 4) {
            m_bin.push_back(0);
        }
        m_json["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", m_bin.size()}, {"byteLength", n}});
        m_bin.insert(m_bin.end(), static_cast<const uint8_t*>(p),
                     static_cast<const uint8_t*>(p) + n);
        return int(m_json["bufferViews"].size()) - 1;
    }
    template <typename T>
    int Accessor(const std::vector<T>& values, int componentType, const char* type, int components,
                 bool normalized = false) {
        json a = {{"bufferView", View(values.data(), values.size() * sizeof(T))},
                  {"componentType", componentType},
                  {"count", values.size() / size_t(components)},
                  {"type", type}};
        if (normalized) {
            a["normalized"] = true;
        }
        m_json["accessors"].push_back(a);
        return int(m_json["accessors"].size()) - 1;
    }

    std::vector<uint8_t> Finish() {
        while (m_bin.size() % 4) {
            m_bin.push_back(0);
        }
        m_json["buffers"] = {{{"byteLength", m_bin.size()}}};
        return PackGlb(m_json.dump(), m_bin);
    }

private:
    json m_json;
    std::vector<uint8_t> m_bin;
};

// A square from (-1, -1) to (1, 1) facing +z, kGrid x kGrid vertices, wound
// counter-clockwise from the front, with texture coordinates (0, 0) at its top left.
struct Square {
    std::vector<float> pos, uv;
    std::vector<uint16_t> idx;
};
Square MakeSquare() {
    Square s;
    for (int r = 0; r < kGrid; ++r) {
        for (int c = 0; c < kGrid; ++c) {
            const float u = float(c) / (kGrid - 1), v = float(r) / (kGrid - 1);
            s.pos.insert(s.pos.end(), {2 * u - 1, 1 - 2 * v, 0});
            s.uv.insert(s.uv.end(), {u, v});
        }
    }
    for (int r = 0; r + 1 < kGrid; ++r) {
        for (int c = 0; c + 1 < kGrid; ++c) {
            const uint16_t a = uint16_t(r * kGrid + c), b = uint16_t(a + 1),
                           d = uint16_t(a + kGrid), e = uint16_t(d + 1);
            s.idx.insert(s.idx.end(), {a, d, b, b, d, e});
        }
    }
    return s;
}

// The square's mesh with `attributes` besides its positions, drawn with material 0.
void AddSquareMesh(GlbWriter* pGlb, const Square& s, json attributes) {
    attributes["POSITION"] = pGlb->Accessor(s.pos, 5126, "VEC3", 3);
    pGlb->Json()["accessors"].back()["min"] = {-1, -1, 0};
    pGlb->Json()["accessors"].back()["max"] = {1, 1, 0};
    const int indices = pGlb->Accessor(s.idx, 5123, "SCALAR", 1);
    pGlb->Json()["meshes"] = {
        {{"name", "Face"},
         {"primitives", {{{"attributes", attributes}, {"indices", indices}, {"material", 0}}}}}};
}

std::vector<uint8_t> PngBytes(int width, int height, const std::vector<uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr));
    out.resize(size);
    return out;
}

std::vector<uint8_t> JpegBytes(int width, int height, const std::vector<uint8_t>& rgb) {
    tjhandle handle = tjInitCompress();
    unsigned char* pJpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &pJpeg, &size, TJSAMP_444,
                          95, 0),
              0);
    std::vector<uint8_t> out(pJpeg, pJpeg + size);
    tjFree(pJpeg);
    tjDestroy(handle);
    return out;
}

// 16 x 16 texels: the left half red, the right half green.
std::vector<uint8_t> TwoColourTexels() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            rgb.insert(rgb.end(), {uint8_t(x < 8 ? 255 : 0), uint8_t(x < 8 ? 0 : 255), 0});
        }
    }
    return rgb;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char* s_digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += s_digits[(n >> 18) & 63];
        out += s_digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? s_digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? s_digits[n & 63] : '=';
    }
    return out;
}

using Rgb = std::array<int, 3>;

// The colour of the imported face's texture at (fx, fy) of the square, 0 to 1 from its top
// left, found through the rest shape's vertices (the texture lies on the face's grid).
Rgb ColourAt(const FaceParts& face, double fx, double fy) {
    int x0 = 255, x1 = 0, y0 = 255, y1 = 0;
    for (const auto& v : face.shape.at(0)) {
        x0 = std::min<int>(x0, v[0]);
        x1 = std::max<int>(x1, v[0]);
        y0 = std::min<int>(y0, v[1]);
        y1 = std::max<int>(y1, v[1]);
    }
    const int x = int(x0 + fx * (x1 - x0)), y = int(y0 + fy * (y1 - y0));
    const auto& c = face.palette.at(face.texture.at(size_t(y) * 256 + size_t(x)));
    return {c[0], c[1], c[2]};
}

::testing::AssertionResult Near(const Rgb& got, const Rgb& want, int tolerance) {
    for (int k = 0; k < 3; ++k) {
        if (std::abs(got[size_t(k)] - want[size_t(k)]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "colour (" << got[0] << ", " << got[1] << ", " << got[2] << "), expected ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Imports `glb` (written as model.glb in dir) and returns its face; the import must work.
FaceParts Import(const TempDir& dir, const std::vector<uint8_t>& glb, ToolRun* pRun) {
    const std::string model = dir.writeFile("model.glb", glb);
    const std::string face = dir.path() + "/face.mf";
    *pRun = RunMimletFace({"import", model, face});
    EXPECT_EQ(pRun->nStatus, 0) << pRun->strErr;
    return ParseFace(ReadBytes(face));
}

constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0};

enum class ImageAs { BufferView, JpegDataUri, ExternalPng };

struct TransformCase {
    const char* name;
    json transform;   // the KHR_texture_transform object, or null
    bool garbageSet0; // TEXCOORD_0 points at the green half; the square's own set is 1
    Rgb topLeft, topRight, bottomLeft, bottomRight;
    ImageAs imageAs = ImageAs::BufferView;
};

void PrintTo(const TransformCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportTextureTransform : public testing::TestWithParam<TransformCase> {};

TEST_P(ImportTextureTransform, TheBakedTextureShowsTheTransformedImage) {
    const TransformCase& c = GetParam();
    const TempDir dir;
    GlbWriter glb;
    const Square s = MakeSquare();
    json attributes;
    if (c.garbageSet0) {
        std::vector<float> green;
        for (size_t i = 0; i < s.uv.size(); i += 2) {
            green.insert(green.end(), {0.9f, 0.5f});
        }
        attributes["TEXCOORD_0"] = glb.Accessor(green, 5126, "VEC2", 2);
        attributes["TEXCOORD_1"] = glb.Accessor(s.uv, 5126, "VEC2", 2);
    } else {
        attributes["TEXCOORD_0"] = glb.Accessor(s.uv, 5126, "VEC2", 2);
    }
    AddSquareMesh(&glb, s, attributes);
    json texture = {{"index", 0}};
    if (!c.transform.is_null()) {
        texture["extensions"] = {{"KHR_texture_transform", c.transform}};
        glb.Json()["extensionsUsed"] = {"KHR_texture_transform"};
    }
    glb.Json()["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", texture}}}}};
    glb.Json()["textures"] = {{{"source", 0}}};
    switch (c.imageAs) {
    case ImageAs::BufferView: {
        const std::vector<uint8_t> png = PngBytes(16, 16, TwoColourTexels());
        glb.Json()["images"] = {
            {{"bufferView", glb.View(png.data(), png.size())}, {"mimeType", "image/png"}}};
        break;
    }
    case ImageAs::JpegDataUri:
        glb.Json()["images"] = {
            {{"uri", "data:image/jpeg;base64," + Base64(JpegBytes(16, 16, TwoColourTexels()))}}};
        break;
    case ImageAs::ExternalPng:
        dir.writeFile("two colours.png", PngBytes(16, 16, TwoColourTexels()));
        glb.Json()["images"] = {{{"uri", "two%20colours.png"}}};
        break;
    }
    ToolRun run;
    const FaceParts face = Import(dir, glb.Finish(), &run);
    ASSERT_EQ(face.texture.size(), 65536u);
    EXPECT_EQ(run.strOut.find("warning: image"), std::string::npos) << run.strOut;
    const int tolerance = c.imageAs == ImageAs::JpegDataUri ? 40 : 12;
    EXPECT_TRUE(Near(ColourAt(face, 0.2, 0.2), c.topLeft, tolerance)) << "top left";
    EXPECT_TRUE(Near(ColourAt(face, 0.8, 0.2), c.topRight, tolerance)) << "top right";
    EXPECT_TRUE(Near(ColourAt(face, 0.2, 0.8), c.bottomLeft, tolerance)) << "bottom left";
    EXPECT_TRUE(Near(ColourAt(face, 0.8, 0.8), c.bottomRight, tolerance)) << "bottom right";
}

const double kQuarterTurn = std::acos(-1.0) / 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportTextureTransform,
    testing::Values(TransformCase{"None", json(), false, kRed, kGreen, kRed, kGreen},
                    // u' = 0.5 u + 0.5: the green half only.
                    TransformCase{"ScaleAndOffset",
                                  {{"offset", {0.5, 0}}, {"scale", {0.5, 1}}},
                                  false,
                                  kGreen,
                                  kGreen,
                                  kGreen,
                                  kGreen},
                    // u' = v, v' = 1 - u: the image's left half along the square's top.
                    TransformCase{"QuarterTurn",
                                  {{"offset", {0, 1}}, {"rotation", kQuarterTurn}},
                                  false,
                                  kRed,
                                  kRed,
                                  kGreen,
                                  kGreen},
                    // The transform's own coordinate set wins over the material's.
                    TransformCase{
                        "TexCoordOverride", {{"texCoord", 1}}, true, kRed, kGreen, kRed, kGreen},
                    TransformCase{"QuarterTurnOfAJpegInADataUri",
                                  {{"offset", {0, 1}}, {"rotation", kQuarterTurn}},
                                  false,
                                  kRed,
                                  kRed,
                                  kGreen,
                                  kGreen,
                                  ImageAs::JpegDataUri},
                    TransformCase{"QuarterTurnOfAnExternalPng",
                                  {{"offset", {0, 1}}, {"rotation", kQuarterTurn}},
                                  false,
                                  kRed,
                                  kRed,
                                  kGreen,
                                  kGreen,
                                  ImageAs::ExternalPng}),
    [](const testing::TestParamInfo<TransformCase>& info) { return info.param.name; });

// Vertex colours: the square's left columns one colour, its right columns another, times
// the material's factor.
struct ColourCase {
    const char* name;
    int componentType;
    int components;
    bool normalized;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportVertexColours : public testing::TestWithParam<ColourCase> {};

TEST_P(ImportVertexColours, MultiplyTheBaseColourWhereTheyAre) {
    const ColourCase& c = GetParam();
    const TempDir dir;
    GlbWriter glb;
    const Square s = MakeSquare();
    // Linear colours: left (1, 0.5, 0), right (0, 0.5, 1), alpha 1.
    std::vector<double> linear;
    for (int r = 0; r < kGrid; ++r) {
        for (int col = 0; col < kGrid; ++col) {
            const bool left = col <= kGrid / 2 - 1;
            linear.insert(linear.end(), {left ? 1.0 : 0.0, 0.5, left ? 0.0 : 1.0});
            if (c.components == 4) {
                linear.push_back(1.0);
            }
        }
    }
    const char* type = c.components == 3 ? "VEC3" : "VEC4";
    int accessor = -1;
    if (c.componentType == 5126) {
        accessor = glb.Accessor(std::vector<float>(linear.begin(), linear.end()), 5126, type,
                                c.components);
    } else if (c.componentType == 5121) {
        std::vector<uint8_t> bytes;
        for (double v : linear) {
            bytes.push_back(uint8_t(std::lround(v * 255)));
        }
        accessor = glb.Accessor(bytes, 5121, type, c.components, c.normalized);
    } else {
        std::vector<uint16_t> shorts;
        for (double v : linear) {
            shorts.push_back(uint16_t(std::lround(v * 65535)));
        }
        accessor = glb.Accessor(shorts, 5123, type, c.components, c.normalized);
    }
    AddSquareMesh(&glb, s, {{"COLOR_0", accessor}});
    // The factor halves blue: the right columns show linear (0, 0.5, 0.5).
    glb.Json()["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 0.5, 1}}}}}};
    ToolRun run;
    const FaceParts face = Import(dir, glb.Finish(), &run);
    ASSERT_EQ(face.texture.size(), 65536u);
    // Linear 0.5 is 188 in sRGB; unlit, as the model's own colours are.
    EXPECT_TRUE(Near(ColourAt(face, 0.15, 0.5), {255, 188, 0}, 12)) << "left";
    EXPECT_TRUE(Near(ColourAt(face, 0.85, 0.5), {0, 188, 188}, 12)) << "right";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportVertexColours,
    testing::Values(ColourCase{"FloatRgb", 5126, 3, false}, ColourCase{"FloatRgba", 5126, 4, false},
                    ColourCase{"UnsignedByteRgba", 5121, 4, true},
                    ColourCase{"UnsignedByteRgb", 5121, 3, true},
                    ColourCase{"UnsignedShortRgb", 5123, 3, true},
                    ColourCase{"UnsignedShortRgba", 5123, 4, true},
                    // Some exporters forget "normalized": integers are colours all the same.
                    ColourCase{"UnsignedByteWithoutNormalized", 5121, 4, false}),
    [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

void PngChunk(std::vector<uint8_t>* pOut, const char* type, const std::vector<uint8_t>& data) {
    auto u32 = [pOut](uint32_t v) {
        for (int k = 3; k >= 0; --k) {
            pOut->push_back(uint8_t(v >> (8 * k)));
        }
    };
    u32(uint32_t(data.size()));
    const size_t start = pOut->size();
    pOut->insert(pOut->end(), type, type + 4);
    pOut->insert(pOut->end(), data.begin(), data.end());
    u32(uint32_t(crc32(0, pOut->data() + start, uInt(pOut->size() - start))));
}

// A greyscale PNG of width x height whose rows are all zero, compressed: `rows` of them
// (fewer than height: the file ends early, as a small file claiming a large size does).
std::vector<uint8_t> ZeroPng(uint32_t width, uint32_t height, uint32_t rows) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int k = 3; k >= 0; --k) {
            ihdr.push_back(uint8_t(v >> (8 * k)));
        }
    }
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0}); // 8-bit grey, not interlaced
    PngChunk(&out, "IHDR", ihdr);
    // Each row is a filter byte and width zero samples, deflated a row at a time.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    const std::vector<uint8_t> row(width + 1, 0);
    std::vector<uint8_t> idat;
    std::vector<uint8_t> chunk(1 << 16);
    for (uint32_t r = 0; r <= rows; ++r) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = r < rows ? uInt(row.size()) : 0;
        const int flush = r < rows ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            deflate(&z, flush);
            idat.insert(idat.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    PngChunk(&out, "IDAT", idat);
    PngChunk(&out, "IEND", {});
    return out;
}

// A real 8 x 8 JPEG whose frame header then claims width x height.
std::vector<uint8_t> JpegClaiming(int width, int height) {
    std::vector<uint8_t> jpeg = JpegBytes(8, 8, std::vector<uint8_t>(8 * 8 * 3, 128));
    for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc1)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            break;
        }
    }
    return jpeg;
}

struct RefusedImageCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    const char* reason;        // in the warning
    bool pastBuffer = false;   // the image's view reaches past the end of the buffer
    const char* uri = nullptr; // the image is this file beside the model, not in the GLB
};

void PrintTo(const RefusedImageCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportRefusedImage : public testing::TestWithParam<RefusedImageCase> {};

// The image is left out with a warning that names it and says why, and the face shows the
// material's colour (blue). (What the import spares in memory is measured, not asserted:
// /usr/bin/time -v on a 20000 x 20000 PNG of zeros.)
TEST_P(ImportRefusedImage, LeavesTheMaterialsColourAndAWarning) {
    const RefusedImageCase& c = GetParam();
    const TempDir dir;
    GlbWriter glb;
    const Square s = MakeSquare();
    AddSquareMesh(&glb, s, {{"TEXCOORD_0", glb.Accessor(s.uv, 5126, "VEC2", 2)}});
    glb.Json()["materials"] = {
        {{"pbrMetallicRoughness",
          {{"baseColorFactor", {0, 0, 1, 1}}, {"baseColorTexture", {{"index", 0}}}}}}};
    glb.Json()["textures"] = {{{"source", 0}}};
    const std::vector<uint8_t> image = c.bytes ? c.bytes() : std::vector<uint8_t>();
    if (c.uri) {
        glb.Json()["images"] = {{{"uri", c.uri}, {"name", "skin"}}};
    } else {
        const int view = glb.View(image.data(), image.size());
        if (c.pastBuffer) {
            glb.Json()["bufferViews"][size_t(view)]["byteLength"] = 1 << 30;
        }
        glb.Json()["images"] = {{{"bufferView", view}, {"name", "skin"}}};
    }
    ToolRun run;
    const FaceParts face = Import(dir, glb.Finish(), &run);
    ASSERT_EQ(face.texture.size(), 65536u);
    const std::string name = c.uri ? c.uri : "skin";
    EXPECT_NE(run.strOut.find("warning: image 0 (" + name + ") " + c.reason), std::string::npos)
        << run.strOut;
    EXPECT_TRUE(Near(ColourAt(face, 0.5, 0.5), {0, 0, 255}, 12));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRefusedImage,
    testing::Values(
        RefusedImageCase{"SmallPngClaimingAHugeSize", [] { return ZeroPng(60000, 60000, 4); },
                         "is 60000 x 60000 pixels, more than the 67108864 the import decodes"},
        RefusedImageCase{"PngWithAllItsHugePixels", [] { return ZeroPng(20000, 20000, 20000); },
                         "is 20000 x 20000 pixels, more than the 67108864 the import decodes"},
        RefusedImageCase{"JpegClaimingAHugeSize", [] { return JpegClaiming(60000, 60000); },
                         "is 60000 x 60000 pixels"},
        RefusedImageCase{"TruncatedPng", [] { return ZeroPng(64, 64, 0); },
                         "is a PNG image libpng cannot decode"},
        RefusedImageCase{"NotAnImage",
                         [] { return std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}; },
                         "is not an image the import reads"},
        RefusedImageCase{"ViewPastTheBuffer", [] { return ZeroPng(8, 8, 8); },
                         "lies past the end of its buffer", true},
        RefusedImageCase{"MissingFile", nullptr, "could not be read", false, "textures/skin.png"}),
    [](const testing::TestParamInfo<RefusedImageCase>& info) { return info.param.name; });

// An OBJ's MTL texture goes through the same decoder and the same limit.
TEST(ImportObjTexture, TooLargeLeavesItsColourAndAWarning) {
    const TempDir dir;
    const std::string obj = "mtllib head.mtl\nusemtl skin\n"
                            "v -1 -1 0\nv 1 -1 0\nv -1 1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                            "f 1/1 2/2 4/4\nf 1/1 4/4 3/3\n";
    const std::string mtl = "newmtl skin\nKd 0 0 1\nmap_Kd skin.png\n";
    const std::string model =
        dir.writeFile("head.obj", std::vector<uint8_t>(obj.begin(), obj.end()));
    dir.writeFile("head.mtl", std::vector<uint8_t>(mtl.begin(), mtl.end()));
    dir.writeFile("skin.png", ZeroPng(60000, 60000, 4));
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", model, face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("warning: image " + dir.path() + "/skin.png is 60000 x 60000 pixels"),
              std::string::npos)
        << run.strOut;
    // Blue, lit from the front as a plain colour is.
    const Rgb centre = ColourAt(ParseFace(ReadBytes(face)), 0.5, 0.5);
    EXPECT_GT(centre[2], 150);
    EXPECT_LT(centre[0] + centre[1], 20);
}

// OBJ files often name TGA or BMP textures in their MTL: a red TGA shows red.
TEST(ImportObjTexture, ATgaTextureShows) {
    const TempDir dir;
    const std::string obj = "mtllib head.mtl\nusemtl skin\n"
                            "v -1 -1 0\nv 1 -1 0\nv -1 1 0\nv 1 1 0\n"
                            "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                            "f 1/1 2/2 4/4\nf 1/1 4/4 3/3\n";
    const std::string mtl = "newmtl skin\nKd 1 1 1\nmap_Kd skin.tga\n";
    const std::string model =
        dir.writeFile("head.obj", std::vector<uint8_t>(obj.begin(), obj.end()));
    dir.writeFile("head.mtl", std::vector<uint8_t>(mtl.begin(), mtl.end()));
    // An uncompressed true-colour TGA of 2 x 2 pixels, rows from the top, BGR.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
    for (int i = 0; i < 4; ++i) {
        tga.insert(tga.end(), {0, 0, 230});
    }
    dir.writeFile("skin.tga", tga);
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", model, face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut.find("warning: image"), std::string::npos) << run.strOut;
    const Rgb centre = ColourAt(ParseFace(ReadBytes(face)), 0.5, 0.5);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1] + centre[2], 30);
}

} // namespace
