#pragma once
// The colours a smooth device blends a mesh's texture from. Bilinear blending near the edge
// of the part of a texture that a mesh shows also reads the texels just beyond it, which
// the mesh never shows and which may hold anything (the hair around a face, a backdrop):
// blended in, they draw a fringe of their colour along the mesh's outline. Here every texel
// that no triangle of the mesh reaches takes the colour of the nearest texel one reaches,
// so that blending only ever mixes colours the mesh shows.

#include "engine/Rasterizer.h"

#include <cstdint>
#include <vector>

namespace rm {

// The texture's colours for smooth drawing (TextureSampler::colours): the texels with the
// sampler's palette applied, those outside every triangle's texture coordinates (in texel
// squares no triangle overlaps) filled from the nearest one inside, counted in steps left,
// right, up and down; then blended bilinearly at the centre of every eighth of a texel, (width x
// kSmoothSteps) x (height x kSmoothSteps) words, rows from the top. `vertices` carry the
// texture coordinates; `triangles` three vertex numbers each. With no triangle at all,
// nothing is filled.
void buildSmoothTexels(const TextureSampler& texture, const std::vector<Vertex>& vertices,
                       const std::vector<uint32_t>& triangles, std::vector<uint32_t>& colours);

} // namespace rm
