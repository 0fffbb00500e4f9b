// The face built for the player's animation, stage by stage, on a toy head made in code: a
// pink face, bent towards the camera, with lips that part along a cut over a dark mouth
// behind them (the open-mouth target drops everything below the cut), and two green eyes,
// patches in front of the face that the closed-eyes target squeezes into a line at their
// bottom, as character models draw them.

#include "ImportSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using faceimport::Vec3;

constexpr float kCutY = -0.45f;     // where the lips meet
constexpr float kCutHalf = 0.3f;    // half the mouth's width
constexpr float kJawDrop = 0.22f;   // how far the open mouth drops the chin
constexpr float kEyeY = 0.3f;       // the eyes' bottom
constexpr float kEyeHeight = 0.16f; // open
constexpr float kEyeX = 0.42f;      // the eyes' centres, either side
constexpr float kEyeHalf = 0.17f;
constexpr float kLashHeight = 0.05f;

float Depth(float x, float y) {
    return 0.35f * (1 - 0.45f * x * x - 0.25f * y * y);
}

class ToyHead {
public:
    // lashes: a dark band drawn along each eye's top that the closed eyes carry down to its
    // bottom, as drawn lids do.
    explicit ToyHead(bool lashes = false) {
        m_model.format = "glTF 2.0";
        m_model.materials = {
            Material("Skin", {0.9f, 0.55f, 0.5f}), Material("Eye", {0.05f, 0.8f, 0.1f}),
            Material("Mouth", {0.02f, 0.01f, 0.01f}), Material("Lash", {0.03f, 0.02f, 0.05f})};
        AddFace();
        AddMouthInside();
        for (float side : {-1.0f, 1.0f}) {
            AddEye(side * kEyeX);
            if (lashes) {
                AddLash(side * kEyeX);
            }
        }
    }
    const faceimport::SourceModel& Model() const { return m_model; }

private:
    static faceimport::SourceMaterial Material(const char* name, std::array<float, 3> c) {
        faceimport::SourceMaterial m;
        m.name = name;
        m.baseColour = {c[0], c[1], c[2], 1};
        return m;
    }

    // A grid of quads over the face; the rows just above and below the cut have vertices of
    // their own inside the mouth's width, so the lips come apart there.
    void AddFace() {
        faceimport::SourceMesh mesh;
        mesh.name = "Face";
        faceimport::MorphTarget open{"jawOpen", {}}, closed{"eyesClosed", {}};
        constexpr int kCols = 41, kRows = 49;
        std::vector<std::vector<uint32_t>> above(kRows), below(kRows);
        for (int r = 0; r < kRows; ++r) {
            const float y = 1.2f - 2.4f * float(r) / (kRows - 1);
            for (int c = 0; c < kCols; ++c) {
                const float x = -1 + 2.0f * float(c) / (kCols - 1);
                auto add = [&](bool lowerLip) {
                    mesh.positions.push_back({x, y, Depth(x, y)});
                    const bool drops = y < kCutY - 1e-4f || (lowerLip && std::fabs(x) < kCutHalf);
                    const float fall = drops ? kJawDrop * std::max(0.3f, 1 - x * x) : 0;
                    open.delta.push_back({0, -fall, 0});
                    closed.delta.push_back({0, 0, 0});
                    return uint32_t(mesh.positions.size() - 1);
                };
                const uint32_t v = add(false);
                above[size_t(r)].push_back(v);
                const bool onCut = std::fabs(y - kCutY) < 1e-4f && std::fabs(x) < kCutHalf;
                below[size_t(r)].push_back(onCut ? add(true) : v);
            }
        }
        for (int r = 0; r + 1 < kRows; ++r) {
            for (int c = 0; c + 1 < kCols; ++c) {
                // The quad below row r uses row r's lower-lip vertices.
                const uint32_t a = below[size_t(r)][size_t(c)], b = below[size_t(r)][size_t(c + 1)];
                const uint32_t d = above[size_t(r + 1)][size_t(c)],
                               e = above[size_t(r + 1)][size_t(c + 1)];
                // Counter-clockwise from the front (x right, y up).
                for (uint32_t i : {a, d, b, b, d, e}) {
                    mesh.indices.push_back(i);
                }
                mesh.triangleMaterial.push_back(0);
                mesh.triangleMaterial.push_back(0);
            }
        }
        mesh.targets = {open, closed};
        m_model.meshes.push_back(std::move(mesh));
    }

    // A dark quad behind the lips, as tall as the open mouth.
    void AddMouthInside() {
        faceimport::SourceMesh mesh;
        mesh.name = "Mouth";
        const float z = Depth(0, kCutY) - 0.08f;
        mesh.positions = {{-kCutHalf, kCutY + 0.02f, z},
                          {kCutHalf, kCutY + 0.02f, z},
                          {kCutHalf, kCutY - kJawDrop, z},
                          {-kCutHalf, kCutY - kJawDrop, z}};
        mesh.indices = {0, 3, 1, 1, 3, 2};
        mesh.triangleMaterial = {2, 2};
        mesh.targets = {{"jawOpen", std::vector<Vec3>(4, Vec3{0, 0, 0})},
                        {"eyesClosed", std::vector<Vec3>(4, Vec3{0, 0, 0})}};
        m_model.meshes.push_back(std::move(mesh));
    }

    // A green patch a little in front of the face; closed, its top drops to its bottom.
    void AddEye(float cx) {
        faceimport::SourceMesh mesh;
        mesh.name = "Eye";
        const float z = Depth(cx, kEyeY) + 0.03f;
        const float top = kEyeY + kEyeHeight;
        mesh.positions = {{cx - kEyeHalf, top, z},
                          {cx + kEyeHalf, top, z},
                          {cx + kEyeHalf, kEyeY, z},
                          {cx - kEyeHalf, kEyeY, z}};
        mesh.indices = {0, 3, 1, 1, 3, 2};
        mesh.triangleMaterial = {1, 1};
        const Vec3 none = {0, 0, 0}, drop = {0, -kEyeHeight, 0};
        mesh.targets = {{"jawOpen", {none, none, none, none}},
                        {"eyesClosed", {drop, drop, none, none}}};
        m_model.meshes.push_back(std::move(mesh));
    }

    // A dark band just above the eye and in front of it; closed, it lies along the eye's
    // bottom.
    void AddLash(float cx) {
        faceimport::SourceMesh mesh;
        mesh.name = "Lash";
        const float z = Depth(cx, kEyeY) + 0.04f;
        const float bottom = kEyeY + kEyeHeight, top = bottom + kLashHeight;
        mesh.positions = {{cx - kEyeHalf, top, z},
                          {cx + kEyeHalf, top, z},
                          {cx + kEyeHalf, bottom, z},
                          {cx - kEyeHalf, bottom, z}};
        mesh.indices = {0, 3, 1, 1, 3, 2};
        mesh.triangleMaterial = {3, 3};
        const Vec3 none = {0, 0, 0}, drop = {0, -kEyeHeight, 0};
        mesh.targets = {{"jawOpen", {none, none, none, none}},
                        {"eyesClosed", {drop, drop, drop, drop}}};
        m_model.meshes.push_back(std::move(mesh));
    }

    faceimport::SourceModel m_model;
};

// The head on the grid, as the import's first stages leave it.
struct Staged {
    faceimport::TargetChoice choice;
    faceimport::GridHead head;
};
Staged Stage(const faceimport::SourceModel& model) {
    Staged s;
    faceimport::ImportOptions options;
    EXPECT_TRUE(faceimport::ChooseTargets(model, options, &s.choice).ok);
    faceimport::HeadSelection selection;
    EXPECT_TRUE(faceimport::FindHead(model, s.choice, options, &selection).ok);
    faceimport::GridFrame frame;
    EXPECT_TRUE(faceimport::BuildHead(model, s.choice, selection, &s.head, &frame).ok);
    faceimport::MarkVisible(&s.head);
    return s;
}

constexpr size_t kMouth = 1, kEyes = 3;

TEST(FaceFeatures, FindsTheLipsSeamAndBothEyesFromHowTheTargetsMoveTheSurface) {
    const ToyHead toy;
    Staged s = Stage(toy.Model());
    const faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    const faceimport::FaceFeatures f = faceimport::FindFeatures(s.head, rest, kMouth, kEyes);
    ASSERT_TRUE(f.mouth.found);
    ASSERT_TRUE(f.eyes[0].found && f.eyes[1].found);
    // The seam: level, across the cut's width, in the middle.
    const auto [lo, hi] = std::minmax_element(f.mouth.y.begin(), f.mouth.y.end());
    EXPECT_LE(*hi - *lo, 1);
    const int width = f.mouth.x.back() - f.mouth.x.front() + 1;
    const float eyeWidth = float(f.eyes[0].x1 - f.eyes[0].x0);
    // The mouth is 0.6 wide, an eye 0.34: the grid's scale is the same for both.
    EXPECT_NEAR(float(width) / eyeWidth, 0.6f / 0.34f, 0.25f);
    EXPECT_NEAR(0.5 * (f.mouth.x.front() + f.mouth.x.back()), 128, 3);
    // The eyes: the left on the left, above the mouth, as tall as the patch.
    EXPECT_LT(f.eyes[0].x1, 128);
    EXPECT_GT(f.eyes[1].x0, 128);
    for (const faceimport::EyeOpening& eye : f.eyes) {
        const size_t middle = eye.top.size() / 2;
        EXPECT_LT(eye.bottom[middle], *lo);
        const int tall = eye.bottom[middle] - eye.top[middle];
        EXPECT_NEAR(float(tall) / eyeWidth, kEyeHeight / (2 * kEyeHalf), 0.1f);
    }
}

TEST(FaceFeatures, NothingIsFoundWithoutTargets) {
    const ToyHead toy;
    Staged s = Stage(toy.Model());
    const faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    const faceimport::FaceFeatures f = faceimport::FindFeatures(s.head, rest, 0, 0);
    EXPECT_FALSE(f.mouth.found);
    EXPECT_FALSE(f.eyes[0].found);
    EXPECT_FALSE(f.eyes[1].found);
}

TEST(FaceFeatures, FramingPutsEyesAndMouthWhereTheSampleFacesHaveThem) {
    const ToyHead toy;
    Staged s = Stage(toy.Model());
    faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    ASSERT_TRUE(faceimport::FrameFeatures(faceimport::FindFeatures(s.head, rest, kMouth, kEyes),
                                          rest, &s.head));
    rest = faceimport::SeeFront(s.head, 0);
    const faceimport::FaceFeatures f = faceimport::FindFeatures(s.head, rest, kMouth, kEyes);
    ASSERT_TRUE(f.mouth.found && f.eyes[0].found && f.eyes[1].found);
    const faceimport::EyeOpening& eye = f.eyes[0];
    const size_t middle = eye.top.size() / 2;
    // The eyes' middle at y = 120 (their corners' mean: a little off the middle column's),
    // the seam at 196, both within a couple of steps.
    EXPECT_NEAR(0.5 * (eye.top[middle] + eye.bottom[middle]), 120, 3);
    EXPECT_NEAR(f.mouth.y[f.mouth.y.size() / 2], 196, 2);
}

// The mesh, within the face's limits, turned the camera's way, with a slit that opens and
// lids that close.
TEST(FaceMesh, KeepsTheLimitsAndOpensTheSlitAndClosesTheLids) {
    const ToyHead toy;
    Staged s = Stage(toy.Model());
    const faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    const faceimport::FaceFeatures f = faceimport::FindFeatures(s.head, rest, kMouth, kEyes);
    struct Limits {
        size_t vertices, triangles;
    };
    for (const Limits& limits : {Limits{200, 255}, Limits{90, 120}}) {
        SCOPED_TRACE(limits.triangles);
        const faceimport::FaceMesh mesh = faceimport::BuildFaceMesh(
            s.head, rest, f, kMouth, kEyes, limits.vertices, limits.triangles);
        ASSERT_EQ(mesh.shapes.size(), s.head.shapes.size());
        EXPECT_LE(mesh.shapes[0].size(), limits.vertices);
        EXPECT_LE(mesh.triangles.size(), limits.triangles);
        EXPECT_GT(mesh.triangles.size(), limits.triangles * 3 / 4) << "the budget goes unused";
        EXPECT_GT(mesh.slitTriangles, 0u);
        EXPECT_GT(mesh.lidTriangles, 0u);
        auto area = [&](size_t shape, const std::array<uint32_t, 3>& t) {
            const Vec3 &a = mesh.shapes[shape][t[0]], &b = mesh.shapes[shape][t[1]],
                       &c = mesh.shapes[shape][t[2]];
            return 0.5f * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
        };
        float slitRest = 0, slitOpen = 0, lidRest = 0, lidClosed = 0;
        for (size_t t = 0; t < mesh.triangles.size(); ++t) {
            EXPECT_GT(area(0, mesh.triangles[t]), 0) << "triangle " << t << " faces away";
            if (mesh.bakeShape[t] == kMouth) {
                slitRest += area(0, mesh.triangles[t]);
                slitOpen += area(kMouth, mesh.triangles[t]);
            } else if (mesh.bakeShape[t] == kEyes) {
                lidRest += area(0, mesh.triangles[t]);
                lidClosed += area(kEyes, mesh.triangles[t]);
            }
        }
        // The slit: a few texels high at rest, the whole dark opening open.
        EXPECT_GT(slitOpen, 5 * slitRest);
        EXPECT_GT(lidClosed, 2 * lidRest);
    }
}

// The fit of a target to the model's picture: lids that stop short of closing, as a
// model's surface may carry them, are brought down onto the lower lids; the rest stays, no
// triangle turns over and no vertex strays far.
TEST(FaceFit, BringsLidsThatStopShortDownToTheModelsClosedEyes) {
    const ToyHead toy;
    Staged s = Stage(toy.Model());
    const faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    faceimport::ModelPictures pictures(toy.Model(), s.head);
    const faceimport::FaceFeatures f =
        faceimport::FindFeatures(s.head, rest, kMouth, kEyes, &pictures);
    const faceimport::FaceMesh mesh =
        faceimport::BuildFaceMesh(s.head, rest, f, kMouth, kEyes, 200, 255);
    faceimport::ByteShapes bytes = faceimport::ToBytes(mesh.shapes);
    // Every vertex that moves down as the eyes close moves only half as far.
    for (size_t v = 0; v < bytes[kEyes].size(); ++v) {
        auto& p = bytes[kEyes][v];
        p[1] = uint8_t(bytes[0][v][1] + (p[1] - bytes[0][v][1]) / 2);
    }
    const faceimport::BakedTexture baked = faceimport::BakeTexture(pictures, mesh, bytes, kMouth);
    auto eyesAchieved = [&](const faceimport::ByteShapes& shapes) {
        faceimport::FaceContents face;
        EXPECT_TRUE(faceimport::KeepShownTriangles(shapes, mesh.triangles, &face).ok);
        const faceimport::PaletteChoice palette = faceimport::QuantisePalette(baked);
        face.palette = palette.image.palette;
        face.texture = palette.image.indices;
        return faceimport::CompareWithModel(pictures, face, kMouth, 0, "").achieved.at(2);
    };
    faceimport::ByteShapes fitted = bytes;
    faceimport::RefineTargets(pictures, baked, mesh.triangles, {kEyes}, &fitted);

    const double before = eyesAchieved(bytes), after = eyesAchieved(fitted);
    EXPECT_GT(after, before + 0.2) << before << " -> " << after;
    EXPECT_EQ(fitted[0], bytes[0]);
    EXPECT_EQ(fitted[kMouth], bytes[kMouth]);
    for (size_t v = 0; v < bytes[kEyes].size(); ++v) {
        EXPECT_LE(std::abs(fitted[kEyes][v][0] - bytes[kEyes][v][0]), 8);
        EXPECT_LE(std::abs(fitted[kEyes][v][1] - bytes[kEyes][v][1]), 8);
    }
    auto cross = [](const faceimport::ByteShapes& b, size_t shape,
                    const std::array<uint32_t, 3>& t) {
        const auto &p = b[shape][t[0]], &q = b[shape][t[1]], &r = b[shape][t[2]];
        return (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]);
    };
    for (const auto& t : mesh.triangles) {
        if (cross(bytes, kEyes, t) >= 0) {
            EXPECT_GE(cross(fitted, kEyes, t), 0) << "a triangle turned over";
        }
    }
}

// Swept lids close as the lower lids rise onto the lids' edges: what met there stays met
// through the fit, or a sliver of the open eye (its iris) opens along the closed lid.
TEST(FaceFit, LidsClosedOntoTheLowerLidsStayClosed) {
    const ToyHead toy(true);
    Staged s = Stage(toy.Model());
    const faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    faceimport::ModelPictures pictures(toy.Model(), s.head);
    const faceimport::FaceFeatures f =
        faceimport::FindFeatures(s.head, rest, kMouth, kEyes, &pictures);
    const faceimport::FaceMesh mesh = faceimport::BuildFaceMesh(
        s.head, rest, f, kMouth, kEyes, 200, 255, 1, faceimport::LidStyle::Swept);
    const faceimport::ByteShapes bytes = faceimport::ToBytes(mesh.shapes);
    const faceimport::BakedTexture baked = faceimport::BakeTexture(pictures, mesh, bytes, kMouth);
    faceimport::ByteShapes fitted = bytes;
    faceimport::RefineTargets(pictures, baked, mesh.triangles, {kEyes}, &fitted);

    auto place = [](const std::array<uint8_t, 3>& p) { return std::make_pair(p[0], p[1]); };
    size_t met = 0;
    for (size_t v = 0; v < bytes[0].size(); ++v) {
        for (size_t w = v + 1; w < bytes[0].size(); ++w) {
            if (place(bytes[kEyes][v]) == place(bytes[kEyes][w]) &&
                place(bytes[0][v]) != place(bytes[0][w])) {
                ++met;
                EXPECT_EQ(place(fitted[kEyes][v]), place(fitted[kEyes][w]))
                    << "vertices " << v << " and " << w << " came apart";
            }
        }
    }
    EXPECT_GT(met, 4u) << "the lower lids do not rise onto the lids' edges";
}

// The whole import of the toy: the measures the report gives hold it to looking like the
// model in every shape and while it sways.
TEST(FaceImport, TheToyHeadTalksBlinksAndSwaysLikeTheModel) {
    const ToyHead toy;
    faceimport::FaceContents face;
    faceimport::ImportReport report;
    ASSERT_TRUE(faceimport::ImportFace(toy.Model(), {}, &face, &report).ok);
    EXPECT_TRUE(report.mouthSlit);
    EXPECT_EQ(report.eyeLids, 2u);
    const faceimport::FaceLikeness& k = report.likeness;
    ASSERT_GE(k.achieved.size(), 3u);
    EXPECT_GT(k.achieved[0], 0.6) << "the mouth opens as the model's";
    EXPECT_GT(k.achieved[2], 0.6) << "the eyes close as the model's";
    EXPECT_GT(k.darkMouth, 0.7);
    EXPECT_EQ(k.holePercent, 0);
    EXPECT_LT(k.rest, 12);
    EXPECT_GT(k.coverage, 0.3);
}

// The toy's face built one way throughout, as the import builds each of its candidates, and
// measured against the model.
faceimport::FaceLikeness BuiltOneWay(const faceimport::SourceModel& model,
                                     faceimport::LidStyle lids, int slitRows) {
    Staged s = Stage(model);
    faceimport::FrontView rest = faceimport::SeeFront(s.head, 0);
    if (faceimport::FrameFeatures(faceimport::FindFeatures(s.head, rest, kMouth, kEyes), rest,
                                  &s.head)) {
        rest = faceimport::SeeFront(s.head, 0);
    }
    faceimport::ModelPictures pictures(model, s.head);
    const faceimport::FaceFeatures f =
        faceimport::FindFeatures(s.head, rest, kMouth, kEyes, &pictures);
    const faceimport::FaceMesh mesh =
        faceimport::BuildFaceMesh(s.head, rest, f, kMouth, kEyes, 200, 255, 1, lids, slitRows);
    const faceimport::ByteShapes bytes = faceimport::ToBytes(mesh.shapes);
    faceimport::FaceContents built;
    EXPECT_TRUE(faceimport::KeepShownTriangles(bytes, mesh.triangles, &built).ok);
    const faceimport::PaletteChoice palette =
        faceimport::QuantisePalette(faceimport::BakeTexture(pictures, mesh, bytes, kMouth));
    built.palette = palette.image.palette;
    built.texture = palette.image.indices;
    return faceimport::CompareWithModel(pictures, built, kMouth, 0, "");
}

// Lashes drawn along the eyes' tops: at rest the face shows them where the model does, and
// closing sweeps them down with the skin above, rather than squeezing the closed lid's
// picture over them. Both ways of closing the lids are built; the import keeps the nearer.
TEST(FaceImport, DrawnLashesStayAtRestAndCloseWithTheLids) {
    const ToyHead toy(true);
    faceimport::FaceContents face;
    faceimport::ImportReport report;
    ASSERT_TRUE(faceimport::ImportFace(toy.Model(), {}, &face, &report).ok);
    EXPECT_EQ(report.eyeLids, 2u);
    const faceimport::FaceLikeness& k = report.likeness;
    ASSERT_GE(k.achieved.size(), 3u);
    EXPECT_GT(k.achieved[2], 0.6) << "the eyes close as the model's";

    // The lids squeezed instead: the closed lid's picture, plain skin, shows at rest where
    // the model shows lashes.
    const faceimport::FaceLikeness squeezed =
        BuiltOneWay(toy.Model(), faceimport::LidStyle::Squeezed, 2);
    const faceimport::FaceLikeness swept = BuiltOneWay(toy.Model(), faceimport::LidStyle::Swept, 2);
    EXPECT_LT(swept.rest, squeezed.rest);
    EXPECT_LE(k.rest, squeezed.rest);
}

// The toy's closed lips meet without a line and its mouth is one dark colour inside, as a
// drawn mouth is: the slit that holds the open mouth's picture shows at rest as a dark line
// between the lips, and one row of texels holds that inside as well as two. The import
// keeps the thinner line, which lies nearer the model at rest and opens as far.
TEST(FaceImport, APlainDarkMouthRestsAsAThinLine) {
    const ToyHead toy;
    const faceimport::FaceLikeness one =
        BuiltOneWay(toy.Model(), faceimport::LidStyle::Squeezed, 1);
    const faceimport::FaceLikeness two =
        BuiltOneWay(toy.Model(), faceimport::LidStyle::Squeezed, 2);
    EXPECT_LT(one.rest, two.rest);
    ASSERT_FALSE(one.achieved.empty());
    EXPECT_GT(one.achieved[0], 0.6) << "the mouth opens as the model's";
    EXPECT_GT(one.darkMouth, 0.7);

    // The imported face at rest, as the player draws it from the front: down the middle of
    // the mouth, one dark row at most between the lips.
    faceimport::FaceContents face;
    faceimport::ImportReport report;
    ASSERT_TRUE(faceimport::ImportFace(toy.Model(), {}, &face, &report).ok);
    std::vector<std::array<uint32_t, 3>> triangles;
    for (const auto& f : face.faces) {
        triangles.push_back({f[0], f[1], f[2]});
    }
    std::vector<int> texel;
    std::vector<float> depth;
    faceimport::DrawFaceFront(face.shapes, triangles, 0, &texel, &depth);
    int darkRows = 0;
    for (int x = 124; x <= 132; ++x) {
        int run = 0;
        for (int y = 0; y < 256; ++y) {
            const int t = texel[size_t(y) * 256 + size_t(x)];
            const bool bDark = t >= 0 && face.palette[face.texture[size_t(t)]][0] < 100;
            run = bDark ? run + 1 : 0;
            darkRows = std::max(darkRows, run);
        }
    }
    EXPECT_EQ(darkRows, 1);
}

} // namespace
