// PNG through libpng's simplified reading interface (which converts every bit depth, palette
// and grey image to 8-bit RGBA and keeps its errors to itself), JPEG through TurboJPEG, WebP
// through libwebp. Each reads the header on its own first; only an image within
// kMaxImagePixels is then decoded. Other formats through stb_image, the same way.

#include "ImageDecode.h"

#include <png.h>
#include <stb_image.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <memory>

namespace faceimport {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::string TooLarge(uint64_t width, uint64_t height) {
    return "is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the " + std::to_string(kMaxImagePixels) + " the import decodes";
}

ImageDecodeResult DecodePng(const uint8_t* pBytes, size_t n, RgbaImage* pImage) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, pBytes, n)) {
        return {false, std::string("is not a PNG image libpng reads (") + image.message + ")"};
    }
    const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
    if (pixels > kMaxImagePixels) {
        png_image_free(&image);
        return {false, TooLarge(image.width, image.height)};
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(size_t(pixels) * 4);
    // The reading frees the image's memory whether it succeeds or not.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        return {false, std::string("is a PNG image libpng cannot decode (") + image.message + ")"};
    }
    pImage->width = int(image.width);
    pImage->height = int(image.height);
    pImage->rgba = std::move(rgba);
    return {true, {}};
}

ImageDecodeResult DecodeJpeg(const uint8_t* pBytes, size_t n, RgbaImage* pImage) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle) {
        return {false, "could not be decoded (no JPEG decoder)"};
    }
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle.get(), pBytes, static_cast<unsigned long>(n), &width, &height,
                            &subsampling, &colourSpace) != 0) {
        return {false, std::string("is not a JPEG image libjpeg-turbo reads (") +
                           tjGetErrorStr2(handle.get()) + ")"};
    }
    if (width <= 0 || height <= 0) {
        return {false, "is a JPEG image without pixels"};
    }
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > kMaxImagePixels) {
        return {false, TooLarge(uint64_t(width), uint64_t(height))};
    }
    std::vector<uint8_t> rgba(size_t(pixels) * 4);
    // A progressive JPEG of thousands of scans would keep the decoder busy for minutes:
    // LIMITSCANS refuses it. A warning (a truncated file, say) leaves a usable image.
    if (tjDecompress2(handle.get(), pBytes, static_cast<unsigned long>(n), rgba.data(), width, 0,
                      height, TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING) {
        return {false, std::string("is a JPEG image libjpeg-turbo cannot decode (") +
                           tjGetErrorStr2(handle.get()) + ")"};
    }
    pImage->width = width;
    pImage->height = height;
    pImage->rgba = std::move(rgba);
    return {true, {}};
}

// A WebP image (EXT_texture_webp): lossy or lossless, with or without alpha. WebPGetInfo
// reads the size from the header alone (a WebP image may claim 16,383 x 16,383 pixels).
ImageDecodeResult DecodeWebp(const uint8_t* pBytes, size_t n, RgbaImage* pImage) {
    int width = 0, height = 0;
    if (!WebPGetInfo(pBytes, n, &width, &height) || width <= 0 || height <= 0) {
        return {false, "is not a WebP image libwebp reads"};
    }
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > kMaxImagePixels) {
        return {false, TooLarge(uint64_t(width), uint64_t(height))};
    }
    std::vector<uint8_t> rgba(size_t(pixels) * 4);
    if (!WebPDecodeRGBAInto(pBytes, n, rgba.data(), rgba.size(), width * 4)) {
        return {false, "is a WebP image libwebp cannot decode"};
    }
    pImage->width = width;
    pImage->height = height;
    pImage->rgba = std::move(rgba);
    return {true, {}};
}

// The other formats OBJ files name in their MTL (TGA, BMP above all; GIF, PSD, PNM too), by
// stb_image, which reads the size from the header before it decodes anything.
ImageDecodeResult DecodeOther(const uint8_t* pBytes, size_t n, RgbaImage* pImage) {
    if (n > size_t(INT_MAX)) {
        return {false, "is too large a file"};
    }
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(pBytes, int(n), &width, &height, &channels) || width <= 0 ||
        height <= 0) {
        return {false,
                "is not an image the import reads (PNG, JPEG, WebP, TGA, BMP, GIF, PSD, PNM)"};
    }
    if (uint64_t(width) * uint64_t(height) > kMaxImagePixels) {
        return {false, TooLarge(uint64_t(width), uint64_t(height))};
    }
    stbi_uc* pixels = stbi_load_from_memory(pBytes, int(n), &width, &height, &channels, 4);
    if (!pixels) {
        return {false,
                std::string("is an image stb_image cannot decode (") + stbi_failure_reason() + ")"};
    }
    pImage->width = width;
    pImage->height = height;
    pImage->rgba.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    stbi_image_free(pixels);
    return {true, {}};
}

} // namespace

ImageDecodeResult DecodeImage(const uint8_t* pBytes, size_t n, RgbaImage* pImage) {
    *pImage = RgbaImage{};
    if (n == 0) {
        return {false, "is empty"};
    }
    if (n >= sizeof kPngSignature &&
        std::memcmp(pBytes, kPngSignature, sizeof kPngSignature) == 0) {
        return DecodePng(pBytes, n, pImage);
    }
    // A JPEG starts with a start-of-image marker and another marker.
    if (n >= 3 && pBytes[0] == 0xff && pBytes[1] == 0xd8 && pBytes[2] == 0xff) {
        return DecodeJpeg(pBytes, n, pImage);
    }
    // A WebP file is a RIFF container of the form "WEBP".
    if (n >= 12 && std::memcmp(pBytes, "RIFF", 4) == 0 && std::memcmp(pBytes + 8, "WEBP", 4) == 0) {
        return DecodeWebp(pBytes, n, pImage);
    }
    return DecodeOther(pBytes, n, pImage);
}

} // namespace faceimport
