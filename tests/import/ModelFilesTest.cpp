// The files a model names, and the model file itself, as the import opens them: references
// kept inside the model's folder unless the user allows more, only regular files opened
// (never waiting on a FIFO), a polygon of thousands of corners refused before it is cut
// into triangles, and a model too large for the memory the import may take refused in
// one line with exit status 2.

#include "ImportTestSupport.h"
#include "ModelReader.h"
#include "ProgramRun.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webp/encode.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using faceimport::ReadOptions;
using faceimport::ReadResult;
using faceimport::SourceModel;
using nlohmann::json;

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A red 2 x 2 image, as lossless WebP.
std::vector<uint8_t> RedImage() {
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 255, 0, 0, 255,
                                       255, 0, 0, 255, 255, 0, 0, 255};
    uint8_t* p = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), 2, 2, 8, &p);
    std::vector<uint8_t> out(p, p + n);
    WebPFree(p);
    return out;
}

// A textured triangle as model.gltf in dir/model, its buffer and image named by the given
// URIs (files the case puts where it likes).
std::string WriteGltf(const TempDir& dir, const std::string& bufferUri,
                      const std::string& imageUri) {
    const std::vector<float> data = {-1, -1, 0, 1, -1, 0, 0, 1, 0, 0, 1, 1, 1, 0.5f, 0};
    const std::vector<uint8_t> bin(reinterpret_cast<const uint8_t*>(data.data()),
                                   reinterpret_cast<const uint8_t*>(data.data()) + 60);
    const json doc = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"mesh", 0}}}},
        {"meshes",
         {{{"primitives",
            {{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"material", 0}}}}}}},
        {"materials",
         {{{"pbrMetallicRoughness",
            {{"baseColorFactor", {0, 0, 1, 1}}, {"baseColorTexture", {{"index", 0}}}}}}}},
        {"textures", {{{"source", 0}}}},
        {"images", {{{"uri", imageUri}}}},
        {"buffers", {{{"uri", bufferUri}, {"byteLength", 60}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteLength", 36}},
          {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 24}}}},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", 5126},
           {"count", 3},
           {"type", "VEC3"},
           {"min", {-1, -1, 0}},
           {"max", {1, 1, 0}}},
          {{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC2"}}}}};
    mkdir((dir.path() + "/model").c_str(), 0700);
    mkdir((dir.path() + "/outside").c_str(), 0700);
    dir.writeFile("model/model.bin", bin);
    dir.writeFile("outside/model.bin", bin);
    dir.writeFile("model/skin.webp", RedImage());
    dir.writeFile("outside/skin.webp", RedImage());
    return dir.writeFile("model/model.gltf", Bytes(doc.dump()));
}

// A textured OBJ triangle in dir/model whose OBJ names mtllib and whose MTL names map_Kd.
std::string WriteObj(const TempDir& dir, const std::string& mtllib, const std::string& mapKd) {
    mkdir((dir.path() + "/model").c_str(), 0700);
    mkdir((dir.path() + "/outside").c_str(), 0700);
    const std::string mtl = "newmtl skin\nKd 0 0 1\nmap_Kd " + mapKd + "\n";
    dir.writeFile("model/head.mtl", Bytes(mtl));
    dir.writeFile("outside/head.mtl", Bytes(mtl));
    dir.writeFile("model/skin.webp", RedImage());
    dir.writeFile("outside/skin.webp", RedImage());
    return dir.writeFile("model/head.obj",
                         Bytes("mtllib " + mtllib +
                               "\nusemtl skin\nv -1 -1 0\nv 1 -1 0\nv 0 1 0\nvt 0 0\nvt 1 0\n"
                               "vt 0.5 1\nf 1/1 2/2 3/3\n"));
}

bool HasWarning(const SourceModel& model, const std::string& text) {
    for (const std::string& w : model.warnings) {
        if (w.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether the model's one material shows its image (red) rather than its colour alone.
bool ShowsImage(const SourceModel& model) {
    return model.materials.size() == 1 && model.materials[0].image >= 0 &&
           model.images[size_t(model.materials[0].image)].width == 2;
}

// What becomes of a model whose reference is refused.
enum class Refusal {
    Fails,          // a buffer: the model cannot be read without it
    ImageLeftOut,   // an image: its material shows its colour
    LibraryLeftOut, // an MTL: its materials are left out
};

struct ReferenceCase {
    const char* name;
    // Writes the model into the TempDir; returns its path.
    std::function<std::string(const TempDir&)> write;
    const char* refused; // part of the error (a buffer) or the warning (an image, an MTL)
    Refusal outcome;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class OutsideReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(OutsideReference, IsLeftOutWithItsNameUnlessAllowed) {
    const ReferenceCase& c = GetParam();
    const TempDir dir;
    const std::string model = c.write(dir);
    SourceModel refused;
    const ReadResult read = faceimport::ReadModelFile(model, {}, &refused);
    if (c.outcome == Refusal::Fails) {
        ASSERT_FALSE(read.ok);
        EXPECT_NE(read.error.find(c.refused), std::string::npos) << read.error;
    } else {
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_TRUE(HasWarning(refused, c.refused))
            << (refused.warnings.empty() ? "" : refused.warnings[0]);
        EXPECT_FALSE(ShowsImage(refused));
    }
    if (c.outcome == Refusal::ImageLeftOut) {
        ASSERT_EQ(refused.materials.size(), 1u);
        EXPECT_EQ(refused.materials[0].baseColour[2], 1.0f); // its colour kept
    }
    SourceModel allowed;
    const ReadResult readAllowed = faceimport::ReadModelFile(model, {}, &allowed, {true});
    ASSERT_TRUE(readAllowed.ok) << readAllowed.error;
    EXPECT_TRUE(allowed.warnings.empty()) << allowed.warnings[0];
    EXPECT_TRUE(ShowsImage(allowed));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideReference,
    testing::Values(
        ReferenceCase{
            "BufferUpAFolder",
            [](const TempDir& d) { return WriteGltf(d, "../outside/model.bin", "skin.webp"); },
            "buffer 0 (../outside/model.bin) lies outside the model's folder", Refusal::Fails},
        ReferenceCase{"BufferByAbsolutePath",
                      [](const TempDir& d) {
                          return WriteGltf(d, d.path() + "/outside/model.bin", "skin.webp");
                      },
                      "lies outside the model's folder", Refusal::Fails},
        ReferenceCase{"BufferThroughALinkOut",
                      [](const TempDir& d) {
                          const std::string model = WriteGltf(d, "link.bin", "skin.webp");
                          EXPECT_EQ(symlink((d.path() + "/outside/model.bin").c_str(),
                                            (d.path() + "/model/link.bin").c_str()),
                                    0);
                          return model;
                      },
                      "buffer 0 (link.bin) lies outside the model's folder", Refusal::Fails},
        ReferenceCase{
            "BufferUpAndDownAgainInEscapedForm",
            [](const TempDir& d) { return WriteGltf(d, "%2E%2E/outside/model.bin", "skin.webp"); },
            "lies outside the model's folder", Refusal::Fails},
        ReferenceCase{
            "ImageUpAFolder",
            [](const TempDir& d) { return WriteGltf(d, "model.bin", "../outside/skin.webp"); },
            "image 0 (../outside/skin.webp) lies outside the model's folder",
            Refusal::ImageLeftOut},
        ReferenceCase{
            "ObjMaterialLibraryUpAFolder",
            [](const TempDir& d) { return WriteObj(d, "../outside/head.mtl", "skin.webp"); },
            "material library ../outside/head.mtl lies outside the model's folder",
            Refusal::LibraryLeftOut},
        ReferenceCase{"ObjTextureByAbsolutePath",
                      [](const TempDir& d) {
                          return WriteObj(d, "head.mtl", d.path() + "/outside/skin.webp");
                      },
                      "lies outside the model's folder", Refusal::ImageLeftOut}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

// A link that stays inside the folder is read like any file there.
TEST(InsideReference, ALinkWithinTheFolderIsRead) {
    const TempDir dir;
    const std::string model = WriteGltf(dir, "sub/../link.bin", "skin.webp");
    ASSERT_EQ(symlink("model.bin", (dir.path() + "/model/link.bin").c_str()), 0);
    mkdir((dir.path() + "/model/sub").c_str(), 0700);
    SourceModel read;
    const ReadResult result = faceimport::ReadModelFile(model, {}, &read);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(ShowsImage(read));
}

// The command's option, and its one line when it is not given.
TEST(AllowOutside, TheCommandReadsOutsideOnlyWhenTold) {
    const TempDir dir;
    const std::string model = WriteGltf(dir, "../outside/model.bin", "skin.webp");
    const std::string face = dir.path() + "/face.mf";
    const ToolRun refused = RunMimletFace({"import", model, face});
    EXPECT_EQ(refused.nStatus, 2);
    EXPECT_EQ(refused.strErr, "mimlet-face: " + model +
                                  ": buffer 0 (../outside/model.bin) lies outside the model's "
                                  "folder (--allow-outside reads it)\n");
    EXPECT_FALSE(FileExists(face));
    const ToolRun allowed = RunMimletFace({"import", model, face, "--allow-outside", "--list"});
    EXPECT_EQ(allowed.nStatus, 0) << allowed.strErr;
}

// Files that are not regular files: the import says so at once instead of waiting.
struct SpecialCase {
    const char* name;
    std::function<std::string(const TempDir&)> write; // returns the model's path
    const char* reason;
    bool fails;
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

class SpecialFile : public testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFile, IsRefusedWithoutWaiting) {
    const SpecialCase& c = GetParam();
    const TempDir dir;
    const std::string model = c.write(dir);
    SourceModel read;
    const ReadResult result = faceimport::ReadModelFile(model, {}, &read);
    if (c.fails) {
        ASSERT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    } else {
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(HasWarning(read, c.reason)) << (read.warnings.empty() ? "" : read.warnings[0]);
    }
}

std::string Fifo(const TempDir& dir, const std::string& name) {
    const std::string path = dir.path() + "/" + name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialFile,
    testing::Values(
        SpecialCase{"ModelIsAFifo", [](const TempDir& d) { return Fifo(d, "head.obj"); },
                    "is a pipe (FIFO), not a file", true},
        SpecialCase{"GltfModelIsAFifo", [](const TempDir& d) { return Fifo(d, "head.glb"); },
                    "is a pipe (FIFO), not a file", true},
        SpecialCase{"ModelIsAFolder",
                    [](const TempDir& d) {
                        mkdir((d.path() + "/head.obj").c_str(), 0700);
                        return d.path() + "/head.obj";
                    },
                    "is a folder, not a file", true},
        SpecialCase{"ModelIsADevice",
                    [](const TempDir& d) {
                        EXPECT_EQ(symlink("/dev/zero", (d.path() + "/head.obj").c_str()), 0);
                        return d.path() + "/head.obj";
                    },
                    "is a device, not a file", true},
        SpecialCase{"BufferIsAFifo",
                    [](const TempDir& d) {
                        const std::string model = WriteGltf(d, "pipe.bin", "skin.webp");
                        Fifo(d, "model/pipe.bin");
                        return model;
                    },
                    "buffer 0 (pipe.bin) is a pipe (FIFO), not a file", true},
        SpecialCase{"BufferIsADevice",
                    [](const TempDir& d) { return WriteGltf(d, "/dev/zero", "skin.webp"); },
                    "lies outside the model's folder", true},
        SpecialCase{"ImageIsAFifo",
                    [](const TempDir& d) {
                        const std::string model = WriteGltf(d, "model.bin", "pipe.png");
                        Fifo(d, "model/pipe.png");
                        return model;
                    },
                    "image 0 (pipe.png) is a pipe (FIFO), not a file", false},
        SpecialCase{"MaterialLibraryIsAFifo",
                    [](const TempDir& d) {
                        const std::string model = WriteObj(d, "pipe.mtl", "skin.webp");
                        Fifo(d, "model/pipe.mtl");
                        return model;
                    },
                    "material library pipe.mtl is a pipe (FIFO), not a file", false},
        SpecialCase{"TextureIsAFolder",
                    [](const TempDir& d) {
                        const std::string model = WriteObj(d, "head.mtl", "textures");
                        mkdir((d.path() + "/model/textures").c_str(), 0700);
                        return model;
                    },
                    "is a folder, not a file", false}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return info.param.name; });

// An OBJ polygon of n corners around a circle.
std::string Polygon(int n) {
    std::string obj;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        obj += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    }
    obj += "f";
    for (int i = 1; i <= n; ++i) {
        obj += " " + std::to_string(i);
    }
    return obj + "\n";
}

// Cutting a polygon into triangles takes time growing with the square of its corners (a
// minute for 50,000): one so large is refused before it is cut; one at the limit is read.
TEST(ObjPolygon, OfFiftyThousandCornersIsRefusedByItsLine) {
    SourceModel model;
    const ReadResult read = faceimport::ReadObjText(Polygon(50000), "", "", {}, {}, &model);
    ASSERT_FALSE(read.ok);
    EXPECT_EQ(read.error, "line 50001 has a polygon of 50000 corners, more than the 256 the "
                          "import takes");
}

TEST(ObjPolygon, AtTheLimitIsRead) {
    SourceModel model;
    const int n = int(faceimport::kMaxPolygonCorners);
    const ReadResult read = faceimport::ReadObjText(Polygon(n), "", "", {}, {}, &model);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].indices.size(), size_t(n - 2) * 3);
}

// A glTF file of a few hundred bytes that asks for 4,000,000 vertices in 16 morph targets
// (accessors without buffer views are zeros, and within the limits): more than a gigabyte
// to read. Under a cap on the process's memory the import ends in one line and status 2,
// not an abort. AddressSanitizer reserves terabytes of address space, so a cap cannot be
// set on its build.
TEST(MemoryCap, RunningOutIsOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a memory cap cannot be set on a sanitizer build";
#else
    const size_t n = 4'000'000;
    json targets = json::array();
    json accessors = {{{"componentType", 5126},
                       {"count", n},
                       {"type", "VEC3"},
                       {"min", {0, 0, 0}},
                       {"max", {0, 0, 0}}}};
    for (int t = 0; t < 16; ++t) {
        targets.push_back({{"POSITION", t + 1}});
        accessors.push_back(accessors[0]);
    }
    const json doc = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"mesh", 0}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"targets", targets}}}}}}},
        {"accessors", accessors}};
    const TempDir dir;
    const std::string model = dir.writeFile("big.gltf", Bytes(doc.dump()));
    const std::string face = dir.path() + "/face.mf";
    // 1 GiB of address space for the whole process.
    const ProgramRun run = RunProgram("/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"",
                                                  MimletFacePath(), "import", model, face});
    EXPECT_EQ(run.nSignal, 0);
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_EQ(run.strErr, "mimlet-face: " + model +
                              ": not enough memory to import it (the model is too large for "
                              "the memory the import may take)\n");
    EXPECT_FALSE(FileExists(face));
#endif
}

} // namespace
