// The OBJ reader, over tinyobjloader: one mesh per material group of the base file, and one
// morph target per expression given on the command line, each the sum of its OBJ files'
// differences from the base (the files must have the base's vertices, in its order).

#include "ImageDecode.h"
#include "ModelReader.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace faceimport {

namespace {

// The MTL files an OBJ names, concatenated (tinyobjloader reads them from one text).
std::string ReadMaterialText(const std::string& objText, const std::string& folder) {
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
            if (ReadModelBytes(folder + "/" + name, &text).ok) {
                mtl += text;
                mtl += "\n";
            }
        }
    }
    return mtl;
}

// The image an MTL file names; empty, with a warning, when it cannot be read or decoded.
RgbaImage LoadImageFile(const std::string& path, std::vector<std::string>* pWarnings) {
    RgbaImage out;
    std::string bytes;
    const ReadResult read = ReadModelBytes(path, &bytes);
    const ImageDecodeResult decoded =
        read.ok ? DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out)
                : ImageDecodeResult{false, read.error};
    if (!decoded.ok) {
        pWarnings->push_back("image " + path + " " + decoded.reason +
                             ": its materials show their colour alone");
        out = RgbaImage{};
    }
    return out;
}

struct ParsedObj {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
};

ReadResult ParseObj(const std::string& objText, const std::string& mtlText, ParsedObj* pOut) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(objText, mtlText, config)) {
        std::string err = reader.Error();
        err = err.substr(0, err.find('\n'));
        return {false, "malformed OBJ: " + (err.empty() ? std::string("no geometry") : err)};
    }
    pOut->attrib = reader.GetAttrib();
    pOut->shapes = reader.GetShapes();
    pOut->materials = reader.GetMaterials();
    return {true, {}};
}

} // namespace

ReadResult ReadObjText(const std::string& objText, const std::string& mtlText,
                       const std::string& folder,
                       const std::vector<std::vector<float>>& targetPositions,
                       const std::vector<std::string>& targetNames, SourceModel* pModel) {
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
                RgbaImage image =
                    LoadImageFile(folder + "/" + m.diffuse_texname, &pModel->warnings);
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
        std::map<std::pair<size_t, int>, uint32_t> localIndex;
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
                const auto key = std::make_pair(size_t(found->second), idx.vertex_index);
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
                       SourceModel* pModel) {
    *pModel = SourceModel{};
    std::string text;
    ReadResult result = ReadModelBytes(path, &text);
    if (!result.ok) {
        return result;
    }
    const std::string folder = FolderOf(path);
    const std::string mtl = ReadMaterialText(text, folder);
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
    result = ReadObjText(text, mtl, folder, targetPositions, targetNames, pModel);
    if (!result.ok) {
        *pModel = SourceModel{};
    }
    return result;
}

ReadResult ReadModelBytes(const std::string& path, std::string* pText) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {false, "cannot open the file"};
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return {false, "cannot read the file"};
    }
    if (uint64_t(size) > kMaxModelFileBytes) {
        return {false, "larger than " + std::to_string(kMaxModelFileBytes >> 20) +
                           " MiB, more than the import takes"};
    }
    pText->resize(size_t(size));
    in.seekg(0);
    if (size > 0 && !in.read(pText->data(), size)) {
        return {false, "cannot read the file"};
    }
    return {true, {}};
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

ReadResult ReadModelFile(const std::string& path, const std::vector<ObjTargetFile>& targets,
                         SourceModel* pModel) {
    std::string ext;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        ext = path.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    if (ext == "obj") {
        return ReadObjFile(path, targets, pModel);
    }
    if (!targets.empty()) {
        return {false, "--target takes OBJ files, for an OBJ model"};
    }
    if (ext == "gltf" || ext == "glb" || ext == "vrm") {
        return ReadGltfFile(path, pModel);
    }
    return {false, "not a model this import reads (.gltf, .glb, .vrm or .obj)"};
}

} // namespace faceimport
