// The OBJ reader, over tinyobjloader: one mesh per material group of the base file, and one
// morph target per expression given on the command line, each the sum of its OBJ files'
// differences from the base (the files must have the base's vertices, in its order).
//
// The text is counted before tinyobjloader reads it: the vertices, texture coordinates,
// normals and triangles against the import's limits, and each polygon's corners against
// kMaxPolygonCorners, so that what tinyobjloader keeps stays within what the import takes
// whatever the size of the file.

#include "ImageDecode.h"
#include "ModelFiles.h"
#include "ModelReader.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace faceimport {

namespace {

// The MTL files an OBJ names, concatenated (tinyobjloader reads them from one text); one
// that cannot be read is left out with a warning.
std::string ReadMaterialText(const std::string& objText, const ModelFolder& folder,
                             std::vector<std::string>* pWarnings) {
    std::string mtl;
    std::istringstream lines(objText);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("mtllib", 0) != 0) {
            continue;
        }
        std::istringstream names(line.substr(6));
        std::string name;
        while (names >> name) {
            std::string text;
            const ReadResult read = ReadReferencedFile(folder, name, &text);
            if (read.ok) {
                mtl += text;
                mtl += "\n";
            } else {
                pWarnings->push_back("material library " + PrintableName(name) + " " + read.error +
                                     ": its materials are left out");
            }
        }
    }
    return mtl;
}

// The image an MTL file names; empty, with a warning, when it cannot be read or decoded.
RgbaImage LoadImageFile(const ModelFolder& folder, const std::string& name,
                        std::vector<std::string>* pWarnings) {
    RgbaImage out;
    std::string bytes;
    const ReadResult read = ReadReferencedFile(folder, name, &bytes);
    const ImageDecodeResult decoded =
        read.ok ? DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out)
                : ImageDecodeResult{false, read.error};
    if (!decoded.ok) {
        pWarnings->push_back("image " + PrintableName(folder.path + "/" + name) + " " +
                             decoded.reason + ": its materials show their colour alone");
        out = RgbaImage{};
    }
    return out;
}

// The OBJ text counted line by line against the import's limits before it is parsed: an
// 80 MB file of one-line triangles would otherwise be read whole (gigabytes of
// tinyobjloader's records) before the limits could refuse it. A polygon of more than
// kMaxPolygonCorners is refused rather than cut into a fan: a fan is right only for a
// convex polygon, and no head has such a polygon, so it marks a broken or hostile file.
ReadResult CountObj(std::string_view text) {
    uint64_t vertices = 0, texcoords = 0, normals = 0, triangles = 0, elements = 0;
    // Texture coordinates and normals run up to one per corner; twice the vertices is far
    // more than any head has.
    constexpr uint64_t kMaxAttributes = 2 * kMaxModelVertices;
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(start);
        auto is = [&line](std::string_view key) {
            return line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
                   (line[key.size()] == ' ' || line[key.size()] == '\t');
        };
        if (is("v")) {
            if (++vertices > kMaxModelVertices) {
                return {false, "more than " + std::to_string(kMaxModelVertices) +
                                   " vertices, more than the import takes"};
            }
        } else if (is("vt")) {
            if (++texcoords > kMaxAttributes) {
                return {false, "more than " + std::to_string(kMaxAttributes) +
                                   " texture coordinates, more than the import takes"};
            }
        } else if (is("vn")) {
            if (++normals > kMaxAttributes) {
                return {false, "more than " + std::to_string(kMaxAttributes) +
                                   " normals, more than the import takes"};
            }
        } else if (is("f") || is("l") || is("p")) {
            // The corners: the words after the keyword.
            uint64_t corners = 0;
            bool inWord = false;
            for (size_t i = 1; i < line.size(); ++i) {
                const bool space = line[i] == ' ' || line[i] == '\t' || line[i] == '\r';
                corners += !space && !inWord;
                inWord = !space;
            }
            if (line[0] == 'f' && corners > kMaxPolygonCorners) {
                return {false, "line " + std::to_string(lineNumber) + " has a polygon of " +
                                   std::to_string(corners) + " corners, more than the " +
                                   std::to_string(kMaxPolygonCorners) + " the import takes"};
            }
            triangles += line[0] == 'f' && corners >= 3 ? corners - 2 : 0;
            elements += corners;
            if (triangles > kMaxModelTriangles || elements > 3 * kMaxModelTriangles) {
                return {false, "more than " + std::to_string(kMaxModelTriangles) +
                                   " triangles, more than the import takes"};
            }
        }
    }
    return {true, {}};
}

struct ParsedObj {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
};

ReadResult ParseObj(const std::string& objText, const std::string& mtlText, ParsedObj* pOut) {
    if (ReadResult counted = CountObj(objText); !counted.ok) {
        return counted;
    }
    // Read straight into *pOut: tinyobjloader's own reader would hold a second copy.
    std::stringbuf objBuffer(objText);
    std::stringbuf mtlBuffer(mtlText);
    std::istream objStream(&objBuffer);
    std::istream mtlStream(&mtlBuffer);
    tinyobj::MaterialStreamReader materials(mtlStream);
    std::string warn, err;
    if (!tinyobj::LoadObj(&pOut->attrib, &pOut->shapes, &pOut->materials, &warn, &err, &objStream,
                          &materials, true, false)) {
        // tinyobjloader refuses little beyond a face whose vertex numbers cannot be read.
        return {false, "malformed OBJ: a face, line or point has a vertex number that is not "
                       "valid"};
    }
    return {true, {}};
}

// The parsed OBJ against the import's vertex limit, and the targets against it: each the
// base's vertices, each with a name.
ReadResult CheckObjTargets(const ParsedObj& obj,
                           const std::vector<std::vector<float>>& targetPositions,
                           const std::vector<std::string>& targetNames) {
    const std::vector<float>& v = obj.attrib.vertices;
    if (v.size() / 3 > kMaxModelVertices) {
        return {false, "more than " + std::to_string(kMaxModelVertices) +
                           " vertices, more than the import takes"};
    }
    for (const std::vector<float>& target : targetPositions) {
        if (target.size() != v.size()) {
            return {false, "a target has other vertices than the base"};
        }
    }
    if (targetNames.size() != targetPositions.size()) {
        return {false, "a target has no name"};
    }
    return {true, {}};
}

// An MTL material's colour and transparency. OBJ says nothing of culling, and scanned heads
// are not always wound one way: a triangle the camera sees from its back shows that side.
SourceMaterial ObjMaterial(const tinyobj::material_t& m) {
    SourceMaterial out;
    out.name = m.name;
    out.baseColour = {
        std::clamp(float(m.diffuse[0]), 0.0f, 1.0f), std::clamp(float(m.diffuse[1]), 0.0f, 1.0f),
        std::clamp(float(m.diffuse[2]), 0.0f, 1.0f), std::clamp(float(m.dissolve), 0.0f, 1.0f)};
    out.doubleSided = true;
    if (out.baseColour[3] < 1.0f) {
        out.alphaMode = AlphaMode::Blend;
    }
    return out;
}

// The material's diffuse image, read once however many materials name it
// (*pImageByName), and the OBJ's texture coordinates turned to the image's rows from the
// top. An image with transparent texels is drawn with its alpha.
void AttachObjImage(const std::string& name, const ModelFolder& folder,
                    std::map<std::string, int>* pImageByName, SourceModel* pModel,
                    SourceMaterial* pOut) {
    auto found = pImageByName->find(name);
    if (found == pImageByName->end()) {
        RgbaImage image = LoadImageFile(folder, name, &pModel->warnings);
        found =
            pImageByName->emplace(name, image.width > 0 ? int(pModel->images.size()) : -1).first;
        if (image.width > 0) {
            pModel->images.push_back(std::move(image));
        }
    }
    pOut->image = found->second;
    // OBJ texture coordinates put v = 0 at the image's bottom.
    pOut->uvScale = {1, -1};
    pOut->uvOffset = {0, 1};
    if (pOut->image >= 0) {
        const std::vector<uint8_t>& rgba = pModel->images[size_t(pOut->image)].rgba;
        for (size_t i = 3; i < rgba.size(); i += 4) {
            if (rgba[i] < 250) {
                pOut->alphaMode = AlphaMode::Mask;
                break;
            }
        }
    }
}

// The MTL's materials, with their images when the model has a folder to read them from.
void ReadObjMaterials(const ParsedObj& obj, const std::string& folder,
                      const ModelFolder& modelFolder, SourceModel* pModel) {
    std::map<std::string, int> imageByName;
    for (const tinyobj::material_t& m : obj.materials) {
        SourceMaterial out = ObjMaterial(m);
        if (!m.diffuse_texname.empty() && !folder.empty()) {
            AttachObjImage(m.diffuse_texname, modelFolder, &imageByName, pModel, &out);
        }
        pModel->materials.push_back(std::move(out));
    }
}

// The meshes one OBJ shape has made so far, and their vertices.
struct ShapeMeshes {
    std::map<int, size_t> meshByMaterial; // material -> index in pModel->meshes
    // (mesh << 32 | OBJ vertex) -> the vertex's index in that mesh
    std::unordered_map<uint64_t, uint32_t> localIndex;
};

// The shape's mesh of the given material (-1: none), made on its first triangle: named for
// the shape and the material, with an empty morph target per target name.
size_t MeshForMaterial(const tinyobj::shape_t& shape, int material, const ParsedObj& obj,
                       const std::vector<std::string>& targetNames, ShapeMeshes* pMeshes,
                       SourceModel* pModel) {
    auto found = pMeshes->meshByMaterial.find(material);
    if (found != pMeshes->meshByMaterial.end()) {
        return found->second;
    }
    SourceMesh mesh;
    const std::string matName = material >= 0 ? obj.materials[size_t(material)].name : "";
    mesh.name = shape.name.empty() ? (matName.empty() ? "mesh" : matName)
                                   : (matName.empty() ? shape.name : shape.name + "/" + matName);
    for (const std::string& name : targetNames) {
        mesh.targets.push_back({name, {}});
    }
    found = pMeshes->meshByMaterial.emplace(material, pModel->meshes.size()).first;
    pModel->meshes.push_back(std::move(mesh));
    return found->second;
}

// One corner of a triangle appended to mesh `meshIndex`: its vertex, added to the mesh (with
// its targets' differences) the first time the mesh meets it, and its texture coordinates.
void AddObjCorner(const tinyobj::index_t& idx, size_t meshIndex, const ParsedObj& obj,
                  const std::vector<std::vector<float>>& targetPositions, ShapeMeshes* pMeshes,
                  SourceMesh* pMesh) {
    const std::vector<float>& v = obj.attrib.vertices;
    const uint64_t key = uint64_t(meshIndex) << 32 | uint32_t(idx.vertex_index);
    auto local = pMeshes->localIndex.find(key);
    if (local == pMeshes->localIndex.end()) {
        const size_t vi = size_t(idx.vertex_index);
        local = pMeshes->localIndex.emplace(key, uint32_t(pMesh->positions.size())).first;
        pMesh->positions.push_back({v[vi * 3], v[vi * 3 + 1], v[vi * 3 + 2]});
        for (size_t t = 0; t < targetPositions.size(); ++t) {
            const std::vector<float>& tp = targetPositions[t];
            pMesh->targets[t].delta.push_back({tp[vi * 3] - v[vi * 3],
                                               tp[vi * 3 + 1] - v[vi * 3 + 1],
                                               tp[vi * 3 + 2] - v[vi * 3 + 2]});
        }
    }
    pMesh->indices.push_back(local->second);
    const size_t ti = size_t(std::max(idx.texcoord_index, 0)) * 2;
    const bool hasUv = idx.texcoord_index >= 0 && ti + 1 < obj.attrib.texcoords.size();
    pMesh->cornerUv.push_back(hasUv ? obj.attrib.texcoords[ti] : 0.0f);
    pMesh->cornerUv.push_back(hasUv ? obj.attrib.texcoords[ti + 1] : 0.0f);
}

// One OBJ shape's triangles, one mesh per material with its own compact vertex list;
// *pTriangles counts them against the import's limit. Faces of other than three corners are
// passed over (tinyobjloader has cut polygons into triangles).
ReadResult ReadObjShape(const tinyobj::shape_t& shape, const ParsedObj& obj,
                        const std::vector<std::vector<float>>& targetPositions,
                        const std::vector<std::string>& targetNames, uint64_t* pTriangles,
                        SourceModel* pModel) {
    const size_t vertexCount = obj.attrib.vertices.size() / 3;
    ShapeMeshes meshes;
    size_t corner = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
        const size_t n = shape.mesh.num_face_vertices[f];
        if (n != 3 || corner + 3 > shape.mesh.indices.size()) {
            corner += n;
            continue;
        }
        int material = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
        if (material < 0 || size_t(material) >= pModel->materials.size()) {
            material = -1;
        }
        const size_t meshIndex =
            MeshForMaterial(shape, material, obj, targetNames, &meshes, pModel);
        SourceMesh& mesh = pModel->meshes[meshIndex];
        for (int k = 0; k < 3; ++k) {
            const int vi = shape.mesh.indices[corner + size_t(k)].vertex_index;
            if (vi < 0 || size_t(vi) >= vertexCount) {
                return {false, "a face names a vertex that does not exist"};
            }
        }
        for (int k = 0; k < 3; ++k) {
            AddObjCorner(shape.mesh.indices[corner + size_t(k)], meshIndex, obj, targetPositions,
                         &meshes, &mesh);
        }
        mesh.triangleMaterial.push_back(material);
        if (++*pTriangles > kMaxModelTriangles) {
            return {false, "more than " + std::to_string(kMaxModelTriangles) +
                               " triangles, more than the import takes"};
        }
        corner += 3;
    }
    return {true, {}};
}

// The targets given on the command line, each the base's positions plus the sum of its OBJ
// files' differences from the base; the base is parsed for its positions when the first
// target file has been read.
ReadResult ReadObjTargets(const std::string& baseText, const std::vector<ObjTargetFile>& targets,
                          std::vector<std::vector<float>>* pPositions,
                          std::vector<std::string>* pNames) {
    std::vector<float> basePositions;
    bool haveBase = false;
    for (const ObjTargetFile& target : targets) {
        std::vector<float> sum;
        for (const std::string& file : target.paths) {
            std::string targetText;
            ReadResult r = ReadModelBytes(file, &targetText);
            if (!r.ok) {
                return {false, "target '" + target.name + "': " + file + ": " + r.error};
            }
            ParsedObj parsed;
            // Only the positions matter: the target's faces and materials are the base's.
            r = ParseObj(targetText, {}, &parsed);
            if (!r.ok) {
                return {false, "target '" + target.name + "': " + file + ": " + r.error};
            }
            if (!haveBase) {
                ParsedObj base;
                r = ParseObj(baseText, {}, &base);
                if (!r.ok) {
                    return r;
                }
                basePositions = base.attrib.vertices;
                haveBase = true;
            }
            if (parsed.attrib.vertices.size() != basePositions.size()) {
                return {false, "target '" + target.name + "': " + file + " has " +
                                   std::to_string(parsed.attrib.vertices.size() / 3) +
                                   " vertices, the base " +
                                   std::to_string(basePositions.size() / 3)};
            }
            if (sum.empty()) {
                sum = basePositions;
            }
            for (size_t i = 0; i < sum.size(); ++i) {
                sum[i] += parsed.attrib.vertices[i] - basePositions[i];
            }
        }
        pPositions->push_back(std::move(sum));
        pNames->push_back(target.name);
    }
    return {true, {}};
}

} // namespace

ReadResult ReadObjText(const std::string& objText, const std::string& mtlText,
                       const std::string& folder,
                       const std::vector<std::vector<float>>& targetPositions,
                       const std::vector<std::string>& targetNames, SourceModel* pModel,
                       const ReadOptions& options) {
    ParsedObj obj;
    if (ReadResult parsed = ParseObj(objText, mtlText, &obj); !parsed.ok) {
        return parsed;
    }
    if (ReadResult checked = CheckObjTargets(obj, targetPositions, targetNames); !checked.ok) {
        return checked;
    }
    pModel->format = "OBJ";
    ReadObjMaterials(obj, folder, ModelFolder{folder, options.allowOutside}, pModel);
    uint64_t triangles = 0;
    for (const tinyobj::shape_t& shape : obj.shapes) {
        if (ReadResult read =
                ReadObjShape(shape, obj, targetPositions, targetNames, &triangles, pModel);
            !read.ok) {
            return read;
        }
    }
    return {true, {}};
}

ReadResult ReadObjFile(const std::string& path, const std::vector<ObjTargetFile>& targets,
                       SourceModel* pModel, const ReadOptions& options) {
    *pModel = SourceModel{};
    std::string text;
    ReadResult result = ReadModelBytes(path, &text);
    if (!result.ok) {
        return result;
    }
    const std::string folder = FolderOf(path);
    std::vector<std::string> warnings;
    const std::string mtl =
        ReadMaterialText(text, ModelFolder{folder, options.allowOutside}, &warnings);
    std::vector<std::vector<float>> targetPositions;
    std::vector<std::string> targetNames;
    result = ReadObjTargets(text, targets, &targetPositions, &targetNames);
    if (result.ok) {
        result = ReadObjText(text, mtl, folder, targetPositions, targetNames, pModel, options);
    }
    if (!result.ok) {
        *pModel = SourceModel{};
    } else {
        pModel->warnings.insert(pModel->warnings.begin(), warnings.begin(), warnings.end());
    }
    return result;
}

ReadResult ReadModelFile(const std::string& path, const std::vector<ObjTargetFile>& targets,
                         SourceModel* pModel, const ReadOptions& options) {
    std::string ext;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        ext = path.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    if (ext == "obj") {
        return ReadObjFile(path, targets, pModel, options);
    }
    if (!targets.empty()) {
        return {false, "expressions given as OBJ files go with an OBJ model"};
    }
    if (ext == "gltf" || ext == "glb" || ext == "vrm") {
        return ReadGltfFile(path, pModel, options);
    }
    return {false, "not a model this import reads (.gltf, .glb, .vrm or .obj)"};
}

} // namespace faceimport
