#pragma once
// How the import's fuzz targets read their input as a model. The first byte chooses the
// reader: even, glTF (GLB or JSON, no external files), which is also read as an exported
// face; odd, OBJ, the rest of the bytes being the OBJ text, then, after a line "#mtl", the
// MTL text.

#include "FaceExport.h"
#include "ModelReader.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

inline faceimport::ReadResult ReadFuzzModel(const uint8_t* data, size_t size,
                                            faceimport::SourceModel* pModel) {
    if (data[0] % 2 == 0) {
        faceimport::FaceContents exported;
        std::string error;
        if (faceimport::ReadExportedFace(data + 1, size - 1, "", &exported, &error) ==
            faceimport::ExportedFaceRead::Failed) {
            assert(!error.empty());
        }
        return faceimport::ReadGltfBytes(data + 1, size - 1, "", pModel);
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = text.find("\n#mtl\n");
    const std::string obj = text.substr(0, split);
    const std::string mtl = split == std::string::npos ? "" : text.substr(split + 6);
    return faceimport::ReadObjText(obj, mtl, "", {}, {}, pModel);
}
