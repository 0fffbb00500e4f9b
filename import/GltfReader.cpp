// The glTF 2.0 and VRM reader, over tinygltf. GltfLoad parses the file with tinygltf and
// finds and decodes the buffers; everything read from its model here (accessor ranges, indices,
// node references, skins, image buffer views) is checked before use, since tinygltf hands them over
// as written. Images are not decoded by tinygltf: it keeps their encoded bytes, and only the
// base-colour textures are decoded, by ImageDecode, which reads each header first and
// refuses an image too large to decode.

#include "GltfLoad.h"
#include "ImageDecode.h"
#include "JsonValue.h"
#include "ModelReader.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace faceimport {

namespace {

// Column-major 4 x 4 matrix, as glTF stores them.
using Mat4 = std::array<double, 16>;

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Mat4 Multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = s;
        }
    }
    return r;
}

Vec3 TransformPoint(const Mat4& m, const Vec3& p) {
    Vec3 r;
    for (int row = 0; row < 3; ++row) {
        r[row] = float(m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row]);
    }
    return r;
}

Vec3 TransformVector(const Mat4& m, const Vec3& v) {
    Vec3 r;
    for (int row = 0; row < 3; ++row) {
        r[row] = float(m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2]);
    }
    return r;
}

double Determinant3(const Mat4& m) {
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
           m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// The node's own transform: its matrix, or translation * rotation * scale.
Mat4 LocalTransform(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        Mat4 m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    Mat4 t = kIdentity;
    if (node.translation.size() == 3) {
        t[12] = node.translation[0];
        t[13] = node.translation[1];
        t[14] = node.translation[2];
    }
    Mat4 r = kIdentity;
    if (node.rotation.size() == 4) {
        double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
               w = node.rotation[3];
        const double len = std::sqrt(x * x + y * y + z * z + w * w);
        if (len > 0) {
            x /= len, y /= len, z /= len, w /= len;
        }
        // The rotation matrix of a unit quaternion, column by column.
        r = {1 - 2 * (y * y + z * z),
             2 * (x * y + z * w),
             2 * (x * z - y * w),
             0,
             2 * (x * y - z * w),
             1 - 2 * (x * x + z * z),
             2 * (y * z + x * w),
             0,
             2 * (x * z + y * w),
             2 * (y * z - x * w),
             1 - 2 * (x * x + y * y),
             0,
             0,
             0,
             0,
             1};
    }
    Mat4 s = kIdentity;
    if (node.scale.size() == 3) {
        s[0] = node.scale[0];
        s[5] = node.scale[1];
        s[10] = node.scale[2];
    }
    return Multiply(t, Multiply(r, s));
}

// How an accessor's elements are stored, and how many of their components are read.
struct ElementFormat {
    int componentType = 0;
    bool normalized = false;
    int stored = 0;     // components per element in the file
    int size = 0;       // bytes per component
    int components = 0; // components per element read: those past `stored` stay 0
};

// One component as a float: a float as written (0 when not finite), an integer as its value
// or, normalised, scaled to 0..1 (signed: -1..1).
float DecodeComponent(const unsigned char* q, int componentType, bool normalized) {
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, q, 4);
        return std::isfinite(v) ? v : 0;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? *q / 255.0f : float(*q);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const int8_t s = int8_t(*q);
        return normalized ? std::max(s / 127.0f, -1.0f) : float(s);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t u;
        std::memcpy(&u, q, 2);
        return normalized ? u / 65535.0f : float(u);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t s;
        std::memcpy(&s, q, 2);
        return normalized ? std::max(s / 32767.0f, -1.0f) : float(s);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t u;
        std::memcpy(&u, q, 4);
        return float(u);
    }
    default:
        return 0;
    }
}

// One element from p into pDst: its stored components decoded, those past what is read
// dropped.
void DecodeElement(const ElementFormat& f, const unsigned char* p, float* pDst) {
    for (int c = 0; c < f.stored; ++c) {
        const float v =
            DecodeComponent(p + size_t(c) * size_t(f.size), f.componentType, f.normalized);
        if (c < f.components) {
            pDst[c] = v;
        }
    }
}

// Sparse index i of indexSize (1, 2 or 4) bytes each.
uint32_t SparseIndex(const unsigned char* pIndices, int indexSize, size_t i) {
    if (indexSize == 1) {
        return pIndices[i];
    }
    if (indexSize == 2) {
        uint16_t u;
        std::memcpy(&u, pIndices + 2 * i, 2);
        return u;
    }
    uint32_t u;
    std::memcpy(&u, pIndices + 4 * i, 4);
    return u;
}

// The joints of a node's skin, when it is a usable one: each joint's world matrix times its
// inverse bind matrix, and whether it is the head bone or below it.
struct SkinJoints {
    std::vector<Mat4> matrices;
    std::vector<bool> isHead;
};

// What every primitive of one mesh instance shares.
struct MeshInstance {
    const Mat4* pNodeWorld = nullptr;
    SkinJoints skin;          // empty when the node has no usable skin
    bool headWeights = false; // the skin has joints on the head: its vertices get head weights
    bool mirrored = false;    // the node's transform turns the triangles' winding over
    size_t targetCount = 0;   // the most morph targets of any of its primitives
};

// Where a primitive's vertices go: as the node puts them, or each by its skin.
struct VertexPlacement {
    const Mat4* pNodeWorld = nullptr;
    bool skinned = false;
    std::vector<Mat4> perVertex;  // when skinned: per vertex, its joints' matrices blended
    std::vector<float> headShare; // per vertex, the share of its skin weight on the head

    const Mat4& Of(size_t v) const { return skinned ? perVertex[v] : *pNodeWorld; }
};

// A primitive's per-vertex values that its triangles' corners take.
struct CornerSource {
    std::vector<float> uv; // two per vertex, through the material's texture transform
    size_t nUv = 0;
    std::vector<float> colour; // four per vertex, linear RGBA
    size_t nColour = 0;
};

class GltfReader {
public:
    GltfReader(const LoadedGltf& loaded, SourceModel* pModel)
        : m_loaded(loaded), m_gltf(loaded.gltf), m_pModel(pModel) {}

    ReadResult Read();

private:
    bool Fail(std::string reason) {
        if (m_error.empty()) {
            m_error = std::move(reason);
        }
        return false;
    }
    bool ReadAccessor(int index, int components, std::vector<float>* pOut, size_t* pCount);
    bool CheckAccessor(int index, int components);
    bool ViewBytes(int accessor, int view, size_t offset, size_t elementSize, size_t elements,
                   size_t stride, const unsigned char** ppStart);
    bool ReadDenseValues(int index, const ElementFormat& format, std::vector<float>* pOut);
    bool ReadSparseValues(int index, const ElementFormat& format, std::vector<float>* pOut);
    bool ReadIndices(int index, size_t vertexCount, std::vector<uint32_t>* pOut);
    bool ReadColours(int index, std::vector<float>* pOut, size_t* pCount);
    bool ComputeWorldTransforms();
    bool ReadMaterials();
    int BaseColourImage(const tinygltf::TextureInfo& info) const;
    void ReadImages();
    bool ReadMeshInstance(int nodeIndex);
    bool ReadSkin(const tinygltf::Node& node, int nodeIndex, SkinJoints* pSkin);
    bool ReadPrimitive(const tinygltf::Primitive& prim, const MeshInstance& instance,
                       SourceMesh* pOut);
    bool ReadPositions(int accessor, std::vector<float>* pPositions, size_t* pCount);
    bool ReadTriangles(const tinygltf::Primitive& prim, int mode, size_t vertexCount,
                       std::vector<uint32_t>* pTriangles);
    bool CountTargetValues(size_t vertexCount, size_t targetCount);
    bool PlaceVertices(const tinygltf::Primitive& prim, const MeshInstance& instance,
                       size_t vertexCount, VertexPlacement* pPlace);
    bool ReadMorphTargets(const tinygltf::Primitive& prim, const VertexPlacement& place,
                          size_t base, size_t vertexCount, SourceMesh* pOut);
    bool ReadCornerSource(const tinygltf::Primitive& prim, CornerSource* pCorners);
    bool ReadTextureCoordinates(const tinygltf::Primitive& prim, std::vector<float>* pUv,
                                size_t* pCount);
    int MaterialOf(const tinygltf::Primitive& prim) const;
    void ReadVrm();
    void ReadVrm1Expressions(const Json& vrm);
    void ReadVrm0Expressions(const Json& vrm);
    void AddBinds(Expression* pExpr, int meshOrNode, bool byNode, int index, double weight);
    void FindHeadBone();
    std::set<int> HeadNodes() const;

    const LoadedGltf& m_loaded;
    const tinygltf::Model& m_gltf;
    SourceModel* m_pModel;
    std::string m_error;
    std::vector<Mat4> m_world;   // per node
    std::vector<int> m_parent;   // per node, -1 for a root
    std::vector<bool> m_inScene; // per node
    // Per material, its base-colour texture's coordinate set and KHR_texture_transform as a
    // 2 x 3 matrix (row major: u' = m0 u + m1 v + m2, v' = m3 u + m4 v + m5).
    std::vector<int> m_texCoord;
    std::vector<std::array<float, 6>> m_uvTransform;
    int m_headNode = -1; // the head bone's node, or -1
    bool m_vrm0 = false;
    uint64_t m_vertices = 0;
    uint64_t m_triangles = 0;
    uint64_t m_targetValues = 0;
};

// The index'th accessor, checked: it exists, has a known type, and its values stay within
// the import's limits.
bool GltfReader::CheckAccessor(int index, int components) {
    if (index < 0 || size_t(index) >= m_gltf.accessors.size()) {
        return Fail("an accessor number " + std::to_string(index) + " that does not exist");
    }
    const tinygltf::Accessor& a = m_gltf.accessors[size_t(index)];
    const int have = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    const int size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
    if (have <= 0 || size <= 0 || have > 16) {
        return Fail("accessor " + std::to_string(index) + " has an unknown type");
    }
    // The values read, whatever the accessor's use, stay within the import's limits.
    if (a.count > kMaxModelVertices * 4 ||
        uint64_t(a.count) * uint64_t(std::max(components, have)) > kMaxTargetValues) {
        return Fail("accessor " + std::to_string(index) + " is larger than the import allows");
    }
    return true;
}

// The bytes of bufferView `view` from `offset` on, for accessor `accessor`: element i at
// offset + i * stride (0: the view's stride, or the element's size), all of them inside the
// view.
bool GltfReader::ViewBytes(int accessor, int view, size_t offset, size_t elementSize,
                           size_t elements, size_t stride, const unsigned char** ppStart) {
    if (view < 0 || size_t(view) >= m_gltf.bufferViews.size()) {
        return Fail("accessor " + std::to_string(accessor) + " names a missing buffer view");
    }
    const tinygltf::BufferView& bv = m_gltf.bufferViews[size_t(view)];
    if (bv.buffer < 0 || size_t(bv.buffer) >= m_gltf.buffers.size()) {
        return Fail("buffer view " + std::to_string(view) + " names a missing buffer");
    }
    const tinygltf::Buffer& buffer = m_gltf.buffers[size_t(bv.buffer)];
    if (bv.byteOffset > buffer.data.size() || bv.byteLength > buffer.data.size() - bv.byteOffset) {
        return Fail("buffer view " + std::to_string(view) + " runs past the end of buffer " +
                    std::to_string(bv.buffer) + " (" + std::to_string(buffer.data.size()) +
                    " bytes)");
    }
    if (stride == 0) {
        stride = bv.byteStride != 0 ? bv.byteStride : elementSize;
    }
    if (elements > 0) {
        // The last element must end inside the view.
        const unsigned __int128 last =
            (unsigned __int128)offset + (unsigned __int128)(elements - 1) * stride + elementSize;
        if (last > bv.byteLength) {
            return Fail("accessor " + std::to_string(accessor) +
                        " runs past the end of buffer view " + std::to_string(view));
        }
    }
    *ppStart = buffer.data.data() + bv.byteOffset + offset;
    return true;
}

// The accessor's elements from its buffer view.
bool GltfReader::ReadDenseValues(int index, const ElementFormat& format, std::vector<float>* pOut) {
    const tinygltf::Accessor& a = m_gltf.accessors[size_t(index)];
    const size_t elementSize = size_t(format.size) * size_t(format.stored);
    const unsigned char* pStart = nullptr;
    if (!ViewBytes(index, a.bufferView, a.byteOffset, elementSize, a.count, 0, &pStart)) {
        return false;
    }
    const tinygltf::BufferView& bv = m_gltf.bufferViews[size_t(a.bufferView)];
    const size_t stride = bv.byteStride != 0 ? bv.byteStride : elementSize;
    for (size_t i = 0; i < a.count; ++i) {
        DecodeElement(format, pStart + i * stride, pOut->data() + i * size_t(format.components));
    }
    return true;
}

// The accessor's sparse values, each over the element its index names.
bool GltfReader::ReadSparseValues(int index, const ElementFormat& format,
                                  std::vector<float>* pOut) {
    const tinygltf::Accessor& a = m_gltf.accessors[size_t(index)];
    const size_t n = size_t(std::max(a.sparse.count, 0));
    if (n > a.count) {
        return Fail("accessor " + std::to_string(index) + " has more sparse values than elements");
    }
    const int indexSize =
        tinygltf::GetComponentSizeInBytes(uint32_t(a.sparse.indices.componentType));
    if (indexSize != 1 && indexSize != 2 && indexSize != 4) {
        return Fail("accessor " + std::to_string(index) + " has sparse indices of an unknown type");
    }
    const size_t elementSize = size_t(format.size) * size_t(format.stored);
    const unsigned char* pIndices = nullptr;
    const unsigned char* pValues = nullptr;
    if (!ViewBytes(index, a.sparse.indices.bufferView,
                   size_t(std::max(a.sparse.indices.byteOffset, 0)), size_t(indexSize), n,
                   size_t(indexSize), &pIndices) ||
        !ViewBytes(index, a.sparse.values.bufferView,
                   size_t(std::max(a.sparse.values.byteOffset, 0)), elementSize, n, elementSize,
                   &pValues)) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t target = SparseIndex(pIndices, indexSize, i);
        if (target >= a.count) {
            return Fail("accessor " + std::to_string(index) + " has a sparse index past its end");
        }
        DecodeElement(format, pValues + i * elementSize,
                      pOut->data() + size_t(target) * size_t(format.components));
    }
    return true;
}

// The accessor's values as floats, `components` per element (extra ones dropped, missing
// ones 0), and its element count.
bool GltfReader::ReadAccessor(int index, int components, std::vector<float>* pOut, size_t* pCount) {
    if (!CheckAccessor(index, components)) {
        return false;
    }
    const tinygltf::Accessor& a = m_gltf.accessors[size_t(index)];
    ElementFormat format;
    format.componentType = a.componentType;
    format.normalized = a.normalized;
    format.stored = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    format.size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
    format.components = components;
    pOut->assign(a.count * size_t(components), 0.0f);
    *pCount = a.count;
    if (a.bufferView >= 0 && !ReadDenseValues(index, format, pOut)) {
        return false;
    }
    return !a.sparse.isSparse || ReadSparseValues(index, format, pOut);
}

bool GltfReader::ReadIndices(int index, size_t vertexCount, std::vector<uint32_t>* pOut) {
    std::vector<float> values;
    size_t count = 0;
    if (index >= 0 && size_t(index) < m_gltf.accessors.size()) {
        const tinygltf::Accessor& a = m_gltf.accessors[size_t(index)];
        if (a.type != TINYGLTF_TYPE_SCALAR ||
            (a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
             a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
             a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
            return Fail("index accessor " + std::to_string(index) + " is not of unsigned integers");
        }
    }
    if (!ReadAccessor(index, 1, &values, &count)) {
        return false;
    }
    pOut->resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Unsigned 32-bit values above 2^24 lose precision as floats, but such a value is
        // past any vertex count this import accepts and is refused below either way.
        const double v = values[i];
        if (v < 0 || v >= double(vertexCount)) {
            return Fail("a triangle names vertex " + std::to_string(uint64_t(v)) + " of " +
                        std::to_string(vertexCount));
        }
        (*pOut)[i] = uint32_t(v);
    }
    return true;
}

// COLOR_0 as linear RGBA from 0 to 1: three or four floats, unsigned bytes or unsigned
// shorts. Integers are read as normalised even where the file forgets to say so, since no
// other reading gives a colour; a colour of another shape is left out.
bool GltfReader::ReadColours(int index, std::vector<float>* pOut, size_t* pCount) {
    pOut->clear();
    *pCount = 0;
    if (index < 0 || size_t(index) >= m_gltf.accessors.size()) {
        return Fail("an accessor number " + std::to_string(index) + " that does not exist");
    }
    const tinygltf::Accessor& a = m_gltf.accessors[size_t(index)];
    if (a.type != TINYGLTF_TYPE_VEC3 && a.type != TINYGLTF_TYPE_VEC4) {
        return true;
    }
    if (!ReadAccessor(index, 4, pOut, pCount)) {
        return false;
    }
    float scale = 1;
    if (!a.normalized && a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
        scale = 1 / 255.0f;
    } else if (!a.normalized && a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        scale = 1 / 65535.0f;
    }
    for (size_t v = 0; v < *pCount; ++v) {
        for (size_t k = 0; k < 4; ++k) {
            float& c = (*pOut)[v * 4 + k];
            c = k == 3 && a.type == TINYGLTF_TYPE_VEC3 ? 1.0f : std::clamp(c * scale, 0.0f, 1.0f);
        }
    }
    return true;
}

bool GltfReader::ComputeWorldTransforms() {
    const size_t n = m_gltf.nodes.size();
    m_world.assign(n, kIdentity);
    m_parent.assign(n, -1);
    m_inScene.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        for (int child : m_gltf.nodes[i].children) {
            if (child < 0 || size_t(child) >= n) {
                return Fail("node " + std::to_string(i) + " has a child that does not exist");
            }
            if (m_parent[size_t(child)] != -1 || size_t(child) == i) {
                return Fail("node " + std::to_string(child) + " has more than one parent");
            }
            m_parent[size_t(child)] = int(i);
        }
    }
    // Roots: the default scene's nodes, else the first scene's, else every parentless node.
    std::vector<int> roots;
    int scene = m_gltf.defaultScene;
    if ((scene < 0 || size_t(scene) >= m_gltf.scenes.size()) && !m_gltf.scenes.empty()) {
        scene = 0;
    }
    if (scene >= 0 && size_t(scene) < m_gltf.scenes.size()) {
        roots = m_gltf.scenes[size_t(scene)].nodes;
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (m_parent[i] == -1) {
                roots.push_back(int(i));
            }
        }
    }
    std::vector<int> stack;
    for (int root : roots) {
        if (root < 0 || size_t(root) >= n) {
            return Fail("the scene names node " + std::to_string(root) + ", which does not exist");
        }
        if (m_inScene[size_t(root)]) {
            continue;
        }
        m_inScene[size_t(root)] = true;
        m_world[size_t(root)] = LocalTransform(m_gltf.nodes[size_t(root)]);
        stack.push_back(root);
        while (!stack.empty()) {
            const int node = stack.back();
            stack.pop_back();
            for (int child : m_gltf.nodes[size_t(node)].children) {
                if (m_inScene[size_t(child)]) {
                    return Fail("the node hierarchy has a cycle at node " + std::to_string(child));
                }
                m_inScene[size_t(child)] = true;
                m_world[size_t(child)] =
                    Multiply(m_world[size_t(node)], LocalTransform(m_gltf.nodes[size_t(child)]));
                stack.push_back(child);
            }
        }
    }
    return true;
}

// The base-colour textures' images decoded to RGBA; every other image stays empty. An image
// that cannot be decoded, or is too large to, leaves its materials with their factor alone
// and a warning in the report.
void GltfReader::ReadImages() {
    std::vector<bool> used(m_gltf.images.size(), false);
    for (const SourceMaterial& material : m_pModel->materials) {
        if (material.image >= 0) {
            used[size_t(material.image)] = true;
        }
    }
    for (size_t i = 0; i < m_gltf.images.size(); ++i) {
        const tinygltf::Image& image = m_gltf.images[i];
        RgbaImage out;
        if (used[i]) {
            std::string reason;
            const uint8_t* pBytes = image.image.data();
            size_t n = image.image.size();
            std::string file; // the bytes of an image in a file of its own
            if (!m_loaded.imageProblems[i].empty()) {
                reason = m_loaded.imageProblems[i];
            } else if (!m_loaded.imageFiles[i].empty()) {
                const ReadResult read =
                    ReadReferencedFile(m_loaded.folder, m_loaded.imageFiles[i], &file);
                if (read.ok) {
                    pBytes = reinterpret_cast<const uint8_t*>(file.data());
                    n = file.size();
                } else {
                    reason = read.error;
                }
            } else if (image.bufferView >= 0) {
                // tinygltf hands an image's buffer view over unchecked.
                const size_t view = size_t(image.bufferView);
                const tinygltf::BufferView* pView =
                    view < m_gltf.bufferViews.size() ? &m_gltf.bufferViews[view] : nullptr;
                const tinygltf::Buffer* pBuffer =
                    pView && pView->buffer >= 0 && size_t(pView->buffer) < m_gltf.buffers.size()
                        ? &m_gltf.buffers[size_t(pView->buffer)]
                        : nullptr;
                if (!pBuffer || pView->byteOffset > pBuffer->data.size() ||
                    pView->byteLength > pBuffer->data.size() - pView->byteOffset) {
                    reason = "lies past the end of its buffer";
                } else {
                    pBytes = pBuffer->data.data() + pView->byteOffset;
                    n = pView->byteLength;
                }
            } else if (n == 0) {
                reason = "has no data";
            }
            if (reason.empty()) {
                reason = DecodeImage(pBytes, n, &out).reason;
            }
            if (!reason.empty()) {
                // The warning stays one line whatever the file calls its image.
                const std::string name = PrintableName(image.uri.empty() ? image.name : image.uri);
                m_pModel->warnings.push_back("image " + std::to_string(i) +
                                             (name.empty() ? "" : " (" + name + ")") + " " +
                                             reason + ": its materials show their colour alone");
                out = RgbaImage{};
            }
        }
        m_pModel->images.push_back(std::move(out));
    }
}

// The image a base-colour texture shows, or -1.
int GltfReader::BaseColourImage(const tinygltf::TextureInfo& info) const {
    if (info.index < 0 || size_t(info.index) >= m_gltf.textures.size()) {
        return -1;
    }
    const tinygltf::Texture& texture = m_gltf.textures[size_t(info.index)];
    int source = texture.source;
    // EXT_texture_webp names a WebP image in the texture's place, which is chosen over the
    // texture's own (a PNG or JPEG for readers without WebP, if any).
    const auto webp = texture.extensions.find("EXT_texture_webp");
    if (webp != texture.extensions.end() && Json(webp->second).Get("source").IsInt()) {
        const int webpSource = Json(webp->second).Get("source").GetNumberAsInt();
        if (webpSource >= 0 && size_t(webpSource) < m_gltf.images.size()) {
            source = webpSource;
        }
    }
    return source >= 0 && size_t(source) < m_gltf.images.size() ? source : -1;
}

// KHR_texture_transform of a texture: uv' = translation * rotation * scale * uv, as a 2 x 3
// matrix, and its own choice of coordinate set; at rest and the texture's set without it.
void ReadTextureTransform(const tinygltf::TextureInfo& info, std::array<float, 6>* pTransform,
                          int* pTexCoord) {
    *pTransform = {1, 0, 0, 0, 1, 0};
    *pTexCoord = std::max(0, info.texCoord);
    const auto extension = info.extensions.find("KHR_texture_transform");
    if (extension == info.extensions.end()) {
        return;
    }
    const Json t(extension->second);
    auto pair = [&t](const char* key, std::array<double, 2> value) {
        const Json v = t.Get(key);
        if (v.ArrayLen() == 2 && v.Get(0).IsNumber() && v.Get(1).IsNumber()) {
            value = {v.Get(0).GetNumberAsDouble(), v.Get(1).GetNumberAsDouble()};
        }
        return value;
    };
    const std::array<double, 2> offset = pair("offset", {0, 0});
    const std::array<double, 2> scale = pair("scale", {1, 1});
    const double rotation =
        t.Get("rotation").IsNumber() ? t.Get("rotation").GetNumberAsDouble() : 0.0;
    const double c = std::cos(rotation), s = std::sin(rotation);
    // [c s; -s c] turns the coordinates counter-clockwise as the image shows them (v down):
    // an offset of (0, 1), a quarter turn and a scale of 0.5 show the image's lower left
    // quarter, turned clockwise.
    const std::array<double, 6> m = {c * scale[0],  s * scale[1], offset[0],
                                     -s * scale[0], c * scale[1], offset[1]};
    if (std::all_of(m.begin(), m.end(), [](double x) { return std::isfinite(x); })) {
        std::transform(m.begin(), m.end(), pTransform->begin(), [](double x) { return float(x); });
    }
    if (t.Get("texCoord").IsInt() && t.Get("texCoord").GetNumberAsInt() >= 0) {
        *pTexCoord = t.Get("texCoord").GetNumberAsInt();
    }
}

bool GltfReader::ReadMaterials() {
    for (const tinygltf::Material& m : m_gltf.materials) {
        SourceMaterial out;
        out.name = m.name;
        const auto& factor = m.pbrMetallicRoughness.baseColorFactor;
        for (size_t i = 0; i < 4 && i < factor.size(); ++i) {
            out.baseColour[i] = std::clamp(float(factor[i]), 0.0f, 1.0f);
        }
        const tinygltf::TextureInfo& info = m.pbrMetallicRoughness.baseColorTexture;
        out.image = BaseColourImage(info);
        std::array<float, 6> transform;
        int texCoord = 0;
        ReadTextureTransform(info, &transform, &texCoord);
        m_texCoord.push_back(texCoord);
        m_uvTransform.push_back(transform);
        if (m.alphaMode == "MASK") {
            out.alphaMode = AlphaMode::Mask;
        } else if (m.alphaMode == "BLEND") {
            out.alphaMode = AlphaMode::Blend;
        }
        out.alphaCutoff = float(m.alphaCutoff);
        out.doubleSided = m.doubleSided;
        m_pModel->materials.push_back(std::move(out));
    }
    return true;
}

// The names of a glTF mesh's targets: the mesh's extras, else its first primitive's.
std::vector<std::string> TargetNames(const tinygltf::Mesh& mesh) {
    std::vector<std::string> names;
    auto take = [&names](const Json extras) {
        if (!extras.IsObject() || !extras.Has("targetNames")) {
            return false;
        }
        const Json list = extras.Get("targetNames");
        if (!list.IsArray()) {
            return false;
        }
        for (size_t i = 0; i < list.ArrayLen(); ++i) {
            const Json v = list.Get(int(i));
            names.push_back(v.IsString() ? v.String() : std::string());
        }
        return true;
    };
    if (!take(Json(mesh.extras))) {
        for (const tinygltf::Primitive& p : mesh.primitives) {
            if (take(Json(p.extras))) {
                break;
            }
        }
    }
    return names;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::set<int> GltfReader::HeadNodes() const {
    std::set<int> nodes;
    if (m_headNode < 0) {
        return nodes;
    }
    std::vector<int> stack = {m_headNode};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        if (!nodes.insert(n).second) {
            continue;
        }
        for (int child : m_gltf.nodes[size_t(n)].children) {
            stack.push_back(child);
        }
    }
    return nodes;
}

// A mesh's morph targets, as many as its primitive with the most has: named by the mesh's
// target names, else "target" and their number.
std::vector<MorphTarget> NamedTargets(const tinygltf::Mesh& mesh) {
    const std::vector<std::string> targetNames = TargetNames(mesh);
    size_t targetCount = 0;
    for (const tinygltf::Primitive& p : mesh.primitives) {
        targetCount = std::max(targetCount, p.targets.size());
    }
    std::vector<MorphTarget> targets;
    for (size_t t = 0; t < targetCount; ++t) {
        MorphTarget target;
        target.name = t < targetNames.size() && !targetNames[t].empty()
                          ? targetNames[t]
                          : "target" + std::to_string(t);
        targets.push_back(std::move(target));
    }
    return targets;
}

// Triangles as counter-clockwise index triples, from a primitive's indices drawn in the
// given mode (triangles, a strip or a fan).
std::vector<uint32_t> TrianglesOf(int mode, const std::vector<uint32_t>& indices) {
    std::vector<uint32_t> tris;
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        tris.assign(indices.begin(), indices.begin() + long(indices.size() / 3 * 3));
        return tris;
    }
    for (size_t i = 2; i < indices.size(); ++i) {
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            tris.insert(tris.end(), {indices[0], indices[i - 1], indices[i]});
        } else if (i % 2 == 0) {
            tris.insert(tris.end(), {indices[i - 2], indices[i - 1], indices[i]});
        } else {
            tris.insert(tris.end(), {indices[i - 1], indices[i - 2], indices[i]});
        }
    }
    return tris;
}

// A vertex's skin values: JOINTS_0 and WEIGHTS_0, four per vertex, and how many vertices
// each has.
struct SkinAttributes {
    std::vector<float> joints, weights;
    size_t nJoints = 0, nWeights = 0;
};

// Vertex v's skin matrix: its joints' matrices, each by its weight, over the weights' sum;
// where the node puts it when it has no weight. *pHead is the share of the weight on the
// head's joints.
Mat4 BlendJoints(const SkinJoints& skin, const SkinAttributes& attributes, size_t v,
                 const Mat4& nodeWorld, float* pHead) {
    Mat4 m{};
    double total = 0;
    *pHead = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const double w = v < attributes.nWeights ? attributes.weights[v * 4 + size_t(k)] : 0;
        const double j = v < attributes.nJoints ? attributes.joints[v * 4 + size_t(k)] : 0;
        if (w <= 0 || j < 0 || j >= double(skin.matrices.size())) {
            continue;
        }
        for (int e = 0; e < 16; ++e) {
            m[size_t(e)] += w * skin.matrices[size_t(j)][size_t(e)];
        }
        total += w;
        if (skin.isHead[size_t(j)]) {
            *pHead += float(w);
        }
    }
    if (total <= 1e-6) {
        return nodeWorld; // unweighted: where the node puts it
    }
    for (double& e : m) {
        e /= total;
    }
    *pHead = float(*pHead / total);
    return m;
}

// Appends the primitive's n vertices to the mesh where the placement puts them, and their
// shares of the head's weight when the mesh keeps them (those of earlier primitives without
// any count as 0).
void AppendPositions(const std::vector<float>& pos, size_t n, const VertexPlacement& place,
                     bool headWeights, SourceMesh* pOut) {
    const size_t base = pOut->positions.size();
    for (size_t v = 0; v < n; ++v) {
        const Vec3 p = {pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2]};
        pOut->positions.push_back(TransformPoint(place.Of(v), p));
    }
    if (headWeights) {
        pOut->headWeight.resize(base, 0.0f);
        pOut->headWeight.insert(pOut->headWeight.end(), place.headShare.begin(),
                                place.headShare.end());
    }
}

// Appends the primitive's triangles to the mesh, each corner with its texture coordinates
// and colour when the mesh has any, the winding turned back where the node mirrors it.
void AppendTriangles(const std::vector<uint32_t>& tris, size_t base, bool mirrored,
                     const CornerSource& corners, int material, SourceMesh* pOut) {
    const bool anyUv = !pOut->cornerUv.empty() || corners.nUv > 0;
    const bool anyColour = !pOut->cornerColour.empty() || corners.nColour > 0;
    if (anyUv) {
        pOut->cornerUv.resize(pOut->indices.size() * 2, 0.0f);
    }
    if (anyColour) {
        pOut->cornerColour.resize(pOut->indices.size() * 4, 1.0f);
    }
    for (size_t i = 0; i < tris.size(); i += 3) {
        std::array<uint32_t, 3> corner = {tris[i], tris[i + 1], tris[i + 2]};
        if (mirrored) {
            std::swap(corner[1], corner[2]);
        }
        for (uint32_t c : corner) {
            pOut->indices.push_back(uint32_t(base) + c);
            if (anyUv) {
                pOut->cornerUv.push_back(c < corners.nUv ? corners.uv[c * 2] : 0.0f);
                pOut->cornerUv.push_back(c < corners.nUv ? corners.uv[c * 2 + 1] : 0.0f);
            }
            if (anyColour) {
                for (int k = 0; k < 4; ++k) {
                    pOut->cornerColour.push_back(
                        c < corners.nColour ? corners.colour[c * 4 + size_t(k)] : 1.0f);
                }
            }
        }
        pOut->triangleMaterial.push_back(material);
    }
}

// The node's skin: each joint's world matrix times its inverse bind matrix, and whether it
// is the head or below it. A node without a skin has no joints.
bool GltfReader::ReadSkin(const tinygltf::Node& node, int nodeIndex, SkinJoints* pSkin) {
    if (node.skin < 0) {
        return true;
    }
    if (size_t(node.skin) >= m_gltf.skins.size()) {
        return Fail("node " + std::to_string(nodeIndex) + " names a skin that does not exist");
    }
    const tinygltf::Skin& skin = m_gltf.skins[size_t(node.skin)];
    std::vector<float> ibm;
    size_t ibmCount = 0;
    if (skin.inverseBindMatrices >= 0 &&
        !ReadAccessor(skin.inverseBindMatrices, 16, &ibm, &ibmCount)) {
        return false;
    }
    const std::set<int> head = HeadNodes();
    for (size_t j = 0; j < skin.joints.size(); ++j) {
        const int joint = skin.joints[j];
        if (joint < 0 || size_t(joint) >= m_gltf.nodes.size()) {
            return Fail("skin " + std::to_string(node.skin) + " names a joint that does not exist");
        }
        Mat4 inverseBind = kIdentity;
        if (j < ibmCount) {
            std::copy(ibm.begin() + long(j * 16), ibm.begin() + long(j * 16 + 16),
                      inverseBind.begin());
        }
        pSkin->matrices.push_back(Multiply(m_world[size_t(joint)], inverseBind));
        pSkin->isHead.push_back(head.count(joint) != 0);
    }
    return true;
}

// The primitive's POSITION values, counted against the import's vertex limit.
bool GltfReader::ReadPositions(int accessor, std::vector<float>* pPositions, size_t* pCount) {
    if (!ReadAccessor(accessor, 3, pPositions, pCount)) {
        return false;
    }
    m_vertices += *pCount;
    if (m_vertices > kMaxModelVertices) {
        return Fail("more than " + std::to_string(kMaxModelVertices) +
                    " vertices, more than the import takes");
    }
    return true;
}

// The primitive's triangles from its indices, or from its vertices in order when it has
// none, counted against the import's triangle limit.
bool GltfReader::ReadTriangles(const tinygltf::Primitive& prim, int mode, size_t vertexCount,
                               std::vector<uint32_t>* pTriangles) {
    std::vector<uint32_t> indices;
    if (prim.indices >= 0) {
        if (!ReadIndices(prim.indices, vertexCount, &indices)) {
            return false;
        }
    } else {
        indices.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            indices[i] = uint32_t(i);
        }
    }
    *pTriangles = TrianglesOf(mode, indices);
    m_triangles += pTriangles->size() / 3;
    if (m_triangles > kMaxModelTriangles) {
        return Fail("more than " + std::to_string(kMaxModelTriangles) +
                    " triangles, more than the import takes");
    }
    return true;
}

// The primitive's morph target values counted against the import's limit.
bool GltfReader::CountTargetValues(size_t vertexCount, size_t targetCount) {
    m_targetValues += uint64_t(vertexCount) * targetCount;
    if (m_targetValues > kMaxTargetValues) {
        return Fail("morph targets larger than the import takes");
    }
    return true;
}

// Where each of the primitive's vertices goes: by its skin when the node has one and the
// primitive gives joints and weights, else where the node puts it.
bool GltfReader::PlaceVertices(const tinygltf::Primitive& prim, const MeshInstance& instance,
                               size_t vertexCount, VertexPlacement* pPlace) {
    pPlace->pNodeWorld = instance.pNodeWorld;
    const auto jointAttr = prim.attributes.find("JOINTS_0");
    const auto weightAttr = prim.attributes.find("WEIGHTS_0");
    pPlace->skinned = !instance.skin.matrices.empty() && jointAttr != prim.attributes.end() &&
                      weightAttr != prim.attributes.end();
    SkinAttributes attributes;
    if (pPlace->skinned &&
        (!ReadAccessor(jointAttr->second, 4, &attributes.joints, &attributes.nJoints) ||
         !ReadAccessor(weightAttr->second, 4, &attributes.weights, &attributes.nWeights))) {
        return false;
    }
    pPlace->perVertex.resize(pPlace->skinned ? vertexCount : 0);
    pPlace->headShare.assign(vertexCount, 0.0f);
    for (size_t v = 0; pPlace->skinned && v < vertexCount; ++v) {
        pPlace->perVertex[v] =
            BlendJoints(instance.skin, attributes, v, *instance.pNodeWorld, &pPlace->headShare[v]);
    }
    return true;
}

// Every morph target's POSITION differences for the primitive's vertices, which start at
// `base` in the mesh, turned as the vertices are; a target the primitive lacks moves none.
bool GltfReader::ReadMorphTargets(const tinygltf::Primitive& prim, const VertexPlacement& place,
                                  size_t base, size_t vertexCount, SourceMesh* pOut) {
    for (size_t t = 0; t < pOut->targets.size(); ++t) {
        std::vector<Vec3>& delta = pOut->targets[t].delta;
        delta.resize(base + vertexCount, Vec3{0, 0, 0});
        if (t >= prim.targets.size()) {
            continue;
        }
        const auto d = prim.targets[t].find("POSITION");
        if (d == prim.targets[t].end()) {
            continue;
        }
        std::vector<float> values;
        size_t count = 0;
        if (!ReadAccessor(d->second, 3, &values, &count)) {
            return false;
        }
        for (size_t v = 0; v < vertexCount && v < count; ++v) {
            const Vec3 dv = {values[v * 3], values[v * 3 + 1], values[v * 3 + 2]};
            delta[base + v] = TransformVector(place.Of(v), dv);
        }
    }
    return true;
}

// The primitive's material, or -1 when it names none that exists.
int GltfReader::MaterialOf(const tinygltf::Primitive& prim) const {
    return prim.material >= 0 && size_t(prim.material) < m_gltf.materials.size() ? prim.material
                                                                                 : -1;
}

// The texture coordinates of the set the primitive's material samples, through the
// material's texture transform.
bool GltfReader::ReadTextureCoordinates(const tinygltf::Primitive& prim, std::vector<float>* pUv,
                                        size_t* pCount) {
    const int material = MaterialOf(prim);
    const int texCoordSet = material >= 0 ? m_texCoord[size_t(material)] : 0;
    const auto uvAttr = prim.attributes.find("TEXCOORD_" + std::to_string(texCoordSet));
    if (uvAttr != prim.attributes.end() && !ReadAccessor(uvAttr->second, 2, pUv, pCount)) {
        return false;
    }
    if (material >= 0) {
        const std::array<float, 6>& m = m_uvTransform[size_t(material)];
        for (size_t v = 0; v < *pCount; ++v) {
            const float u0 = (*pUv)[v * 2], v0 = (*pUv)[v * 2 + 1];
            (*pUv)[v * 2] = m[0] * u0 + m[1] * v0 + m[2];
            (*pUv)[v * 2 + 1] = m[3] * u0 + m[4] * v0 + m[5];
        }
    }
    return true;
}

// What the primitive's triangle corners take from its vertices: texture coordinates of the
// material's set, and vertex colours.
bool GltfReader::ReadCornerSource(const tinygltf::Primitive& prim, CornerSource* pCorners) {
    if (!ReadTextureCoordinates(prim, &pCorners->uv, &pCorners->nUv)) {
        return false;
    }
    const auto colAttr = prim.attributes.find("COLOR_0");
    return colAttr == prim.attributes.end() ||
           ReadColours(colAttr->second, &pCorners->colour, &pCorners->nColour);
}

// One primitive of the mesh instance appended to the mesh: its vertices placed in the world,
// its morph targets, its triangles with their corners. Points and lines draw no surface and
// are passed over, as is a primitive without positions.
bool GltfReader::ReadPrimitive(const tinygltf::Primitive& prim, const MeshInstance& instance,
                               SourceMesh* pOut) {
    const int mode = prim.mode < 0 ? TINYGLTF_MODE_TRIANGLES : prim.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        return true;
    }
    const auto posAttr = prim.attributes.find("POSITION");
    if (posAttr == prim.attributes.end()) {
        return true;
    }
    std::vector<float> pos;
    size_t n = 0;
    std::vector<uint32_t> tris;
    VertexPlacement place;
    if (!ReadPositions(posAttr->second, &pos, &n) || !ReadTriangles(prim, mode, n, &tris) ||
        !CountTargetValues(n, instance.targetCount) || !PlaceVertices(prim, instance, n, &place)) {
        return false;
    }
    const size_t base = pOut->positions.size();
    AppendPositions(pos, n, place, instance.headWeights, pOut);
    CornerSource corners;
    if (!ReadMorphTargets(prim, place, base, n, pOut) || !ReadCornerSource(prim, &corners)) {
        return false;
    }
    AppendTriangles(tris, base, instance.mirrored, corners, MaterialOf(prim), pOut);
    return true;
}

// The mesh a scene node draws, as one SourceMesh in world space: its primitives joined, a
// skinned one posed by its skeleton. A mesh with no triangles is left out.
bool GltfReader::ReadMeshInstance(int nodeIndex) {
    const tinygltf::Node& node = m_gltf.nodes[size_t(nodeIndex)];
    if (node.mesh < 0 || size_t(node.mesh) >= m_gltf.meshes.size()) {
        return Fail("node " + std::to_string(nodeIndex) + " names a mesh that does not exist");
    }
    const tinygltf::Mesh& mesh = m_gltf.meshes[size_t(node.mesh)];
    SourceMesh out;
    out.name = !mesh.name.empty()   ? mesh.name
               : !node.name.empty() ? node.name
                                    : "mesh " + std::to_string(node.mesh);
    out.node = nodeIndex;
    out.gltfMesh = node.mesh;
    MeshInstance instance;
    if (!ReadSkin(node, nodeIndex, &instance.skin)) {
        return false;
    }
    const bool skinned = !instance.skin.matrices.empty();
    const std::vector<bool>& isHead = instance.skin.isHead;
    instance.headWeights =
        skinned && m_headNode >= 0 && std::find(isHead.begin(), isHead.end(), true) != isHead.end();
    instance.pNodeWorld = &m_world[size_t(nodeIndex)];
    instance.mirrored = !skinned && Determinant3(*instance.pNodeWorld) < 0;
    out.targets = NamedTargets(mesh);
    instance.targetCount = out.targets.size();
    for (const tinygltf::Primitive& prim : mesh.primitives) {
        if (!ReadPrimitive(prim, instance, &out)) {
            return false;
        }
    }
    if (!out.headWeight.empty()) {
        out.headWeight.resize(out.positions.size(), 0.0f);
    }
    if (!out.indices.empty()) {
        m_pModel->meshes.push_back(std::move(out));
    }
    return true;
}

// The head bone: VRM's humanoid head, else the skin joint named "head" (or ending in
// "head") nearest the root.
void GltfReader::FindHeadBone() {
    auto valid = [this](int n) { return n >= 0 && size_t(n) < m_gltf.nodes.size(); };
    const auto vrm0 = m_gltf.extensions.find("VRM");
    const auto vrm1 = m_gltf.extensions.find("VRMC_vrm");
    if (vrm1 != m_gltf.extensions.end()) {
        const Json bones = Json(vrm1->second).Get("humanoid").Get("humanBones");
        if (bones.IsObject() && bones.Has("head") && bones.Get("head").Get("node").IsInt() &&
            valid(bones.Get("head").Get("node").GetNumberAsInt())) {
            m_headNode = bones.Get("head").Get("node").GetNumberAsInt();
        }
    } else if (vrm0 != m_gltf.extensions.end()) {
        const Json bones = Json(vrm0->second).Get("humanoid").Get("humanBones");
        for (size_t i = 0; bones.IsArray() && i < bones.ArrayLen(); ++i) {
            const Json b = bones.Get(int(i));
            if (b.Get("bone").IsString() && b.Get("bone").String() == "head" &&
                b.Get("node").IsInt() && valid(b.Get("node").GetNumberAsInt())) {
                m_headNode = b.Get("node").GetNumberAsInt();
            }
        }
    }
    if (m_headNode < 0) {
        int bestDepth = 1 << 30;
        for (const tinygltf::Skin& skin : m_gltf.skins) {
            for (int joint : skin.joints) {
                if (!valid(joint)) {
                    continue;
                }
                const std::string name = Lower(m_gltf.nodes[size_t(joint)].name);
                if (name.size() < 4 || name.compare(name.size() - 4, 4, "head") != 0) {
                    continue;
                }
                int depth = 0;
                for (int p = m_parent[size_t(joint)]; p >= 0 && depth < 100000;
                     p = m_parent[size_t(p)]) {
                    ++depth;
                }
                if (depth < bestDepth) {
                    bestDepth = depth;
                    m_headNode = joint;
                }
            }
        }
    }
    if (m_headNode >= 0) {
        const std::string& name = m_gltf.nodes[size_t(m_headNode)].name;
        m_pModel->headBone = name.empty() ? "node " + std::to_string(m_headNode) : name;
    }
}

// Binds to target `index` of every mesh the glTF node (byNode) or glTF mesh draws.
void GltfReader::AddBinds(Expression* pExpr, int meshOrNode, bool byNode, int index,
                          double weight) {
    for (size_t m = 0; m < m_pModel->meshes.size(); ++m) {
        const SourceMesh& mesh = m_pModel->meshes[m];
        const bool match = byNode ? mesh.node == meshOrNode : mesh.gltfMesh == meshOrNode;
        if (match && index >= 0 && size_t(index) < mesh.targets.size() && std::isfinite(weight)) {
            pExpr->binds.push_back({int(m), index, float(weight)});
        }
    }
}

// VRM 1.0 expressions, preset and custom: any weight, bound by node.
void GltfReader::ReadVrm1Expressions(const Json& vrm) {
    const Json expressions = vrm.Get("expressions");
    for (const char* group : {"preset", "custom"}) {
        const Json list = expressions.Get(group);
        if (!list.IsObject()) {
            continue;
        }
        for (const std::string& key : list.Keys()) {
            Expression expr;
            expr.name = key;
            if (std::strcmp(group, "preset") == 0) {
                expr.preset = key;
            }
            const Json binds = list.Get(key).Get("morphTargetBinds");
            for (size_t i = 0; binds.IsArray() && i < binds.ArrayLen(); ++i) {
                const Json b = binds.Get(int(i));
                if (b.Get("node").IsInt() && b.Get("index").IsInt()) {
                    AddBinds(&expr, b.Get("node").GetNumberAsInt(), true,
                             b.Get("index").GetNumberAsInt(),
                             b.Get("weight").IsNumber() ? b.Get("weight").GetNumberAsDouble()
                                                        : 1.0);
                }
            }
            m_pModel->expressions.push_back(std::move(expr));
        }
    }
}

// VRM 0.x blendShapeGroups: weights 0 to 100, bound by mesh.
void GltfReader::ReadVrm0Expressions(const Json& vrm) {
    const Json groups = vrm.Get("blendShapeMaster").Get("blendShapeGroups");
    for (size_t g = 0; groups.IsArray() && g < groups.ArrayLen(); ++g) {
        const Json group = groups.Get(int(g));
        Expression expr;
        expr.name = group.Get("name").IsString() ? group.Get("name").String() : "";
        expr.preset = group.Get("presetName").IsString() ? group.Get("presetName").String() : "";
        if (expr.preset == "unknown") {
            expr.preset.clear();
        }
        const Json binds = group.Get("binds");
        for (size_t i = 0; binds.IsArray() && i < binds.ArrayLen(); ++i) {
            const Json b = binds.Get(int(i));
            if (b.Get("mesh").IsInt() && b.Get("index").IsInt()) {
                // VRM 0.x weights run from 0 to 100.
                AddBinds(
                    &expr, b.Get("mesh").GetNumberAsInt(), false, b.Get("index").GetNumberAsInt(),
                    (b.Get("weight").IsNumber() ? b.Get("weight").GetNumberAsDouble() : 100.0) /
                        100.0);
            }
        }
        if (!expr.name.empty() || !expr.preset.empty()) {
            m_pModel->expressions.push_back(std::move(expr));
        }
    }
}

// VRM expressions, of VRM 1.0 when the file has both.
void GltfReader::ReadVrm() {
    const auto vrm0 = m_gltf.extensions.find("VRM");
    const auto vrm1 = m_gltf.extensions.find("VRMC_vrm");
    if (vrm1 != m_gltf.extensions.end()) {
        m_pModel->format = "VRM 1.0";
        ReadVrm1Expressions(Json(vrm1->second));
    } else if (vrm0 != m_gltf.extensions.end()) {
        m_pModel->format = "VRM 0.x";
        ReadVrm0Expressions(Json(vrm0->second));
    }
}

ReadResult GltfReader::Read() {
    m_pModel->format = "glTF 2.0";
    m_vrm0 = m_gltf.extensions.count("VRM") != 0 && m_gltf.extensions.count("VRMC_vrm") == 0;
    if (!ComputeWorldTransforms() || !ReadMaterials()) {
        return {false, m_error};
    }
    ReadImages();
    FindHeadBone();
    for (size_t i = 0; i < m_gltf.nodes.size(); ++i) {
        if (m_inScene[i] && m_gltf.nodes[i].mesh >= 0 && !ReadMeshInstance(int(i))) {
            return {false, m_error};
        }
    }
    ReadVrm();
    if (m_vrm0) {
        // VRM 0.x models face -z: turn them half round about y so that they face +z.
        for (SourceMesh& mesh : m_pModel->meshes) {
            for (Vec3& p : mesh.positions) {
                p[0] = -p[0];
                p[2] = -p[2];
            }
            for (MorphTarget& t : mesh.targets) {
                for (Vec3& d : t.delta) {
                    d[0] = -d[0];
                    d[2] = -d[2];
                }
            }
        }
    }
    return {true, {}};
}

} // namespace

ReadResult ReadGltfBytes(const uint8_t* pBytes, size_t n, const std::string& baseDir,
                         SourceModel* pModel, const ReadOptions& options) {
    *pModel = SourceModel{};
    LoadedGltf loaded;
    ReadResult result = LoadGltf(pBytes, n, ModelFolder{baseDir, options.allowOutside}, &loaded);
    if (result.ok) {
        result = GltfReader(loaded, pModel).Read();
    }
    if (!result.ok) {
        *pModel = SourceModel{};
    }
    return result;
}

ReadResult ReadGltfFile(const std::string& path, SourceModel* pModel, const ReadOptions& options) {
    std::string bytes;
    if (ReadResult result = ReadModelBytes(path, &bytes); !result.ok) {
        return result;
    }
    if (bytes.empty()) {
        return {false, "the file is empty"};
    }
    return ReadGltfBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         FolderOf(path), pModel, options);
}

} // namespace faceimport
