#pragma once
// Reducing a face's 256 x 256 full-colour texture to the file's 256-colour palette by
// median cut: the sample faces' quantiser, and one of the importer's two.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kPalettePixels = 65536; // 256 x 256

struct PaletteImage {
    std::array<std::array<uint8_t, 3>, 256> palette{}; // red, green, blue
    std::vector<uint8_t> indices;                      // one per pixel, rows from the top
};

// pRgb: kPalettePixels pixels of red, green, blue. Median cut over the distinct colours
// weighted by their pixels, then the nearest colour for each pixel. The same image always
// gives the same palette and indices.
PaletteImage MedianCutPalette(const uint8_t* pRgb);

// Mean RGB distance (0 to 441) between the image and its palette version.
double MeanPaletteError(const uint8_t* pRgb, const PaletteImage& image);
