// mimlet-face import and export on the test models, run as a user runs them: each model
// becomes a face the player accepts, framed like the sample faces, whose mouth opens low in
// the middle of the face and whose eyes close high in it, in the model's own colours; that
// looks like the model at rest, with its mouth open and with its eyes closed by the
// import's own measures, and has no hole while it sways; its export imports back to the
// same bytes; and the player's animation runs on it.

#include "FaceCheck.h"
#include "ImportTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ModelCase {
    const char* name;
    std::vector<std::string> args; // after MODEL OUT.mf; "@" stands for the unpacked OBJ folder
    const char* model;             // under models/, or under the OBJ folder with "@"
    int shapes;                    // the header's shape count
    bool head;                     // a real head: framing, mouth, eyes and colours are checked
    const char* format;            // as the report names it
    // For a head, the bars its report's figures must clear: the rest's mean RGB distance
    // from the model below the one the mesh reduced from the model's own reached; the
    // share of the model's change the open mouth and the closed eyes make at least.
    double restBelow = 0, mouthAchieved = 0, eyesAchieved = 0;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

// The OBJ head is stored xz-compressed; unpacked once for the whole suite.
class ImportModels : public testing::TestWithParam<ModelCase> {
public:
    static void SetUpTestSuite() {
        s_pObjDir = new TempDir();
        const std::string src = ModelsDir() + "/ict_facekit/";
        std::string command = "cp " + src + "ICTFaceModelMaterial.mtl " + s_pObjDir->path() + "/";
        for (const char* name : {"generic_neutral_mesh", "jawOpen", "eyeBlink_L", "eyeBlink_R"}) {
            command +=
                " && xz -dc " + src + name + ".obj.xz > " + s_pObjDir->path() + "/" + name + ".obj";
        }
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete s_pObjDir;
        s_pObjDir = nullptr;
    }

protected:
    // Every "@" becomes the unpacked OBJ folder.
    static std::string Expand(std::string s) {
        for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at)) {
            s.replace(at, 1, s_pObjDir->path());
            at += s_pObjDir->path().size();
        }
        return s;
    }
    static TempDir* s_pObjDir;
};
TempDir* ImportModels::s_pObjDir = nullptr;

TEST_P(ImportModels, MakesAFaceThePlayerShowsAndExportsItExactly) {
    const ModelCase& c = GetParam();
    const TempDir out;
    const std::string model = c.model[0] == '@' ? Expand(c.model) : ModelsDir() + "/" + c.model;
    const std::string face = out.path() + "/face.mf";
    const std::string preview = out.path() + "/preview.png";
    std::vector<std::string> args = {"import", model, face, "--preview", preview};
    for (const std::string& a : c.args) {
        args.push_back(Expand(a));
    }
    const ToolRun run = RunMimletFace(args);
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find(std::string("read ") + c.format), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("geometric error: largest"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("mean colour error"), std::string::npos) << run.strOut;
    // The face against the model, both drawn from the front: at rest what differs is the
    // outline's few steps and the texels' size, a few tens of RGB steps on average; a
    // texture that lost the model's colours differs by far more. No model tears a hole.
    const double rest = ReportFigure(run.strOut, "from the front: rest ");
    ASSERT_FALSE(std::isnan(rest)) << run.strOut;
    EXPECT_LT(rest, c.head ? c.restBelow : 40.0) << run.strOut;
    EXPECT_EQ(ReportFigure(run.strOut, "largest hole while swaying: "), 0.0) << run.strOut;
    if (c.head) {
        // The open mouth opens as the model's does, dark where the model's is dark; the
        // closed eyes close.
        EXPECT_NE(run.strOut.find("mouth: opens along the lips' seam; eyes: 2 of 2"),
                  std::string::npos)
            << run.strOut;
        EXPECT_GE(ReportFigure(run.strOut, "target 1 ", "change achieved"), c.mouthAchieved)
            << run.strOut;
        EXPECT_GE(ReportFigure(run.strOut, "target 3 ", "change achieved"), c.eyesAchieved)
            << run.strOut;
        EXPECT_GE(ReportFigure(run.strOut, "dark where the model's is: "), 0.5) << run.strOut;
        // The head fills its view much as a sample face does.
        EXPECT_GT(ReportFigure(run.strOut, "covers "), 0.2) << run.strOut;
    }

    const std::vector<uint8_t> bytes = ReadBytes(face);
    const FaceCheckResult check = CheckFaceBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(check.accepted) << check.reason;
    const FaceParts parts = ParseFace(bytes);
    EXPECT_EQ(parts.shapes, c.shapes);
    EXPECT_LE(parts.vertices, 200);
    EXPECT_GT(parts.faces, 0);
    EXPECT_EQ(bytes.size(), kFaceFixedBytes + 3u * size_t(parts.vertices) * size_t(parts.shapes) +
                                3u * size_t(parts.faces));

    if (c.head) {
        // Framed like the sample faces: across the grid's height or its width (a head with
        // wide buns of hair is wider than tall), centred both ways.
        int top = 255, bottom = 0, left = 255, right = 0;
        for (const auto& v : parts.shape[0]) {
            top = std::min(top, int(v[1]));
            bottom = std::max(bottom, int(v[1]));
            left = std::min(left, int(v[0]));
            right = std::max(right, int(v[0]));
        }
        EXPECT_TRUE((top <= 16 && bottom >= 225) || (left <= 16 && right >= 239))
            << top << ".." << bottom << " x " << left << ".." << right;
        EXPECT_NEAR((left + right) / 2.0, 128.0, 12.0);
        EXPECT_NEAR((top + bottom) / 2.0, 128.0, 16.0);

        // The preview: rest, mouth open, eyes closed, each 294 x 230. The mouth's change
        // lies low in the middle, the eyes' change high in the middle.
        const Picture picture = ReadPng(preview);
        ASSERT_EQ(picture.width, 3 * 294);
        ASSERT_EQ(picture.height, 230);
        const Change mouth = Difference(picture, 0, 294, 294, 230);
        const Change eyes = Difference(picture, 0, 2 * 294, 294, 230);
        EXPECT_GT(mouth.pixels, 20);
        EXPECT_GT(mouth.y, 0.6);
        EXPECT_NEAR(mouth.x, 0.5, 0.15);
        EXPECT_GT(eyes.pixels, 20);
        EXPECT_GT(eyes.y, 0.25);
        EXPECT_LT(eyes.y, 0.6);
        EXPECT_NEAR(eyes.x, 0.5, 0.15);
    }

    // GLB and back: the same bytes.
    const std::string glb = out.path() + "/face.glb";
    const ToolRun exported = RunMimletFace({"export", face, glb});
    ASSERT_EQ(exported.nStatus, 0) << exported.strErr;
    const std::vector<uint8_t> glbBytes = ReadBytes(glb);
    ASSERT_GE(glbBytes.size(), 12u);
    EXPECT_EQ(std::string(glbBytes.begin(), glbBytes.begin() + 4), "glTF");
    EXPECT_EQ(glbBytes[4], 2); // container version 2
    const std::string again = out.path() + "/again.mf";
    const ToolRun reimported = RunMimletFace({"import", glb, again});
    ASSERT_EQ(reimported.nStatus, 0) << reimported.strErr;
    EXPECT_EQ(ReadBytes(again), bytes);

    // The player's own animation runs on it.
    const ToolRun render = RunMimletFace({"render", face, "--frames", "2", "--size", "64x48"});
    EXPECT_EQ(render.nStatus, 0) << render.strErr;
}

INSTANTIATE_TEST_SUITE_P(
    Models, ImportModels,
    testing::Values(
        ModelCase{
            "GodetteVrm0", {}, "godette/godette_vrm_v4.vrm", 7, true, "VRM 0.x", 30.7, 0.6, 0.6},
        ModelCase{"IctObjHead",
                  {"--target", "open=@/jawOpen.obj", "--target",
                   "blink=@/eyeBlink_L.obj+@/eyeBlink_R.obj"},
                  "@/generic_neutral_mesh.obj",
                  4,
                  true,
                  "OBJ",
                  18.8,
                  0.6,
                  0.6},
        ModelCase{"RpmGlbAvatar",
                  {},
                  "rpm_visage_male/rpm_visage_male_arkit.glb",
                  10,
                  true,
                  "glTF 2.0",
                  8.3,
                  0.6,
                  0.6},
        ModelCase{"VrmOneCube", {}, "three-vrm-core_cube/cube.gltf", 4, false, "VRM 1.0"},
        ModelCase{"MorphCube",
                  {},
                  "khronos_AnimatedMorphCube/AnimatedMorphCube.gltf",
                  4,
                  false,
                  "glTF 2.0"}),
    [](const testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

// The colours are the model's: Godette's skin is pink and her hair blue; the scanned head
// is grey.
TEST(ImportColours, TheTextureHasTheModelsColours) {
    const TempDir out;
    const std::string face = out.path() + "/face.mf";
    const ToolRun run =
        RunMimletFace({"import", ModelsDir() + "/godette/godette_vrm_v4.vrm", face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const FaceParts parts = ParseFace(ReadBytes(face));
    ASSERT_EQ(parts.texture.size(), 65536u);
    auto texel = [&](int x, int y) {
        return parts.palette[parts.texture[size_t(y) * 256 + size_t(x)]];
    };
    const auto cheek = texel(128, 175); // between the eyes and the mouth
    EXPECT_GT(cheek[0], 200);
    EXPECT_GT(cheek[0], cheek[2]);
    const auto hair = texel(128, 12); // the top of the head
    EXPECT_GT(hair[2], hair[0]);
}

// Godette's eyes are drawn: closed, each is a dark line of lashes on plain skin. Nothing of
// the open eye (its outline, drawn up from under the lower lid as that rises) hangs below
// the lashes in the face's closed eyes: in each column of the comparison where the model's
// closed eyes are dark, the pixels below that are light in the model stay light in ours.
TEST(ImportDrawnEyes, NothingOfTheOpenEyeHangsBelowTheClosedLashes) {
    const TempDir out;
    const std::string compare = out.path() + "/compare.png";
    const ToolRun run = RunMimletFace({"import", ModelsDir() + "/godette/godette_vrm_v4.vrm",
                                       out.path() + "/face.mf", "--compare", compare});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const Picture picture = ReadPng(compare);
    // One row of 256-pixel pictures per shape, the model's on the left, the face's beside it;
    // the closed eyes are target 3.
    ASSERT_GE(picture.width, 512);
    ASSERT_GE(picture.height, 4 * 256);
    auto luma = [&](int x, int y) {
        const uint8_t* p =
            &picture.rgb[(size_t(3 * 256 + y) * size_t(picture.width) + size_t(x)) * 3];
        return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    };
    constexpr int kEyesFrom = 100, kEyesTo = 190; // the rows of the eyes, above the mouth
    int hanging = 0;
    for (int x = 0; x < 256; ++x) {
        int lashes = -1;
        for (int y = kEyesFrom; y < kEyesTo; ++y) {
            if (luma(x, y) < 60) {
                lashes = y;
            }
        }
        for (int y = lashes + 1; lashes >= 0 && y < kEyesTo; ++y) {
            hanging += luma(x, y) > 150 && luma(256 + x, y) < 0.6 * luma(x, y);
        }
    }
    EXPECT_LT(hanging, 40) << "pixels dark below the closed lashes";
}

// A VRM 1.0 expression with weight 3 and one with weight -0.75 on two nodes both move
// the face: the weights are taken as the file gives them.
TEST(ImportWeights, VrmOneExpressionWeightsOutsideZeroToOneMoveTheTargets) {
    const TempDir out;
    const std::string face = out.path() + "/face.mf";
    const ToolRun run =
        RunMimletFace({"import", ModelsDir() + "/three-vrm-core_cube/cube.gltf", face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("expression aa (target1 x3)"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("expression blink (target1 x-0.75 + target1 x-0.75)"),
              std::string::npos)
        << run.strOut;
    const FaceParts parts = ParseFace(ReadBytes(face));
    ASSERT_EQ(parts.shape.size(), 4u);
    EXPECT_NE(parts.shape[1], parts.shape[0]); // the mouth opens
}

// The sample faces, exported and imported again, are the same bytes: the exact path does
// not depend on the face having come from the importer.
TEST(ImportRoundTrip, SampleFacesComeBackByteForByte) {
    for (const char* variant : {"1", "2"}) {
        const TempDir out;
        const std::string face = out.path() + "/sample.mf";
        ASSERT_EQ(RunMimletFace({"make-sample", face, "--variant", variant}).nStatus, 0);
        const std::string glb = out.path() + "/sample.glb";
        const ToolRun exported = RunMimletFace({"export", face, glb});
        ASSERT_EQ(exported.nStatus, 0) << exported.strErr;
        const std::string again = out.path() + "/again.mf";
        const ToolRun imported = RunMimletFace({"import", glb, again});
        ASSERT_EQ(imported.nStatus, 0) << imported.strErr;
        EXPECT_NE(imported.strOut.find("read back exactly"), std::string::npos) << imported.strOut;
        EXPECT_EQ(ReadBytes(again), ReadBytes(face)) << "variant " << variant;
    }
}

// A face file the player would refuse is not exported.
TEST(ImportRoundTrip, ExportRefusesAFileThatIsNoFace) {
    const TempDir out;
    const std::string bad = out.writeFile("bad.mf", {'M', 'F', 1, 4, 3});
    const ToolRun run = RunMimletFace({"export", bad, out.path() + "/bad.glb"});
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_NE(run.strErr.find(bad), std::string::npos) << run.strErr;
    EXPECT_FALSE(FileExists(out.path() + "/bad.glb"));
}

} // namespace
