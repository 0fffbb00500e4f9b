// The face's glTF export and its exact reading back, over tinygltf and libpng.

#include "FaceExport.h"

#include "GltfLoad.h"
#include "JsonValue.h"

#include "FaceCheck.h"
#include "FaceLayout.h"
#include "FaceLimits.h"
#include "FaceModel.h"

#include <png.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>

namespace faceimport {

namespace {

constexpr float kScale = CFaceModel::kPlayerScale; // model units per grid step

// Each target by its meaning: the player's three, then the mouth shapes for speech.
std::string TargetName(size_t t) { // t = 1..kMaxMorphTargets
    return kShapeNames[t];
}

// libpng writes into a byte vector.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* pOut = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    pOut->insert(pOut->end(), data, data + length);
}
void PngFlush(png_structp) {}

bool EncodePalettePng(const uint8_t* pPalette, const uint8_t* pPixels, std::vector<uint8_t>* pOut) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, pOut, PngWrite, PngFlush);
    png_set_IHDR(png, info, 256, 256, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {pPalette[i * 3], pPalette[i * 3 + 1], pPalette[i * 3 + 2]};
    }
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int r = 0; r < 256; ++r) {
        png_write_row(png, const_cast<png_bytep>(pPixels + r * 256));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct PngSource {
    const uint8_t* p;
    size_t n;
    size_t at;
};

void PngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->n - src->at) {
        png_error(png, "truncated");
    }
    std::memcpy(data, src->p + src->at, length);
    src->at += length;
}

// A damaged PNG only means that the file is no exported face: libpng's own handlers would
// print its complaint on the standard error.
void PngQuietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void PngQuietWarning(png_structp, png_const_charp) {}

// A 256 x 256 8-bit palette PNG's palette and indices; false for any other image.
bool DecodePalettePng(const uint8_t* pBytes, size_t n, FaceContents* pFace) {
    if (n < 8 || png_sig_cmp(pBytes, 0, 8) != 0) {
        return false;
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuietError, PngQuietWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    PngSource src{pBytes, n, 0};
    std::vector<uint8_t> pixels(65536);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, PngRead);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != 256 || png_get_image_height(png, info) != 256 ||
        png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_bit_depth(png, info) != 8 ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_colorp palette = nullptr;
    int colours = 0;
    png_get_PLTE(png, info, &palette, &colours);
    pFace->palette = {};
    for (int i = 0; i < colours && i < 256; ++i) {
        pFace->palette[size_t(i)] = {palette[i].red, palette[i].green, palette[i].blue};
    }
    for (int r = 0; r < 256; ++r) {
        png_read_row(png, pixels.data() + r * 256, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    pFace->texture = std::move(pixels);
    return true;
}

// Appends bytes to the buffer at a 4-byte boundary and makes a buffer view of them.
int AddView(tinygltf::Model* m, const void* p, size_t n, int target) {
    std::vector<unsigned char>& data = m->buffers[0].data;
    while (data.size() % 4 != 0) {
        data.push_back(0);
    }
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = n;
    view.target = target;
    const auto* bytes = static_cast<const unsigned char*>(p);
    data.insert(data.end(), bytes, bytes + n);
    m->bufferViews.push_back(view);
    return int(m->bufferViews.size() - 1);
}

int AddVec3Accessor(tinygltf::Model* m, const std::vector<float>& values) {
    tinygltf::Accessor a;
    a.bufferView = AddView(m, values.data(), values.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER);
    a.byteOffset = 0;
    a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    a.count = values.size() / 3;
    a.type = TINYGLTF_TYPE_VEC3;
    a.minValues = {INFINITY, INFINITY, INFINITY};
    a.maxValues = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < values.size(); ++i) {
        a.minValues[i % 3] = std::min(a.minValues[i % 3], double(values[i]));
        a.maxValues[i % 3] = std::max(a.maxValues[i % 3], double(values[i]));
    }
    m->accessors.push_back(a);
    return int(m->accessors.size() - 1);
}

} // namespace

ReadResult ExportFaceGlb(const std::vector<uint8_t>& faceBytes, std::vector<uint8_t>* pGlb) {
    const FaceCheckResult check = CheckFaceBytes(faceBytes.data(), faceBytes.size());
    if (!check.accepted) {
        return {false, "not a face the player shows: " + check.reason};
    }
    const FaceLayout layout{
        faceBytes[kFaceShapeCountAt], faceBytes[kFaceVertexCountAt],
        faceBytes[FaceLayout{faceBytes[kFaceShapeCountAt], faceBytes[kFaceVertexCountAt], 0}
                      .FaceCountAt()]};
    const size_t shapes = layout.nShapes;
    const size_t stored = layout.StoredShapes();
    const size_t V = layout.nVertices;
    const size_t F = layout.nFaces;
    const uint8_t* pShapes = faceBytes.data() + kFaceHeaderBytes;
    const uint8_t* pFaces = faceBytes.data() + layout.FacesAt();
    const uint8_t* pPalette = faceBytes.data() + layout.PaletteAt();
    const uint8_t* pTexture = faceBytes.data() + layout.TextureAt();
    if (V == 0 || F == 0) {
        return {false, "the face has no triangles to export"};
    }
    // Positions as the player scales them, with z towards the viewer (+z in glTF).
    auto position = [&](size_t shape, size_t v, float out[3]) {
        const uint8_t* p = pShapes + 3 * (shape * V + v);
        out[0] = float(int(p[0]) - 128) * kScale;
        out[1] = float(128 - int(p[1])) * kScale;
        out[2] = float(int(p[2])) * kScale;
    };
    std::vector<float> pos(V * 3), normals(V * 3, 0.0f), uv(V * 2);
    for (size_t v = 0; v < V; ++v) {
        position(0, v, &pos[v * 3]);
        uv[v * 2] = float(pShapes[3 * v]) / 256.0f;
        uv[v * 2 + 1] = float(pShapes[3 * v + 1]) / 256.0f;
    }
    // glTF's front faces run counter-clockwise: the face's a, b, c become a, c, b.
    std::vector<uint16_t> indices;
    for (size_t f = 0; f < F; ++f) {
        const uint16_t a = pFaces[f * 3], b = pFaces[f * 3 + 1], c = pFaces[f * 3 + 2];
        indices.insert(indices.end(), {a, c, b});
        const float* pa = &pos[a * 3];
        const float* pb = &pos[c * 3];
        const float* pc = &pos[b * 3];
        const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        for (uint16_t v : {a, b, c}) {
            for (int k = 0; k < 3; ++k) {
                normals[v * 3 + size_t(k)] += n[k]; // area-weighted
            }
        }
    }
    for (size_t v = 0; v < V; ++v) {
        float* n = &normals[v * 3];
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0) {
            n[0] /= len, n[1] /= len, n[2] /= len;
        } else {
            n[0] = 0, n[1] = 0, n[2] = 1;
        }
    }

    tinygltf::Model m;
    m.asset.version = "2.0";
    m.asset.generator = "mimlet-face export";
    m.buffers.resize(1);
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.attributes["POSITION"] = AddVec3Accessor(&m, pos);
    prim.attributes["NORMAL"] = AddVec3Accessor(&m, normals);
    {
        tinygltf::Accessor a;
        a.bufferView = AddView(&m, uv.data(), uv.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = V;
        a.type = TINYGLTF_TYPE_VEC2;
        m.accessors.push_back(a);
        prim.attributes["TEXCOORD_0"] = int(m.accessors.size() - 1);
    }
    {
        tinygltf::Accessor a;
        a.bufferView =
            AddView(&m, indices.data(), indices.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        a.count = indices.size();
        a.type = TINYGLTF_TYPE_SCALAR;
        m.accessors.push_back(a);
        prim.indices = int(m.accessors.size() - 1);
    }
    tinygltf::Value::Array names;
    for (size_t t = 1; t < stored; ++t) {
        std::vector<float> delta(V * 3);
        for (size_t v = 0; v < V; ++v) {
            float p[3];
            position(t, v, p);
            for (int k = 0; k < 3; ++k) {
                delta[v * 3 + size_t(k)] = p[k] - pos[v * 3 + size_t(k)];
            }
        }
        prim.targets.push_back({{"POSITION", AddVec3Accessor(&m, delta)}});
        names.push_back(tinygltf::Value(TargetName(t)));
    }
    std::vector<uint8_t> png;
    if (!EncodePalettePng(pPalette, pTexture, &png)) {
        return {false, "could not encode the texture as PNG"};
    }
    tinygltf::Image image;
    image.name = "face";
    image.mimeType = "image/png";
    image.bufferView = AddView(&m, png.data(), png.size(), 0);
    m.images.push_back(image);
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
    sampler.wrapS = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    sampler.wrapT = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    m.samplers.push_back(sampler);
    tinygltf::Texture texture;
    texture.sampler = 0;
    texture.source = 0;
    m.textures.push_back(texture);
    tinygltf::Material material;
    material.name = "face";
    material.pbrMetallicRoughness.baseColorTexture.index = 0;
    material.pbrMetallicRoughness.metallicFactor = 0;
    material.pbrMetallicRoughness.roughnessFactor = 1;
    // The player draws the texture's colours unlit.
    material.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
    m.extensionsUsed.push_back("KHR_materials_unlit");
    m.materials.push_back(material);
    prim.material = 0;
    tinygltf::Mesh mesh;
    mesh.name = "face";
    mesh.primitives.push_back(prim);
    tinygltf::Value::Object face;
    face["version"] = tinygltf::Value(int(faceBytes[kFaceVersionAt]));
    face["shapeCount"] = tinygltf::Value(int(shapes));
    face["vertices"] = tinygltf::Value(int(V)); // a tool that splits vertices adds to them
    tinygltf::Value::Object extras;
    // tinygltf writes an empty array as null, which readers of the names may trip on.
    if (!names.empty()) {
        extras["targetNames"] = tinygltf::Value(names);
    }
    extras["mimletFace"] = tinygltf::Value(face);
    mesh.extras = tinygltf::Value(extras);
    mesh.weights.assign(stored - 1, 0.0);
    m.meshes.push_back(mesh);
    tinygltf::Node node;
    node.name = "face";
    node.mesh = 0;
    m.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes = {0};
    m.scenes.push_back(scene);
    m.defaultScene = 0;

    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&m, out, false, true)) {
        return {false, "could not write the glTF"};
    }
    const std::string bytes = out.str();
    pGlb->assign(bytes.begin(), bytes.end());
    return {true, {}};
}

ExportedFaceRead ReadExportedFace(const uint8_t* pBytes, size_t n, const std::string& baseDir,
                                  FaceContents* pFace, std::string* pError,
                                  const ReadOptions& options) {
    // Loaded as the import loads any glTF file (its checks, its files); the image stays as
    // its PNG bytes, since its palette is the face's. A file that does not load is left to
    // the full import, which says why.
    LoadedGltf loaded;
    if (!LoadGltf(pBytes, n, ModelFolder{baseDir, options.allowOutside}, &loaded).ok) {
        return ExportedFaceRead::NotExported;
    }
    const tinygltf::Model& m = loaded.gltf;
    if (m.meshes.size() != 1 || m.meshes[0].primitives.size() != 1) {
        return ExportedFaceRead::NotExported;
    }
    const tinygltf::Mesh& mesh = m.meshes[0];
    const Json face = Json(mesh.extras).Get("mimletFace");
    const bool tagged =
        face.IsObject() && face.Get("version").IsInt() && face.Get("shapeCount").IsInt();
    // A 3D tool that saves the file again may leave out the tag (Blender does, unless told to
    // keep custom properties) but keeps the targets' names.
    const Json names = Json(mesh.extras).Get("targetNames");
    bool ownNames = names.ArrayLen() > 0;
    for (size_t t = 0; t < names.ArrayLen(); ++t) {
        ownNames = ownNames && names.Get(int(t)).String() == TargetName(t + 1);
    }
    if (!tagged && !ownNames) {
        return ExportedFaceRead::NotExported;
    }
    // From here on the file says it is a face; what does not fit the grid goes to the full
    // import instead.
    SourceModel model;
    const ReadResult read = ReadGltfBytes(pBytes, n, baseDir, &model, options);
    if (!read.ok) {
        *pError = read.error;
        return ExportedFaceRead::Failed;
    }
    if (model.meshes.size() != 1 || m.images.size() != 1) {
        return ExportedFaceRead::NotExported;
    }
    const SourceMesh& src = model.meshes[0];
    const int version = tagged ? face.Get("version").GetNumberAsInt() : 1;
    const int shapeCount =
        tagged ? face.Get("shapeCount").GetNumberAsInt() : int(src.targets.size() + 1);
    const size_t stored = std::max<size_t>(size_t(std::max(shapeCount, 0)), 1);
    if (version < 0 || version > 255 || shapeCount < 0 || shapeCount > 255 ||
        src.targets.size() != stored - 1 || (!tagged && names.ArrayLen() != stored - 1)) {
        return ExportedFaceRead::NotExported;
    }
    auto toByte = [](float v, uint8_t* pOut) {
        if (!std::isfinite(v) || std::fabs(v - std::round(v)) > 0.01f || v < -0.01f ||
            v > 255.01f) {
            return false;
        }
        *pOut = uint8_t(std::lround(v));
        return true;
    };
    // Each vertex of the file on the grid, in every shape: 3 bytes a shape, base first.
    const size_t N = src.positions.size();
    std::vector<std::string> grid(N, std::string(3 * stored, '\0'));
    for (size_t v = 0; v < N; ++v) {
        for (size_t s = 0; s < stored; ++s) {
            Vec3 p = src.positions[v];
            if (s > 0) {
                for (int k = 0; k < 3; ++k) {
                    p[size_t(k)] += src.targets[s - 1].delta[v][size_t(k)];
                }
            }
            uint8_t* b = reinterpret_cast<uint8_t*>(&grid[v][3 * s]);
            if (!toByte(p[0] / kScale + 128, &b[0]) || !toByte(128 - p[1] / kScale, &b[1]) ||
                !toByte(p[2] / kScale, &b[2])) {
                return ExportedFaceRead::NotExported;
            }
        }
    }
    // A 3D tool writes a vertex once for every normal or texture seam through it (Blender
    // splits the vertices of every triangle it takes as flat). Copies that lie together in
    // every shape are one vertex of the face, numbered where the first of them stands. The
    // file's own vertex count tells a file that was split from a face whose vertices meet:
    // those stay apart, so that the face comes back as it was.
    const int recorded =
        tagged && face.Get("vertices").IsInt() ? face.Get("vertices").GetNumberAsInt() : -1;
    const bool split =
        recorded >= 0 ? N != size_t(recorded) : !tagged || N > size_t(kMaxFaceVertices);
    std::vector<uint32_t> vertexOf(N);
    std::vector<size_t> firsts; // the file's vertex standing for each face vertex
    std::map<std::string, uint32_t> seen;
    for (size_t v = 0; v < N; ++v) {
        const auto found = split ? seen.find(grid[v]) : seen.end();
        if (found != seen.end()) {
            vertexOf[v] = found->second;
            continue;
        }
        vertexOf[v] = uint32_t(firsts.size());
        firsts.push_back(v);
        if (split) {
            seen.emplace(grid[v], vertexOf[v]);
        }
        if (firsts.size() > size_t(kMaxFaceVertices)) {
            return ExportedFaceRead::NotExported;
        }
    }
    if (src.indices.size() / 3 > size_t(kMaxFaceTriangles) ||
        std::any_of(src.indices.begin(), src.indices.end(), [&](uint32_t i) { return i >= N; })) {
        return ExportedFaceRead::NotExported;
    }
    FaceContents out;
    out.version = uint8_t(version);
    out.shapeCount = uint8_t(shapeCount);
    for (size_t s = 0; s < stored; ++s) {
        std::vector<std::array<uint8_t, 3>> shape;
        for (size_t v : firsts) {
            const auto* b = reinterpret_cast<const uint8_t*>(&grid[v][3 * s]);
            shape.push_back({b[0], b[1], b[2]});
        }
        out.shapes.push_back(std::move(shape));
    }
    // The file's triangles run counter-clockwise from the front, the face's clockwise.
    for (size_t i = 0; i + 2 < src.indices.size(); i += 3) {
        out.faces.push_back({uint8_t(vertexOf[src.indices[i]]),
                             uint8_t(vertexOf[src.indices[i + 2]]),
                             uint8_t(vertexOf[src.indices[i + 1]])});
    }
    // The texture: the image's PNG bytes from its buffer view.
    const tinygltf::Image& image = m.images[0];
    if (image.bufferView < 0 || size_t(image.bufferView) >= m.bufferViews.size()) {
        return ExportedFaceRead::NotExported;
    }
    const tinygltf::BufferView& view = m.bufferViews[size_t(image.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= m.buffers.size() ||
        view.byteOffset > m.buffers[size_t(view.buffer)].data.size() ||
        view.byteLength > m.buffers[size_t(view.buffer)].data.size() - view.byteOffset ||
        !DecodePalettePng(m.buffers[size_t(view.buffer)].data.data() + view.byteOffset,
                          view.byteLength, &out)) {
        return ExportedFaceRead::NotExported;
    }
    *pFace = std::move(out);
    return ExportedFaceRead::Read;
}

} // namespace faceimport
