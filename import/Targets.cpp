// Choosing the face's targets among a model's expressions and morph targets, by what their
// names mean.

#include "ImportSteps.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

namespace faceimport {

namespace {

// Whether a name of the model is a name of the tables, spelt in any case and with any
// punctuation ("Mouth_Open", "mouth-open", "MouthOpen"), whole or after the last '.', ':'
// or '|' that exporters put between a blend shape group and its shape ("blendShape1.jawOpen").
bool NameIs(const std::string& modelName, const std::string& tableName) {
    const std::string key = Folded(tableName);
    if (key.empty()) {
        return false;
    }
    if (Folded(modelName) == key) {
        return true;
    }
    const size_t cut = modelName.find_last_of(".:|");
    return cut != std::string::npos && Folded(modelName.substr(cut + 1)) == key;
}

// A shape a role may be known by: one name, or a left and a right shape summed.
struct Candidate {
    const char* name;
    const char* right = nullptr;
};

// The names of one role, each list most telling first. Expressions come before morph
// targets: a VRM file says outright which expression is which, by its preset first.
struct RoleNames {
    std::vector<Candidate> presets; // VRM 0.x and 1.0 expression presets
    std::vector<Candidate> names;   // names of expressions and morph targets
};

// Target 1, the mouth wide open.
const RoleNames s_mouthOpen = {
    {{"aa"}, {"a"}},
    {
        {"jawOpen"},   // ARKit
        {"viseme_aa"}, // Oculus visemes
        {"mouthOpen"}, // Blender and character creators (Mouth_Open, mouth-open...)
        {"open"},      // an OBJ expression given as --target open=...
        {"Fcl_MTH_A"}, // VRoid
        {"MTH_A"},
        {"vrc.v_aa"}, // VRChat
        {"v_aa"},
        {"aa"},
        {"a"},
        {"ah"},
        {"mouthA"},
        {"\xE3\x81\x82"}, // MMD: a
    },
};

// Target 2, the mouth half open: a shape named for it, else the vowel "ee" (eh, ae, er).
// Without any, the mouth open shape at half weight stands in.
const RoleNames s_mouthHalf = {
    {{"ee"}, {"e"}},
    {
        {"mouthHalf"},     // what `mimlet-face export` names it
        {"mouthHalfOpen"}, // mouth_half_open, MouthHalfOpen...
        {"halfOpen"},      // half_open
        {"half"},          // an OBJ expression given as --target half=...
        {"viseme_E"},      // Oculus visemes
        {"Fcl_MTH_E"},     // VRoid
        {"MTH_E"},         // VRoid's name without its prefix
        {"vrc.v_ee"},      // VRChat
        {"v_ee"},          // VRChat's name without its prefix
        {"ee"},            // the vowel by name
        {"e"},             // the vowel by letter
        {"mouthE"},        // character creators
        {"\xE3\x81\x88"},  // MMD: e
    },
};

// Target 3, the eyes closed: one shape for both eyes, or the left and right summed.
const RoleNames s_eyesClosed = {
    {{"blink"}, {"blinkLeft", "blinkRight"}, {"blink_l", "blink_r"}},
    {
        {"eyeBlinkLeft", "eyeBlinkRight"}, // ARKit
        {"eyeBlink_L", "eyeBlink_R"},      // ARKit in scans and creators (EyeBlink_L, Eye_Blink_L)
        {"blink"},                         // Blink, vrc.blink, an OBJ --target blink=...
        {"blinkBoth"},                     // blink_both
        {"eyesClosed"},                    // eyes_closed, EyesClosed
        {"eyeBlink"},                      // Eye_Blink
        {"eyesClose"},
        {"Fcl_EYE_Close"}, // VRoid
        {"EYE_Close"},
        {"\xE3\x81\xBE\xE3\x81\xB0\xE3\x81\x9F\xE3\x81\x8D"}, // MMD: blink
        {"blinkLeft", "blinkRight"},                          // blink_left, Blink_Left
        {"blink_L", "blink_R"},                               // Blink_L, blinkL
        {"Fcl_EYE_Close_L", "Fcl_EYE_Close_R"},
        {"eyeClosedLeft", "eyeClosedRight"},
        {"eyeClosed_L", "eyeClosed_R"},
    },
};

// Targets 4 to 9, the mouth shapes for speech, each by its meaning: VRM presets, then the
// names of expressions and morph targets (Oculus visemes, VRoid, VRChat, ARKit, the face's
// own export and an OBJ expression given as --target NAME=...).
const RoleNames s_spread = {
    {{"ih"}, {"i"}},
    {{"spread"},
     {"viseme_I"},
     {"Fcl_MTH_I"},
     {"MTH_I"},
     {"vrc.v_ih"},
     {"v_ih"},
     {"ih"},
     {"i"},
     {"mouthI"},
     {"\xE3\x81\x84"} /* MMD: i */,
     {"viseme_SS"},
     {"viseme_DD"},
     {"viseme_kk"},
     {"viseme_nn"},
     {"mouthStretchLeft", "mouthStretchRight"}},
};
const RoleNames s_round = {
    {{"oh"}, {"o"}},
    {{"round"},
     {"viseme_O"},
     {"Fcl_MTH_O"},
     {"MTH_O"},
     {"vrc.v_oh"},
     {"v_oh"},
     {"oh"},
     {"o"},
     {"mouthO"},
     {"\xE3\x81\x8A"} /* MMD: o */},
};
const RoleNames s_pucker = {
    {{"ou"}, {"u"}},
    {{"pucker"},
     {"viseme_U"},
     {"Fcl_MTH_U"},
     {"MTH_U"},
     {"vrc.v_ou"},
     {"v_ou"},
     {"ou"},
     {"uu"},
     {"u"},
     {"mouthU"},
     {"\xE3\x81\x86"} /* MMD: u */,
     {"viseme_CH"},
     {"viseme_RR"},
     {"mouthPucker"},
     {"mouthFunnel"}},
};
const RoleNames s_teethLip = {
    {},
    {{"teethLip"},
     {"viseme_FF"},
     {"vrc.v_ff"},
     {"v_ff"},
     {"mouthRollLower", "mouthUpperUp"},
     {"mouthRollLower"}},
};
const RoleNames s_tongue = {
    {},
    {{"tongue"}, {"viseme_TH"}, {"vrc.v_th"}, {"v_th"}, {"viseme_nn"}, {"vrc.v_nn"}, {"v_nn"}},
};
const RoleNames s_pressed = {
    {},
    {{"pressed"},
     {"viseme_PP"},
     {"vrc.v_pp"},
     {"v_pp"},
     {"mouthPressLeft", "mouthPressRight"},
     {"mouthPress"}},
};

// A further target's role: its number, its words in the report, its names.
struct FurtherRole {
    int target;
    const char* role;
    const RoleNames* names;
};
const FurtherRole s_further[] = {
    {kTargetSpread, "lips spread", &s_spread},
    {kTargetRound, "rounded", &s_round},
    {kTargetPucker, "puckered", &s_pucker},
    {kTargetTeethLip, "lower lip under the teeth", &s_teethLip},
    {kTargetTongue, "tongue", &s_tongue},
    {kTargetPressed, "lips pressed", &s_pressed},
};

// The names an OBJ expression may be given (--target NAME=...), by target: open, half and
// blink, then the further targets' own names.
const char* const kObjRoleNames[kMaxFaceShapes] = {nullptr,  "open",   "half",   "blink",
                                                   "spread", "round",  "pucker", "teeth-lip",
                                                   "tongue", "pressed"};

std::string WeightText(float w) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", double(w));
    return buf;
}

void Append(std::string* pText, const std::string& more) {
    *pText += (pText->empty() ? "" : " + ") + more;
}

// Adds an expression's binds to a shape and says so in its description.
void TakeExpression(const SourceModel& model, const Expression& e, ShapeChoice* pShape) {
    pShape->binds.insert(pShape->binds.end(), e.binds.begin(), e.binds.end());
    std::string what;
    for (const ExpressionBind& b : e.binds) {
        Append(&what, model.meshes[size_t(b.mesh)].targets[size_t(b.target)].name + " x" +
                          WeightText(b.weight));
    }
    Append(&pShape->description, "expression " + e.name + " (" + what + ")");
}

// How a name is looked up among the expressions: by preset alone, by name alone, or by
// either as the user typed it.
enum class ExpressionBy { Preset, Name, Either };

// The first expression with binds that the name names.
bool FindExpression(const SourceModel& model, const std::string& name, ExpressionBy by,
                    ShapeChoice* pShape) {
    for (const Expression& e : model.expressions) {
        const bool preset = !e.preset.empty() && NameIs(e.preset, name);
        const bool named = NameIs(e.name, name);
        const bool match = by == ExpressionBy::Preset ? preset
                           : by == ExpressionBy::Name ? named
                                                      : preset || named;
        if (match && !e.binds.empty()) {
            TakeExpression(model, e, pShape);
            return true;
        }
    }
    return false;
}

// The morph target the name names on every mesh that has one (a face and its teeth often
// both carry "jawOpen"). On each mesh a target spelt exactly like the name, case aside,
// comes before one that differs in punctuation.
bool FindTarget(const SourceModel& model, const std::string& name, ShapeChoice* pShape) {
    bool found = false;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const std::vector<MorphTarget>& targets = model.meshes[m].targets;
        auto it = std::find_if(targets.begin(), targets.end(),
                               [&](const MorphTarget& t) { return SameName(t.name, name); });
        if (it == targets.end()) {
            it = std::find_if(targets.begin(), targets.end(),
                              [&](const MorphTarget& t) { return NameIs(t.name, name); });
        }
        if (it == targets.end()) {
            continue;
        }
        pShape->binds.push_back({int(m), int(it - targets.begin()), 1.0f});
        if (!found) {
            Append(&pShape->description, "target " + it->name);
        }
        found = true;
    }
    return found;
}

// A candidate found whole, a pair only when both halves are found; pShape changes only then.
template <typename Find> bool FindCandidate(const Candidate& c, Find find, ShapeChoice* pShape) {
    ShapeChoice left;
    if (!find(c.name, &left)) {
        return false;
    }
    if (c.right) {
        ShapeChoice right;
        if (!find(c.right, &right)) {
            return false;
        }
        left.binds.insert(left.binds.end(), right.binds.begin(), right.binds.end());
        left.description += " + " + right.description;
    }
    pShape->binds.insert(pShape->binds.end(), left.binds.begin(), left.binds.end());
    Append(&pShape->description, left.description);
    return true;
}

// The role's shape in the order of preference: expressions by preset, expressions by name,
// then morph targets by name.
bool FindRole(const SourceModel& model, const RoleNames& role, ShapeChoice* pShape) {
    auto byPreset = [&](const char* name, ShapeChoice* p) {
        return FindExpression(model, name, ExpressionBy::Preset, p);
    };
    auto byName = [&](const char* name, ShapeChoice* p) {
        return FindExpression(model, name, ExpressionBy::Name, p);
    };
    auto target = [&](const char* name, ShapeChoice* p) { return FindTarget(model, name, p); };
    for (const Candidate& c : role.presets) {
        if (FindCandidate(c, byPreset, pShape)) {
            return true;
        }
    }
    for (const std::vector<Candidate>* list : {&role.presets, &role.names}) {
        for (const Candidate& c : *list) {
            if (FindCandidate(c, byName, pShape)) {
                return true;
            }
        }
    }
    for (const Candidate& c : role.names) {
        if (FindCandidate(c, target, pShape)) {
            return true;
        }
    }
    return false;
}

// A name the user gave: an expression by name or preset, else a morph target.
bool FindNamed(const SourceModel& model, const std::string& name, ShapeChoice* pShape) {
    return FindExpression(model, name, ExpressionBy::Either, pShape) ||
           FindTarget(model, name, pShape);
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

// Targets 4 to 9 by their meanings. The face keeps them up to the last the model has; one
// it lacks below that takes the shape that stands in for it.
ReadResult ChooseFurther(const SourceModel& model, const ImportOptions& options,
                         TargetChoice* pChoice) {
    for (const ObjTargetFile& t : options.objTargets) {
        if (std::none_of(std::begin(kObjRoleNames) + 1, std::end(kObjRoleNames),
                         [&](const char* n) { return Folded(n) == Folded(t.name); })) {
            return {false, "an expression is named '" + t.name +
                               "', which is no target's name (open, half, blink, spread, round, "
                               "pucker, teeth-lip, tongue or pressed)"};
        }
    }
    std::vector<ShapeChoice>& shapes = pChoice->shapes;
    int last = kTargetEyesClosed;
    for (const FurtherRole& r : s_further) {
        ShapeChoice s;
        s.role = r.role;
        if (FindRole(model, *r.names, &s)) {
            last = r.target;
        }
        shapes.push_back(std::move(s));
    }
    shapes.resize(size_t(last));
    for (size_t i = size_t(kFirstFurtherTarget - 1); i < shapes.size(); ++i) {
        int standIn = kShapeStandIn[i + 1];
        while (standIn != kShapeRest && shapes[size_t(standIn - 1)].binds.empty()) {
            standIn = kShapeStandIn[standIn];
        }
        if (shapes[i].binds.empty() && standIn != kShapeRest) {
            shapes[i].binds = shapes[size_t(standIn - 1)].binds;
            shapes[i].description = std::string("as target ") + std::to_string(standIn) + " (" +
                                    kShapeNames[standIn] + ")";
        }
    }
    return {true, {}};
}

} // namespace

ReadResult ChooseTargets(const SourceModel& model, const ImportOptions& options,
                         TargetChoice* pChoice) {
    *pChoice = TargetChoice{};
    // The three targets the player blends, and what each overrides by hand.
    struct Role {
        int target; // the face's shape number
        const char* role;
        const std::string* override;
        const char* without; // what the face does without it
    };
    const Role roles[] = {
        {kTargetMouthOpen, "mouth open", &options.mouthOpen, "the mouth will not open"},
        {kTargetMouthHalf, "mouth half open", &options.mouthHalf,
         "the mouth will not move for medium sounds"},
        {kTargetEyesClosed, "eyes closed", &options.blink, "the eyes will not close"},
    };
    // shapes[0] holds target 1.
    auto target = [pChoice](int t) -> ShapeChoice& {
        return pChoice->shapes[size_t(t - kTargetMouthOpen)];
    };
    pChoice->shapes.resize(std::size(roles));
    for (const Role& r : roles) {
        ShapeChoice& shape = target(r.target);
        shape.role = r.role;
        for (const std::string& name : SplitPlus(*r.override)) {
            if (!FindNamed(model, name, &shape)) {
                return {false, "no expression or morph target named '" + name + "'"};
            }
        }
        if (!r.override->empty() && shape.binds.empty()) {
            return {false, "no expression or morph target named '" + *r.override + "'"};
        }
    }
    ShapeChoice& open = target(kTargetMouthOpen);
    ShapeChoice& half = target(kTargetMouthHalf);
    ShapeChoice& blink = target(kTargetEyesClosed);
    if (open.binds.empty()) {
        FindRole(model, s_mouthOpen, &open);
    }
    if (half.binds.empty() && !FindRole(model, s_mouthHalf, &half) && !open.binds.empty()) {
        half.binds = open.binds;
        for (ExpressionBind& b : half.binds) {
            b.weight *= 0.5f;
        }
        half.description = "the mouth open shape at half weight";
    }
    if (blink.binds.empty()) {
        FindRole(model, s_eyesClosed, &blink);
    }
    for (const Role& r : roles) {
        if (target(r.target).binds.empty()) {
            pChoice->warnings.push_back(std::string("no ") + r.role + " shape found: target " +
                                        std::to_string(r.target) + " stays the base shape, so " +
                                        r.without);
            pChoice->emptyTargets.push_back(r.target);
        }
    }
    return ChooseFurther(model, options, pChoice);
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

} // namespace faceimport
