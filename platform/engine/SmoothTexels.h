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

// The texels with the sampler's palette applied, width x height words, rows from the top,
// those outside every triangle's texture coordinates (in texel squares no triangle
// overlaps) filled from the nearest one inside, counted in steps left, right, up and down.
// `vertices` carry the texture coordinates; `triangles` three vertex numbers each. With no
// triangle at all, nothing is filled.
void fillSmoothTexels(const TextureSampler& texture, const std::vector<Vertex>& vertices,
                      const std::vector<uint32_t>& triangles, std::vector<uint32_t>& texels);

// Smooth drawing's colours (TextureSampler::colours) from those texels (w x h): their
// bilinear blend at the centre of every 1/steps of a texel, (w x steps) x (h x steps) words.
void blendSmoothTexels(const std::vector<uint32_t>& texels, int w, int h, int steps,
                       std::vector<uint32_t>& colours);

// Texels of the texture along one unit of the mesh: the median over its triangles' edges
// of the edge's length in the texture against its length in the mesh; 0 when none has both.
float texelsPerUnit(const TextureSampler& texture, const std::vector<Vertex>& vertices,
                    const std::vector<uint32_t>& triangles);

// The steps for texels `pixelsPerTexel` pixels wide: the power of two at or above three
// quarters of it (a step at most 1.33 pixels wide), from 1 to kMaxSmoothSteps.
int smoothStepsFor(float pixelsPerTexel);

} // namespace rm
