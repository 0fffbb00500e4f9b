#pragma once
// Turning a model into a face: the steps after reading, each a function of its own so that
// tests and benchmarks can run them apart, and ImportFace() that runs them all.
//
//   ChooseTargets   which expressions or morph targets become targets 1, 2, 3 and 4..9
//   FindHead        which triangles of which meshes are the head
//   BuildHead       the head welded by position, with every chosen shape, on the face's grid
//   ReduceHead      at most 200 vertices and 255 triangles, weighing the targets' motion
//   BakeTexture     the model's colours seen from the front, on the face's grid
//   ImportFace      all of it, then the palette, the report and the face file's contents

#include "FaceLimits.h"
#include "FacePalette.h"
#include "ModelReader.h"
#include "SourceModel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

struct ImportOptions {
    std::vector<std::string> keep; // mesh names: only these are the head
    std::vector<std::string> drop; // mesh names never part of the head
    std::string mouthOpen;         // expression or target names joined by '+', or empty
    std::string mouthHalf;
    std::string blink;
    std::vector<ObjTargetFile> objTargets;
    std::string comparePath; // a PNG of the model and the face side by side, or empty
    std::string debugDir;    // a folder for the bake's pictures, or empty
    // The report's figures against the model (which draw it in every shape and the face in
    // every turn of the sway); off, only for speed where nobody reads them (fuzzing).
    bool measure = true;
};

// One shape of the face: a sum of bound morph targets, and how it was found.
struct ShapeChoice {
    std::string role;        // "mouth open", "mouth half open", "eyes closed", "viseme ih"...
    std::string description; // what was chosen, for the report ("expression A: ah x1")
    std::vector<ExpressionBind> binds;
};

struct TargetChoice {
    // shapes[0] mouth open, [1] mouth half open, [2] eyes closed, then up to six more
    // (targets 4 to 9). A role the model has nothing for has no binds.
    std::vector<ShapeChoice> shapes;
    std::vector<std::string> warnings;
};

// Chooses the face's targets; an override that names nothing in the model is an error.
ReadResult ChooseTargets(const SourceModel& model, const ImportOptions& options,
                         TargetChoice* pChoice);

// Every expression and morph target with the number of vertices it moves, and the choice.
std::string ListTargets(const SourceModel& model, const TargetChoice& choice);

// For each mesh, whether each triangle is part of the head.
struct HeadSelection {
    std::vector<std::vector<bool>> keepTriangle; // [mesh][triangle]
    std::string how;                             // "VRM head bone", "meshes with face targets", ...
    // Meshes left out as see-through overlay shells (the film over an eye, the tear line):
    // "name (why)".
    std::vector<std::string> overlays;
};
ReadResult FindHead(const SourceModel& model, const TargetChoice& choice,
                    const ImportOptions& options, HeadSelection* pHead);

// Whether a part of the head is drawn into the texture but left out of the face's
// triangles: eyelashes, thin cards along the lids whose colour the bake puts on the lids
// anyway, and which would take many of the 255 triangles from the mouth and the eyes.
bool TextureOnly(const SourceMesh& mesh, const SourceMaterial* material);

// The head on the face's grid (x right 0..255, y down, z towards the camera), as floats.
struct GridHead {
    std::vector<std::vector<Vec3>> shapes;          // [shape][vertex]; shape 0 the rest
    std::vector<std::array<uint32_t, 3>> triangles; // clockwise as the camera sees them
    std::vector<std::pair<int, int>> source;        // per triangle: mesh, triangle in it
    std::vector<std::array<uint8_t, 3>> corners;    // per triangle: the source corner of each
    std::vector<bool> visible;                      // per triangle: seen from the front in a shape
    std::vector<bool> twoSided;                     // per triangle: its material shows both sides
    std::vector<bool> textureOnly;                  // per triangle: baked, not kept (TextureOnly)
    float heightSteps = 0;                          // the rest head's height on the grid
};
// How world space maps onto the grid: grid = (world - origin) * scale, y and the facing
// flipped as needed.
struct GridFrame {
    Vec3 origin = {0, 0, 0};
    float scale = 1;
    bool turned = false; // the model faced -z and was turned round
    float offsetX = 128;
    float offsetY = 0;
    float offsetZ = 0;
    Vec3 ToGrid(const Vec3& p) const;
    Vec3 VectorToGrid(const Vec3& d) const;
};

ReadResult BuildHead(const SourceModel& model, const TargetChoice& choice,
                     const HeadSelection& head, GridHead* pHead, GridFrame* pFrame);

// Marks the triangles seen from the front in some shape; returns how many.
size_t MarkVisible(GridHead* pHead);

// A full-colour front view: 256 x 256 RGB, stored row r covering grid y from r to r + 1.
struct BakedTexture {
    std::vector<uint8_t> rgb; // 65,536 * 3
};
// The model drawn from the front in one shape, one pixel a texel, as the bake draws it
// (sRGB; black where nothing covers a pixel, and *pCovered false there).
std::vector<std::array<uint8_t, 3>> DrawModelFront(const SourceModel& model, const GridHead& head,
                                                   size_t shape, std::vector<bool>* pCovered);

// The face drawn from the front in one shape as the player draws it, one pixel a texel: per
// pixel, the texel it shows (from the rest shape's x and y; -1 where nothing is drawn) and
// its depth (larger is nearer). Only triangles clockwise as the camera sees them draw.
void DrawFaceFront(const std::vector<std::vector<std::array<uint8_t, 3>>>& shapes,
                   const std::vector<std::array<uint32_t, 3>>& triangles, size_t shape,
                   std::vector<int>* pTexel, std::vector<float>* pDepth);

// The palette of the two quantisers whose colours lie nearer the texture's on average:
// libimagequant (without dithering) or the sample faces' median cut.
struct PaletteChoice {
    PaletteImage image;
    double error = 0;           // mean RGB distance, 0 to 441
    double imageQuantError = 0; // each quantiser's, for the report and the benchmark
    double medianCutError = 0;
    bool medianCut = false; // the median cut's palette was kept
};
PaletteChoice QuantisePalette(const BakedTexture& texture);

// The face file's contents, as the layout writes them.
struct FaceContents {
    uint8_t version = 1;
    uint8_t shapeCount = 0;
    std::vector<std::vector<std::array<uint8_t, 3>>> shapes;
    std::vector<std::array<uint8_t, 3>> faces;
    std::array<std::array<uint8_t, 3>, 256> palette{};
    std::vector<uint8_t> texture = std::vector<uint8_t>(65536, 0);
};
std::vector<uint8_t> EncodeFace(const FaceContents& face);

// How near the face comes to the model, both drawn from the front on the face's grid, one
// pixel a texel, the model with its textures and morphs, the face as the player draws it.
struct FaceLikeness {
    double rest = 0; // mean RGB distance (0 to 441) at rest over the pixels either covers
    // Per target (1, 2, ...): how much of the model's change the face makes, 1 the same
    // picture, 0 no change (below 0: a change the model does not make).
    std::vector<double> achieved;
    // Of the pixels the model shows dark inside its open mouth, the share dark on the face;
    // -1 when the model shows none.
    double darkMouth = -1;
    // The background the face encloses while it sways (the player's turns, in every shape),
    // at its largest, in percent of the face's pixels.
    double holePercent = 0;
    // The share of the player's view the face covers at rest.
    double coverage = 0;
    bool compareWritten = false; // the picture asked for was written
};

struct ImportReport {
    std::string format;
    size_t inputVertices = 0, inputTriangles = 0;
    size_t headVertices = 0, headTriangles = 0; // welded, before reduction
    size_t visibleTriangles = 0;
    size_t resultVertices = 0, resultTriangles = 0;
    std::string headHow;
    std::vector<std::string> keptMeshes; // "name (kept/total triangles)"
    std::vector<std::string> leftOut;    // overlay shells left out: "name (why)"
    std::vector<std::string> targets;    // "1 mouth open: ..."
    std::vector<std::string> warnings;
    double maxErrorPercent = 0, meanErrorPercent = 0;
    double colourError = 0;
    FaceLikeness likeness;
    // What the face's mesh found and made: the lips' seam, the eyes' openings.
    bool mouthSlit = false;
    size_t eyeLids = 0;
    double imageQuantError = 0, medianCutError = 0; // both quantisers' mean colour errors
    std::string paletteBy;                          // "libimagequant" or "median cut"
    bool exactFace = false;                         // read back from an exported face
};

// The whole import of an already read model. On failure the result names the reason.
ReadResult ImportFace(const SourceModel& model, const ImportOptions& options, FaceContents* pFace,
                      ImportReport* pReport);

} // namespace faceimport
