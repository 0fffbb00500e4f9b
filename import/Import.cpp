// The whole import, from a read model to the face file's contents and a report: the steps of
// ImportSteps.h in order.

#include "ImportSteps.h"

#include "FaceWriter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace faceimport {

namespace {

// How many meshes the import tries for one whose turned face encloses no background.
constexpr int kMeshAttempts = 5;

// The shape of a target (kTargetMouthOpen, kTargetEyesClosed), or the rest when the model
// has nothing for it.
size_t RoleShape(const TargetChoice& choice, int target) {
    const size_t role = size_t(target - kTargetMouthOpen); // shapes[0] holds target 1
    return role < choice.shapes.size() && !choice.shapes[role].binds.empty() ? size_t(target)
                                                                             : kShapeRest;
}

void CountInput(const SourceModel& model, ImportReport* pReport) {
    pReport->format = model.format;
    for (const SourceMesh& mesh : model.meshes) {
        pReport->inputVertices += mesh.positions.size();
        pReport->inputTriangles += mesh.indices.size() / 3;
    }
}

// The meshes the head keeps, "name (kept of all triangles)", for the report.
void DescribeHead(const SourceModel& model, const HeadSelection& selection, ImportReport* pReport) {
    pReport->headHow = selection.how;
    pReport->leftOut = selection.overlays;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const size_t kept = size_t(
            std::count(selection.keepTriangle[m].begin(), selection.keepTriangle[m].end(), true));
        if (kept == 0) {
            continue;
        }
        const SourceMesh& mesh = model.meshes[m];
        const int material = mesh.triangleMaterial.empty() ? -1 : mesh.triangleMaterial[0];
        const bool colourOnly =
            TextureOnly(mesh, material >= 0 ? &model.materials[size_t(material)] : nullptr);
        pReport->keptMeshes.push_back(mesh.name + " (" + std::to_string(kept) + " of " +
                                      std::to_string(selection.keepTriangle[m].size()) +
                                      " triangles" + (colourOnly ? ", in the texture only" : "") +
                                      ")");
    }
}

// The head from the model: targets chosen, triangles kept, welded on the grid.
ReadResult PrepareHead(const SourceModel& model, const ImportOptions& options,
                       TargetChoice* pChoice, GridHead* pHead, ImportReport* pReport) {
    ReadResult r = ChooseTargets(model, options, pChoice);
    if (!r.ok) {
        return r;
    }
    HeadSelection selection;
    r = FindHead(model, *pChoice, options, &selection);
    if (!r.ok) {
        return r;
    }
    DescribeHead(model, selection, pReport);
    if (pReport->keptMeshes.empty()) {
        return {false, "no triangles are left for the head: every mesh is left out"};
    }
    GridFrame frame;
    r = BuildHead(model, *pChoice, selection, pHead, &frame);
    if (!r.ok) {
        return r;
    }
    pReport->headVertices = pHead->shapes[0].size();
    pReport->headTriangles = pHead->triangles.size();
    pReport->visibleTriangles = MarkVisible(pHead);
    if (pReport->visibleTriangles == 0) {
        return {false, "no triangle of the head faces the camera"};
    }
    return {true, {}};
}

// What the face found to open and close, and what it could not, for the report.
void DescribeFeatures(const FaceFeatures& features, const FaceMesh& mesh, size_t mouthShape,
                      size_t eyesShape, ImportReport* pReport) {
    pReport->mouthSlit = mesh.slitTriangles > 0;
    pReport->eyeLids = size_t(features.eyes[0].found) + size_t(features.eyes[1].found);
    if (mouthShape > 0 && !features.mouth.found) {
        pReport->warnings.push_back(
            "the open mouth moves no lips apart: the face's mouth stays shut");
        pReport->chooseTargets = true;
    }
    if (eyesShape > 0 && pReport->eyeLids < 2) {
        pReport->warnings.push_back("the closed eyes cover " + std::to_string(pReport->eyeLids) +
                                    " eye" + (pReport->eyeLids == 1 ? "" : "s") +
                                    " of 2: the face blinks only where they do");
        pReport->chooseTargets = true;
    }
}

void DescribeTargets(const TargetChoice& choice, ImportReport* pReport) {
    for (size_t i = 0; i < choice.shapes.size(); ++i) {
        const ShapeChoice& s = choice.shapes[i];
        pReport->targets.push_back(
            std::to_string(i + 1) + " " + s.role + ": " +
            (s.binds.empty() ? std::string("none (the base shape)") : s.description));
    }
    pReport->warnings.insert(pReport->warnings.begin(), choice.warnings.begin(),
                             choice.warnings.end());
    pReport->emptyTargets = choice.emptyTargets;
}

// Each target fitted to the model's picture: first those the bake takes texels from, each
// fit followed by a bake of the texels it moved (twice, as the texels and the motion
// settle together), then the others with the texture they show. The fit is kept only while
// the turned face encloses no more background than before.
void FitTargets(ModelPictures& pictures, const FaceMesh& mesh, size_t mouthShape, double holes,
                ByteShapes* pBytes, FaceContents* pFace, BakedTexture* pBaked) {
    // A target the same as an earlier target (one standing in for another) is not fitted
    // again: it takes the earlier one's fit. One the same as the rest is fitted: its model
    // may still change where the grid shows no motion.
    const ByteShapes& bytes = *pBytes;
    std::vector<size_t> first(bytes.size(), 0), baking, others;
    for (size_t s = 1; s < bytes.size(); ++s) {
        first[s] = size_t(std::find(bytes.begin() + 1, bytes.end(), bytes[s]) - bytes.begin());
        if (first[s] != s) {
            continue;
        }
        const bool bakes =
            std::find(mesh.bakeShape.begin(), mesh.bakeShape.end(), s) != mesh.bakeShape.end();
        (bakes ? baking : others).push_back(s);
    }
    ByteShapes fitted = *pBytes;
    BakedTexture baked = *pBaked;
    for (int pass = 0; pass < 2; ++pass) {
        RefineTargets(pictures, baked, mesh.triangles, baking, &fitted);
        baked = BakeTexture(pictures, mesh, fitted, mouthShape);
    }
    RefineTargets(pictures, baked, mesh.triangles, others, &fitted);
    for (size_t s = 1; s < fitted.size(); ++s) {
        fitted[s] = fitted[first[s]];
    }
    FaceContents face;
    if (KeepShownTriangles(fitted, mesh.triangles, &face).ok && SwayHolePercent(face) <= holes) {
        *pBytes = std::move(fitted);
        *pFace = std::move(face);
        *pBaked = std::move(baked);
    }
}

// How a candidate's mesh is built: how its lids close, how high its slit is.
struct MeshStyle {
    LidStyle lids = LidStyle::Squeezed;
    int slitRows = 2;
};

// One way of building the face in full: the mesh whose turned face encloses no background
// (the rows a little further apart each time one does: a crack that depends on where the
// rows fall), its texture, its targets fitted and its palette; measured against the model
// when another way is to be weighed against it.
struct Candidate {
    FaceMesh mesh;
    ByteShapes bytes;
    FaceContents face;
    BakedTexture baked;
    PaletteChoice palette;
    double holes = INFINITY;
    double distance = INFINITY;
};

ReadResult BuildCandidate(const GridHead& head, const FrontView& rest, const FaceFeatures& features,
                          size_t mouthShape, size_t eyesShape, const MeshStyle& style, bool measure,
                          ModelPictures& pictures, Candidate* pCandidate) {
    Candidate& c = *pCandidate;
    for (int attempt = 0; attempt < kMeshAttempts && c.holes > 0; ++attempt) {
        FaceMesh mesh = BuildFaceMesh(head, rest, features, mouthShape, eyesShape,
                                      size_t(kMaxFaceVertices), size_t(kMaxFaceTriangles),
                                      1 + 0.04f * float(attempt), style.lids, style.slitRows);
        if (mesh.triangles.empty()) {
            return {false, "no triangle of the head faces the camera"};
        }
        ByteShapes bytes = ToBytes(mesh.shapes);
        FaceContents face;
        const ReadResult r = KeepShownTriangles(bytes, mesh.triangles, &face);
        if (!r.ok) {
            return r;
        }
        const double holes = SwayHolePercent(face);
        if (holes < c.holes) {
            c.holes = holes;
            c.mesh = std::move(mesh);
            c.bytes = std::move(bytes);
            c.face = std::move(face);
        }
    }
    c.baked = BakeTexture(pictures, c.mesh, c.bytes, mouthShape);
    FitTargets(pictures, c.mesh, mouthShape, c.holes, &c.bytes, &c.face, &c.baked);
    c.palette = QuantisePalette(c.baked);
    c.face.palette = c.palette.image.palette;
    c.face.texture = c.palette.image.indices;
    if (measure) {
        c.distance = DistanceFromModel(pictures, c.face);
    }
    return {true, {}};
}

} // namespace

std::vector<uint8_t> EncodeFace(const FaceContents& face) {
    FaceFileContents file;
    file.version = face.version;
    file.shapes = face.shapes;
    if (face.shapeCount != face.shapes.size()) {
        file.shapeCount = face.shapeCount;
    }
    file.faces = face.faces;
    file.palette = face.palette;
    file.texture = face.texture;
    return EncodeFaceFile(file);
}

ReadResult ListModelTargets(const SourceModel& model, const ImportOptions& options,
                            std::string* pText, std::vector<int>* pEmptyTargets) {
    TargetChoice choice;
    const ReadResult r = ChooseTargets(model, options, &choice);
    if (r.ok) {
        *pText = ListTargets(model, choice);
        *pEmptyTargets = choice.emptyTargets;
    }
    return r;
}

ReadResult ImportFace(const SourceModel& model, const ImportOptions& options, FaceContents* pFace,
                      ImportReport* pReport) {
    ImportReport report;
    CountInput(model, &report);
    if (report.inputTriangles == 0) {
        return {false, "the model has no triangles"};
    }
    TargetChoice choice;
    GridHead head;
    ReadResult r = PrepareHead(model, options, &choice, &head, &report);
    if (!r.ok) {
        return r;
    }
    // The features where the model's targets open the mouth and close the eyes; the head
    // framed by them; the face's own mesh over it.
    const size_t mouthShape = RoleShape(choice, kTargetMouthOpen),
                 eyesShape = RoleShape(choice, kTargetEyesClosed);
    FrontView rest = SeeFront(head, 0);
    if (FrameFeatures(FindFeatures(head, rest, mouthShape, eyesShape), rest, &head)) {
        rest = SeeFront(head, 0);
    }
    // The model as drawn from here on, for the lids' reach, the bake and the comparison.
    ModelPictures pictures(model, head);
    const FaceFeatures features = FindFeatures(head, rest, mouthShape, eyesShape, &pictures);
    // Each way of closing the lids and of opening the mouth built in full (the mesh whose
    // turned face encloses no background, its texture, its targets fitted, its palette),
    // on two threads over the model's pictures drawn beforehand; the face kept is the one
    // with the fewest holes, then the nearest to the model in every shape, then the first.
    // Lids of another colour than the skin above the eyes close best squeezed, drawn lids
    // swept; an inside of one dark colour (a drawn mouth) rests best as a slit of one row,
    // a modelled inside with a tongue and teeth keeps two.
    std::vector<LidStyle> lids = {LidStyle::Squeezed};
    if (eyesShape > 0 && (features.eyes[0].found || features.eyes[1].found)) {
        lids.push_back(LidStyle::Swept);
    }
    std::vector<int> slits = {2};
    if (mouthShape > 0 && features.mouth.found) {
        slits.push_back(1);
    }
    std::vector<MeshStyle> styles;
    for (const int slitRows : slits) {
        for (const LidStyle lid : lids) {
            styles.push_back({lid, slitRows});
        }
    }
    if (styles.size() > 1) {
        pictures.DrawAll();
    }
    std::vector<Candidate> candidates(styles.size());
    std::vector<ReadResult> results(styles.size());
    auto build = [&](size_t k) {
        results[k] = BuildCandidate(head, rest, features, mouthShape, eyesShape, styles[k],
                                    styles.size() > 1, pictures, &candidates[k]);
    };
    std::thread other([&] {
        for (size_t k = 1; k < styles.size(); k += 2) {
            build(k);
        }
    });
    for (size_t k = 0; k < styles.size(); k += 2) {
        build(k);
    }
    other.join();
    size_t kept = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
        if (!results[k].ok) {
            return results[k];
        }
        const Candidate& c = candidates[k];
        if (c.holes < candidates[kept].holes ||
            (c.holes == candidates[kept].holes && c.distance < candidates[kept].distance)) {
            kept = k;
        }
    }
    Candidate& best = candidates[kept];
    if (!options.debugDir.empty()) {
        WriteDebugPictures(options.debugDir, best.baked, features, best.mesh, best.bytes);
    }
    DescribeFeatures(features, best.mesh, mouthShape, eyesShape, &report);
    report.resultVertices = best.face.shapes[0].size();
    report.resultTriangles = best.face.faces.size();
    report.colourError = best.palette.error;
    report.imageQuantError = best.palette.imageQuantError;
    report.medianCutError = best.palette.medianCutError;
    report.paletteBy = best.palette.medianCut ? "median cut" : "libimagequant";
    FaceContents& face = best.face;
    const double fewestHoles = best.holes;

    MeasureGeometricError(head, face, &report);
    DescribeTargets(choice, &report);
    if (options.measure || !options.comparePath.empty()) {
        report.likeness =
            CompareWithModel(pictures, face, mouthShape, fewestHoles, options.comparePath);
    }
    *pFace = std::move(face);
    *pReport = std::move(report);
    return {true, {}};
}

} // namespace faceimport
