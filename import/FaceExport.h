#pragma once
// A face file as glTF 2.0 binary (GLB), and such a file read back exactly.
//
// The GLB holds one textured mesh: the base shape's positions as the player scales them
// (0.0036303 units per grid step, y up, the face looking towards +z), normals, texture
// coordinates from the front projection (u = x / 256, v = y / 256), the texture as an 8-bit
// palette PNG, and the targets as morph targets named mouthOpen, mouthHalf, eyesClosed,
// spread... in extras.targetNames. The mesh's extras also carry the face's version, shape
// count and vertex count, so that importing the GLB gives back the face file byte for byte.

#include "FaceImport.h"
#include "ModelReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

// The GLB of a face file the player accepts (checked by the caller). A face without
// vertices or triangles has no mesh to export and is refused.
ReadResult ExportFaceGlb(const std::vector<uint8_t>& faceBytes, std::vector<uint8_t>* pGlb);

enum class ExportedFaceRead { NotExported, Read, Failed };

// Reads a glTF file written by ExportFaceGlb (or edited since, as long as it still has a
// face's vertices on the grid, at most 200 of them and 255 triangles, and the palette
// texture) straight into the face's contents. A file saved again by a 3D tool is read the
// same way: vertices it wrote more than once (at normal and texture seams) are joined where
// they lie together in every shape, and without the face's extras (dropped by the tool) the
// targets' own names mark the file, read as version 1 with one shape per target and the
// base. NotExported: the file is another model, for the full import.
ExportedFaceRead ReadExportedFace(const uint8_t* pBytes, size_t n, const std::string& baseDir,
                                  FaceContents* pFace, std::string* pError,
                                  const ReadOptions& options = {});

} // namespace faceimport
