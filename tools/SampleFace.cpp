#include "SampleFace.h"

#include "FaceWriter.h"
#include "SampleMesh.h"
#include "SampleTexture.h"

#include <QImage>

#include <cassert>

std::vector<uint8_t> MakeSampleFace(int variant) {
    assert(variant >= 1 && variant <= kSampleVariantCount);
    SampleMesh mesh = MakeSampleMesh();
    SampleTexture texture = QuantiseTexture(PaintSampleFace(variant));

    FaceFileContents face;
    face.version = kSampleFaceVersion;
    face.shapes = std::move(mesh.shapes);
    face.faces = std::move(mesh.faces);
    face.palette = texture.palette;
    face.texture = std::move(texture.pixels);
    return EncodeFaceFile(face);
}
