#include "ImportTestSupport.h"

#include <cmath>
#include <cstdlib>

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

std::string ModelsDir() {
    return std::string(MIMLET_SOURCE_DIR) + "/tests/import/models";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

FaceParts ParseFace(const std::vector<uint8_t>& bytes) {
    FaceParts f;
    if (bytes.size() < 6) {
        return f;
    }
    f.shapes = bytes[3];
    f.vertices = bytes[4];
    const int stored = f.shapes > 0 ? f.shapes : 1;
    size_t at = 5;
    for (int s = 0; s < stored && at + 3 * size_t(f.vertices) <= bytes.size(); ++s) {
        std::vector<std::array<uint8_t, 3>> shape;
        for (int v = 0; v < f.vertices; ++v, at += 3) {
            shape.push_back({bytes[at], bytes[at + 1], bytes[at + 2]});
        }
        f.shape.push_back(shape);
    }
    if (at >= bytes.size()) {
        return f;
    }
    f.faces = bytes[at];
    at += 1 + 3 * size_t(f.faces);
    for (int c = 0; c < 256 && at + 3 <= bytes.size(); ++c, at += 3) {
        f.palette.push_back({bytes[at], bytes[at + 1], bytes[at + 2]});
    }
    if (at + 65536 <= bytes.size()) {
        f.texture.assign(bytes.begin() + long(at), bytes.begin() + long(at + 65536));
    }
    return f;
}

Picture ReadPng(const std::string& path) {
    Picture out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        return {};
    }
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

Change Difference(const Picture& picture, int x0, int x1, int width, int height) {
    Change c;
    double sx = 0, sy = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* a =
                &picture.rgb[(size_t(y) * size_t(picture.width) + size_t(x0 + x)) * 3];
            const uint8_t* b =
                &picture.rgb[(size_t(y) * size_t(picture.width) + size_t(x1 + x)) * 3];
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24) {
                sx += x;
                sy += y;
                ++c.pixels;
            }
        }
    }
    if (c.pixels > 0) {
        c.x = sx / c.pixels / width;
        c.y = sy / c.pixels / height;
    }
    return c;
}

double ReportFigure(const std::string& report, const std::string& label, const std::string& after) {
    const size_t from = after.empty() ? 0 : report.find(after);
    if (from == std::string::npos) {
        return std::nan("");
    }
    const size_t at = report.find(label, from);
    if (at == std::string::npos) {
        return std::nan("");
    }
    return std::strtod(report.c_str() + at + label.size(), nullptr);
}

std::vector<uint8_t> PackGlb(std::string json, const std::vector<uint8_t>& bin) {
    while (json.size() % 4) {
        json += ' ';
    }
    std::vector<uint8_t> out;
    auto u32 = [&out](uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            out.push_back(uint8_t(v >> (8 * k)));
        }
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    u32(uint32_t(json.size()));
    u32(0x4e4f534a); // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    u32(uint32_t(bin.size()));
    u32(0x004e4942); // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}
