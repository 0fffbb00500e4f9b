// Fuzz target for the model readers alone, fast enough to run hundreds of inputs a second:
// the glTF loading around tinygltf (the GLB split, the nesting limit, the JSON rewritten,
// meshoptimizer and Draco decoding), the reader's checks of what it hands over, the images'
// size limits before decoding, and the reading of an exported face; or the OBJ reader with
// its MTL. The reduction and the bake are fuzzed apart (fuzz-import-pipeline).
//
// The first byte chooses the reader: even, glTF (GLB or JSON, no external files); odd, OBJ,
// the rest of the bytes being the OBJ text, then, after a line "#mtl", the MTL text.

#include "FaceExport.h"
#include "ModelReader.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    faceimport::SourceModel model;
    faceimport::ReadResult read;
    if (data[0] % 2 == 0) {
        faceimport::FaceContents exported;
        std::string error;
        if (faceimport::ReadExportedFace(data + 1, size - 1, "", &exported, &error) ==
            faceimport::ExportedFaceRead::Failed) {
            assert(!error.empty());
        }
        read = faceimport::ReadGltfBytes(data + 1, size - 1, "", &model);
    } else {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        const size_t split = text.find("\n#mtl\n");
        const std::string obj = text.substr(0, split);
        const std::string mtl = split == std::string::npos ? "" : text.substr(split + 6);
        read = faceimport::ReadObjText(obj, mtl, "", {}, {}, &model);
    }
    // Every failure and every warning is one line.
    assert(read.ok || (!read.error.empty() && read.error.find('\n') == std::string::npos));
    for (const std::string& warning : model.warnings) {
        assert(!warning.empty() && warning.find('\n') == std::string::npos);
        (void)warning;
    }
    // What a reader hands on is whole: every corner names a vertex of its mesh.
    for (const faceimport::SourceMesh& mesh : model.meshes) {
        assert(mesh.indices.size() % 3 == 0);
        assert(mesh.triangleMaterial.size() == mesh.indices.size() / 3);
        for (uint32_t i : mesh.indices) {
            assert(i < mesh.positions.size());
            (void)i;
        }
        for (const faceimport::MorphTarget& target : mesh.targets) {
            assert(target.delta.size() == mesh.positions.size());
            (void)target;
        }
    }
    return 0;
}
