// The texture's 256 colours: whichever of libimagequant's palette and the sample faces'
// median cut lies nearer the baked texture.

#include "ImportSteps.h"

#include <libimagequant.h>

#include <algorithm>
#include <cstring>

namespace faceimport {

namespace {

PaletteImage ImageQuantPalette(const BakedTexture& texture) {
    PaletteImage out;
    out.indices.assign(65536, 0);
    std::vector<uint8_t> rgba(65536 * 4);
    for (size_t i = 0; i < 65536; ++i) {
        std::memcpy(&rgba[i * 4], &texture.rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 1); // the slowest, best palette: one 256 x 256 image takes milliseconds
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), 256, 256, 0);
    liq_result* result = nullptr;
    if (image && liq_image_quantize(image, attr, &result) == LIQ_OK) {
        // No dithering: the player samples the nearest texel, and a dithered pattern shows
        // as noise on a stretched texel.
        liq_set_dithering_level(result, 0);
        liq_write_remapped_image(result, image, out.indices.data(), out.indices.size());
        const liq_palette* palette = liq_get_palette(result);
        for (unsigned i = 0; i < palette->count && i < 256; ++i) {
            out.palette[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
        }
        liq_result_destroy(result);
    }
    if (image) {
        liq_image_destroy(image);
    }
    liq_attr_destroy(attr);
    return out;
}

} // namespace

PaletteChoice QuantisePalette(const BakedTexture& texture) {
    PaletteChoice choice;
    const PaletteImage liq = ImageQuantPalette(texture);
    PaletteImage median = MedianCutPalette(texture.rgb.data());
    choice.imageQuantError = MeanPaletteError(texture.rgb.data(), liq);
    choice.medianCutError = MeanPaletteError(texture.rgb.data(), median);
    choice.medianCut = choice.medianCutError < choice.imageQuantError;
    choice.image = choice.medianCut ? std::move(median) : liq;
    choice.error = std::min(choice.imageQuantError, choice.medianCutError);
    return choice;
}

} // namespace faceimport
