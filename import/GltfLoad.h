#pragma once
// A glTF or GLB file loaded into tinygltf's model, with what tinygltf would do unchecked, or
// not at all, done here around it:
//
// - the JSON is refused before any reader sees it when it nests too deeply, and the
//   extensions the file requires are checked before anything else is read;
// - every buffer and image is found here: the GLB's binary chunk, a data URI, or a file in
//   the model's folder read through ModelFiles; tinygltf opens no file itself;
// - buffer views compressed by meshoptimizer (EXT_meshopt_compression) are decoded into
//   buffers of their own, and a fallback buffer of that extension may be absent;
// - primitives compressed by Draco (KHR_draco_mesh_compression) are decoded into accessors
//   of their own, which the primitive then names.
//
// Every failure is one line in the import's own words; no library's message is passed on.

#include "ModelFiles.h"

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

struct LoadedGltf {
    tinygltf::Model gltf;
    ModelFolder folder;
    // Per image: the file its URI names (%-decoded), read only if the image is used; empty
    // for an image in a buffer view or a data URI, whose bytes gltf already holds.
    std::vector<std::string> imageFiles;
    // Per image: why its data cannot be had (a data URI that is not base64), or empty.
    std::vector<std::string> imageProblems;
};

ReadResult LoadGltf(const uint8_t* pBytes, size_t n, const ModelFolder& folder, LoadedGltf* pOut);

} // namespace faceimport
