#include "FaceWriter.h"

#include <cassert>

namespace {

void putRecord(std::vector<uint8_t>& out, const std::array<uint8_t, 3>& record) {
    out.insert(out.end(), record.begin(), record.end());
}

} // namespace

FaceLayout LayoutOf(const FaceFileContents& face) {
    FaceLayout layout;
    layout.nShapes = face.shapeCount ? *face.shapeCount : face.shapes.size();
    layout.nVertices = face.shapes.empty() ? 0 : face.shapes[0].size();
    layout.nFaces = face.faces.size();
    return layout;
}

std::vector<uint8_t> EncodeFaceFile(const FaceFileContents& face) {
    const FaceLayout layout = LayoutOf(face);
    assert(layout.nShapes <= 255 && layout.nVertices <= 255 && layout.nFaces <= 255);
    assert(face.texture.size() == kFaceTextureBytes);
    // The shapes listed are exactly the S' stored ones; with no vertices nothing is stored.
    assert(layout.nVertices == 0 || face.shapes.size() == layout.StoredShapes());
    assert(!face.shapeCount || *face.shapeCount == face.shapes.size() ||
           (*face.shapeCount == 0 && face.shapes.size() <= 1));

    std::vector<uint8_t> out;
    out.reserve(layout.FileBytes());
    out.push_back(kFaceMagic1);
    out.push_back(kFaceMagic2);
    out.push_back(face.version);
    out.push_back(static_cast<uint8_t>(layout.nShapes));
    out.push_back(static_cast<uint8_t>(layout.nVertices));
    assert(out.size() == kFaceHeaderBytes);
    for (const std::vector<FaceVertexBytes>& shape : face.shapes) {
        assert(shape.size() == layout.nVertices);
        for (const FaceVertexBytes& vertex : shape) {
            putRecord(out, vertex);
        }
    }
    assert(out.size() == layout.FaceCountAt());
    out.push_back(static_cast<uint8_t>(layout.nFaces));
    for (const FaceTriangleBytes& triangle : face.faces) {
        putRecord(out, triangle);
    }
    assert(out.size() == layout.PaletteAt());
    for (const FaceColourBytes& colour : face.palette) {
        putRecord(out, colour);
    }
    out.insert(out.end(), face.texture.begin(), face.texture.end());
    assert(out.size() == layout.FileBytes());
    return out;
}
