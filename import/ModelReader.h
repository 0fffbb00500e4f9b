#pragma once
// Reading a model file into a SourceModel: glTF 2.0 (.gltf with external or embedded
// buffers, .glb), VRM 0.x and 1.0 (.vrm, a GLB), and Wavefront OBJ with its MTL. Web-optimised
// glTF is read too: geometry compressed by meshoptimizer (EXT_meshopt_compression) or Draco
// (KHR_draco_mesh_compression), quantised attributes, WebP textures (EXT_texture_webp).
//
// The files a model names are read from its folder only (see ModelFiles.h), unless the
// options allow more.
//
// Every failure is a result with one line of text for the user that names the reason (a
// missing file, a malformed one, an extension the importer lacks, a model beyond the
// limits in SourceModel.h); nothing is thrown and nothing is half read.

#include "SourceModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

struct ReadResult {
    bool ok = false;
    std::string error; // when !ok: the reason, without the file's name
};

struct ReadOptions {
    // Files the model names may lie outside its folder (mimlet-face import --allow-outside).
    bool allowOutside = false;
};

// Extensions a file may require and still be read: an unlit material, a texture transform,
// quantised attributes (read as normalised integers), meshoptimizer and Draco compression,
// WebP images. A file that requires any other is refused, naming it.
extern const std::vector<std::string> kSupportedRequiredExtensions;

// A glTF 2.0 or VRM file by its path; relative buffer and image URIs are taken from the
// file's folder.
ReadResult ReadGltfFile(const std::string& path, SourceModel* pModel,
                        const ReadOptions& options = {});
// The same from bytes in memory (a GLB when they start with "glTF", else glTF JSON).
// External URIs are looked up in baseDir; an empty baseDir refuses them.
ReadResult ReadGltfBytes(const uint8_t* pBytes, size_t n, const std::string& baseDir,
                         SourceModel* pModel, const ReadOptions& options = {});

// One OBJ expression given on the command line: a target name and the OBJ files whose
// differences from the base are summed into it.
struct ObjTargetFile {
    std::string name;
    std::vector<std::string> paths;
};

// An OBJ file and its MTL; each further OBJ of the same vertices becomes a morph target of
// every mesh.
ReadResult ReadObjFile(const std::string& path, const std::vector<ObjTargetFile>& targets,
                       SourceModel* pModel, const ReadOptions& options = {});

// The OBJ reader on texts in memory: the OBJ, its MTL, the folder its images are read
// from (empty: none) and the targets' positions (three floats per OBJ vertex) by name.
ReadResult ReadObjText(const std::string& objText, const std::string& mtlText,
                       const std::string& folder,
                       const std::vector<std::vector<float>>& targetPositions,
                       const std::vector<std::string>& targetNames, SourceModel* pModel,
                       const ReadOptions& options = {});

// A polygon of more corners than this is refused: no head has one, and cutting it into
// triangles takes time that grows with the square of its corners.
constexpr size_t kMaxPolygonCorners = 256;

// The whole file at path, refused when it is not a regular file, cannot be read or is
// larger than kMaxModelFileBytes.
ReadResult ReadModelBytes(const std::string& path, std::string* pBytes);
// The folder a path names a file in: "." for a bare name.
std::string FolderOf(const std::string& path);

// Chooses the reader by the file's extension (.gltf, .glb, .vrm, .obj).
ReadResult ReadModelFile(const std::string& path, const std::vector<ObjTargetFile>& targets,
                         SourceModel* pModel, const ReadOptions& options = {});

} // namespace faceimport
