// Which of a model's expressions and morph targets become the face's targets: names are
// compared without case and punctuation, VRM expressions come before ARKit names, ARKit
// before Oculus visemes, those before the names other tools give; a role nothing fits is
// said in a warning that names the option to pass; names given by hand win.

#include "ImportSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using faceimport::ChooseTargets;
using faceimport::Expression;
using faceimport::ImportOptions;
using faceimport::ShapeChoice;
using faceimport::SourceMesh;
using faceimport::SourceModel;
using faceimport::TargetChoice;

// In TargetChoice::shapes: targets 1, 2, 3 and the mouth shapes 4 to 9.
constexpr size_t kOpen = 0, kHalf = 1, kBlink = 2, kSpread = 3, kRound = 4, kPucker = 5,
                 kTeethLip = 6, kTongue = 7, kPressed = 8;

// A plane of 5 x 5 vertices facing the camera, one morph target per name, each moving the
// bottom row down, and the expressions given.
SourceModel PlaneWith(const std::vector<std::string>& targetNames,
                      const std::vector<Expression>& expressions = {}) {
    constexpr int n = 5;
    SourceModel model;
    model.format = "glTF 2.0";
    SourceMesh mesh;
    mesh.name = "Face";
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            mesh.positions.push_back(
                {-0.1f + 0.2f * float(c) / (n - 1), 0.2f * float(n - 1 - r) / (n - 1), 0});
        }
    }
    for (int r = 0; r + 1 < n; ++r) {
        for (int c = 0; c + 1 < n; ++c) {
            const uint32_t a = uint32_t(r * n + c), b = a + 1, d = a + n, e = d + 1;
            mesh.indices.insert(mesh.indices.end(), {a, d, b, b, d, e});
            mesh.triangleMaterial.insert(mesh.triangleMaterial.end(), {-1, -1});
        }
    }
    for (size_t t = 0; t < targetNames.size(); ++t) {
        faceimport::MorphTarget target{
            targetNames[t], std::vector<faceimport::Vec3>(mesh.positions.size(), {0, 0, 0})};
        for (int c = 0; c < n; ++c) {
            target.delta[size_t((n - 1) * n + c)][1] = -0.01f * float(t + 1);
        }
        mesh.targets.push_back(std::move(target));
    }
    model.meshes.push_back(std::move(mesh));
    model.expressions = expressions;
    return model;
}

// An expression binding the plane's targets at full weight.
Expression Expr(const std::string& name, const std::string& preset, std::vector<int> targets) {
    Expression e{name, preset, {}};
    for (int t : targets) {
        e.binds.push_back({0, t, 1.0f});
    }
    return e;
}

// The names of the morph targets a shape binds, in order.
std::vector<std::string> Bound(const SourceModel& model, const ShapeChoice& shape) {
    std::vector<std::string> names;
    for (const faceimport::ExpressionBind& b : shape.binds) {
        names.push_back(model.meshes[size_t(b.mesh)].targets[size_t(b.target)].name);
    }
    return names;
}

TargetChoice Choose(const SourceModel& model, const ImportOptions& options = {}) {
    TargetChoice choice;
    const faceimport::ReadResult r = ChooseTargets(model, options, &choice);
    EXPECT_TRUE(r.ok) << r.error;
    return choice;
}

struct SpellingCase {
    const char* name;
    std::vector<std::string> targets; // the model's morph targets
    size_t role;                      // kOpen... kPressed
    std::vector<std::string> chosen;  // the targets bound to the role
};

void PrintTo(const SpellingCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetSpelling : public testing::TestWithParam<SpellingCase> {};

// Each model has only the one shape (or pair) for the role, spelt its own way.
TEST_P(TargetSpelling, FindsTheRoleWhateverTheCaseAndPunctuation) {
    const SpellingCase& c = GetParam();
    const SourceModel model = PlaneWith(c.targets);
    const TargetChoice choice = Choose(model);
    ASSERT_GE(choice.shapes.size(), 3u);
    EXPECT_EQ(Bound(model, choice.shapes[c.role]), c.chosen);
    for (const ShapeChoice& s : choice.shapes) {
        for (const faceimport::ExpressionBind& b : s.binds) {
            EXPECT_GT(b.weight, 0) << s.role;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TargetSpelling,
    testing::Values(
        SpellingCase{"Hyphen", {"mouth-open"}, kOpen, {"mouth-open"}},
        SpellingCase{"Underscores", {"Mouth_Open"}, kOpen, {"Mouth_Open"}},
        SpellingCase{"Camel", {"MouthOpen"}, kOpen, {"MouthOpen"}},
        SpellingCase{"Spaces", {"MOUTH OPEN"}, kOpen, {"MOUTH OPEN"}},
        SpellingCase{"ArKitJaw", {"JawOpen"}, kOpen, {"JawOpen"}},
        SpellingCase{"GroupPrefix", {"blendShape1.jawOpen"}, kOpen, {"blendShape1.jawOpen"}},
        SpellingCase{"OculusAa", {"Viseme_AA"}, kOpen, {"Viseme_AA"}},
        SpellingCase{"VroidA", {"Fcl_MTH_A"}, kOpen, {"Fcl_MTH_A"}},
        SpellingCase{"MthA", {"MTH-A"}, kOpen, {"MTH-A"}},
        SpellingCase{"VrchatAa", {"vrc.v_aa"}, kOpen, {"vrc.v_aa"}},
        SpellingCase{"ShortAa", {"v_aa"}, kOpen, {"v_aa"}},
        SpellingCase{"LetterA", {"A"}, kOpen, {"A"}},
        SpellingCase{"MmdA", {"\xE3\x81\x82"}, kOpen, {"\xE3\x81\x82"}},
        SpellingCase{"ObjOpen", {"open"}, kOpen, {"open"}},
        SpellingCase{"HalfNamed", {"jawOpen", "Mouth_Half_Open"}, kHalf, {"Mouth_Half_Open"}},
        SpellingCase{"HalfExported", {"mouthOpen", "mouthHalf"}, kHalf, {"mouthHalf"}},
        SpellingCase{"HalfOculusE", {"viseme_aa", "viseme_E"}, kHalf, {"viseme_E"}},
        SpellingCase{"HalfVrchatEe", {"v_aa", "v_ee"}, kHalf, {"v_ee"}},
        SpellingCase{"SpreadOculusI", {"viseme_I"}, kSpread, {"viseme_I"}},
        SpellingCase{"SpreadOculusSs", {"viseme_SS"}, kSpread, {"viseme_SS"}},
        SpellingCase{"RoundOculusO", {"viseme_aa", "viseme_O"}, kRound, {"viseme_O"}},
        SpellingCase{"RoundVrchatOh", {"v_aa", "v_oh"}, kRound, {"v_oh"}},
        SpellingCase{"RoundVroidO", {"Fcl_MTH_A", "Fcl_MTH_O"}, kRound, {"Fcl_MTH_O"}},
        SpellingCase{"PuckerArKit", {"mouthFunnel", "mouthPucker"}, kPucker, {"mouthPucker"}},
        SpellingCase{"PuckerOculusCh", {"viseme_CH"}, kPucker, {"viseme_CH"}},
        SpellingCase{"TeethLipOculus", {"viseme_FF"}, kTeethLip, {"viseme_FF"}},
        SpellingCase{"TeethLipArKit",
                     {"mouthUpperUpLeft", "mouthUpperUpRight", "mouthRollLower"},
                     kTeethLip,
                     {"mouthRollLower"}},
        SpellingCase{"TeethLipObj", {"teeth-lip"}, kTeethLip, {"teeth-lip"}},
        SpellingCase{"TongueOculus", {"viseme_TH"}, kTongue, {"viseme_TH"}},
        SpellingCase{"PressedOculus", {"viseme_PP"}, kPressed, {"viseme_PP"}},
        SpellingCase{"PressedArKitPair",
                     {"mouthPressRight", "mouthPressLeft"},
                     kPressed,
                     {"mouthPressLeft", "mouthPressRight"}},
        SpellingCase{"BlinkPlain", {"blink"}, kBlink, {"blink"}},
        SpellingCase{"BlinkCapital", {"Blink"}, kBlink, {"Blink"}},
        SpellingCase{"BlinkBoth", {"blink_both"}, kBlink, {"blink_both"}},
        SpellingCase{"EyesClosed", {"eyes-closed"}, kBlink, {"eyes-closed"}},
        SpellingCase{"EyeBlinkCc", {"Eye_Blink"}, kBlink, {"Eye_Blink"}},
        SpellingCase{"VrchatBlink", {"vrc.blink"}, kBlink, {"vrc.blink"}},
        SpellingCase{"VroidClose", {"Fcl_EYE_Close"}, kBlink, {"Fcl_EYE_Close"}},
        SpellingCase{"MmdBlink",
                     {"\xE3\x81\xBE\xE3\x81\xB0\xE3\x81\x9F\xE3\x81\x8D"},
                     kBlink,
                     {"\xE3\x81\xBE\xE3\x81\xB0\xE3\x81\x9F\xE3\x81\x8D"}},
        SpellingCase{"ArKitPair",
                     {"eyeBlinkRight", "eyeBlinkLeft"},
                     kBlink,
                     {"eyeBlinkLeft", "eyeBlinkRight"}},
        SpellingCase{
            "SidedPair", {"EyeBlink_L", "EyeBlink_R"}, kBlink, {"EyeBlink_L", "EyeBlink_R"}},
        SpellingCase{"BlenderSides", {"blink.L", "blink.R"}, kBlink, {"blink.L", "blink.R"}},
        SpellingCase{
            "WordSides", {"Blink_Left", "Blink_Right"}, kBlink, {"Blink_Left", "Blink_Right"}},
        SpellingCase{"VroidSides",
                     {"Fcl_EYE_Close_L", "Fcl_EYE_Close_R"},
                     kBlink,
                     {"Fcl_EYE_Close_L", "Fcl_EYE_Close_R"}}),
    [](const testing::TestParamInfo<SpellingCase>& info) { return info.param.name; });

// Names that look like a role's but mean something else are passed over.
TEST(TargetSpelling, LookAlikeNamesAreNotTaken) {
    const SourceModel model =
        PlaneWith({"mouthClose", "mouthOpenSmile", "eyeBlinkLeft", "jawForward", "blinking"});
    const TargetChoice choice = Choose(model);
    EXPECT_TRUE(choice.shapes[kOpen].binds.empty()) << choice.shapes[kOpen].description;
    EXPECT_TRUE(choice.shapes[kHalf].binds.empty()) << choice.shapes[kHalf].description;
    // One eye alone is no blink.
    EXPECT_TRUE(choice.shapes[kBlink].binds.empty()) << choice.shapes[kBlink].description;
}

struct PreferenceCase {
    const char* name;
    std::vector<std::string> targets;
    std::vector<Expression> expressions;
    size_t role;
    std::vector<std::string> chosen;
};

void PrintTo(const PreferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetPreference : public testing::TestWithParam<PreferenceCase> {};

// The model offers several shapes for one role; the most telling wins wherever it stands.
TEST_P(TargetPreference, TheMostTellingNameWins) {
    const PreferenceCase& c = GetParam();
    const SourceModel model = PlaneWith(c.targets, c.expressions);
    const TargetChoice choice = Choose(model);
    EXPECT_EQ(Bound(model, choice.shapes[c.role]), c.chosen) << choice.shapes[c.role].description;
}

INSTANTIATE_TEST_SUITE_P(
    Order, TargetPreference,
    testing::Values(
        PreferenceCase{"VrmBeatsArKitBeatsGeneric",
                       {"MouthOpen", "jawOpen", "Shout"},
                       {Expr("Shout", "aa", {2})},
                       kOpen,
                       {"Shout"}},
        PreferenceCase{"ArKitBeatsOculusBeatsGeneric",
                       {"mouth_open", "viseme_aa", "jawOpen"},
                       {},
                       kOpen,
                       {"jawOpen"}},
        PreferenceCase{"OculusBeatsGeneric", {"mouth_open", "viseme_aa"}, {}, kOpen, {"viseme_aa"}},
        PreferenceCase{"PresetBeatsExpressionName",
                       {"wide", "small"},
                       {Expr("A", "", {1}), Expr("Wide", "a", {0})},
                       kOpen,
                       {"wide"}},
        PreferenceCase{
            "EmptyExpressionIsPassedOver", {"jawOpen"}, {Expr("A", "aa", {})}, kOpen, {"jawOpen"}},
        PreferenceCase{"NamedHalfBeatsVisemes",
                       {"viseme_aa", "viseme_O", "viseme_E", "half_open"},
                       {},
                       kHalf,
                       {"half_open"}},
        PreferenceCase{
            "HalfIsEeNotOh", {"viseme_aa", "viseme_O", "viseme_E"}, {}, kHalf, {"viseme_E"}},
        PreferenceCase{"VrmOhBeatsOculus",
                       {"viseme_aa", "viseme_O", "o_shape"},
                       {Expr("O", "o", {2})},
                       kRound,
                       {"o_shape"}},
        PreferenceCase{"VrmBlinkBeatsArKitPair",
                       {"eyeBlinkLeft", "eyeBlinkRight", "closed"},
                       {Expr("Blink", "blink", {2})},
                       kBlink,
                       {"closed"}},
        PreferenceCase{"VrmSidesBeatArKitPair",
                       {"eyeBlinkLeft", "eyeBlinkRight", "l", "r"},
                       {Expr("BlinkL", "blinkLeft", {2}), Expr("BlinkR", "blinkRight", {3})},
                       kBlink,
                       {"l", "r"}},
        PreferenceCase{"ArKitPairBeatsGenericBlink",
                       {"blink", "eyeBlinkLeft", "eyeBlinkRight"},
                       {},
                       kBlink,
                       {"eyeBlinkLeft", "eyeBlinkRight"}},
        PreferenceCase{
            "ExactSpellingFirstOnAMesh", {"mouth_open", "mouthOpen"}, {}, kOpen, {"mouthOpen"}}),
    [](const testing::TestParamInfo<PreferenceCase>& info) { return info.param.name; });

// Without a shape of its own, the half-open mouth is the open mouth at half weight.
TEST(TargetRoles, HalfOpenFallsBackToTheOpenMouthAtHalfWeight) {
    const SourceModel model = PlaneWith({"blink", "Mouth-Open"});
    const TargetChoice choice = Choose(model);
    const ShapeChoice& half = choice.shapes[kHalf];
    ASSERT_EQ(Bound(model, half), std::vector<std::string>{"Mouth-Open"});
    EXPECT_FLOAT_EQ(half.binds[0].weight, 0.5f);
    EXPECT_TRUE(choice.warnings.empty()) << choice.warnings[0];
}

// A target found on two meshes (a face and its teeth) moves both.
TEST(TargetRoles, AShapeOnEveryMeshThatHasIt) {
    SourceModel model = PlaneWith({"jawOpen"});
    model.meshes.push_back(model.meshes[0]);
    model.meshes[1].name = "Teeth";
    model.meshes[1].targets[0].name = "Jaw_Open";
    const TargetChoice choice = Choose(model);
    ASSERT_EQ(choice.shapes[kOpen].binds.size(), 2u);
    EXPECT_EQ(choice.shapes[kOpen].binds[0].mesh, 0);
    EXPECT_EQ(choice.shapes[kOpen].binds[1].mesh, 1);
}

struct WarningCase {
    const char* name;
    std::vector<std::string> targets;
    std::vector<std::string> missing; // roles warned of, each with its target number
    std::vector<int> empty;
};

void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetWarnings : public testing::TestWithParam<WarningCase> {};

// A role left empty is said, with the option that fills it; a role filled is not.
TEST_P(TargetWarnings, NameTheEmptyRoleAndTheOptionThatFillsIt) {
    const WarningCase& c = GetParam();
    const SourceModel model = PlaneWith(c.targets);
    const TargetChoice choice = Choose(model);
    ASSERT_EQ(choice.warnings.size(), c.missing.size());
    for (size_t i = 0; i < c.missing.size(); ++i) {
        EXPECT_NE(choice.warnings[i].find("no " + c.missing[i] + " shape"), std::string::npos)
            << choice.warnings[i];
        ASSERT_EQ(choice.emptyTargets.size(), c.empty.size());
        EXPECT_EQ(choice.emptyTargets[i], c.empty[i]) << choice.warnings[i];
    }
    // The listing carries them too.
    const std::string list = faceimport::ListTargets(model, choice);
    for (const std::string& w : choice.warnings) {
        EXPECT_NE(list.find("warning: " + w), std::string::npos) << list;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, TargetWarnings,
    testing::Values(
        WarningCase{"Nothing",
                    {"smile", "frown"},
                    {"mouth open", "mouth half open", "eyes closed"},
                    {1, 2, 3}},
        WarningCase{"NoBlink", {"mouth-open"}, {"eyes closed"}, {3}},
        WarningCase{"NoMouth", {"blink_both"}, {"mouth open", "mouth half open"}, {1, 2}},
        WarningCase{"HalfAloneIsNoOpenMouth", {"viseme_E", "Blink"}, {"mouth open"}, {1}},
        WarningCase{"Everything", {"MTH_A", "MTH_E", "EYE_Close"}, {}, {}}),
    [](const testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

// Names given by hand win over every table, are found in any spelling, and may be summed.
TEST(TargetOverrides, NamesGivenByHandWin) {
    const SourceModel model = PlaneWith({"jawOpen", "viseme_O", "eyeBlinkLeft", "eyeBlinkRight",
                                         "Shout", "Wink_L", "Wink_R", "Mouth_Mid"},
                                        {Expr("Loud", "aa", {0})});
    ImportOptions options;
    options.mouthOpen = "shout";
    options.mouthHalf = "mouth mid";
    options.blink = "Wink_L+wink-r";
    const TargetChoice choice = Choose(model, options);
    EXPECT_EQ(Bound(model, choice.shapes[kOpen]), std::vector<std::string>{"Shout"});
    EXPECT_EQ(Bound(model, choice.shapes[kHalf]), std::vector<std::string>{"Mouth_Mid"});
    EXPECT_EQ(Bound(model, choice.shapes[kBlink]), (std::vector<std::string>{"Wink_L", "Wink_R"}));
    EXPECT_TRUE(choice.warnings.empty());

    // An expression by its preset.
    options = {};
    options.blink = "aa";
    EXPECT_EQ(Bound(model, Choose(model, options).shapes[kBlink]),
              std::vector<std::string>{"jawOpen"});

    // A name the model lacks is an error that names it.
    options = {};
    options.mouthOpen = "jawOpen+nosuch";
    TargetChoice choice2;
    const faceimport::ReadResult r = ChooseTargets(model, options, &choice2);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("'nosuch'"), std::string::npos) << r.error;
}

// The mouth shapes 4 to 9 take the shapes their meanings name. The face keeps them up to the
// last the model has; one it lacks below that takes the shape standing in for it (the half
// open mouth for the spread and rounded lips, the rounded for the puckered, the spread for
// the teeth on the lip and the tongue).
struct MouthShapesCase {
    const char* name;
    std::vector<std::string> targets;
    std::vector<std::vector<std::string>> further; // bound to targets 4, 5... in turn
};

void PrintTo(const MouthShapesCase& c, std::ostream* os) {
    *os << c.name;
}

class MouthShapes : public testing::TestWithParam<MouthShapesCase> {};

TEST_P(MouthShapes, TakeTheirMeaningsAndStandInsFillTheGaps) {
    const MouthShapesCase& c = GetParam();
    const SourceModel model = PlaneWith(c.targets);
    const TargetChoice choice = Choose(model);
    ASSERT_EQ(choice.shapes.size(), 3 + c.further.size());
    for (size_t i = 0; i < c.further.size(); ++i) {
        EXPECT_EQ(Bound(model, choice.shapes[kSpread + i]), c.further[i]) << "target " << 4 + i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Meanings, MouthShapes,
    testing::Values(
        MouthShapesCase{"OculusVisemes",
                        {"viseme_aa", "viseme_E", "viseme_I", "viseme_O", "viseme_U", "viseme_PP",
                         "viseme_FF", "viseme_TH", "viseme_DD", "viseme_kk"},
                        {{"viseme_I"},
                         {"viseme_O"},
                         {"viseme_U"},
                         {"viseme_FF"},
                         {"viseme_TH"},
                         {"viseme_PP"}}},
        MouthShapesCase{
            "OnlyPressed",
            {"jawOpen", "viseme_PP"},
            {{"jawOpen"}, {"jawOpen"}, {"jawOpen"}, {"jawOpen"}, {"jawOpen"}, {"viseme_PP"}}},
        MouthShapesCase{"VowelsAlone", {"aa", "ee", "oh"}, {{"ee"}, {"oh"}}},
        MouthShapesCase{"NoneBeyondTheThree", {"jawOpen", "blink"}, {}},
        MouthShapesCase{"NothingToStandIn", {"viseme_U"}, {{}, {}, {"viseme_U"}}}),
    [](const testing::TestParamInfo<MouthShapesCase>& info) { return info.param.name; });

// A stand-in takes its shape's weights: the half-open mouth made from the open one at half
// weight stands in at half weight too.
TEST(MouthShapes, AStandInKeepsItsShapesWeights) {
    const SourceModel model = PlaneWith({"jawOpen", "viseme_O"});
    const TargetChoice choice = Choose(model);
    ASSERT_EQ(choice.shapes.size(), 5u);
    ASSERT_EQ(choice.shapes[kSpread].binds.size(), 1u);
    EXPECT_EQ(choice.shapes[kSpread].binds[0].weight, 0.5f);
    EXPECT_NE(choice.shapes[kSpread].description.find("as target 2"), std::string::npos)
        << choice.shapes[kSpread].description;
}

// An OBJ expression may be named for any target; another name is an error that names it.
TEST(MouthShapes, AnObjExpressionNamedForNoTargetIsRefused) {
    const SourceModel model = PlaneWith({"open", "smile"});
    ImportOptions options;
    options.objTargets = {{"open", {"open.obj"}}, {"smile", {"smile.obj"}}};
    TargetChoice choice;
    const faceimport::ReadResult r = ChooseTargets(model, options, &choice);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("'smile'"), std::string::npos) << r.error;
    options.objTargets = {{"open", {"open.obj"}}, {"Teeth_Lip", {"f.obj"}}};
    EXPECT_TRUE(ChooseTargets(model, options, &choice).ok);
}

// The whole import says which shape it took, and warns of the role it could not fill.
TEST(TargetRoles, TheImportReportNamesTheChoiceAndTheWarning) {
    const SourceModel model = PlaneWith({"mouth-open"});
    faceimport::FaceContents face;
    faceimport::ImportReport report;
    const faceimport::ReadResult r = faceimport::ImportFace(model, {}, &face, &report);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GE(report.targets.size(), 3u);
    EXPECT_EQ(report.targets[0], "1 mouth open: target mouth-open");
    EXPECT_EQ(report.targets[1], "2 mouth half open: the mouth open shape at half weight");
    EXPECT_EQ(report.targets[2], "3 eyes closed: none (the base shape)");
    auto warned = [&](const std::string& what) {
        return std::any_of(report.warnings.begin(), report.warnings.end(),
                           [&](const std::string& w) { return w.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(warned("no eyes closed shape found")) << testing::PrintToString(report.warnings);
    EXPECT_EQ(report.emptyTargets, std::vector<int>{kTargetEyesClosed});
    EXPECT_FALSE(warned("no mouth open shape")) << testing::PrintToString(report.warnings);
    // The mouth moves in the face: target 1 differs from the rest.
    ASSERT_GE(face.shapes.size(), 2u);
    EXPECT_NE(face.shapes[1], face.shapes[0]);
}

} // namespace
