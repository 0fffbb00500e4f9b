// The bake's pictures for a developer or a curious user: the texture, the features found
// and the mesh in every shape.

#include "ImportSteps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace faceimport {

void WriteDebugPictures(const std::string& dir, const BakedTexture& baked,
                        const FaceFeatures& features, const FaceMesh& mesh,
                        const ByteShapes& bytes) {
    // For looking at the bake alone: the full-colour texture before the palette.
    WriteRgbPng(dir + "/texture.png", 256, 256, baked.rgb);
    std::vector<uint8_t> marked = baked.rgb;
    MarkFeatures(features, &marked);
    WriteRgbPng(dir + "/features.png", 256, 256, marked);
    if (FILE* f = std::fopen((dir + "/features.txt").c_str(), "w")) {
        const MouthSeam& m = features.mouth;
        if (m.found) {
            std::fprintf(f, "seam: x %d..%d, y %d at the left, %d in the middle\n", m.x.front(),
                         m.x.back(), m.y.front(), m.y[m.y.size() / 2]);
            for (size_t s = 1; s < m.opening.size(); ++s) {
                const int x = m.x[m.x.size() / 2];
                if (!m.opening[s].empty()) {
                    std::fprintf(f, "shape %zu opens rows %d..%d in the middle\n", s,
                                 m.opening[s][size_t(x)][0], m.opening[s][size_t(x)][1]);
                }
            }
        }
        for (const EyeOpening& e : features.eyes) {
            if (e.found) {
                const size_t k = e.top.size() / 2;
                std::fprintf(f, "eye: x %d..%d, rows %d..%d in the middle, lid %d\n", e.x0,
                             e.x1, e.top[k], e.bottom[k], e.lid[k]);
            }
        }
        std::fclose(f);
    }
    // The mesh in every shape: its edges over black, the slit and lid bands in colour.
    for (size_t shape = 0; shape < bytes.size(); ++shape) {
        std::vector<uint8_t> rgb(256 * 256 * 3, 0);
        for (size_t t = 0; t < mesh.triangles.size(); ++t) {
            const uint8_t shade[3] = {uint8_t(mesh.bakeShape[t] == 0 ? 200 : 255),
                                      uint8_t(mesh.bakeShape[t] == 0 ? 200 : 60),
                                      uint8_t(mesh.bakeShape[t] == 0 ? 200 : 60)};
            for (int e = 0; e < 3; ++e) {
                const auto& a = bytes[shape][mesh.triangles[t][size_t(e)]];
                const auto& b = bytes[shape][mesh.triangles[t][size_t((e + 1) % 3)]];
                const int steps = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), 1});
                for (int k = 0; k <= steps; ++k) {
                    const int x = a[0] + (b[0] - a[0]) * k / steps;
                    const int y = a[1] + (b[1] - a[1]) * k / steps;
                    std::copy(shade, shade + 3, &rgb[(size_t(y) * 256 + size_t(x)) * 3]);
                }
            }
        }
        WriteRgbPng(dir + "/mesh" + std::to_string(shape) + ".png", 256, 256, rgb);
    }
}

} // namespace faceimport
