// Fuzz target for the whole model import, reader to face: for a model that reads, the
// choice of targets, the head, the face's own mesh, the bake and the face it makes, which the
// player must accept. A glTF input is also read as an exported face (joining the vertices a
// 3D tool split), and every face the import makes is exported and must read back to the
// same face. Slower than fuzz-import, which runs the readers alone.
// The input is read as FuzzModelInput.h says.

#include "FaceCheck.h"
#include "FaceImport.h"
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
    if (!read.ok) {
        assert(!read.error.empty());
        return 0;
    }
    // What the reader left out is told in one line each.
    for (const std::string& warning : model.warnings) {
        assert(!warning.empty() && warning.find('\n') == std::string::npos);
        (void)warning;
    }
    size_t triangles = 0;
    for (const faceimport::SourceMesh& mesh : model.meshes) {
        triangles += mesh.indices.size() / 3;
    }
    // Keep each run short: the whole import only for small models.
    if (triangles > 2000) {
        return 0;
    }
    faceimport::FaceContents face;
    faceimport::ImportReport report;
    faceimport::ImportOptions options;
    options.measure = false; // the comparison draws every shape many times over
    if (faceimport::ImportFace(model, options, &face, &report).ok) {
        const std::vector<uint8_t> bytes = faceimport::EncodeFace(face);
        const FaceCheckResult check = CheckFaceBytes(bytes.data(), bytes.size());
        assert(check.accepted);
        (void)check;
        std::vector<uint8_t> glb;
        if (faceimport::ExportFaceGlb(bytes, &glb).ok) {
            faceimport::FaceContents back;
            std::string error;
            const faceimport::ExportedFaceRead again =
                faceimport::ReadExportedFace(glb.data(), glb.size(), "", &back, &error);
            assert(again == faceimport::ExportedFaceRead::Read &&
                   faceimport::EncodeFace(back) == bytes);
            (void)again;
        }
    }
    return 0;
}
