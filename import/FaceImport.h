#pragma once
// Turning a read model into a face: what the command, the benchmark and the fuzz targets use.
// Reading a model is ModelReader.h, writing a face back out as glTF is FaceExport.h; the
// import's own steps are ImportSteps.h.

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
    // The background the face encloses while it sways (the player's turns, in the rest and
    // targets 1 to 3, which the player shows), at its largest, in percent of the face's pixels.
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
    // Targets 1 to 3 the model has nothing for, and whether a target opens no lips or
    // closes fewer than both eyes: the user may want to choose them by name.
    std::vector<int> emptyTargets;
    bool chooseTargets = false;
};

// The whole import of an already read model. On failure the result names the reason.
ReadResult ImportFace(const SourceModel& model, const ImportOptions& options, FaceContents* pFace,
                      ImportReport* pReport);

// Every expression and morph target of the model, the number of vertices each moves, and
// which the import would choose.
ReadResult ListModelTargets(const SourceModel& model, const ImportOptions& options,
                            std::string* pText, std::vector<int>* pEmptyTargets);

} // namespace faceimport
