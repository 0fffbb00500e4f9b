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

} // namespace

ReadResult ReadObjText(const std::string& objText, const std::string& mtlText,
                       const std::string& folder,
                       const std::vector<std::vector<float>>& targetPositions,
                       const std::vector<std::string>& targetNames, SourceModel* pModel,
                       const ReadOptions& options) {
    const ModelFolder modelFolder{folder, options.allowOutside};
    ParsedObj obj;
    ReadResult parsed = ParseObj(objText, mtlText, &obj);
    if (!parsed.ok) {
        return parsed;
    }
    const std::vector<float>& v = obj.attrib.vertices;
    const size_t vertexCount = v.size() / 3;
    if (vertexCount > kMaxModelVertices) {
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
    pModel->format = "OBJ";
    // Materials, with their images.
    std::map<std::string, int> imageByName;
    for (const tinyobj::material_t& m : obj.materials) {
        SourceMaterial out;
        out.name = m.name;
        out.baseColour = {std::clamp(float(m.diffuse[0]), 0.0f, 1.0f),
                          std::clamp(float(m.diffuse[1]), 0.0f, 1.0f),
                          std::clamp(float(m.diffuse[2]), 0.0f, 1.0f),
                          std::clamp(float(m.dissolve), 0.0f, 1.0f)};
        // OBJ says nothing of culling, and scanned heads are not always wound one way: a
        // triangle the camera sees from its back shows that side.
        out.doubleSided = true;
        if (out.baseColour[3] < 1.0f) {
            out.alphaMode = AlphaMode::Blend;
        }
        if (!m.diffuse_texname.empty() && !folder.empty()) {
            auto found = imageByName.find(m.diffuse_texname);
            if (found == imageByName.end()) {
                RgbaImage image = LoadImageFile(modelFolder, m.diffuse_texname, &pModel->warnings);
                found = imageByName
                            .emplace(m.diffuse_texname,
                                     image.width > 0 ? int(pModel->images.size()) : -1)
                            .first;
                if (image.width > 0) {
                    pModel->images.push_back(std::move(image));
                }
            }
            out.image = found->second;
            // OBJ texture coordinates put v = 0 at the image's bottom.
            out.uvScale = {1, -1};
            out.uvOffset = {0, 1};
            if (out.image >= 0) {
                // An image with transparent texels is drawn with its alpha.
                const std::vector<uint8_t>& rgba = pModel->images[size_t(out.image)].rgba;
                for (size_t i = 3; i < rgba.size(); i += 4) {
                    if (rgba[i] < 250) {
                        out.alphaMode = AlphaMode::Mask;
                        break;
                    }
                }
            }
        }
        pModel->materials.push_back(std::move(out));
    }
    // One mesh per shape and material, with its own compact vertex list.
    uint64_t triangles = 0;
    for (const tinyobj::shape_t& shape : obj.shapes) {
        std::map<int, size_t> meshByMaterial; // material -> index in pModel->meshes
        // (mesh << 32 | OBJ vertex) -> the vertex's index in that mesh
        std::unordered_map<uint64_t, uint32_t> localIndex;
        const size_t faces = shape.mesh.num_face_vertices.size();
        size_t corner = 0;
        for (size_t f = 0; f < faces; ++f) {
            const size_t n = shape.mesh.num_face_vertices[f];
            if (n != 3 || corner + 3 > shape.mesh.indices.size()) {
                corner += n;
                continue;
            }
            int material = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
            if (material < 0 || size_t(material) >= pModel->materials.size()) {
                material = -1;
            }
            auto found = meshByMaterial.find(material);
            if (found == meshByMaterial.end()) {
                SourceMesh mesh;
                const std::string matName =
                    material >= 0 ? obj.materials[size_t(material)].name : "";
                mesh.name = shape.name.empty()
                                ? (matName.empty() ? "mesh" : matName)
                                : (matName.empty() ? shape.name : shape.name + "/" + matName);
                for (const std::string& name : targetNames) {
                    mesh.targets.push_back({name, {}});
                }
                found = meshByMaterial.emplace(material, pModel->meshes.size()).first;
                pModel->meshes.push_back(std::move(mesh));
            }
            SourceMesh& mesh = pModel->meshes[found->second];
            bool valid = true;
            for (int k = 0; k < 3; ++k) {
                const int vi = shape.mesh.indices[corner + size_t(k)].vertex_index;
                valid = valid && vi >= 0 && size_t(vi) < vertexCount;
            }
            if (!valid) {
                return {false, "a face names a vertex that does not exist"};
            }
            for (int k = 0; k < 3; ++k) {
                const tinyobj::index_t idx = shape.mesh.indices[corner + size_t(k)];
                const uint64_t key = uint64_t(found->second) << 32 | uint32_t(idx.vertex_index);
                auto local = localIndex.find(key);
                if (local == localIndex.end()) {
                    const size_t vi = size_t(idx.vertex_index);
                    local = localIndex.emplace(key, uint32_t(mesh.positions.size())).first;
                    mesh.positions.push_back({v[vi * 3], v[vi * 3 + 1], v[vi * 3 + 2]});
                    for (size_t t = 0; t < targetPositions.size(); ++t) {
                        const std::vector<float>& tp = targetPositions[t];
                        mesh.targets[t].delta.push_back({tp[vi * 3] - v[vi * 3],
                                                         tp[vi * 3 + 1] - v[vi * 3 + 1],
                                                         tp[vi * 3 + 2] - v[vi * 3 + 2]});
                    }
                }
                mesh.indices.push_back(local->second);
                const size_t ti = size_t(std::max(idx.texcoord_index, 0)) * 2;
                const bool hasUv = idx.texcoord_index >= 0 && ti + 1 < obj.attrib.texcoords.size();
                mesh.cornerUv.push_back(hasUv ? obj.attrib.texcoords[ti] : 0.0f);
                mesh.cornerUv.push_back(hasUv ? obj.attrib.texcoords[ti + 1] : 0.0f);
            }
            mesh.triangleMaterial.push_back(material);
            if (++triangles > kMaxModelTriangles) {
                return {false, "more than " + std::to_string(kMaxModelTriangles) +
                                   " triangles, more than the import takes"};
            }
            corner += 3;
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
    // The base's vertex count decides what the target files must match.
    ParsedObj base;
    // Targets: each OBJ's positions, summed per expression as differences.
    std::vector<std::vector<float>> targetPositions;
    std::vector<std::string> targetNames;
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
                r = ParseObj(text, {}, &base);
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
        targetPositions.push_back(std::move(sum));
        targetNames.push_back(target.name);
    }
    result = ReadObjText(text, mtl, folder, targetPositions, targetNames, pModel, options);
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
