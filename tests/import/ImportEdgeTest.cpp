// The importer on small glTF and OBJ files the fixtures write: a target spread over two
// primitives, a mesh without indices, and bad input, which is one line naming the file and
// the reason, exit status 2 and no output file.

#include "ImportTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One primitive: positions, triangles (empty: no index accessor) and target differences.
struct Prim {
    std::vector<float> pos;
    std::vector<uint16_t> idx;
    std::vector<std::vector<float>> targets;
    int mode = 4; // triangles
};

// A square plane of n x n vertices from x0 to x0 + width, facing +z, wound
// counter-clockwise from the front; target 0 moves its bottom row down.
Prim Plane(float x0, float width, int n) {
    Prim p;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            p.pos.insert(p.pos.end(), {x0 + width * float(c) / float(n - 1),
                                       1.0f - float(r) / float(n - 1), 0.0f});
        }
    }
    for (int r = 0; r + 1 < n; ++r) {
        for (int c = 0; c + 1 < n; ++c) {
            const uint16_t a = uint16_t(r * n + c), b = uint16_t(a + 1), d = uint16_t(a + n),
                           e = uint16_t(d + 1);
            p.idx.insert(p.idx.end(), {a, d, b, b, d, e});
        }
    }
    std::vector<float> open(p.pos.size(), 0.0f);
    for (int c = 0; c < n; ++c) {
        open[size_t(((n - 1) * n + c) * 3 + 1)] = -0.3f;
    }
    p.targets.push_back(open);
    return p;
}

struct GltfOptions {
    std::vector<std::string> targetNames = {"jawOpen"};
    std::string bufferUri = "model.bin";
    std::string extensionsRequired; // JSON array text, or empty
    size_t extraCount = 0;          // added to the position accessor's count
};

// Writes model.gltf and model.bin into dir; returns the .gltf's path.
std::string WriteGltf(const TempDir& dir, const std::vector<Prim>& prims,
                      const GltfOptions& o = {}) {
    std::vector<uint8_t> bin;
    std::string views, accessors, primitives;
    int nView = 0;
    auto add = [&](const void* p, size_t n) {
        while (bin.size() % 4) {
            bin.push_back(0);
        }
        const size_t at = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        views += std::string(nView ? "," : "") +
                 "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) +
                 ",\"byteLength\":" + std::to_string(n) + "}";
        return nView++;
    };
    int nAccessor = 0;
    auto accessor = [&](int view, int type, size_t count, const char* kind,
                        const std::string& minmax) {
        accessors += std::string(nAccessor ? "," : "") + "{\"bufferView\":" + std::to_string(view) +
                     ",\"componentType\":" + std::to_string(type) +
                     ",\"count\":" + std::to_string(count) + ",\"type\":\"" + kind + "\"" + minmax +
                     "}";
        return nAccessor++;
    };
    for (size_t i = 0; i < prims.size(); ++i) {
        const Prim& p = prims[i];
        const int pos =
            accessor(add(p.pos.data(), p.pos.size() * 4), 5126, p.pos.size() / 3 + o.extraCount,
                     "VEC3", ",\"min\":[-9,-9,-9],\"max\":[9,9,9]");
        std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                           "},\"mode\":" + std::to_string(p.mode);
        if (!p.idx.empty()) {
            prim += ",\"indices\":" + std::to_string(accessor(add(p.idx.data(), p.idx.size() * 2),
                                                              5123, p.idx.size(), "SCALAR", ""));
        }
        if (!p.targets.empty()) {
            prim += ",\"targets\":[";
            for (size_t t = 0; t < p.targets.size(); ++t) {
                const int a = accessor(add(p.targets[t].data(), p.targets[t].size() * 4), 5126,
                                       p.targets[t].size() / 3, "VEC3",
                                       ",\"min\":[-9,-9,-9],\"max\":[9,9,9]");
                prim += std::string(t ? "," : "") + "{\"POSITION\":" + std::to_string(a) + "}";
            }
            prim += "]";
        }
        primitives += std::string(i ? "," : "") + prim + "}";
    }
    std::string names;
    for (size_t i = 0; i < o.targetNames.size(); ++i) {
        names += std::string(i ? "," : "") + "\"" + o.targetNames[i] + "\"";
    }
    std::string json = "{\"asset\":{\"version\":\"2.0\"},";
    if (!o.extensionsRequired.empty()) {
        json += "\"extensionsUsed\":" + o.extensionsRequired +
                ",\"extensionsRequired\":" + o.extensionsRequired + ",";
    }
    json += "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
            "\"meshes\":[{\"name\":\"Face\",\"primitives\":[" +
            primitives + "],\"extras\":{\"targetNames\":[" + names +
            "]}}],\"buffers\":[{\"uri\":\"" + o.bufferUri +
            "\",\"byteLength\":" + std::to_string(bin.size()) + "}],\"bufferViews\":[" + views +
            "],\"accessors\":[" + accessors + "]}";
    dir.writeFile("model.bin", bin);
    return dir.writeFile("model.gltf", std::vector<uint8_t>(json.begin(), json.end()));
}

// The two halves of a face drawn by two primitives: the target moves both.
TEST(ImportEdges, ATargetOnTwoPrimitivesMovesBoth) {
    const TempDir dir;
    const std::string model = WriteGltf(dir, {Plane(-1, 1, 5), Plane(0.001f, 1, 5)});
    const ToolRun list = RunMimletFace({"import", model, "--list"});
    ASSERT_EQ(list.nStatus, 0) << list.strErr;
    EXPECT_NE(list.strOut.find("jawOpen"), std::string::npos) << list.strOut;
    EXPECT_NE(list.strOut.find("10 vertices moved  (used)"), std::string::npos) << list.strOut;
    EXPECT_NE(list.strOut.find("target 1 (mouth open): target jawOpen"), std::string::npos)
        << list.strOut;

    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", model, face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const FaceParts parts = ParseFace(ReadBytes(face));
    ASSERT_GE(parts.shape.size(), 2u);
    bool leftMoves = false, rightMoves = false;
    for (int v = 0; v < parts.vertices; ++v) {
        if (parts.shape[1][size_t(v)] != parts.shape[0][size_t(v)]) {
            (parts.shape[0][size_t(v)][0] < 128 ? leftMoves : rightMoves) = true;
        }
    }
    EXPECT_TRUE(leftMoves);
    EXPECT_TRUE(rightMoves);
}

TEST(ImportEdges, AMeshWithoutIndicesIsRead) {
    const TempDir dir;
    Prim p = Plane(-1, 2, 3);
    // The same triangles, spelled out vertex by vertex.
    Prim flat;
    flat.targets.resize(1);
    for (uint16_t i : p.idx) {
        for (int k = 0; k < 3; ++k) {
            flat.pos.push_back(p.pos[size_t(i) * 3 + size_t(k)]);
            flat.targets[0].push_back(p.targets[0][size_t(i) * 3 + size_t(k)]);
        }
    }
    // Welded by position, the same face as from the indexed triangles.
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", WriteGltf(dir, {flat}), face});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const TempDir other;
    const std::string indexed = other.path() + "/face.mf";
    const ToolRun again = RunMimletFace({"import", WriteGltf(other, {p}), indexed});
    ASSERT_EQ(again.nStatus, 0) << again.strErr;
    EXPECT_NE(run.strOut.find("9 vertices, 8 triangles welded"), std::string::npos) << run.strOut;
    EXPECT_EQ(ReadBytes(face), ReadBytes(indexed));
}

struct BadCase {
    const char* name;
    GltfOptions gltf;
    std::vector<std::string> args; // after MODEL OUT.mf
    const char* reason;            // part of the one-line message
    int mode = 4;
    const char* modelName = nullptr; // another file than the written glTF
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportBadInput : public testing::TestWithParam<BadCase> {};

TEST_P(ImportBadInput, SaysWhyInOneLineWithStatusTwoAndWritesNothing) {
    const BadCase& c = GetParam();
    const TempDir dir;
    Prim p = Plane(-1, 2, 3);
    p.mode = c.mode;
    std::string model = WriteGltf(dir, {p}, c.gltf);
    if (c.modelName) {
        model = dir.path() + "/" + c.modelName;
        if (std::string(c.modelName) == "garbage.glb") {
            dir.writeFile("garbage.glb", {'g', 'l', 'T', 'F', 2, 0, 0, 0, 9, 9, 9, 9, 1, 2, 3});
        }
    }
    const std::string face = dir.path() + "/face.mf";
    std::vector<std::string> args = {"import", model, face};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunMimletFace(args);
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_EQ(run.strOut, "");
    EXPECT_NE(run.strErr.find(model), std::string::npos) << run.strErr;
    EXPECT_NE(run.strErr.find(c.reason), std::string::npos) << run.strErr;
    EXPECT_EQ(std::count(run.strErr.begin(), run.strErr.end(), '\n'), 1) << run.strErr;
    EXPECT_FALSE(FileExists(face));
    // Nor a temporary file beside it.
    const ToolRun ls = RunMimletFace({"info", face});
    EXPECT_NE(ls.nStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportBadInput,
    testing::Values(
        BadCase{"MissingBuffer", {{"jawOpen"}, "missing.bin", "", 0}, {}, "missing.bin"},
        BadCase{"RequiredExtension",
                {{"jawOpen"}, "model.bin", "[\"KHR_texture_basisu\"]", 0},
                {},
                "requires the glTF extension KHR_texture_basisu"},
        BadCase{
            "AccessorPastItsBuffer", {{"jawOpen"}, "model.bin", "", 1000}, {}, "runs past the end"},
        BadCase{"NoTriangles", {}, {}, "no triangles", 0},
        BadCase{"UnknownMouthOpenName",
                {},
                {"--mouth-open", "nosuch"},
                "no expression or morph target named 'nosuch'"},
        BadCase{"UnknownBlinkPart", {}, {"--blink", "jawOpen+nosuch"}, "named 'nosuch'"},
        BadCase{"UnknownKeptMesh", {}, {"--keep", "Hat"}, "no mesh called 'Hat' to keep"},
        BadCase{"MissingFile", {}, {}, "cannot open the file", 4, "nothing.gltf"},
        BadCase{"MalformedGlb", {}, {}, "malformed glTF", 4, "garbage.glb"},
        BadCase{"UnknownFormat", {}, {}, "not a model this import reads", 4, "model.bin"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// OBJ expressions must have the base's vertices.
TEST(ImportEdges, AnObjTargetOfOtherVerticesIsRefused) {
    const TempDir dir;
    const std::string base = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4\nf 1 4 3\n";
    const std::string other = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string model =
        dir.writeFile("head.obj", std::vector<uint8_t>(base.begin(), base.end()));
    const std::string target =
        dir.writeFile("open.obj", std::vector<uint8_t>(other.begin(), other.end()));
    const std::string face = dir.path() + "/face.mf";
    const ToolRun run = RunMimletFace({"import", model, face, "--target", "open=" + target});
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_NE(run.strErr.find("open.obj has 3 vertices, the base 4"), std::string::npos)
        << run.strErr;
    EXPECT_FALSE(FileExists(face));
}

} // namespace
