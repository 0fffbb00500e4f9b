// mimlet-face import MODEL OUT.mf [options]: a face from a glTF, VRM or OBJ model.
// mimlet-face export FACE.mf OUT.glb: a face as glTF 2.0 binary.
//
// Bad input (a missing or malformed model, an unknown name, a face the player would refuse)
// is one line on the standard error naming the file and the reason, exit status 2, and no
// output file; so is a model too large for the memory the import may take.

#include "Command.h"

#include "FaceCheck.h"
#include "FaceExport.h"
#include "FaceImport.h"
#include "FaceLimits.h"
#include "FaceLoader.h"
#include "FacePreview.h"
#include "ModelReader.h"
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr const char* kImportUsage =
    "import MODEL OUT.mf [--target NAME=FILE.obj[+FILE.obj]]... [--keep MESH]... [--drop MESH]...\n"
    "          [--mouth-open NAME] [--mouth-half NAME] [--blink NAME[+NAME]] [--list] [--preview "
    "OUT.png]\n"
    "          [--compare OUT.png] [--debug-dir DIR] [--allow-outside]";

int Fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "mimlet-face: %s: %s\n", file.c_str(), reason.c_str());
    return kExitUsage;
}

// The readers keep to the model's folder and say so in their own words; the option that
// lets them out is the command's to name.
bool OutsideTheFolder(const std::string& text) {
    return text.find("outside the model's folder") != std::string::npos;
}

int FailRead(const std::string& file, const std::string& reason) {
    return Fail(file, OutsideTheFolder(reason) ? reason + " (--allow-outside reads it)" : reason);
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "mimlet-face import: %s\nusage: mimlet-face %s\n", problem.c_str(),
                 kImportUsage);
    return kExitUsage;
}

std::string Extension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

// The option that names target 1, 2 or 3 by hand.
const char* TargetOption(int target) {
    switch (target) {
    case kTargetMouthOpen:
        return "--mouth-open NAME";
    case kTargetMouthHalf:
        return "--mouth-half NAME";
    default:
        return "--blink NAME[+NAME]";
    }
}

// After the warnings: how to name the targets the model had nothing for.
void PrintTargetHints(const std::vector<int>& emptyTargets, bool chooseTargets) {
    for (int target : emptyTargets) {
        std::printf("  (name target %d with %s)\n", target, TargetOption(target));
    }
    if (chooseTargets || !emptyTargets.empty()) {
        std::printf("  (--list shows every target; --mouth-open, --mouth-half and --blink "
                    "choose them by name)\n");
    }
}

void PrintReport(const faceimport::ImportReport& r, const std::string& out) {
    std::printf("read %s: %zu vertices, %zu triangles\n", r.format.c_str(), r.inputVertices,
                r.inputTriangles);
    if (r.exactFace) {
        std::printf("an exported face: read back exactly\n");
    } else {
        std::printf(
            "head (%s): %zu vertices, %zu triangles welded; %zu triangles seen from the front\n",
            r.headHow.c_str(), r.headVertices, r.headTriangles, r.visibleTriangles);
        for (const std::string& m : r.keptMeshes) {
            std::printf("  kept %s\n", m.c_str());
        }
        for (const std::string& m : r.leftOut) {
            std::printf("  left out %s\n", m.c_str());
        }
    }
    std::printf("face: %zu vertices, %zu triangles, %zu shapes\n", r.resultVertices,
                r.resultTriangles, r.targets.size() + 1);
    for (const std::string& t : r.targets) {
        std::printf("  target %s\n", t.c_str());
    }
    if (!r.exactFace) {
        std::printf("  mouth: %s; eyes: %zu of 2 close with lids\n",
                    r.mouthSlit ? "opens along the lips' seam" : "no seam found, stays shut",
                    r.eyeLids);
    }
    if (!r.exactFace) {
        std::printf("geometric error: largest %.2f%%, mean %.2f%% of the head's height\n",
                    r.maxErrorPercent, r.meanErrorPercent);
        std::printf("texture: mean colour error %.2f (RGB distance, 0-441), palette by %s "
                    "(libimagequant %.3f, median cut %.3f)\n",
                    r.colourError, r.paletteBy.c_str(), r.imageQuantError, r.medianCutError);
        // The face against the model, both drawn from the front, in each shape.
        const faceimport::FaceLikeness& k = r.likeness;
        std::string achieved;
        for (size_t t = 0; t < k.achieved.size(); ++t) {
            char part[64];
            std::snprintf(part, sizeof part, "%starget %zu %.2f", t ? ", " : "", t + 1,
                          k.achieved[t]);
            achieved += part;
        }
        std::printf("against the model from the front: rest %.1f (mean RGB distance, 0-441)\n",
                    k.rest);
        if (!achieved.empty()) {
            std::printf("  change achieved (1 = as the model, 0 = none): %s\n", achieved.c_str());
        }
        if (k.darkMouth >= 0) {
            std::printf("  open mouth dark where the model's is: %.2f\n", k.darkMouth);
        }
        std::printf("  largest hole while swaying: %.3g%% of the face; covers %.2f of the view\n",
                    k.holePercent, k.coverage);
    }
    bool outside = false;
    for (const std::string& w : r.warnings) {
        std::printf("warning: %s\n", w.c_str());
        outside = outside || OutsideTheFolder(w);
    }
    if (outside) {
        std::printf("  (--allow-outside reads files outside the model's folder)\n");
    }
    PrintTargetHints(r.emptyTargets, r.chooseTargets);
    std::printf("wrote %s\n", out.c_str());
}

int Import(const std::vector<std::string>& args, std::string* pModel) {
    faceimport::ImportOptions options;
    faceimport::ReadOptions readOptions;
    std::string& model = *pModel;
    std::string out, preview;
    bool list = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        auto value = [&]() -> const std::string& { return args[++i]; };
        if (a == "--list") {
            list = true;
        } else if (a == "--allow-outside") {
            readOptions.allowOutside = true;
        } else if ((a == "--keep" || a == "--drop" || a == "--mouth-open" || a == "--mouth-half" ||
                    a == "--blink" || a == "--target" || a == "--preview" || a == "--compare" ||
                    a == "--debug-dir") &&
                   !hasValue) {
            return Usage(a + " needs a value");
        } else if (a == "--keep") {
            options.keep.push_back(value());
        } else if (a == "--drop") {
            options.drop.push_back(value());
        } else if (a == "--mouth-open") {
            options.mouthOpen = value();
        } else if (a == "--mouth-half") {
            options.mouthHalf = value();
        } else if (a == "--blink") {
            options.blink = value();
        } else if (a == "--preview") {
            preview = value();
        } else if (a == "--compare") {
            options.comparePath = value();
        } else if (a == "--debug-dir") {
            options.debugDir = value();
        } else if (a == "--target") {
            const std::string& spec = value();
            const size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) {
                return Usage("--target wants NAME=FILE.obj[+FILE.obj], not '" + spec + "'");
            }
            faceimport::ObjTargetFile target;
            target.name = spec.substr(0, eq);
            size_t start = eq + 1;
            while (start <= spec.size()) {
                const size_t plus = spec.find('+', start);
                const std::string file = spec.substr(
                    start, plus == std::string::npos ? std::string::npos : plus - start);
                if (file.empty()) {
                    return Usage("--target '" + spec + "' names an empty file");
                }
                target.paths.push_back(file);
                if (plus == std::string::npos) {
                    break;
                }
                start = plus + 1;
            }
            options.objTargets.push_back(std::move(target));
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option '" + a + "'");
        } else if (model.empty()) {
            model = a;
        } else if (out.empty()) {
            out = a;
        } else {
            return Usage("more than one output file");
        }
    }
    if (model.empty() || (out.empty() && !list)) {
        return Usage(model.empty() ? "no model" : "no output file");
    }

    if (!options.debugDir.empty() && mkdir(options.debugDir.c_str(), 0777) != 0 &&
        errno != EEXIST) {
        return Fail(options.debugDir, std::string("cannot be made: ") + std::strerror(errno));
    }
    faceimport::FaceContents face;
    faceimport::ImportReport report;
    const std::string ext = Extension(model);
    bool exact = false;
    if ((ext == "glb" || ext == "gltf") && options.objTargets.empty() && !list) {
        // A face exported by `mimlet-face export` comes back exactly as it was.
        std::string bytes;
        if (const faceimport::ReadResult read = faceimport::ReadModelBytes(model, &bytes);
            !read.ok) {
            return Fail(model, read.error);
        }
        std::string error;
        switch (faceimport::ReadExportedFace(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size(), faceimport::FolderOf(model), &face,
                                             &error, readOptions)) {
        case faceimport::ExportedFaceRead::Failed:
            return FailRead(model, error);
        case faceimport::ExportedFaceRead::Read:
            exact = true;
            report.exactFace = true;
            report.format = "glTF 2.0 (an exported face)";
            report.inputVertices = report.resultVertices =
                face.shapes.empty() ? 0 : face.shapes[0].size();
            report.inputTriangles = report.resultTriangles = face.faces.size();
            for (size_t t = kShapeRest + 1; t < face.shapes.size(); ++t) {
                report.targets.push_back(std::to_string(t) + ": as exported");
            }
            break;
        case faceimport::ExportedFaceRead::NotExported:
            break;
        }
    }
    if (!exact) {
        faceimport::SourceModel source;
        const faceimport::ReadResult read =
            faceimport::ReadModelFile(model, options.objTargets, &source, readOptions);
        if (!read.ok) {
            return FailRead(model, read.error);
        }
        if (list) {
            std::string text;
            std::vector<int> empty;
            const faceimport::ReadResult listed =
                faceimport::ListModelTargets(source, options, &text, &empty);
            if (!listed.ok) {
                return Fail(model, listed.error);
            }
            std::printf("%s", text.c_str());
            PrintTargetHints(empty, false);
            return kExitOk;
        }
        const faceimport::ReadResult imported =
            faceimport::ImportFace(source, options, &face, &report);
        if (!imported.ok) {
            return Fail(model, imported.error);
        }
        if (!options.comparePath.empty() && !report.likeness.compareWritten) {
            return Fail(options.comparePath, "cannot be written");
        }
        // What the reader left out (an image too large to decode, say) comes first.
        report.warnings.insert(report.warnings.begin(), source.warnings.begin(),
                               source.warnings.end());
    }
    const std::vector<uint8_t> bytes = faceimport::EncodeFace(face);
    const FaceCheckResult check = CheckFaceBytes(bytes.data(), bytes.size());
    if (!check.accepted) {
        return Fail(model, "the face made from it would be refused: " + check.reason);
    }
    std::string error;
    if (!preview.empty() && !WriteFacePreview(bytes, preview, &error)) {
        return Fail(preview, error);
    }
    if (!WriteWholeFile(out, bytes, &error)) {
        if (!preview.empty()) {
            std::remove(preview.c_str());
        }
        return Fail(out, error);
    }
    PrintReport(report, out);
    return kExitOk;
}

int RunImport(const std::vector<std::string>& args) {
    std::string model;
    try {
        return Import(args, &model);
    } catch (const std::bad_alloc&) {
        // Whatever step ran out of memory, nothing has been written yet: the output file is
        // written last, whole, or not at all.
        return Fail(model.empty() ? std::string("import") : model,
                    "not enough memory to import it (the model is too large for the memory "
                    "the import may take)");
    }
}

int RunExport(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0].starts_with("-") || args[1].starts_with("-")) {
        std::fprintf(stderr, "usage: mimlet-face export FACE.mf OUT.glb\n");
        return kExitUsage;
    }
    // The face read as the player reads it: any location, at most 79,999 bytes.
    std::vector<uint8_t> buffer(kFaceBufferBytes, 0);
    std::vector<uint8_t> face;
    const FaceLoadResult load = LoadFaceLocation(args[0], buffer.data(), &face);
    if (!load.accepted) {
        return Fail(args[0], load.reason);
    }
    std::string error;
    const FaceCheckResult check = CheckFaceBytes(face.data(), face.size());
    if (!check.accepted) {
        return Fail(args[0], check.reason);
    }
    std::vector<uint8_t> glb;
    const faceimport::ReadResult exported = faceimport::ExportFaceGlb(face, &glb);
    if (!exported.ok) {
        return Fail(args[0], exported.error);
    }
    if (!WriteWholeFile(args[1], glb, &error)) {
        return Fail(args[1], error);
    }
    return kExitOk;
}

const CommandRegistration s_import({
    "import",
    kImportUsage,
    RunImport,
    "turns a glTF, VRM or OBJ head into a face file",
    "MODEL is a .gltf, .glb, .vrm or .obj file; each --target names an expression of an OBJ\n"
    "head by its OBJ files (a + sums them). The head, the mouth and blink targets are found\n"
    "by themselves; --keep and --drop choose meshes by name, --mouth-open, --mouth-half and\n"
    "--blink choose targets. --list prints every target and what would be chosen; --preview\n"
    "writes the face at rest, mouth open and eyes closed side by side; --compare writes the\n"
    "model and the face side by side in every shape, and the face at the sway's extremes;\n"
    "--debug-dir writes the baked texture there.\n"
    "Buffers, images and material libraries the model names are read from its folder only;\n"
    "--allow-outside reads them wherever they are (absolute paths, ../, links out).\n"
    "Web-optimised glTF is read: meshoptimizer and Draco compression, quantised attributes,\n"
    "WebP textures.\n\n"
    "exit status: 0 written, 2 the model cannot be read or turned into a face\n",
});
const CommandRegistration s_export({
    "export",
    "export FACE.mf OUT.glb",
    RunExport,
    "a face file as a glTF 2.0 binary, to edit in any 3D tool and import again",
    "",
});

} // namespace
