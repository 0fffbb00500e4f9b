// Choosing the face's targets among a model's expressions and morph targets, and finding
// the head among its meshes.

#include "ImportSteps.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace faceimport {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool SameName(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// The name in lower case with only its letters and digits ("M_Eye-Blend" -> "meyeblend").
std::string Folded(const std::string& name) {
    std::string out;
    for (char c : Lower(name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

// Character models lay thin shells over the eyes that their renderers draw see-through, for
// shading alone: a soft shadow in the eye's corners, the wet line along the lid, a blend of
// the eyeball into the skin, the clear dome over the iris. Drawn from the front into a
// texture they would hide the eyes behind grey skin, and their many small triangles would
// take the lids' share of the face's 255. They are known by the names such models give
// them, or by a material nearly fully transparent.
const char* OverlayReason(const std::string& meshName, const SourceMaterial* material) {
    static const char* const kOverlayWords[] = {"occlusion", "lacrimal", "tearline",
                                                "eyeblend",  "eyeshell", "cornea"};
    for (const std::string& name : {meshName, material ? material->name : std::string()}) {
        const std::string folded = Folded(name);
        for (const char* word : kOverlayWords) {
            if (!folded.empty() && folded.find(word) != std::string::npos) {
                return "an overlay shell over the eyes";
            }
        }
    }
    if (material && material->alphaMode == AlphaMode::Blend && material->baseColour[3] <= 0.05f) {
        return "a see-through material";
    }
    return nullptr;
}

std::vector<std::string> SplitPlus(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t plus = text.find('+', start);
        const std::string part =
            text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (plus == std::string::npos) {
            break;
        }
        start = plus + 1;
    }
    return parts;
}

std::string WeightText(float w) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", double(w));
    return buf;
}

// An expression by name or preset, or a morph target by name on every mesh that has one.
bool Lookup(const SourceModel& model, const std::string& name, bool expressions, bool targets,
            ShapeChoice* pShape) {
    if (expressions) {
        for (const Expression& e : model.expressions) {
            if ((SameName(e.name, name) || (!e.preset.empty() && SameName(e.preset, name))) &&
                !e.binds.empty()) {
                pShape->binds.insert(pShape->binds.end(), e.binds.begin(), e.binds.end());
                std::string what;
                for (const ExpressionBind& b : e.binds) {
                    what += (what.empty() ? "" : " + ") +
                            model.meshes[size_t(b.mesh)].targets[size_t(b.target)].name + " x" +
                            WeightText(b.weight);
                }
                pShape->description += (pShape->description.empty() ? "" : " + ") +
                                       std::string("expression ") + e.name + " (" + what + ")";
                return true;
            }
        }
    }
    if (targets) {
        bool found = false;
        for (size_t m = 0; m < model.meshes.size(); ++m) {
            const SourceMesh& mesh = model.meshes[m];
            for (size_t t = 0; t < mesh.targets.size(); ++t) {
                if (SameName(mesh.targets[t].name, name)) {
                    pShape->binds.push_back({int(m), int(t), 1.0f});
                    if (!found) {
                        pShape->description += (pShape->description.empty() ? "" : " + ") +
                                               std::string("target ") + mesh.targets[t].name;
                    }
                    found = true;
                    break;
                }
            }
        }
        return found;
    }
    return false;
}

// The first of the names found, expressions before morph targets.
bool LookupFirst(const SourceModel& model, const std::vector<const char*>& expressionNames,
                 const std::vector<const char*>& targetNames, ShapeChoice* pShape) {
    for (const char* name : expressionNames) {
        if (Lookup(model, name, true, false, pShape)) {
            return true;
        }
    }
    for (const char* name : targetNames) {
        if (Lookup(model, name, false, true, pShape)) {
            return true;
        }
    }
    return false;
}

// A left and a right shape summed.
bool LookupPair(const SourceModel& model,
                const std::vector<std::pair<const char*, const char*>>& pairs, bool expressions,
                ShapeChoice* pShape) {
    for (const auto& [left, right] : pairs) {
        ShapeChoice l, r;
        if (Lookup(model, left, expressions, !expressions, &l) &&
            Lookup(model, right, expressions, !expressions, &r)) {
            pShape->binds = l.binds;
            pShape->binds.insert(pShape->binds.end(), r.binds.begin(), r.binds.end());
            pShape->description = l.description + " + " + r.description;
            return true;
        }
    }
    return false;
}

// Vertices a target moves: those whose difference exceeds a millionth of the model's size.
size_t MovedVertices(const SourceModel& model, const std::vector<ExpressionBind>& binds) {
    float size = 0;
    for (const SourceMesh& mesh : model.meshes) {
        for (const Vec3& p : mesh.positions) {
            size = std::max({size, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
        }
    }
    const float eps = std::max(size * 1e-6f, 1e-12f);
    std::map<int, std::vector<Vec3>> sums;
    for (const ExpressionBind& b : binds) {
        const SourceMesh& mesh = model.meshes[size_t(b.mesh)];
        std::vector<Vec3>& sum = sums[b.mesh];
        sum.resize(mesh.positions.size(), Vec3{0, 0, 0});
        const std::vector<Vec3>& delta = mesh.targets[size_t(b.target)].delta;
        for (size_t v = 0; v < sum.size() && v < delta.size(); ++v) {
            for (int k = 0; k < 3; ++k) {
                sum[v][size_t(k)] += b.weight * delta[v][size_t(k)];
            }
        }
    }
    size_t moved = 0;
    for (const auto& [mesh, sum] : sums) {
        for (const Vec3& d : sum) {
            moved += std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > eps ? 1 : 0;
        }
    }
    return moved;
}

bool UsesTarget(const TargetChoice& choice, int mesh, int target) {
    for (const ShapeChoice& s : choice.shapes) {
        for (const ExpressionBind& b : s.binds) {
            if (b.mesh == mesh && b.target == target) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool TextureOnly(const SourceMesh& mesh, const SourceMaterial* material) {
    for (const std::string& name : {mesh.name, material ? material->name : std::string()}) {
        if (Folded(name).find("lash") != std::string::npos) {
            return true;
        }
    }
    return false;
}

ReadResult ChooseTargets(const SourceModel& model, const ImportOptions& options,
                         TargetChoice* pChoice) {
    *pChoice = TargetChoice{};
    pChoice->shapes.resize(3);
    pChoice->shapes[0].role = "mouth open";
    pChoice->shapes[1].role = "mouth half open";
    pChoice->shapes[2].role = "eyes closed";
    const std::string* overrides[3] = {&options.mouthOpen, &options.mouthHalf, &options.blink};
    for (int i = 0; i < 3; ++i) {
        for (const std::string& name : SplitPlus(*overrides[i])) {
            if (!Lookup(model, name, true, true, &pChoice->shapes[size_t(i)])) {
                return {false, "no expression or morph target named '" + name + "'"};
            }
        }
        if (!overrides[i]->empty() && pChoice->shapes[size_t(i)].binds.empty()) {
            return {false, "no expression or morph target named '" + *overrides[i] + "'"};
        }
    }
    ShapeChoice& open = pChoice->shapes[0];
    ShapeChoice& half = pChoice->shapes[1];
    ShapeChoice& blink = pChoice->shapes[2];
    if (open.binds.empty()) {
        LookupFirst(model, {"aa", "a"},
                    {"jawOpen", "mouthOpen", "viseme_aa", "Fcl_MTH_A", "MTH_A", "vrc.v_aa", "aa",
                     "a", "ah", "open", "mouth_open", "mouthA"},
                    &open);
    }
    if (half.binds.empty()) {
        if (!LookupFirst(model, {"oh", "o"},
                         {"mouthHalf", "half", "viseme_O", "Fcl_MTH_O", "MTH_O", "vrc.v_oh", "oh",
                          "o", "mouthO"},
                         &half) &&
            !open.binds.empty()) {
            half.binds = open.binds;
            for (ExpressionBind& b : half.binds) {
                b.weight *= 0.5f;
            }
            half.description = "the mouth open shape at half weight";
        }
    }
    if (blink.binds.empty()) {
        if (!LookupFirst(model, {"blink"},
                         {"blink", "eyesClosed", "eyeBlink", "Fcl_EYE_Close", "EYE_Close",
                          "eyes_closed", "blink_both"},
                         &blink) &&
            !LookupPair(model, {{"blinkLeft", "blinkRight"}, {"blink_l", "blink_r"}}, true,
                        &blink)) {
            LookupPair(model,
                       {{"eyeBlinkLeft", "eyeBlinkRight"},
                        {"eyeBlink_L", "eyeBlink_R"},
                        {"blink_left", "blink_right"},
                        {"Blink_L", "Blink_R"},
                        {"blinkLeft", "blinkRight"},
                        {"Fcl_EYE_Close_L", "Fcl_EYE_Close_R"},
                        {"eyeBlinkL", "eyeBlinkR"}},
                       false, &blink);
        }
    }
    // Further visemes for targets 4 to 9: the vowels the model has beyond those used.
    const std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> visemes = {
        {{"ih", "i"}, {"viseme_I", "Fcl_MTH_I", "ih", "i"}},
        {{"ou", "u"}, {"viseme_U", "Fcl_MTH_U", "uu", "ou", "u"}},
        {{"ee", "e"}, {"viseme_E", "Fcl_MTH_E", "ee", "e"}},
        {{"oh", "o"}, {"viseme_O", "Fcl_MTH_O", "oh", "o"}},
        {{},
         {"viseme_PP", "viseme_FF", "viseme_TH", "viseme_DD", "viseme_kk", "viseme_CH", "viseme_SS",
          "viseme_nn", "viseme_RR", "mouthFunnel", "mouthPucker"}},
    };
    auto sameBinds = [](const ShapeChoice& a, const ShapeChoice& b) {
        if (a.binds.size() != b.binds.size()) {
            return false;
        }
        for (size_t i = 0; i < a.binds.size(); ++i) {
            if (a.binds[i].mesh != b.binds[i].mesh || a.binds[i].target != b.binds[i].target ||
                a.binds[i].weight != b.binds[i].weight) {
                return false;
            }
        }
        return true;
    };
    auto addExtra = [&](ShapeChoice shape) {
        if (pChoice->shapes.size() >= 9 || shape.binds.empty()) {
            return;
        }
        for (const ShapeChoice& s : pChoice->shapes) {
            if (sameBinds(s, shape)) {
                return;
            }
        }
        pChoice->shapes.push_back(std::move(shape));
    };
    for (const auto& [expressionNames, targetNames] : visemes) {
        if (expressionNames.empty()) {
            for (const char* name : targetNames) {
                ShapeChoice s;
                s.role = std::string("viseme ") + name;
                if (Lookup(model, name, false, true, &s)) {
                    addExtra(std::move(s));
                }
            }
            continue;
        }
        ShapeChoice s;
        s.role = std::string("viseme ") + expressionNames[0];
        if (LookupFirst(model, expressionNames, targetNames, &s)) {
            addExtra(std::move(s));
        }
    }
    // OBJ expressions given under other names follow in their order.
    for (const ObjTargetFile& t : options.objTargets) {
        ShapeChoice s;
        s.role = "expression " + t.name;
        if (Lookup(model, t.name, false, true, &s)) {
            addExtra(std::move(s));
        }
    }
    // (open, half and blink may have moved with the extras.)
    if (pChoice->shapes[0].binds.empty()) {
        pChoice->warnings.push_back(
            "no mouth open shape found: the mouth will not move (name one with --mouth-open)");
    }
    if (pChoice->shapes[2].binds.empty()) {
        pChoice->warnings.push_back(
            "no eyes closed shape found: the eyes will not close (name one with --blink)");
    }
    return {true, {}};
}

std::string ListTargets(const SourceModel& model, const TargetChoice& choice) {
    std::string out;
    char line[512];
    if (!model.expressions.empty()) {
        out += "expressions:\n";
        for (const Expression& e : model.expressions) {
            std::snprintf(line, sizeof(line),
                          "  %-20s preset %-10s %zu vertices moved, %zu binds\n", e.name.c_str(),
                          e.preset.empty() ? "-" : e.preset.c_str(), MovedVertices(model, e.binds),
                          e.binds.size());
            out += line;
        }
    }
    out += "morph targets:\n";
    bool any = false;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const SourceMesh& mesh = model.meshes[m];
        for (size_t t = 0; t < mesh.targets.size(); ++t) {
            std::snprintf(line, sizeof(line), "  %-20s on %-16s %zu vertices moved%s\n",
                          mesh.targets[t].name.c_str(), mesh.name.c_str(),
                          MovedVertices(model, {{int(m), int(t), 1.0f}}),
                          UsesTarget(choice, int(m), int(t)) ? "  (used)" : "");
            out += line;
            any = true;
        }
    }
    if (!any) {
        out += "  (none)\n";
    }
    out += "chosen:\n";
    for (size_t i = 0; i < choice.shapes.size(); ++i) {
        const ShapeChoice& s = choice.shapes[i];
        std::snprintf(line, sizeof(line), "  target %zu (%s): %s, %zu vertices moved\n", i + 1,
                      s.role.c_str(), s.binds.empty() ? "none" : s.description.c_str(),
                      MovedVertices(model, s.binds));
        out += line;
    }
    for (const std::string& w : choice.warnings) {
        out += "warning: " + w + "\n";
    }
    return out;
}

ReadResult FindHead(const SourceModel& model, const TargetChoice& choice,
                    const ImportOptions& options, HeadSelection* pHead) {
    const size_t meshes = model.meshes.size();
    pHead->keepTriangle.assign(meshes, {});
    for (const std::string& name : options.keep) {
        bool found = false;
        for (const SourceMesh& mesh : model.meshes) {
            found = found || SameName(mesh.name, name);
        }
        if (!found) {
            return {false, "--keep names no mesh called '" + name + "'"};
        }
    }
    for (const std::string& name : options.drop) {
        bool found = false;
        for (const SourceMesh& mesh : model.meshes) {
            found = found || SameName(mesh.name, name);
        }
        if (!found) {
            return {false, "--drop names no mesh called '" + name + "'"};
        }
    }
    auto named = [](const std::vector<std::string>& names, const std::string& mesh) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return SameName(n, mesh); });
    };
    // Meshes that carry the face's targets.
    std::set<int> faceMeshes;
    for (const ShapeChoice& s : choice.shapes) {
        for (const ExpressionBind& b : s.binds) {
            faceMeshes.insert(b.mesh);
        }
    }
    bool anyHeadWeights = false;
    for (const SourceMesh& mesh : model.meshes) {
        anyHeadWeights = anyHeadWeights || !mesh.headWeight.empty();
    }
    // Without a head bone: the neck lies a little below the lowest vertex the mouth moves.
    float neckY = -INFINITY;
    if (!anyHeadWeights && !faceMeshes.empty()) {
        // The chin: the lowest vertex that moves with at least half the mouth's largest
        // motion (an open jaw also stretches the neck, less).
        float chin = INFINITY, top = -INFINITY, largest = 0;
        const ShapeChoice& open = choice.shapes[0];
        auto motion = [](const Vec3& d) {
            return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        };
        for (int pass = 0; pass < 2; ++pass) {
            for (const ExpressionBind& b : open.binds) {
                const SourceMesh& mesh = model.meshes[size_t(b.mesh)];
                const std::vector<Vec3>& delta = mesh.targets[size_t(b.target)].delta;
                for (size_t v = 0; v < mesh.positions.size() && v < delta.size(); ++v) {
                    const float d = motion(delta[v]) * std::fabs(b.weight);
                    if (pass == 0) {
                        largest = std::max(largest, d);
                    } else if (d > 0.5f * largest && d > 0) {
                        chin = std::min(chin, mesh.positions[v][1]);
                    }
                }
            }
        }
        for (int m : faceMeshes) {
            for (const Vec3& p : model.meshes[size_t(m)].positions) {
                top = std::max(top, p[1]);
            }
        }
        if (std::isfinite(chin) && std::isfinite(top) && top > chin) {
            neckY = chin - 0.05f * (top - chin);
        }
    }
    pHead->how = !options.keep.empty()  ? "meshes named by --keep"
                 : anyHeadWeights       ? "vertices weighted to the head bone"
                 : std::isfinite(neckY) ? "the meshes above the neck, found from the mouth's shape"
                                        : "the whole model";
    for (size_t m = 0; m < meshes; ++m) {
        const SourceMesh& mesh = model.meshes[m];
        const size_t tris = mesh.indices.size() / 3;
        std::vector<bool>& keep = pHead->keepTriangle[m];
        keep.assign(tris, false);
        if (named(options.drop, mesh.name)) {
            continue;
        }
        if (!options.keep.empty()) {
            if (named(options.keep, mesh.name)) {
                keep.assign(tris, true);
            }
            continue;
        }
        const char* overlay = nullptr;
        for (size_t t = 0; t < tris; ++t) {
            const int material = t < mesh.triangleMaterial.size() ? mesh.triangleMaterial[t] : -1;
            const char* reason =
                OverlayReason(mesh.name, material >= 0 && size_t(material) < model.materials.size()
                                             ? &model.materials[size_t(material)]
                                             : nullptr);
            if (reason) {
                overlay = reason;
                continue;
            }
            bool in = true;
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                if (anyHeadWeights) {
                    in = in && !mesh.headWeight.empty() && mesh.headWeight[v] >= 0.5f;
                } else if (std::isfinite(neckY)) {
                    in = in && mesh.positions[v][1] >= neckY;
                }
            }
            keep[t] = in;
        }
        if (overlay) {
            pHead->overlays.push_back(mesh.name + " (" + overlay + ")");
        }
    }
    return {true, {}};
}

} // namespace faceimport
