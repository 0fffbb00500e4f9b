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
        const nlohmann::json* pExt = Member(buffer, "extensions");
        const nlohmann::json* pMeshopt = pExt ? Member(*pExt, "EXT_meshopt_compression") : nullptr;
        const nlohmann::json* pFallback = pMeshopt ? Member(*pMeshopt, "fallback") : nullptr;
        // A fallback buffer holds the uncompressed data for readers without the extension;
        // its views are decoded from their compressed source, and it may be left out.
        const bool fallback = pFallback && pFallback->is_boolean() && pFallback->get<bool>();
        const nlohmann::json* pUri = Member(buffer, "uri");
        std::vector<unsigned char> data;
        bool absent = false;
        if (!pUri) {
            if (fallback) {
                absent = true;
            } else if (glb.binary && i == 0 && glb.pBin) {
                if (byteLength > glb.binSize) {
                    return {false, "malformed glTF: buffer 0 is longer (" +
                                       std::to_string(byteLength) +
                                       " bytes) than the file's binary chunk (" +
                                       std::to_string(glb.binSize) + ")"};
                }
                data.assign(glb.pBin, glb.pBin + byteLength);
            } else {
                return {false, label + " has no data (no URI, and it is not a GLB's binary chunk)"};
            }
        } else if (!pUri->is_string()) {
            return {false, "malformed glTF: " + label + " has a URI that is not a string"};
        } else if (IsDataUri(pUri->get_ref<const std::string&>())) {
            if (!DecodeDataUri(pUri->get_ref<const std::string&>(), &data)) {
                return {false, label + " has a data URI that is not base64"};
            }
        } else {
            const std::string name = PercentDecoded(pUri->get_ref<const std::string&>());
            label += " (" + PrintableName(name) + ")";
            std::string bytes;
            const ReadResult read = ReadReferencedFile(folder, name, &bytes);
            if (!read.ok && !fallback) {
                return {false, label + " " + read.error};
            }
            absent = !read.ok;
            data.assign(bytes.begin(), bytes.end());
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

// EXT_meshopt_compression: each buffer view that carries it is decoded from its compressed
// source into a buffer of its own, which the view then names.
ReadResult DecodeMeshopt(tinygltf::Model* pGltf, uint64_t* pTotal) {
    const size_t views = pGltf->bufferViews.size();
    for (size_t v = 0; v < views; ++v) {
        const auto found = pGltf->bufferViews[v].extensions.find("EXT_meshopt_compression");
        if (found == pGltf->bufferViews[v].extensions.end()) {
            continue;
        }
        const std::string label = "buffer view " + std::to_string(v);
        const Json e(found->second);
        uint64_t buffer = 0, offset = 0, length = 0, stride = 0, count = 0;
        if (!UnsignedOf(e.Get("buffer"), uint64_t(std::numeric_limits<int>::max()), &buffer) ||
            (e.Has("byteOffset") &&
             !UnsignedOf(e.Get("byteOffset"), std::numeric_limits<uint64_t>::max() >> 1,
                         &offset)) ||
            !UnsignedOf(e.Get("byteLength"), std::numeric_limits<uint64_t>::max() >> 1, &length) ||
            !UnsignedOf(e.Get("byteStride"), 256, &stride) ||
            !UnsignedOf(e.Get("count"), kMaxBufferBytes, &count)) {
            return {false, "malformed glTF: " + label +
                               " has meshoptimizer compression without its buffer, "
                               "byteLength, byteStride or count"};
        }
        const std::string mode = e.Get("mode").String();
        const std::string filter = e.Has("filter") ? e.Get("filter").String() : "NONE";
        const unsigned char* pSource = BufferRange(*pGltf, int(buffer), offset, length);
        if (!pSource) {
            return {false, label + ": its compressed data runs past the end of buffer " +
                               std::to_string(buffer)};
        }
        // What the decoders take: vertices of 4 to 256 bytes in steps of 4, indices of 2
        // or 4 bytes, triangles in threes.
        const bool attributes = mode == "ATTRIBUTES";
        const bool fits = attributes ? stride >= 4 && stride % 4 == 0
                                     : (mode == "TRIANGLES" || mode == "INDICES") &&
                                           (stride == 2 || stride == 4) &&
                                           (mode != "TRIANGLES" || count % 3 == 0);
        if (!fits) {
            return {false, label + " has meshoptimizer compression of an unknown mode (" +
                               PrintableName(mode) + ") or element size (" +
                               std::to_string(stride) + " bytes)"};
        }
        const bool filterFits =
            filter == "NONE" ||
            (attributes && ((filter == "OCTAHEDRAL" && (stride == 4 || stride == 8)) ||
                            (filter == "QUATERNION" && stride == 8) || filter == "EXPONENTIAL"));
        if (!filterFits) {
            return {false, label + " has a meshoptimizer filter the import does not know (" +
                               PrintableName(filter) + ")"};
        }
        const uint64_t size = count * stride;
        *pTotal += size;
        if (*pTotal > kMaxBufferBytes) {
            return {false, "buffers of more than " + std::to_string(kMaxBufferBytes >> 20) +
                               " MiB in all once decoded, more than the import takes"};
        }
        if (pGltf->bufferViews[v].byteLength > size) {
            return {false, label + " is longer than its meshoptimizer data decodes to"};
        }
        std::vector<unsigned char> out(static_cast<size_t>(size));
        int failed;
        if (attributes) {
            failed = meshopt_decodeVertexBuffer(out.data(), size_t(count), size_t(stride), pSource,
                                                size_t(length));
        } else if (mode == "TRIANGLES") {
            failed = meshopt_decodeIndexBuffer(out.data(), size_t(count), size_t(stride), pSource,
                                               size_t(length));
        } else {
            failed = meshopt_decodeIndexSequence(out.data(), size_t(count), size_t(stride), pSource,
                                                 size_t(length));
        }
        if (failed != 0) {
            return {false, label + ": its meshoptimizer data is damaged"};
        }
        if (filter == "OCTAHEDRAL") {
            meshopt_decodeFilterOct(out.data(), size_t(count), size_t(stride));
        } else if (filter == "QUATERNION") {
            meshopt_decodeFilterQuat(out.data(), size_t(count), size_t(stride));
        } else if (filter == "EXPONENTIAL") {
            meshopt_decodeFilterExp(out.data(), size_t(count), size_t(stride));
        }
        // The view keeps its length and stride, and reads from the start of its own buffer.
        tinygltf::Buffer decoded;
        decoded.data = std::move(out);
        pGltf->buffers.push_back(std::move(decoded));
        pGltf->bufferViews[v].buffer = int(pGltf->buffers.size() - 1);
        pGltf->bufferViews[v].byteOffset = 0;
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
            const Json e(found->second);
            uint64_t viewIndex = 0;
            if (!UnsignedOf(e.Get("bufferView"), pGltf->bufferViews.size() - 1, &viewIndex) ||
                pGltf->bufferViews.empty() || !e.Get("attributes").IsObject()) {
                return {false, "malformed glTF: " + label +
                                   " has Draco compression without its buffer view or attributes"};
            }
            const tinygltf::BufferView& view = pGltf->bufferViews[size_t(viewIndex)];
            const unsigned char* pData =
                BufferRange(*pGltf, view.buffer, view.byteOffset, view.byteLength);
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
            const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
            const size_t points = mesh->num_points();
            const size_t faces = mesh->num_faces();
            if (points > kMaxModelVertices || faces > kMaxModelTriangles) {
                return {false, label + ": its Draco data has more vertices or triangles than "
                                       "the import takes"};
            }
            // Indices: three per face, as unsigned 32-bit integers.
            std::vector<unsigned char> indices(faces * 3 * 4);
            for (size_t f = 0; f < faces; ++f) {
                const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(uint32_t(f)));
                for (size_t k = 0; k < 3; ++k) {
                    const uint32_t index = face[k].value();
                    if (index >= points) {
                        return {false, label + ": its Draco data is damaged"};
                    }
                    std::memcpy(&indices[(f * 3 + k) * 4], &index, 4);
                }
            }
            if (prim.indices >= 0 && (size_t(prim.indices) >= pGltf->accessors.size() ||
                                      pGltf->accessors[size_t(prim.indices)].count != faces * 3)) {
                return {false, label + ": its Draco data has other triangles than its indices"};
            }
            *pTotal += indices.size();
            // The indices' accessor: a copy of the primitive's, or a new scalar one.
            tinygltf::Accessor indexAccessor;
            indexAccessor.type = TINYGLTF_TYPE_SCALAR;
            if (prim.indices >= 0) {
                indexAccessor = pGltf->accessors[size_t(prim.indices)];
            }
            const int indexView = AddView(pGltf, std::move(indices), 0);
            prim.indices = AddAccessor(pGltf, indexAccessor, indexView,
                                       TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, faces * 3);
            const Json attributes = e.Get("attributes");
            for (const std::string& name : attributes.Keys()) {
                const auto attr = prim.attributes.find(name);
                if (attr == prim.attributes.end()) {
                    continue; // data the primitive does not use
                }
                const int id = attributes.Get(name).GetNumberAsInt();
                const draco::PointAttribute* pAttr =
                    attributes.Get(name).IsInt() && id >= 0
                        ? mesh->GetAttributeByUniqueId(uint32_t(id))
                        : nullptr;
                if (!pAttr) {
                    return {false,
                            label + ": its Draco data lacks the attribute " + PrintableName(name)};
                }
                if (attr->second < 0 || size_t(attr->second) >= pGltf->accessors.size()) {
                    return {false, label + " names an accessor that does not exist"};
                }
                const tinygltf::Accessor a = pGltf->accessors[size_t(attr->second)];
                const int components = tinygltf::GetNumComponentsInType(uint32_t(a.type));
                if (components < 1 || components > 4) {
                    return {false, label + ": attribute " + PrintableName(name) +
                                       " is of a type Draco does not hold"};
                }
                if (a.count != points) {
                    return {false, label + ": attribute " + PrintableName(name) + " has " +
                                       std::to_string(a.count) + " values, its Draco data " +
                                       std::to_string(points)};
                }
                // Each vertex's value, as floats (normalised integers scaled to 0..1).
                std::vector<unsigned char> values(points * size_t(components) * 4);
                float value[4];
                for (size_t i = 0; i < points; ++i) {
                    const draco::AttributeValueIndex at =
                        pAttr->mapped_index(draco::PointIndex(uint32_t(i)));
                    if (at.value() >= pAttr->size() ||
                        !pAttr->ConvertValue<float>(at, int8_t(components), value)) {
                        return {false, label + ": its Draco data is damaged"};
                    }
                    std::memcpy(&values[i * size_t(components) * 4], value, size_t(components) * 4);
                }
                *pTotal += values.size();
                const int decodedView = AddView(pGltf, std::move(values), 0);
                attr->second =
                    AddAccessor(pGltf, a, decodedView, TINYGLTF_COMPONENT_TYPE_FLOAT, points);
            }
            if (*pTotal > kMaxBufferBytes) {
                return {false, "buffers of more than " + std::to_string(kMaxBufferBytes >> 20) +
                                   " MiB in all once decoded, more than the import takes"};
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
    if (n >= 4 && std::memcmp(pBytes, "glTF", 4) == 0) {
        if (ReadResult split = SplitGlb(pBytes, n, &glb); !split.ok) {
            return split;
        }
    } else {
        glb.json = std::string_view(reinterpret_cast<const char*>(pBytes), n);
    }
    if (ReadResult nesting = CheckJsonNesting(glb.json, kMaxJsonNesting); !nesting.ok) {
        return nesting;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(glb.json.begin(), glb.json.end());
    } catch (const nlohmann::json::parse_error& e) {
        return {false, "malformed glTF: its JSON is broken at byte " + std::to_string(e.byte)};
    }
    if (!doc.is_object()) {
        return {false, "malformed glTF: its JSON is not an object"};
    }
    // The extensions the file cannot be read without come first.
    if (const nlohmann::json* pRequired = Member(doc, "extensionsRequired")) {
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
    }
    std::vector<std::vector<unsigned char>> buffers;
    uint64_t total = 0;
    if (ReadResult found = FindBuffers(&doc, glb, folder, &buffers, &total); !found.ok) {
        return found;
    }
    std::vector<int> imageViews;
    std::vector<std::vector<unsigned char>> imageBytes;
    FindImages(&doc, pOut, &imageViews, &imageBytes);
    const std::vector<std::vector<int>> dracoIndices = TakeDracoIndices(&doc);
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    doc = nlohmann::json();

    tinygltf::TinyGLTF loader;
    // tinygltf opens no file: every buffer and image is found above.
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
    // Images stay encoded; their bytes are put in below.
    loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int,
                             const unsigned char*, int, void*) { return true; },
                          nullptr);
    std::string err, warn;
    bool ok = false;
    try {
        ok = loader.LoadASCIIFromString(&pOut->gltf, &err, &warn, text.data(),
                                        unsigned(text.size()), "");
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        return {false, TinygltfFault(err)};
    }
    tinygltf::Model& gltf = pOut->gltf;
    if (gltf.buffers.size() != buffers.size() || gltf.images.size() != imageViews.size()) {
        return {false, "malformed glTF: its JSON does not have the form glTF 2.0 gives it"};
    }
    for (size_t i = 0; i < buffers.size(); ++i) {
        gltf.buffers[i].data = std::move(buffers[i]);
    }
    for (size_t i = 0; i < imageViews.size(); ++i) {
        tinygltf::Image& image = gltf.images[i];
        image.uri = pOut->imageFiles[i];
        image.bufferView = imageViews[i];
        image.image = std::move(imageBytes[i]);
    }
    for (size_t m = 0; m < dracoIndices.size() && m < gltf.meshes.size(); ++m) {
        for (size_t p = 0; p < dracoIndices[m].size() && p < gltf.meshes[m].primitives.size();
             ++p) {
            if (dracoIndices[m][p] >= 0) {
                gltf.meshes[m].primitives[p].indices = dracoIndices[m][p];
            }
        }
    }
    if (ReadResult decoded = DecodeMeshopt(&gltf, &total); !decoded.ok) {
        return decoded;
    }
    return DecodeDraco(&gltf, &total);
}

} // namespace faceimport
