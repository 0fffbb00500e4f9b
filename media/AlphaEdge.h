#pragma once
// Colours for the transparent pixels around a drawn shape. A video codec stores colour at
// half resolution (4:2:0) and an editor scales with filters, so the colour hidden under
// alpha 0 next to the shape's edge leaks into the edge; left black it shows as a dark
// fringe. Filling those pixels with the colour of their nearest drawn neighbour keeps the
// edge in the shape's own colours. Alpha is not changed, and drawn pixels stay as they are.

#include <cstdint>
#include <vector>

namespace media {

// pixels: width x height words 0xAARRGGBB, rows `strideWords` apart; a pixel with alpha 0
// is transparent, any other is drawn. Transparent pixels within `radius` of the drawn
// pixels' bounding box take the colour of their nearest drawn pixel (in steps left, right,
// up and down), so every one up to `radius` steps from the shape has a colour of its edge.
// `scratch` is reused from call to call.
void bleedEdgeColours(uint32_t* pixels, int width, int height, int strideWords, int radius,
                      std::vector<uint16_t>* scratch);

} // namespace media
