// Times `mimlet-face import` of each test model (reading and the whole import with its
// comparison against the model, as the command runs them; writing the file is left out),
// shows the report's figures against the model, and the mean colour error of
// libimagequant's palette and of the median cut's on each model's baked texture (counters
// colour_error_liq and colour_error_median_cut, RGB distance 0 to 441; the import keeps the
// lower).

#include "FaceImport.h"
#include "ModelReader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string kModels = std::string(MIMLET_SOURCE_DIR) + "/tests/import/models";

// The OBJ head is stored xz-compressed; it is unpacked once into a private folder.
const std::string& IctFolder() {
    static const std::string s_folder = [] {
        char pattern[] = "/tmp/mimlet-bench-import-XXXXXX";
        const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
        const std::string src = kModels + "/ict_facekit/";
        std::string command = "cp " + src + "ICTFaceModelMaterial.mtl " + dir + "/";
        for (const char* name : {"generic_neutral_mesh", "jawOpen", "eyeBlink_L", "eyeBlink_R"}) {
            command += " && xz -dc " + src + name + ".obj.xz > " + dir + "/" + name + ".obj";
        }
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench-import: cannot unpack the OBJ head\n");
        }
        return dir;
    }();
    return s_folder;
}

struct Case {
    std::string path;
    std::vector<faceimport::ObjTargetFile> targets;
    faceimport::ImportOptions options;
};

Case MakeCase(int which) {
    Case c;
    switch (which) {
    case 0:
        c.path = kModels + "/godette/godette_vrm_v4.vrm";
        break;
    case 1: {
        const std::string dir = IctFolder();
        c.path = dir + "/generic_neutral_mesh.obj";
        c.targets = {{"open", {dir + "/jawOpen.obj"}},
                     {"blink", {dir + "/eyeBlink_L.obj", dir + "/eyeBlink_R.obj"}}};
        break;
    }
    case 2:
        c.path = kModels + "/three-vrm-core_cube/cube.gltf";
        break;
    case 3:
        c.path = kModels + "/rpm_visage_male/rpm_visage_male_arkit.glb";
        break;
    default:
        c.path = kModels + "/khronos_AnimatedMorphCube/AnimatedMorphCube.gltf";
        break;
    }
    c.options.objTargets = c.targets;
    return c;
}

void BM_Import(benchmark::State& state) {
    const Case c = MakeCase(int(state.range(0)));
    faceimport::ImportReport report;
    for (auto _ : state) {
        faceimport::SourceModel model;
        const faceimport::ReadResult read = faceimport::ReadModelFile(c.path, c.targets, &model);
        faceimport::FaceContents face;
        if (!read.ok || !faceimport::ImportFace(model, c.options, &face, &report).ok) {
            state.SkipWithError("the import failed");
            return;
        }
        benchmark::DoNotOptimize(face);
    }
    state.SetLabel(c.path.substr(c.path.find_last_of('/') + 1));
    state.counters["vertices"] = double(report.resultVertices);
    state.counters["triangles"] = double(report.resultTriangles);
    state.counters["error_max_pct"] = report.maxErrorPercent;
    state.counters["error_mean_pct"] = report.meanErrorPercent;
    state.counters["colour_error_liq"] = report.imageQuantError;
    state.counters["colour_error_median_cut"] = report.medianCutError;
    // The face against the model: the rest's mean RGB distance, the share of the open
    // mouth's and the closed eyes' change it makes, the dark mouth, the largest hole.
    const faceimport::FaceLikeness& k = report.likeness;
    state.counters["rest_distance"] = k.rest;
    state.counters["mouth_achieved"] = k.achieved.size() > 0 ? k.achieved[0] : 0;
    state.counters["eyes_achieved"] = k.achieved.size() > 2 ? k.achieved[2] : 0;
    state.counters["dark_mouth"] = k.darkMouth;
    state.counters["hole_pct"] = k.holePercent;
}
BENCHMARK(BM_Import)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
