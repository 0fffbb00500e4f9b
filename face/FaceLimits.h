#pragma once
// What a face holds and how its shapes are numbered, for everything that makes, reads,
// draws or animates one: the check, the parser, the view, the animation, the sample faces
// and the import.
//
// A face is a rest shape and up to nine morph targets, all of the same vertices. There is
// one numbering of them throughout: shape 0 is the rest, shape k is morph target k. The
// player blends three targets: 1 and 2 open the mouth for a loud and a medium sound, 3
// closes the eyes. It keeps targets 4 to 9 and never blends them: they are mouth shapes for
// speech, each with a meaning of its own (below), that an import fills from the model and a
// lip-sync video shows.

constexpr int kMaxFaceVertices = 200;  // V, the vertices of every shape (the view's transfer)
constexpr int kMaxFaceTriangles = 255; // F, the most its one byte of the file counts
constexpr int kMaxMorphTargets = 9;
constexpr int kMaxFaceShapes = kMaxMorphTargets + 1; // 10: S, the rest included

constexpr int kShapeRest = 0;
constexpr int kTargetMouthOpen = 1;    // a loud sound; at weight 0 it is the closed mouth too
constexpr int kTargetMouthHalf = 2;    // a medium sound
constexpr int kTargetEyesClosed = 3;   // a blink
constexpr int kFirstFurtherTarget = 4; // to kMaxMorphTargets: kept, never blended
constexpr int kTargetSpread = 4;       // lips spread, teeth almost closed: IY IH S T N K...
constexpr int kTargetRound = 5;        // rounded: AO OW OY
constexpr int kTargetPucker = 6;       // puckered: UW UH W CH SH R
constexpr int kTargetTeethLip = 7;     // the lower lip under the teeth: F V
constexpr int kTargetTongue = 8;       // the tongue up or between the teeth: TH DH L
constexpr int kTargetPressed = 9;      // lips pressed: M B P

// Each shape's name, by number, as files and reports give it (glTF target names, `info`).
constexpr const char* kShapeNames[kMaxFaceShapes] = {
    "rest",  "mouthOpen", "mouthHalf", "eyesClosed", "spread",
    "round", "pucker",    "teethLip",  "tongue",     "pressed"};

// The shape that stands in for a mouth shape a face lacks, by number: the nearest mouth in
// meaning, followed until a face has it (the rest has every face).
constexpr int kShapeStandIn[kMaxFaceShapes] = {
    kShapeRest,       kShapeRest,   kTargetMouthOpen, kShapeRest,    kTargetMouthHalf,
    kTargetMouthHalf, kTargetRound, kTargetSpread,    kTargetSpread, kShapeRest};

// The shape a face of nShapes shapes (the header's S, the rest included) shows for mouth
// shape nShape: the shape itself when the face has it, else its stand-in, followed until the
// face has one. A number that is no shape rests the mouth.
constexpr int ShapeOnFace(int nShape, int nShapes) {
    if (nShape < kShapeRest || nShape >= kMaxFaceShapes) {
        return kShapeRest;
    }
    while (nShape != kShapeRest && nShape >= nShapes) {
        nShape = kShapeStandIn[nShape];
    }
    return nShape;
}

static_assert(kTargetEyesClosed < kFirstFurtherTarget && kFirstFurtherTarget <= kMaxMorphTargets);
