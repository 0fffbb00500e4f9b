// Fuzz target for the model readers alone, fast enough to run hundreds of inputs a second:
// the glTF loading around tinygltf (the GLB split, the nesting limit, the JSON rewritten,
// meshoptimizer and Draco decoding), the reader's checks of what it hands over, the images'
// size limits before decoding, and the reading of an exported face; or the OBJ reader with
// its MTL. The face's mesh and the bake are fuzzed apart (fuzz-import-pipeline). The input is
// read as FuzzModelInput.h says.

#include "FuzzModelInput.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    faceimport::SourceModel model;
    const faceimport::ReadResult read = ReadFuzzModel(data, size, &model);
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
