#include "FaceCheck.h"

#include "FaceModel.h"

FaceCheckResult CheckFaceBytes(const uint8_t* pBytes, size_t n) {
    auto refuse = [](FaceRefusal refusal, std::string reason) {
        return FaceCheckResult{false, refusal, std::move(reason)};
    };
    if (n <= kFaceVersionAt) {
        return refuse(FaceRefusal::NotAFaceFile, "shorter than 3 bytes");
    }
    if (pBytes[0] != kFaceMagic1 || pBytes[1] != kFaceMagic2) {
        return refuse(FaceRefusal::NotAFaceFile, "not a face file (no \"MF\" magic)");
    }
    const int nVersion = pBytes[kFaceVersionAt];
    if (nVersion > kFaceMaxVersion) {
        return refuse(FaceRefusal::NewerVersion,
                      "version " + std::to_string(nVersion) + " is newer than 100");
    }
    if (n < kFaceHeaderBytes) {
        return refuse(FaceRefusal::Truncated, "truncated header");
    }
    FaceLayout layout;
    layout.nShapes = pBytes[kFaceShapeCountAt];
    layout.nVertices = pBytes[kFaceVertexCountAt];
    if (layout.nVertices > static_cast<size_t>(CFaceModel::kMaxVertices)) {
        return refuse(FaceRefusal::OverALimit,
                      "more than " + std::to_string(CFaceModel::kMaxVertices) + " vertices (" +
                          std::to_string(layout.nVertices) + ")");
    }
    if (layout.nShapes > static_cast<size_t>(CFaceModel::kMaxShapes)) {
        return refuse(FaceRefusal::OverALimit,
                      "more than " + std::to_string(CFaceModel::kMaxShapes) + " shapes (" +
                          std::to_string(layout.nShapes) + ")");
    }
    if (n <= layout.FaceCountAt()) {
        return refuse(FaceRefusal::Truncated, "truncated: ends inside the shapes");
    }
    layout.nFaces = pBytes[layout.FaceCountAt()];
    if (n < layout.FileBytes()) {
        return refuse(FaceRefusal::Truncated, "truncated: " + std::to_string(n) + " of " +
                                                  std::to_string(layout.FileBytes()) + " bytes");
    }
    const uint8_t* pFace = pBytes + layout.FacesAt();
    for (size_t i = 0; i < kFaceRecordBytes * layout.nFaces; ++i) {
        if (pFace[i] >= layout.nVertices) {
            return refuse(FaceRefusal::BadVertexNumber,
                          "face " + std::to_string(i / kFaceRecordBytes) + " names vertex " +
                              std::to_string(pFace[i]) + " of " + std::to_string(layout.nVertices));
        }
    }
    return {true, FaceRefusal::None, {}};
}
