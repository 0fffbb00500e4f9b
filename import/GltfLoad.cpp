// Loading a glTF file around tinygltf: the GLB split and the JSON checked and rewritten here
// (nlohmann::json), the model's structure parsed by tinygltf, the buffers' bytes supplied
// afterwards, then the compressed buffer views and primitives decoded (meshoptimizer, Draco).
//
// tinygltf is handed JSON in which every buffer is a one-byte data URI and every image a URI
// no file answers to: it reads no file and no buffer, and the bytes found here take the
// place of those placeholders once it has parsed the rest.

#include "GltfLoad.h"

#include "JsonValue.h"

#include <draco/compression/decode.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace faceimport {

const std::vector<std::string> kSupportedRequiredExtensions = {
    "KHR_materials_unlit",     "KHR_texture_transform",      "KHR_mesh_quantization",
    "EXT_meshopt_compression", "KHR_draco_mesh_compression", "EXT_texture_webp"};

namespace {

// All the buffers together, as read and as decoded, stay within this.
constexpr uint64_t kMaxBufferBytes = kMaxModelFileBytes;

constexpr uint32_t kGlbJsonChunk = 0x4E4F534A; // "JSON"
constexpr uint32_t kGlbBinChunk = 0x004E4942;  // "BIN\0"

// The one-byte buffer tinygltf is given in place of each real one ("AA==" is one zero).
constexpr const char* kPlaceholderBuffer = "data:application/octet-stream;base64,AA==";
// The URI tinygltf is given in place of each image's: no file answers to it.
constexpr const char* kPlaceholderImage = "image";

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct GlbParts {
    bool binary = false;
    std::string_view json;
    const uint8_t* pBin = nullptr; // the binary chunk, or null
    size_t binSize = 0;
};

// A GLB: 12-byte header (magic, version, length), a JSON chunk, then perhaps a binary one,
// each chunk 8 bytes of length and type before its data.
ReadResult SplitGlb(const uint8_t* p, size_t n, GlbParts* pOut) {
    pOut->binary = true;
    if (n < 20) {
        return {false, "malformed glTF: a GLB shorter than its header"};
    }
    const uint32_t version = ReadU32(p + 4);
    if (version != 2) {
        return {false,
                "a GLB of version " + std::to_string(version) + "; the import reads version 2"};
    }
    const uint64_t length = ReadU32(p + 8);
    if (length > n) {
        return {false, "malformed glTF: a GLB cut short (its header says " +
                           std::to_string(length) + " bytes, the file has " + std::to_string(n) +
                           ")"};
    }
    const uint64_t jsonLength = ReadU32(p + 12);
    if (ReadU32(p + 16) != kGlbJsonChunk) {
        return {false, "malformed glTF: the GLB's first chunk is not JSON"};
    }
    if (20 + jsonLength > length) {
        return {false, "malformed glTF: the GLB's JSON chunk runs past the end of the file"};
    }
    pOut->json = std::string_view(reinterpret_cast<const char*>(p + 20), size_t(jsonLength));
    // Chunks start on 4-byte boundaries.
    const uint64_t at = (20 + jsonLength + 3) / 4 * 4;
    if (at + 8 <= length && ReadU32(p + at + 4) == kGlbBinChunk) {
        const uint64_t binLength = ReadU32(p + at);
        if (at + 8 + binLength > length) {
            return {false, "malformed glTF: the GLB's binary chunk runs past the end of the file"};
        }
        pOut->pBin = p + at + 8;
        pOut->binSize = size_t(binLength);
    }
    return {true, {}};
}

// Standard base64; false on any other character.
bool DecodeBase64(std::string_view in, std::vector<unsigned char>* pOut) {
    pOut->clear();
    pOut->reserve(in.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (const char c : in) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else {
            return false;
        }
        if (padding > 0) {
            return false; // data after the padding
        }
        bits = bits << 6 | uint32_t(value);
        if (++count == 4) {
            pOut->push_back(uint8_t(bits >> 16));
            pOut->push_back(uint8_t(bits >> 8));
            pOut->push_back(uint8_t(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two or three characters left over carry one or two bytes.
    if (count == 1 || padding > 2) {
        return false;
    }
    if (count == 2) {
        pOut->push_back(uint8_t(bits >> 4));
    } else if (count == 3) {
        pOut->push_back(uint8_t(bits >> 10));
        pOut->push_back(uint8_t(bits >> 2));
    }
    return true;
}

bool IsDataUri(const std::string& uri) {
    return uri.rfind("data:", 0) == 0;
}

// The bytes of a "data:[type];base64,..." URI; false for any other kind.
bool DecodeDataUri(const std::string& uri, std::vector<unsigned char>* pOut) {
    const size_t comma = uri.find(',');
    if (comma == std::string::npos || comma < 12 || uri.compare(comma - 7, 7, ";base64") != 0) {
        return false;
    }
    return DecodeBase64(std::string_view(uri).substr(comma + 1), pOut);
}

// A URI's %XX escapes decoded (a file name written as a URI may have them).
std::string PercentDecoded(const std::string& uri) {
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(uint8_t(uri[i + 1])) &&
            std::isxdigit(uint8_t(uri[i + 2]))) {
            out += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The bytes of buffer i: the GLB's binary chunk, a data URI or a file in the model's folder.
// A fallback buffer holds the uncompressed data for readers without EXT_meshopt_compression;
// its views are decoded from their compressed source, and it may be left out (*pAbsent). A
// buffer read from a file has its name added to *pLabel.
ReadResult BufferBytes(const nlohmann::json& buffer, size_t i, uint64_t byteLength,
                       const GlbParts& glb, const ModelFolder& folder, std::string* pLabel,
                       std::vector<unsigned char>* pData, bool* pAbsent) {
    const nlohmann::json* pExt = Member(buffer, "extensions");
    const nlohmann::json* pMeshopt = pExt ? Member(*pExt, "EXT_meshopt_compression") : nullptr;
    const nlohmann::json* pFallback = pMeshopt ? Member(*pMeshopt, "fallback") : nullptr;
    const bool fallback = pFallback && pFallback->is_boolean() && pFallback->get<bool>();
    const nlohmann::json* pUri = Member(buffer, "uri");
    *pAbsent = false;
    if (!pUri) {
        if (fallback) {
            *pAbsent = true;
        } else if (glb.binary && i == 0 && glb.pBin) {
            if (byteLength > glb.binSize) {
                return {false, "malformed glTF: buffer 0 is longer (" + std::to_string(byteLength) +
                                   " bytes) than the file's binary chunk (" +
                                   std::to_string(glb.binSize) + ")"};
            }
            pData->assign(glb.pBin, glb.pBin + byteLength);
        } else {
            return {false, *pLabel + " has no data (no URI, and it is not a GLB's binary chunk)"};
        }
    } else if (!pUri->is_string()) {
        return {false, "malformed glTF: " + *pLabel + " has a URI that is not a string"};
    } else if (IsDataUri(pUri->get_ref<const std::string&>())) {
        if (!DecodeDataUri(pUri->get_ref<const std::string&>(), pData)) {
            return {false, *pLabel + " has a data URI that is not base64"};
        }
    } else {
        const std::string name = PercentDecoded(pUri->get_ref<const std::string&>());
        *pLabel += " (" + PrintableName(name) + ")";
        std::string bytes;
        const ReadResult read = ReadReferencedFile(folder, name, &bytes);
        if (!read.ok && !fallback) {
            return {false, *pLabel + " " + read.error};
        }
        *pAbsent = !read.ok;
        pData->assign(bytes.begin(), bytes.end());
    }
    return {true, {}};
}

// Each buffer's bytes, found here; the JSON's buffers become placeholders.
ReadResult FindBuffers(nlohmann::json* pDoc, const GlbParts& glb, const ModelFolder& folder,
                       std::vector<std::vector<unsigned char>>* pData, uint64_t* pTotal) {
    const auto buffers = pDoc->find("buffers");
    if (buffers == pDoc->end()) {
        return {true, {}};
    }
    if (!buffers->is_array()) {
        return {false, "malformed glTF: its buffers are not a list"};
    }
    for (size_t i = 0; i < buffers->size(); ++i) {
        nlohmann::json& buffer = (*buffers)[i];
        std::string label = "buffer " + std::to_string(i);
        const nlohmann::json* pLength = Member(buffer, "byteLength");
        if (!pLength || !pLength->is_number_unsigned()) {
            return {false, "malformed glTF: " + label + " has no byteLength"};
        }
        const uint64_t byteLength = pLength->get<uint64_t>();
        std::vector<unsigned char> data;
        bool absent = false;
        if (ReadResult found =
                BufferBytes(buffer, i, byteLength, glb, folder, &label, &data, &absent);
            !found.ok) {
            return found;
        }
        if (!absent) {
            if (data.size() < byteLength) {
                return {false, label + " is shorter (" + std::to_string(data.size()) +
                                   " bytes) than its byteLength (" + std::to_string(byteLength) +
                                   ")"};
            }
            data.resize(size_t(byteLength));
        }
        *pTotal += data.size();
        if (*pTotal > kMaxBufferBytes) {
            return {false, "buffers of more than " + std::to_string(kMaxBufferBytes >> 20) +
                               " MiB in all, more than the import takes"};
        }
        pData->push_back(std::move(data));
        buffer["uri"] = kPlaceholderBuffer;
        buffer["byteLength"] = 1;
    }
    return {true, {}};
}

// Each image's data URI decoded, or the file its URI names noted; an image in a buffer view
// noted too, so that tinygltf never looks into a buffer for it.
void FindImages(nlohmann::json* pDoc, LoadedGltf* pOut, std::vector<int>* pViews,
                std::vector<std::vector<unsigned char>>* pBytes) {
    const auto images = pDoc->find("images");
    if (images == pDoc->end() || !images->is_array()) {
        return;
    }
    for (nlohmann::json& image : *images) {
        std::string file, problem;
        std::vector<unsigned char> bytes;
        int view = -1;
        const nlohmann::json* pUri = Member(image, "uri");
        const nlohmann::json* pView = Member(image, "bufferView");
        if (pUri && !pView && pUri->is_string()) {
            const std::string& uri = pUri->get_ref<const std::string&>();
            if (IsDataUri(uri)) {
                if (!DecodeDataUri(uri, &bytes)) {
                    problem = "has a data URI that is not base64";
                }
            } else {
                file = PercentDecoded(uri);
            }
            image["uri"] = kPlaceholderImage;
        } else if (pView && !pUri && pView->is_number_integer()) {
            view = std::max(pView->get<int>(), -1);
            image.erase("bufferView");
            image["uri"] = kPlaceholderImage;
        }
        pOut->imageFiles.push_back(std::move(file));
        pOut->imageProblems.push_back(std::move(problem));
        pViews->push_back(view);
        pBytes->push_back(std::move(bytes));
    }
}

// The indices of each Draco-compressed primitive, taken out of the JSON: they have no
// buffer view until decoded, which tinygltf would refuse. -1 for every other primitive.
std::vector<std::vector<int>> TakeDracoIndices(nlohmann::json* pDoc) {
    std::vector<std::vector<int>> taken;
    const auto meshes = pDoc->find("meshes");
    if (meshes == pDoc->end() || !meshes->is_array()) {
        return taken;
    }
    for (nlohmann::json& mesh : *meshes) {
        taken.emplace_back();
        const auto prims = mesh.is_object() ? mesh.find("primitives") : mesh.end();
        if (!mesh.is_object() || prims == mesh.end() || !prims->is_array()) {
            continue;
        }
        for (nlohmann::json& prim : *prims) {
            int indices = -1;
            const nlohmann::json* pExt = Member(prim, "extensions");
            const nlohmann::json* pIndices = Member(prim, "indices");
            if (pExt && Member(*pExt, "KHR_draco_mesh_compression") && pIndices &&
                pIndices->is_number_integer()) {
                indices = std::max(pIndices->get<int>(), -1);
                prim.erase("indices");
            }
            taken.back().push_back(indices);
        }
    }
    return taken;
}

// Where in the file tinygltf found fault, in the import's words: the part it names.
std::string TinygltfFault(const std::string& err) {
    static const std::pair<const char*, const char*> kParts[] = {
        {"ccessor", "an accessor"},
        {"ufferView", "a buffer view"},
        {"uffer", "a buffer"},
        {"rimitive", "a primitive"},
        {"esh", "a mesh"},
        {"ode", "a node"},
        {"kin", "a skin"},
        {"mage", "an image"},
        {"exture", "a texture"},
        {"ampler", "a sampler"},
        {"aterial", "a material"},
        {"cene", "a scene"},
        {"nimation", "an animation"},
        {"amera", "a camera"},
        {"sset", "the asset"},
    };
    for (const auto& [key, part] : kParts) {
        if (err.find(key) != std::string::npos) {
            return std::string("malformed glTF: ") + part +
                   " lacks a property glTF requires or has one of the wrong type";
        }
    }
    return "malformed glTF: its JSON does not have the form glTF 2.0 gives it";
}

// A number of a JSON value as an unsigned integer no larger than max.
bool UnsignedOf(const Json& value, uint64_t max, uint64_t* pOut) {
    if (!value.IsNumber()) {
        return false;
    }
    const double d = value.GetNumberAsDouble();
    if (!(d >= 0) || d > double(max) || d != double(uint64_t(d))) {
        return false;
    }
    *pOut = uint64_t(d);
    return true;
}

// A new buffer holding data, and a buffer view of all of it; returns the view's index.
int AddView(tinygltf::Model* pGltf, std::vector<unsigned char> data, size_t byteStride) {
    tinygltf::Buffer buffer;
    buffer.data = std::move(data);
    tinygltf::BufferView view;
    view.buffer = int(pGltf->buffers.size());
    view.byteOffset = 0;
    view.byteLength = buffer.data.size();
    view.byteStride = byteStride;
    pGltf->buffers.push_back(std::move(buffer));
    pGltf->bufferViews.push_back(view);
    return int(pGltf->bufferViews.size() - 1);
}

// The bytes [offset, offset + length) of a buffer, or null when they are not all there.
const unsigned char* BufferRange(const tinygltf::Model& gltf, int buffer, uint64_t offset,
                                 uint64_t length) {
    if (buffer < 0 || size_t(buffer) >= gltf.buffers.size()) {
        return nullptr;
    }
    const std::vector<unsigned char>& data = gltf.buffers[size_t(buffer)].data;
    if (offset > data.size() || length > data.size() - offset) {
        return nullptr;
    }
    return data.data() + offset;
}

// What EXT_meshopt_compression says of one buffer view.
struct MeshoptView {
    uint64_t buffer = 0, offset = 0, length = 0; // the compressed data: buffer and range
    uint64_t stride = 0, count = 0;              // the decoded elements: size and number
    std::string mode;                            // "ATTRIBUTES", "TRIANGLES" or "INDICES"
    std::string filter;                          // "NONE", "OCTAHEDRAL", ...
};

// The extension's numbers and names; an error when it lacks one it needs.
ReadResult ReadMeshoptFields(const Json& e, const std::string& label, MeshoptView* pOut) {
    if (!UnsignedOf(e.Get("buffer"), uint64_t(std::numeric_limits<int>::max()), &pOut->buffer) ||
        (e.Has("byteOffset") &&
         !UnsignedOf(e.Get("byteOffset"), std::numeric_limits<uint64_t>::max() >> 1,
                     &pOut->offset)) ||
        !UnsignedOf(e.Get("byteLength"), std::numeric_limits<uint64_t>::max() >> 1,
                    &pOut->length) ||
        !UnsignedOf(e.Get("byteStride"), 256, &pOut->stride) ||
        !UnsignedOf(e.Get("count"), kMaxBufferBytes, &pOut->count)) {
        return {false, "malformed glTF: " + label +
                           " has meshoptimizer compression without its buffer, byteLength, "
                           "byteStride or count"};
    }
    pOut->mode = e.Get("mode").String();
    pOut->filter = e.Has("filter") ? e.Get("filter").String() : "NONE";
    return {true, {}};
}

// Whether the decoders take the view's mode, element size and filter: vertices of 4 to
// 256 bytes in steps of 4, indices of 2 or 4 bytes, triangles in threes.
ReadResult CheckMeshoptMode(const MeshoptView& m, const std::string& label) {
    const bool attributes = m.mode == "ATTRIBUTES";
    const bool fits = attributes ? m.stride >= 4 && m.stride % 4 == 0
                                 : (m.mode == "TRIANGLES" || m.mode == "INDICES") &&
                                       (m.stride == 2 || m.stride == 4) &&
                                       (m.mode != "TRIANGLES" || m.count % 3 == 0);
    if (!fits) {
        return {false, label + " has meshoptimizer compression of an unknown mode (" +
                           PrintableName(m.mode) + ") or element size (" +
                           std::to_string(m.stride) + " bytes)"};
    }
    const bool filterFits =
        m.filter == "NONE" ||
        (attributes && ((m.filter == "OCTAHEDRAL" && (m.stride == 4 || m.stride == 8)) ||
                        (m.filter == "QUATERNION" && m.stride == 8) || m.filter == "EXPONENTIAL"));
    if (!filterFits) {
        return {false, label + " has a meshoptimizer filter the import does not know (" +
                           PrintableName(m.filter) + ")"};
    }
    return {true, {}};
}

// The compressed bytes decoded into *pOut (count * stride bytes) and their filter undone;
// false when the data is damaged.
bool DecodeMeshoptData(const MeshoptView& m, const unsigned char* pSource,
                       std::vector<unsigned char>* pOut) {
    const size_t count = size_t(m.count), stride = size_t(m.stride), length = size_t(m.length);
    int failed;
    if (m.mode == "ATTRIBUTES") {
        failed = meshopt_decodeVertexBuffer(pOut->data(), count, stride, pSource, length);
    } else if (m.mode == "TRIANGLES") {
        failed = meshopt_decodeIndexBuffer(pOut->data(), count, stride, pSource, length);
    } else {
        failed = meshopt_decodeIndexSequence(pOut->data(), count, stride, pSource, length);
    }
    if (failed != 0) {
        return false;
    }
    if (m.filter == "OCTAHEDRAL") {
        meshopt_decodeFilterOct(pOut->data(), count, stride);
    } else if (m.filter == "QUATERNION") {
        meshopt_decodeFilterQuat(pOut->data(), count, stride);
    } else if (m.filter == "EXPONENTIAL") {
        meshopt_decodeFilterExp(pOut->data(), count, stride);
    }
    return true;
}

// Buffer view v decoded from its compressed source into a buffer of its own, which the view
// then names; *pTotal counts the decoded bytes against the import's limit.
ReadResult DecodeMeshoptView(tinygltf::Model* pGltf, size_t v, const Json& e, uint64_t* pTotal) {
    const std::string label = "buffer view " + std::to_string(v);
    MeshoptView m;
    if (ReadResult fields = ReadMeshoptFields(e, label, &m); !fields.ok) {
        return fields;
    }
    const unsigned char* pSource = BufferRange(*pGltf, int(m.buffer), m.offset, m.length);
    if (!pSource) {
        return {false, label + ": its compressed data runs past the end of buffer " +
                           std::to_string(m.buffer)};
    }
    if (ReadResult mode = CheckMeshoptMode(m, label); !mode.ok) {
        return mode;
    }
    const uint64_t size = m.count * m.stride;
    *pTotal += size;
    if (*pTotal > kMaxBufferBytes) {
        return {false, "buffers of more than " + std::to_string(kMaxBufferBytes >> 20) +
                           " MiB in all once decoded, more than the import takes"};
    }
    if (pGltf->bufferViews[v].byteLength > size) {
        return {false, label + " is longer than its meshoptimizer data decodes to"};
    }
    std::vector<unsigned char> out(static_cast<size_t>(size));
    if (!DecodeMeshoptData(m, pSource, &out)) {
        return {false, label + ": its meshoptimizer data is damaged"};
    }
    // The view keeps its length and stride, and reads from the start of its own buffer.
    tinygltf::Buffer decoded;
    decoded.data = std::move(out);
    pGltf->buffers.push_back(std::move(decoded));
    pGltf->bufferViews[v].buffer = int(pGltf->buffers.size() - 1);
    pGltf->bufferViews[v].byteOffset = 0;
    return {true, {}};
}

// EXT_meshopt_compression: each buffer view that carries it is decoded from its compressed
// source into a buffer of its own, which the view then names.
ReadResult DecodeMeshopt(tinygltf::Model* pGltf, uint64_t* pTotal) {
    const size_t views = pGltf->bufferViews.size();
    for (size_t v = 0; v < views; ++v) {
        const auto found = pGltf->bufferViews[v].extensions.find("EXT_meshopt_compression");
        if (found == pGltf->bufferViews[v].extensions.end()) {
            continue;
        }
        if (ReadResult decoded = DecodeMeshoptView(pGltf, v, Json(found->second), pTotal);
            !decoded.ok) {
            return decoded;
        }
    }
    return {true, {}};
}

// A copy of accessor a that reads count values of the given type from a new view.
int AddAccessor(tinygltf::Model* pGltf, tinygltf::Accessor a, int view, int componentType,
                size_t count) {
    a.bufferView = view;
    a.byteOffset = 0;
    a.componentType = componentType;
    a.normalized = false;
    a.count = count;
    a.sparse.isSparse = false;
    a.minValues.clear();
    a.maxValues.clear();
    pGltf->accessors.push_back(std::move(a));
    return int(pGltf->accessors.size() - 1);
}

// The Draco mesh of a primitive's extension, decoded from the buffer view it names.
ReadResult DecodeDracoMesh(const tinygltf::Model& gltf, const Json& e, const std::string& label,
                           std::unique_ptr<draco::Mesh>* pMesh) {
    uint64_t viewIndex = 0;
    if (!UnsignedOf(e.Get("bufferView"), gltf.bufferViews.size() - 1, &viewIndex) ||
        gltf.bufferViews.empty() || !e.Get("attributes").IsObject()) {
        return {false, "malformed glTF: " + label +
                           " has Draco compression without its buffer view or attributes"};
    }
    const tinygltf::BufferView& view = gltf.bufferViews[size_t(viewIndex)];
    const unsigned char* pData = BufferRange(gltf, view.buffer, view.byteOffset, view.byteLength);
    if (!pData) {
        return {false, label + ": its Draco data runs past the end of its buffer"};
    }
    draco::DecoderBuffer source;
    source.Init(reinterpret_cast<const char*>(pData), view.byteLength);
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&source);
    if (!decoded.ok() || !decoded.value()) {
        return {false, label + ": its Draco data is damaged"};
    }
    *pMesh = std::move(decoded).value();
    if ((*pMesh)->num_points() > kMaxModelVertices || (*pMesh)->num_faces() > kMaxModelTriangles) {
        return {false, label + ": its Draco data has more vertices or triangles than the import "
                               "takes"};
    }
    return {true, {}};
}

// The mesh's faces as unsigned 32-bit indices, three per face; false when one names a point
// the mesh does not have.
bool DracoIndices(const draco::Mesh& mesh, std::vector<unsigned char>* pOut) {
    const size_t points = mesh.num_points();
    const size_t faces = mesh.num_faces();
    pOut->assign(faces * 3 * 4, 0);
    for (size_t f = 0; f < faces; ++f) {
        const draco::Mesh::Face& face = mesh.face(draco::FaceIndex(uint32_t(f)));
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t index = face[k].value();
            if (index >= points) {
                return false;
            }
            std::memcpy(&(*pOut)[(f * 3 + k) * 4], &index, 4);
        }
    }
    return true;
}

// The primitive's indices replaced by the Draco mesh's, in an accessor of their own: a copy
// of the primitive's, or a new scalar one.
ReadResult ReplaceDracoIndices(tinygltf::Model* pGltf, tinygltf::Primitive* pPrim,
                               const draco::Mesh& mesh, const std::string& label,
                               uint64_t* pTotal) {
    const size_t faces = mesh.num_faces();
    std::vector<unsigned char> indices;
    if (!DracoIndices(mesh, &indices)) {
        return {false, label + ": its Draco data is damaged"};
    }
    if (pPrim->indices >= 0 && (size_t(pPrim->indices) >= pGltf->accessors.size() ||
                                pGltf->accessors[size_t(pPrim->indices)].count != faces * 3)) {
        return {false, label + ": its Draco data has other triangles than its indices"};
    }
    *pTotal += indices.size();
    tinygltf::Accessor indexAccessor;
    indexAccessor.type = TINYGLTF_TYPE_SCALAR;
    if (pPrim->indices >= 0) {
        indexAccessor = pGltf->accessors[size_t(pPrim->indices)];
    }
    const int indexView = AddView(pGltf, std::move(indices), 0);
    pPrim->indices = AddAccessor(pGltf, indexAccessor, indexView,
                                 TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, faces * 3);
    return {true, {}};
}

// Each point's value of a Draco attribute as `components` floats (normalised integers
// scaled to 0..1); false when the attribute has no value for a point.
bool DracoValues(const draco::PointAttribute& attribute, size_t points, int components,
                 std::vector<unsigned char>* pOut) {
    pOut->assign(points * size_t(components) * 4, 0);
    float value[4];
    for (size_t i = 0; i < points; ++i) {
        const draco::AttributeValueIndex at =
            attribute.mapped_index(draco::PointIndex(uint32_t(i)));
        if (at.value() >= attribute.size() ||
            !attribute.ConvertValue<float>(at, int8_t(components), value)) {
            return false;
        }
        std::memcpy(&(*pOut)[i * size_t(components) * 4], value, size_t(components) * 4);
    }
    return true;
}

// The primitive's attribute `name` replaced by the Draco attribute the extension gives it
// (id), as floats in an accessor of their own; an attribute the primitive does not use is
// passed over.
ReadResult ReplaceDracoAttribute(tinygltf::Model* pGltf, tinygltf::Primitive* pPrim,
                                 const std::string& name, const Json& id, const draco::Mesh& mesh,
                                 const std::string& label, uint64_t* pTotal) {
    const auto attr = pPrim->attributes.find(name);
    if (attr == pPrim->attributes.end()) {
        return {true, {}};
    }
    const int unique = id.GetNumberAsInt();
    const draco::PointAttribute* pAttr =
        id.IsInt() && unique >= 0 ? mesh.GetAttributeByUniqueId(uint32_t(unique)) : nullptr;
    if (!pAttr) {
        return {false, label + ": its Draco data lacks the attribute " + PrintableName(name)};
    }
    if (attr->second < 0 || size_t(attr->second) >= pGltf->accessors.size()) {
        return {false, label + " names an accessor that does not exist"};
    }
    const tinygltf::Accessor a = pGltf->accessors[size_t(attr->second)];
    const int components = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    if (components < 1 || components > 4) {
        return {false,
                label + ": attribute " + PrintableName(name) + " is of a type Draco does not hold"};
    }
    const size_t points = mesh.num_points();
    if (a.count != points) {
        return {false, label + ": attribute " + PrintableName(name) + " has " +
                           std::to_string(a.count) + " values, its Draco data " +
                           std::to_string(points)};
    }
    std::vector<unsigned char> values;
    if (!DracoValues(*pAttr, points, components, &values)) {
        return {false, label + ": its Draco data is damaged"};
    }
    *pTotal += values.size();
    const int decodedView = AddView(pGltf, std::move(values), 0);
    attr->second = AddAccessor(pGltf, a, decodedView, TINYGLTF_COMPONENT_TYPE_FLOAT, points);
    return {true, {}};
}

// One Draco-compressed primitive decoded: its indices, then each attribute the extension
// lists.
ReadResult DecodeDracoPrimitive(tinygltf::Model* pGltf, tinygltf::Primitive* pPrim, const Json& e,
                                const std::string& label, uint64_t* pTotal) {
    std::unique_ptr<draco::Mesh> mesh;
    if (ReadResult decoded = DecodeDracoMesh(*pGltf, e, label, &mesh); !decoded.ok) {
        return decoded;
    }
    if (ReadResult indices = ReplaceDracoIndices(pGltf, pPrim, *mesh, label, pTotal); !indices.ok) {
        return indices;
    }
    const Json attributes = e.Get("attributes");
    for (const std::string& name : attributes.Keys()) {
        if (ReadResult attribute = ReplaceDracoAttribute(pGltf, pPrim, name, attributes.Get(name),
                                                         *mesh, label, pTotal);
            !attribute.ok) {
            return attribute;
        }
    }
    if (*pTotal > kMaxBufferBytes) {
        return {false, "buffers of more than " + std::to_string(kMaxBufferBytes >> 20) +
                           " MiB in all once decoded, more than the import takes"};
    }
    return {true, {}};
}

// KHR_draco_mesh_compression: a primitive that carries it has its indices and the
// attributes the extension lists decoded into new accessors, which it then names. Its
// morph targets stay uncompressed, as the extension has them; they keep their vertices'
// order only when the Draco data was written in order (its sequential method), and a
// target of another count than the decoded vertices is refused.
ReadResult DecodeDraco(tinygltf::Model* pGltf, uint64_t* pTotal) {
    for (size_t m = 0; m < pGltf->meshes.size(); ++m) {
        for (size_t p = 0; p < pGltf->meshes[m].primitives.size(); ++p) {
            tinygltf::Primitive& prim = pGltf->meshes[m].primitives[p];
            const auto found = prim.extensions.find("KHR_draco_mesh_compression");
            if (found == prim.extensions.end()) {
                continue;
            }
            const std::string label =
                "mesh " + std::to_string(m) + " primitive " + std::to_string(p);
            if (ReadResult decoded =
                    DecodeDracoPrimitive(pGltf, &prim, Json(found->second), label, pTotal);
                !decoded.ok) {
                return decoded;
            }
        }
    }
    return {true, {}};
}

// The file's JSON, of a GLB or of a .gltf text, parsed once it is known not to nest too
// deeply.
ReadResult ParseJson(const uint8_t* pBytes, size_t n, GlbParts* pGlb, nlohmann::json* pDoc) {
    if (n >= 4 && std::memcmp(pBytes, "glTF", 4) == 0) {
        if (ReadResult split = SplitGlb(pBytes, n, pGlb); !split.ok) {
            return split;
        }
    } else {
        pGlb->json = std::string_view(reinterpret_cast<const char*>(pBytes), n);
    }
    if (ReadResult nesting = CheckJsonNesting(pGlb->json, kMaxJsonNesting); !nesting.ok) {
        return nesting;
    }
    try {
        *pDoc = nlohmann::json::parse(pGlb->json.begin(), pGlb->json.end());
    } catch (const nlohmann::json::parse_error& e) {
        return {false, "malformed glTF: its JSON is broken at byte " + std::to_string(e.byte)};
    } catch (const nlohmann::json::out_of_range&) {
        // Well-formed JSON may still hold a number beyond a double's range (1e400).
        return {false, "malformed glTF: its JSON holds a number too large to read"};
    } catch (const nlohmann::json::exception& e) {
        return {false, std::string("malformed glTF: its JSON cannot be read (") + e.what() + ")"};
    }
    if (!pDoc->is_object()) {
        return {false, "malformed glTF: its JSON is not an object"};
    }
    return {true, {}};
}

// The extensions the file cannot be read without: each must be one the importer has.
ReadResult CheckRequiredExtensions(const nlohmann::json& doc) {
    const nlohmann::json* pRequired = Member(doc, "extensionsRequired");
    if (!pRequired) {
        return {true, {}};
    }
    if (!pRequired->is_array()) {
        return {false, "malformed glTF: its extensionsRequired is not a list"};
    }
    for (const nlohmann::json& ext : *pRequired) {
        const std::string name = ext.is_string() ? ext.get<std::string>() : "(not a name)";
        if (std::find(kSupportedRequiredExtensions.begin(), kSupportedRequiredExtensions.end(),
                      name) == kSupportedRequiredExtensions.end()) {
            return {false, "requires the glTF extension " + PrintableName(name) +
                               ", which the importer lacks"};
        }
    }
    return {true, {}};
}

// The rewritten JSON parsed by tinygltf, which opens no file (every buffer and image is
// found before) and leaves the images encoded.
ReadResult ParseWithTinygltf(const std::string& text, tinygltf::Model* pGltf) {
    tinygltf::TinyGLTF loader;
    tinygltf::FsCallbacks fs = {};
    fs.FileExists = [](const std::string&, void*) { return false; };
    fs.ExpandFilePath = [](const std::string& p, void*) { return p; };
    fs.ReadWholeFile = [](std::vector<unsigned char>*, std::string* e, const std::string&, void*) {
        if (e) {
            *e = "no file is read here";
        }
        return false;
    };
    fs.WriteWholeFile = [](std::string*, const std::string&, const std::vector<unsigned char>&,
                           void*) { return false; };
    loader.SetFsCallbacks(fs);
    loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int,
                             const unsigned char*, int, void*) { return true; },
                          nullptr);
    std::string err, warn;
    bool ok = false;
    try {
        ok = loader.LoadASCIIFromString(pGltf, &err, &warn, text.data(), unsigned(text.size()), "");
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        return {false, TinygltfFault(err)};
    }
    return {true, {}};
}

// What was taken out of the JSON before tinygltf parsed it, found here.
struct TakenBytes {
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<int> imageViews;
    std::vector<std::vector<unsigned char>> imageBytes;
    std::vector<std::vector<int>> dracoIndices;
};

// The bytes found here put in the place of tinygltf's placeholders: the buffers' data, the
// images' files, views and bytes, the Draco primitives' indices.
ReadResult PutBackTaken(TakenBytes* pTaken, LoadedGltf* pOut) {
    tinygltf::Model& gltf = pOut->gltf;
    if (gltf.buffers.size() != pTaken->buffers.size() ||
        gltf.images.size() != pTaken->imageViews.size()) {
        return {false, "malformed glTF: its JSON does not have the form glTF 2.0 gives it"};
    }
    for (size_t i = 0; i < pTaken->buffers.size(); ++i) {
        gltf.buffers[i].data = std::move(pTaken->buffers[i]);
    }
    for (size_t i = 0; i < pTaken->imageViews.size(); ++i) {
        tinygltf::Image& image = gltf.images[i];
        image.uri = pOut->imageFiles[i];
        image.bufferView = pTaken->imageViews[i];
        image.image = std::move(pTaken->imageBytes[i]);
    }
    const std::vector<std::vector<int>>& draco = pTaken->dracoIndices;
    for (size_t m = 0; m < draco.size() && m < gltf.meshes.size(); ++m) {
        for (size_t p = 0; p < draco[m].size() && p < gltf.meshes[m].primitives.size(); ++p) {
            if (draco[m][p] >= 0) {
                gltf.meshes[m].primitives[p].indices = draco[m][p];
            }
        }
    }
    return {true, {}};
}

} // namespace

ReadResult LoadGltf(const uint8_t* pBytes, size_t n, const ModelFolder& folder, LoadedGltf* pOut) {
    *pOut = LoadedGltf{};
    pOut->folder = folder;
    GlbParts glb;
    nlohmann::json doc;
    if (ReadResult parsed = ParseJson(pBytes, n, &glb, &doc); !parsed.ok) {
        return parsed;
    }
    // The extensions the file cannot be read without come first.
    if (ReadResult required = CheckRequiredExtensions(doc); !required.ok) {
        return required;
    }
    TakenBytes taken;
    uint64_t total = 0;
    if (ReadResult found = FindBuffers(&doc, glb, folder, &taken.buffers, &total); !found.ok) {
        return found;
    }
    FindImages(&doc, pOut, &taken.imageViews, &taken.imageBytes);
    taken.dracoIndices = TakeDracoIndices(&doc);
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    doc = nlohmann::json();
    if (ReadResult parsed = ParseWithTinygltf(text, &pOut->gltf); !parsed.ok) {
        return parsed;
    }
    if (ReadResult put = PutBackTaken(&taken, pOut); !put.ok) {
        return put;
    }
    if (ReadResult decoded = DecodeMeshopt(&pOut->gltf, &total); !decoded.ok) {
        return decoded;
    }
    return DecodeDraco(&pOut->gltf, &total);
}

} // namespace faceimport
