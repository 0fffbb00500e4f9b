#include "FaceCheck.h"

#include "FaceModel.h"

#include <cctype>
#include <string_view>

namespace {

// What a file that is not a face is instead, when it is a model the importer reads: a glTF
// binary (a .glb or .vrm) by its magic, a glTF JSON file by its "asset" member near the start,
// an OBJ file by its vertex and face lines. Empty when it is neither.
std::string_view ModelKind(const uint8_t* pBytes, size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(pBytes), n);
    if (text.starts_with("glTF")) {
        return "glTF";
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '{' &&
        text.find("\"asset\"") != std::string_view::npos) {
        return "glTF";
    }
    // Lines of an OBJ file: at least one vertex ("v x y z") and one face ("f a b c").
    bool bVertex = false;
    bool bFace = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        bVertex = bVertex || line.starts_with("v ");
        bFace = bFace || line.starts_with("f ");
        start = end + 1;
    }
    return bVertex && bFace ? "OBJ" : "";
}

} // namespace

FaceCheckResult CheckFaceBytes(const uint8_t* pBytes, size_t n) {
    auto refuse = [](FaceRefusal refusal, std::string reason) {
        return FaceCheckResult{false, refusal, std::move(reason)};
    };
    if (n == 0) {
        return refuse(FaceRefusal::NotAFaceFile, "not a face file (it is empty)");
    }
    if (n <= kFaceVersionAt) {
        return refuse(FaceRefusal::NotAFaceFile, "not a face file (shorter than 3 bytes)");
    }
    if (pBytes[0] != kFaceMagic1 || pBytes[1] != kFaceMagic2) {
        const std::string_view kind = ModelKind(pBytes, n);
        if (!kind.empty()) {
            return refuse(FaceRefusal::NotAFaceFile,
                          std::string("not a face file (it is ") + (kind == "OBJ" ? "an " : "a ") +
                              std::string(kind) +
                              " model: open it to import it, or use `mimlet-face import`)");
        }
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
