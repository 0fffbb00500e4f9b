#include "FaceBytes.h"

FaceBytesSpec SmallFaceSpec() {
    FaceBytesSpec spec;
    const std::vector<std::array<uint8_t, 3>> base = {
        {64, 64, 10}, {192, 64, 10}, {192, 192, 10}, {64, 192, 10}};
    spec.shapes = {base, base, base, base};
    spec.shapes[1][0] = {64, 80, 10};
    spec.shapes[2][1] = {192, 80, 12};
    spec.shapes[3][2] = {180, 180, 10};
    spec.faces = {{0, 1, 2}, {0, 2, 3}};
    for (int i = 0; i < 256; ++i) {
        spec.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 128};
    }
    for (size_t i = 0; i < kFaceTextureBytes; ++i) {
        spec.texture[i] = static_cast<uint8_t>(i / kFaceTextureSide); // row r is palette index r
    }
    return spec;
}
