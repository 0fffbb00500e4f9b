// Which parts of a model become the head: the see-through shells character models lay over
// their eyes are left out by themselves (seen from the front they would paint the eyes
// grey), while a thin opaque part such as the lashes stays, in the texture; --keep brings a
// shell back.

#include "ImportTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A red face square and, in front of its middle, a small blue square of the named
// material; one OBJ with its MTL. Returns the OBJ's path.
std::string WriteFaceWithPart(const TempDir& dir, const std::string& material,
                              const std::string& materialLines) {
    std::ofstream mtl(dir.path() + "/model.mtl");
    mtl << "newmtl Face\nKd 0.8 0.1 0.1\n\nnewmtl " << material << "\nKd 0.1 0.1 0.8\n"
        << materialLines << "\n";
    std::ofstream obj(dir.path() + "/model.obj");
    obj << "mtllib model.mtl\n"
        << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
        << "v -0.3 -0.3 0.05\nv 0.3 -0.3 0.05\nv 0.3 0.3 0.05\nv -0.3 0.3 0.05\n"
        << "usemtl Face\nf 1 2 3\nf 1 3 4\n"
        << "usemtl " << material << "\nf 5 6 7\nf 5 7 8\n";
    return dir.path() + "/model.obj";
}

struct PartCase {
    const char* name;
    const char* material;
    const char* materialLines; // further MTL statements for the part's material
    bool leftOut;
};

void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportHeadParts : public testing::TestWithParam<PartCase> {};

TEST_P(ImportHeadParts, SeeThroughEyeShellsAreLeftOutAndSaidSo) {
    const PartCase& c = GetParam();
    const TempDir dir;
    const std::string model = WriteFaceWithPart(dir, c.material, c.materialLines);
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", model, face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const bool saysLeftOut =
        run.strOut.find(std::string("left out ") + c.material) != std::string::npos;
    EXPECT_EQ(saysLeftOut, c.leftOut) << run.strOut;

    // The texture at the middle of the face: the face's red where the part is left out,
    // the part's blue where it stays.
    const FaceParts parts = ParseFace(ReadBytes(face));
    ASSERT_EQ(parts.texture.size(), 65536u);
    const auto middle = parts.palette[parts.texture[128 * 256 + 128]];
    if (c.leftOut) {
        EXPECT_GT(middle[0], middle[2]) << "the shell still shows";
    } else {
        EXPECT_GT(middle[2], middle[0]) << "the part was lost";
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, ImportHeadParts,
                         testing::Values(PartCase{"EyeOcclusion", "M_EyeOcclusion", "", true},
                                         PartCase{"TearLine", "Tear_Line_L", "", true},
                                         PartCase{"LacrimalFluid", "lacrimal-fluid", "", true},
                                         PartCase{"Cornea", "CorneaRight", "", true},
                                         PartCase{"AlmostClear", "Glass", "d 0.02", true},
                                         PartCase{"Lashes", "M_EyeLashes", "", false},
                                         PartCase{"MostlyOpaque", "Veil", "d 0.6", false}),
                         [](const testing::TestParamInfo<PartCase>& info) {
                             return info.param.name;
                         });

// Naming a shell with --keep keeps it, with the other parts named.
TEST(ImportHead, KeepBringsAShellBack) {
    const TempDir dir;
    const std::string model = WriteFaceWithPart(dir, "M_EyeOcclusion", "");
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run =
        RunMimletFace({"import", model, face, "--keep", "Face", "--keep", "M_EyeOcclusion"});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strOut.find("left out"), std::string::npos) << run.strOut;
    const FaceParts parts = ParseFace(ReadBytes(face));
    ASSERT_EQ(parts.texture.size(), 65536u);
    const auto middle = parts.palette[parts.texture[128 * 256 + 128]];
    EXPECT_GT(middle[2], middle[0]);
}

// Lashes are thin cards along the lids: their colour goes into the texture, but they are
// no part of the face's shape, which stays the flat square behind them.
TEST(ImportHead, LashesAreDrawnIntoTheTextureOnly) {
    const TempDir dir;
    const std::string model = WriteFaceWithPart(dir, "M_EyeLashes", "");
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", model, face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("M_EyeLashes (2 of 2 triangles, in the texture only)"),
              std::string::npos)
        << run.strOut;
    const FaceParts parts = ParseFace(ReadBytes(face));
    ASSERT_GT(parts.vertices, 0);
    for (const auto& v : parts.shape[0]) {
        EXPECT_EQ(v[2], parts.shape[0][0][2]) << "the lashes raised the face";
    }
    ASSERT_EQ(parts.texture.size(), 65536u);
    const auto middle = parts.palette[parts.texture[128 * 256 + 128]];
    EXPECT_GT(middle[2], middle[0]);
}

// A face that draws its eye as a green patch in front of an unbroken pink face, and closes
// it by squeezing the patch into a line at its bottom, as many character models do. Seen
// from the front the face behind the patch would show the patch's green texels once the
// patch is squeezed: the face's lid closes over it, and the closed eye is pink.
TEST(ImportHead, AnEyeClosedBySqueezingAPatchGetsALid) {
    const TempDir dir;
    {
        std::ofstream mtl(dir.path() + "/model.mtl");
        mtl << "newmtl Skin\nKd 0.9 0.5 0.5\n\nnewmtl Eye\nKd 0.1 0.8 0.1\n";
    }
    // The patch's top corners are vertices 7 and 8; closed, they drop to its bottom.
    auto write = [&](const std::string& name, float patchTop) {
        std::ofstream obj(dir.path() + "/" + name);
        obj << "mtllib model.mtl\n"
            << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
            << "v -0.5 0.1 0.05\nv 0.5 0.1 0.05\nv 0.5 " << patchTop << " 0.05\nv -0.5 " << patchTop
            << " 0.05\n"
            << "usemtl Skin\nf 1 2 3\nf 1 3 4\n"
            << "usemtl Eye\nf 5 6 7\nf 5 7 8\n";
    };
    write("model.obj", 0.5f);
    write("closed.obj", 0.1f);
    const std::string face = dir.path() + "/face.mf";
    const std::string preview = dir.path() + "/preview.png";
    const ToolRun run =
        RunMimletFace({"import", dir.path() + "/model.obj", face, "--target",
                       "blink=" + dir.path() + "/closed.obj", "--preview", preview});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("eyes: 1 of 2 close with lids"), std::string::npos) << run.strOut;
    // The model has no open mouth: the command says how to name one.
    EXPECT_NE(run.strOut.find("(name target 1 with --mouth-open NAME)"), std::string::npos)
        << run.strOut;

    // The preview's rest and eyes-closed panels, drawn by the player's engine.
    const Picture picture = ReadPng(preview);
    ASSERT_EQ(picture.width, 3 * 294);
    auto greenPixels = [&](int panel) {
        int n = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = panel * 294; x < (panel + 1) * 294; ++x) {
                const uint8_t* p =
                    &picture.rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
                n += p[1] > 100 && p[1] > p[0] + 50 ? 1 : 0;
            }
        }
        return n;
    };
    const int open = greenPixels(0);
    EXPECT_GT(open, 1000); // the eye shows at rest
    EXPECT_LT(greenPixels(2), open / 20) << "the eye still shows with the eyes closed";

    // The comparison with the model and the debug pictures, for a user to look at: the
    // model and the face in each of the four shapes, then the sway's four extremes, two by
    // two on 384-pixel squares.
    const std::string compare = dir.path() + "/compare.png";
    const std::string debug = dir.path() + "/debug";
    const ToolRun looked = RunMimletFace({"import", dir.path() + "/model.obj", face, "--target",
                                          "blink=" + dir.path() + "/closed.obj", "--compare",
                                          compare, "--debug-dir", debug});
    ASSERT_EQ(looked.nStatus, 0) << looked.strErr;
    const Picture pictured = ReadPng(compare);
    EXPECT_EQ(pictured.width, 2 * 384);
    EXPECT_EQ(pictured.height, 4 * 256 + 2 * 384);
    for (const char* name : {"texture.png", "features.png", "features.txt", "mesh3.png"}) {
        EXPECT_TRUE(FileExists(debug + "/" + name)) << name;
    }
    // A comparison that cannot be written is the one line, and no face.
    const std::string other = dir.path() + "/other.mf";
    const ToolRun refused =
        RunMimletFace({"import", dir.path() + "/model.obj", other, "--compare",
                       dir.path() + "/no/such/folder/compare.png"});
    EXPECT_EQ(refused.nStatus, 2);
    EXPECT_NE(refused.strErr.find("compare.png: cannot be written"), std::string::npos)
        << refused.strErr;
    EXPECT_FALSE(FileExists(other));
}

// A head with fifty small pyramids of hair on it, more vertices than a face may have, and a
// small flat mouth patch, dark, that the open-mouth target stretches from a thin strip into
// a wide oval. The patch costs little in distances next to the hair, yet it is the mouth:
// the face keeps enough of it to open like the model.
TEST(ImportHead, ASmallMouthPatchStillOpensLikeTheModel) {
    const TempDir dir;
    {
        std::ofstream mtl(dir.path() + "/model.mtl");
        mtl << "newmtl Skin\nKd 0.9 0.6 0.5\n\nnewmtl Hair\nKd 0.2 0.3 0.8\n\n"
            << "newmtl Mouth\nKd 0.02 0.02 0.02\n";
    }
    constexpr int kGrid = 30;      // the head: kGrid x kGrid vertices
    constexpr int kPyramids = 50;  // 5 vertices each
    constexpr int kMouthCols = 12; // the patch: kMouthCols x 4 vertices
    auto write = [&](const std::string& name, float open) {
        std::ostringstream v, skin, hair, mouth;
        int count = 0;
        auto vertex = [&](float x, float y, float z) {
            v << "v " << x << ' ' << y << ' ' << z << '\n';
            return ++count;
        };
        for (int r = 0; r < kGrid; ++r) {
            for (int c = 0; c < kGrid; ++c) {
                const float x = -1 + 2.0f * float(c) / (kGrid - 1);
                const float y = 1 - 2.0f * float(r) / (kGrid - 1);
                vertex(x, y, 0.05f * std::sin(5 * x) * std::cos(4 * y));
            }
        }
        for (int r = 0; r + 1 < kGrid; ++r) {
            for (int c = 0; c + 1 < kGrid; ++c) {
                const int a = r * kGrid + c + 1, b = a + 1, d = a + kGrid, e = d + 1;
                skin << "f " << a << ' ' << d << ' ' << b << "\nf " << b << ' ' << d << ' ' << e
                     << '\n';
            }
        }
        for (int i = 0; i < kPyramids; ++i) {
            const float cx = -0.9f + 1.8f * float((i * 7) % 10) / 9;
            const float cy = 0.15f + 0.8f * float((i * 3) % kPyramids) / kPyramids;
            const float s = 0.06f;
            const int a = vertex(cx - s, cy - s, 0.1f), b = vertex(cx + s, cy - s, 0.1f),
                      c = vertex(cx + s, cy + s, 0.1f), d = vertex(cx - s, cy + s, 0.1f),
                      e = vertex(cx, cy, 0.25f);
            hair << "f " << a << ' ' << b << ' ' << e << "\nf " << b << ' ' << c << ' ' << e
                 << "\nf " << c << ' ' << d << ' ' << e << "\nf " << d << ' ' << a << ' ' << e
                 << '\n';
        }
        // Four rows 0.01 apart at rest; open, the outer rows move 0.08 apart each way and
        // the inner ones 0.06, most in the middle.
        const float rows[4][2] = {
            {-0.48f, 0.08f}, {-0.49f, 0.06f}, {-0.51f, -0.06f}, {-0.52f, -0.08f}};
        const int first = count + 1;
        for (const auto& row : rows) {
            for (int c = 0; c < kMouthCols; ++c) {
                const float x = -0.2f + 0.4f * float(c) / (kMouthCols - 1);
                const float k = std::max(0.0f, 1 - (x / 0.2f) * (x / 0.2f));
                vertex(x, row[0] + row[1] * open * k, 0.2f);
            }
        }
        for (int r = 0; r + 1 < 4; ++r) {
            for (int c = 0; c + 1 < kMouthCols; ++c) {
                const int a = first + r * kMouthCols + c, b = a + 1, d = a + kMouthCols, e = d + 1;
                mouth << "f " << a << ' ' << d << ' ' << b << "\nf " << b << ' ' << d << ' ' << e
                      << '\n';
            }
        }
        std::ofstream obj(dir.path() + "/" + name);
        obj << "mtllib model.mtl\n"
            << v.str() << "usemtl Skin\n"
            << skin.str() << "usemtl Hair\n"
            << hair.str() << "usemtl Mouth\n"
            << mouth.str();
    };
    write("model.obj", 0);
    write("open.obj", 1);
    const std::string face = dir.path() + "/face.mf";
    const std::string preview = dir.path() + "/preview.png";
    const ToolRun run = RunMimletFace({"import", dir.path() + "/model.obj", face, "--target",
                                       "open=" + dir.path() + "/open.obj", "--preview", preview});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;

    // The face against the model with the mouth open, both drawn from the front: a mouth
    // worn down to a wedge makes little of the model's change.
    EXPECT_GT(ReportFigure(run.strOut, "target 1 ", "change achieved"), 0.5) << run.strOut;

    // And as the player draws it: the pixels the open-mouth panel turns dark. The oval
    // gives about 350 there; worn down, about 260.
    const Picture picture = ReadPng(preview);
    ASSERT_EQ(picture.width, 3 * 294);
    auto isDark = [&](int x, int y) {
        const uint8_t* p = &picture.rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
        return p[0] < 40 && p[1] < 40 && p[2] < 40;
    };
    int dark = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < 294; ++x) {
            dark += isDark(x + 294, y) && !isDark(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 300);
}

} // namespace
