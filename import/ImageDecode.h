#pragma once
// Texture images of a model file decoded to 8-bit RGBA: PNG by libpng, JPEG by libjpeg-turbo,
// the two formats glTF 2.0 allows; WebP by libwebp (EXT_texture_webp); the others MTL files
// name (TGA, BMP...) by stb_image.
//
// The image's size is read from its header first, and an image of more than kMaxImagePixels
// is refused before anything is allocated for its pixels: a file of a few hundred bytes may
// claim 60,000 x 60,000 pixels, and a few hundred kilobytes of compressed zeros may fill
// them. A refused or undecodable image is a result with the reason, never an exception.

#include "SourceModel.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace faceimport {

struct ImageDecodeResult {
    bool ok = false;
    std::string reason; // when !ok: why, for a warning ("is 60000 x 60000 pixels, ...")
};

// Decodes an image held in memory into *pImage (rows from the top, sRGB).
ImageDecodeResult DecodeImage(const uint8_t* pBytes, size_t n, RgbaImage* pImage);

} // namespace faceimport
