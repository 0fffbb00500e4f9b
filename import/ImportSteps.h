#pragma once
// The import's steps, each a function of its own so that tests can run them apart; the
// files are named for them:
//
//   ChooseTargets    Targets.cpp       which expressions or morph targets become targets 1
//                                      (mouth open), 2 (half open), 3 (eyes closed), 4 to 9
//   FindHead         FindHead.cpp      which triangles of which meshes are the head
//   BuildHead        Head.cpp          the head welded by position, every chosen shape, on
//                                      the face's grid
//   SeeFront, FindFeatures, FrameFeatures
//                    FaceFeatures.cpp  what the camera sees; where the lips meet (the surface
//                                      above what the open mouth uncovers) and where each
//                                      eye is open (what the closed eyes cover or squeeze);
//                                      the head framed so that they sit as the samples' do
//   BuildFaceMesh    FaceMesh.cpp      the face's own mesh: rows across the head from its
//                                      outline, a slit between the lips, lid bands over the
//                                      eyes; each vertex moves as the model's surface under it
//   ToBytes, KeepShownTriangles
//                    Rounding.cpp      the mesh on the face file's byte grid
//   BakeTexture      Bake.cpp          the model's colours from the front, the slit's from the
//                                      open mouth and the lid bands' from the closed eyes
//   RefineTargets    Refine.cpp        each target's motion nudged on the grid until the
//                                      face's change comes nearest the model's
//   QuantisePalette  Palette.cpp       the texture's 256 colours
//   CompareWithModel Compare.cpp       the report's figures against the model
//   ImportFace       Import.cpp        all of it in order
//
// The player takes every vertex's texel from its rest x and y, so whatever opens must open
// onto texels that lie along a seam at rest, and whatever closes must close with texels that
// are already where it starts: hence a face mesh of our own design rather than the model's
// mesh reduced.

#include "FaceImport.h"
#include "FaceLimits.h"
#include "FacePalette.h"

#include "engine/Rasterizer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

// One shape of the face: a sum of bound morph targets, and how it was found.
struct ShapeChoice {
    std::string role;        // "mouth open", "mouth half open", "eyes closed", "lips spread"...
    std::string description; // what was chosen, for the report ("expression A: ah x1")
    std::vector<ExpressionBind> binds;
};

struct TargetChoice {
    // shapes[0] mouth open, [1] mouth half open, [2] eyes closed, then the mouth shapes of
    // speech (targets 4 to 9) up to the last the model has, a missing one taking its
    // stand-in's binds. A role the model has nothing for has no binds.
    std::vector<ShapeChoice> shapes;
    std::vector<std::string> warnings;
    std::vector<int> emptyTargets; // of 1, 2, 3: those the model has nothing for
};

// Names as people write them (Names.cpp): the same in any case; and folded to lower-case
// letters and digits alone ("M_Eye-Blend" -> "meyeblend"), bytes beyond ASCII kept.
bool SameName(const std::string& a, const std::string& b);
std::string Folded(const std::string& name);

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
// One triangle of that drawing, over the pixels clip holds only; drawn in the face's order,
// the triangles give the picture DrawFaceFront gives.
void DrawFaceTriangle(const std::vector<std::vector<std::array<uint8_t, 3>>>& shapes,
                      const std::array<uint32_t, 3>& triangle, size_t shape,
                      const rm::PixelRect& clip, std::vector<int>* pTexel,
                      std::vector<float>* pDepth);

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

constexpr int kGridSide = 256;

// What the camera sees of the head in one shape, one sample at each texel's centre: the
// nearest triangle there (-1 where nothing is) with its barycentric weights, and its depth.
struct FrontView {
    std::vector<int32_t> triangle;
    std::vector<std::array<float, 3>> weights;
    std::vector<float> depth;
    bool Covered(int x, int y) const {
        return x >= 0 && y >= 0 && x < kGridSide && y < kGridSide &&
               triangle[size_t(y) * kGridSide + size_t(x)] >= 0;
    }
};
// Triangles drawn into the texture only (eyelashes) are left out: they are colour, not shape.
FrontView SeeFront(const GridHead& head, size_t shape);

// The surface point of the rest view at grid point (x, y): its triangle and weights (taken
// from the texel there, or else the nearest covered texel's surface); false when the head
// covers nothing within 64 steps.
bool SurfaceAt(const GridHead& head, const FrontView& rest, float x, float y, int32_t* pTriangle,
               std::array<float, 3>* pWeights);
// Where that surface point is in a shape (grid floats).
Vec3 PointInShape(const GridHead& head, int32_t triangle, const std::array<float, 3>& weights,
                  size_t shape);

// The lips' seam and the eyes' openings on the grid (y down).
struct MouthSeam {
    bool found = false;
    // Grid columns from left to right and, for each, the grid line where the upper lip ends
    // and the lower lip begins.
    std::vector<int> x;
    std::vector<int> y;
    // Per shape, what the model shows open between the lips there: per grid column, the
    // first open row and the row after the last (-1 where the column is shut).
    std::vector<std::vector<std::array<int, 2>>> opening;
};
struct EyeOpening {
    bool found = false;
    int x0 = 0, x1 = 0;      // the corners' columns (grid lines)
    std::vector<int> top;    // per column x0..x1 - 1: the first open row (the upper lid's edge)
    std::vector<int> bottom; // and the row after the last open one (the lower lid's edge)
    // Per column: how many rows above the opening the closed eyes change (the lid moving
    // down with its lashes), and how many below it.
    std::vector<int> lid;
    std::vector<int> under;
    // Per column: how many of the lid's rows go down with it, at least half the opening's
    // height (lashes drawn on the lid).
    std::vector<int> lash;
    // Per column: the row after the last texel of the eye's outline, drawn dark at rest and
    // not with the eyes closed, down to two rows past those under it (0 where there is none,
    // or without the model's pictures).
    std::vector<int> outline;
};
struct FaceFeatures {
    MouthSeam mouth;
    std::array<EyeOpening, 2> eyes; // the viewer's left, then right
};
// pictures, when given: the model as drawn, for how far the lid bands reach.
class ModelPictures;
FaceFeatures FindFeatures(const GridHead& head, const FrontView& rest, size_t mouthShape,
                          size_t eyesShape, ModelPictures* pictures = nullptr);

// Marks the features on a 256 x 256 RGB picture: the seam blue, the eyes' openings red.
void MarkFeatures(const FaceFeatures& features, std::vector<uint8_t>* pRgb);

// Moves and scales the head on the grid (every shape alike) so that its eyes and mouth sit
// as the sample faces' do, as far as the head still fits; false when nothing changed.
bool FrameFeatures(const FaceFeatures& features, const FrontView& rest, GridHead* pHead);

// The face's own mesh, on the grid, in floats.
struct FaceMesh {
    std::vector<std::vector<Vec3>> shapes;          // [shape][vertex]; shape 0 the rest
    std::vector<std::array<uint32_t, 3>> triangles; // clockwise as the camera sees them
    // Per triangle: the shape its texels are baked from (0 the rest; the slit the open mouth,
    // the lid bands the closed eyes).
    std::vector<uint8_t> bakeShape;
    size_t slitTriangles = 0, lidTriangles = 0;
};
// How a lid closes over an eye the face draws at rest:
//  - Squeezed: the band above the eye holds the model's closed lid squeezed at rest, and
//    stretches over the opening (lids whose picture differs from the skin above the eye);
//  - Swept: the band shows what the model shows there at rest (lashes, skin); its edge goes
//    down as the model's lid does, the lashes above it with it, and the lower lid (with the
//    outline the closed eyes hide) rises to meet it: the skin above the eye stretches down
//    over it and the lashes close at its foot, as drawn lids do.
enum class LidStyle { Squeezed, Swept };
// At most maxVertices vertices and maxTriangles triangles, the rows as close as that allows,
// or coarser times further apart. The slit between the lips is slitRows rows of texels high
// at rest (1 or 2): the open mouth's picture lies there squeezed, and shows at rest as the
// line between the lips. Two hold an inside whose upper and lower parts differ (a tongue
// below, a dark throat above); one shows a drawn mouth's thin line at rest, as the model does.
FaceMesh BuildFaceMesh(const GridHead& head, const FrontView& rest, const FaceFeatures& features,
                       size_t mouthShape, size_t eyesShape, size_t maxVertices, size_t maxTriangles,
                       float coarser = 1, LidStyle lids = LidStyle::Squeezed, int slitRows = 2);

// The model drawn from the front in one shape, linear colours per texel, and which texels
// anything covers.
struct ModelPicture {
    std::vector<std::array<float, 3>> colour;
    std::vector<bool> covered;
};
ModelPicture DrawModelPicture(const SourceModel& model, const GridHead& head, size_t shape);

// The model drawn in each shape, each drawn once, when first asked for; a shape the head
// holds twice (a target standing in for another) is drawn once for both. The head must stay
// where it is on the grid while they are in use.
class ModelPictures {
public:
    ModelPictures(const SourceModel& model, const GridHead& head)
        : m_model(model), m_head(head), m_pictures(head.shapes.size()) {
        for (size_t s = 0; s < head.shapes.size(); ++s) {
            size_t first = 0;
            while (head.shapes[first] != head.shapes[s]) {
                ++first;
            }
            m_first.push_back(first);
        }
    }
    const ModelPicture& operator[](size_t shape) {
        ModelPicture& picture = m_pictures[m_first[shape]];
        if (picture.colour.empty()) {
            picture = DrawModelPicture(m_model, m_head, m_first[shape]);
        }
        return picture;
    }
    size_t size() const { return m_pictures.size(); }
    // Every shape drawn now: from then on the pictures are only read, from any thread.
    void DrawAll() {
        for (size_t s = 0; s < m_first.size(); ++s) {
            (*this)[s];
        }
    }

private:
    const SourceModel& m_model;
    const GridHead& m_head;
    std::vector<ModelPicture> m_pictures;
    std::vector<size_t> m_first; // per shape, the first shape the same as it
};

// The texture: the model's colours seen from the front at rest, and each triangle that
// shows mostly in another shape baked from the model in that shape (byteShapes: the mesh's
// shapes as the face file stores them). Where the open mouth shows nothing of the model,
// its inside is dark.
BakedTexture BakeTexture(ModelPictures& pictures, const FaceMesh& mesh,
                         const std::vector<std::vector<std::array<uint8_t, 3>>>& byteShapes,
                         size_t mouthShape);

// How near the face comes to the model (FaceLikeness), with the holes SwayHolePercent
// measured; comparePath, when not empty, gets a PNG of the model and the face side by side
// in every shape, and the face at the sway's extremes over green.
FaceLikeness CompareWithModel(ModelPictures& pictures, const FaceContents& face, size_t mouthShape,
                              double holePercent, const std::string& comparePath);

// How far the face is from the model, both drawn from the front: the mean RGB distance
// (0-441) over what either covers at rest, plus the same in every target: a face whose
// targets come nearer the model at a small cost at rest is the nearer.
double DistanceFromModel(ModelPictures& pictures, const FaceContents& face);

// A linear colour channel (0..1) as an sRGB byte value, as the comparison sees the model.
double SrgbByte(float linear);

// An 8-bit RGB PNG; false when it cannot be written.
bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// The face's shapes as the face file stores them: bytes on the grid.
using ByteShapes = std::vector<std::vector<std::array<uint8_t, 3>>>;
// Every shape rounded to the grid; a vertex whose rest place another has taken moves to the
// nearest free one (the player gives two vertices at one place the motion of the first).
ByteShapes ToBytes(const std::vector<std::vector<Vec3>>& shapes);
// The face's shapes and triangles, without the triangles that show in no shape and the
// vertices only they used; an error when nothing is left.
ReadResult KeepShownTriangles(const ByteShapes& bytes,
                              const std::vector<std::array<uint32_t, 3>>& triangles,
                              FaceContents* pFace);

// Each target's vertices (shapes 1 on) moved a grid step at a time while that brings the
// face drawn with the baked texture nearer the model: the face's change from its rest
// nearer the model's change. No triangle turns over; the rest does not move; vertices a
// target brings to one place (a lid closed onto the lower lid) move together.
void RefineTargets(ModelPictures& pictures, const BakedTexture& baked,
                   const std::vector<std::array<uint32_t, 3>>& triangles,
                   const std::vector<size_t>& shapes, ByteShapes* pShapes);

// The largest background the face encloses while it sways through the player's turns, in
// the shapes the player shows, in percent of the pixels it draws (0: no hole).
double SwayHolePercent(const FaceContents& face);

// The largest and mean distance of the head's visible vertices from the face's rest
// surface, in percent of the head's height, into the report.
void MeasureGeometricError(const GridHead& head, const FaceContents& face, ImportReport* pReport);

// The texture, the features found (features.png, features.txt) and the mesh in every shape
// (mesh0.png...) into the folder dir.
void WriteDebugPictures(const std::string& dir, const BakedTexture& baked,
                        const FaceFeatures& features, const FaceMesh& mesh,
                        const ByteShapes& bytes);

} // namespace faceimport
