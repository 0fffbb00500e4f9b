#pragma once
// The face built for the player's animation rather than reduced from the model's mesh.
//
// The player takes every vertex's texel from its rest x and y, so whatever opens must open
// onto texels that lie along a seam at rest, and whatever closes must close with texels that
// are already where it starts. The face is therefore a mesh of our own design, laid over the
// model as the camera sees it:
//
//   SeeFront       which surface of the model each texel shows, in any shape
//   FindFeatures   where the lips meet (from how the open mouth moves the surface) and where
//                  each eye is open (what the closed eyes cover or squeeze)
//   FrameFeatures  the head moved and scaled on the grid so that eyes and mouth sit where the
//                  sample faces have theirs
//   BuildFaceMesh  rows across the head from its outline, zipped into a strip of triangles,
//                  with a slit between the lips and, for each eye, a lid band above the eye's
//                  opening; every vertex moves in each target as the model's surface under
//                  it moves, and the lids close onto the lower lids
//
// The texture then comes from the model's pictures: each triangle's texels from the shape
// in which it shows the most (the slit from the open mouth, the lid bands from the closed
// eyes, the rest from the rest).

#include "FaceImport.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace faceimport {

constexpr int kGridSide = 256;
constexpr size_t kFaceVertices = kMaxFaceVertices, kFaceTriangles = kMaxFaceTriangles;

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
    int x0 = 0, x1 = 0;   // the corners' columns (grid lines)
    std::vector<int> top; // per column x0..x1 - 1: the first open row (the upper lid's edge)
    std::vector<int> bottom; // and the row after the last open one (the lower lid's edge)
    // Per column: how many rows above the opening the closed eyes change (the lid moving
    // down with its lashes), and how many below it.
    std::vector<int> lid;
    std::vector<int> under;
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
    std::vector<std::vector<Vec3>> shapes; // [shape][vertex]; shape 0 the rest
    std::vector<std::array<uint32_t, 3>> triangles; // clockwise as the camera sees them
    // Per triangle: the shape its texels are baked from (0 the rest; the slit the open mouth,
    // the lid bands the closed eyes).
    std::vector<uint8_t> bakeShape;
    size_t slitTriangles = 0, lidTriangles = 0;
};
// At most maxVertices vertices and maxTriangles triangles.
FaceMesh BuildFaceMesh(const GridHead& head, const FrontView& rest, const FaceFeatures& features,
                       size_t mouthShape, size_t eyesShape, size_t maxVertices,
                       size_t maxTriangles);

// The model drawn from the front in one shape, linear colours per texel, and which texels
// anything covers.
struct ModelPicture {
    std::vector<std::array<float, 3>> colour;
    std::vector<bool> covered;
};
ModelPicture DrawModelPicture(const SourceModel& model, const GridHead& head, size_t shape);

// The model drawn in each shape, each drawn once, when first asked for. The head must stay
// where it is on the grid while they are in use.
class ModelPictures {
public:
    ModelPictures(const SourceModel& model, const GridHead& head)
        : m_model(model), m_head(head), m_pictures(head.shapes.size()) {}
    const ModelPicture& operator[](size_t shape) {
        if (m_pictures[shape].colour.empty()) {
            m_pictures[shape] = DrawModelPicture(m_model, m_head, shape);
        }
        return m_pictures[shape];
    }
    size_t size() const {
        return m_pictures.size();
    }

private:
    const SourceModel& m_model;
    const GridHead& m_head;
    std::vector<ModelPicture> m_pictures;
};

// The texture: the model's colours seen from the front at rest, and each triangle that
// shows mostly in another shape baked from the model in that shape (byteShapes: the mesh's
// shapes as the face file stores them). Where the open mouth shows nothing of the model,
// its inside is dark.
BakedTexture BakeTexture(ModelPictures& pictures, const FaceMesh& mesh,
                         const std::vector<std::vector<std::array<uint8_t, 3>>>& byteShapes,
                         size_t mouthShape);

// How near the face comes to the model (FaceLikeness); comparePath, when not empty, gets a
// PNG of the model and the face side by side in every shape, and the face at the sway's
// extremes over green.
FaceLikeness CompareWithModel(ModelPictures& pictures, const FaceContents& face,
                              size_t mouthShape, const std::string& comparePath);

// An 8-bit RGB PNG; false when it cannot be written.
bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

} // namespace faceimport
