// mimlet-face visemes, run as a user runs it on speech that espeak-ng's library reads: one
// line per change of the mouth in either format, with or without a transcript; a warning
// line for a transcript that does not match; and one line with exit status 2 for what it
// cannot do.

#include "FaceLimits.h"
#include "ProgramRun.h"
#include "SynthSpeech.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kSentence = "My mother bought five blue balloons. Old owls hoot.";

struct Change {
    double start = 0;
    int target = 0;
    std::string shape;
    double weight = 0;
};

class VisemesCommand : public ::testing::Test {
protected:
    void SetUp() override {
        SynthSpeech synth;
        std::string error;
        ASSERT_TRUE(SynthesiseSpeech(kSentence, "en-us", &synth, &error)) << error;
        m_seconds = double(synth.samples.size()) / synth.sampleRate;
        m_speech = m_dir.path() + "/speech.wav";
        ASSERT_TRUE(WriteWav(m_speech, synth.samples, synth.sampleRate));
    }

    std::string writeText(const std::string& name, const std::string& text) {
        return m_dir.writeFile(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    TempDir m_dir;
    std::string m_speech;
    double m_seconds = 0;
};

// Every line holds a change at a frame's start, of a mouth shape by its number and name.
void expectChanges(const std::vector<Change>& changes, double seconds) {
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().start, 0.0);
    std::set<int> targets;
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        SCOPED_TRACE("change " + std::to_string(i) + " at " + std::to_string(c.start));
        const double frame = c.start / 0.041;
        EXPECT_NEAR(frame, std::round(frame), 1e-6);
        EXPECT_LT(c.start, seconds);
        ASSERT_TRUE(c.target >= 0 && c.target <= kMaxMorphTargets && c.target != kTargetEyesClosed);
        EXPECT_EQ(c.shape, kShapeNames[c.target]);
        EXPECT_TRUE(c.weight >= 0.1 && c.weight <= 1.0) << c.weight;
        if (i > 0) {
            EXPECT_GT(c.start, changes[i - 1].start);
            EXPECT_TRUE(c.target != changes[i - 1].target || c.weight != changes[i - 1].weight);
        }
        targets.insert(c.target);
    }
    EXPECT_GE(targets.size(), 4u) << "speech moves the mouth through several shapes";
}

// The changes of tab-separated output; none when a line is not four fields.
std::vector<Change> parseTsv(const std::string& out) {
    std::vector<Change> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Change c;
        std::istringstream fields(line);
        std::string start, target, weight;
        if (!(std::getline(fields, start, '\t') && std::getline(fields, target, '\t') &&
              std::getline(fields, c.shape, '\t') && std::getline(fields, weight))) {
            ADD_FAILURE() << "not four fields: " << line;
            return {};
        }
        c.start = std::stod(start);
        c.target = std::stoi(target);
        c.weight = std::stod(weight);
        lines.push_back(c);
    }
    return lines;
}

// The same for JSON output, whose frameSeconds and seconds are checked too.
std::vector<Change> parseJson(const std::string& out, double seconds) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out;
    const QJsonObject root = document.object();
    EXPECT_DOUBLE_EQ(root["frameSeconds"].toDouble(), 0.041);
    EXPECT_NEAR(root["seconds"].toDouble(), seconds, 0.002);
    std::vector<Change> objects;
    for (const QJsonValue& value : root["changes"].toArray()) {
        const QJsonObject o = value.toObject();
        objects.push_back({o["start"].toDouble(), o["target"].toInt(-1),
                           o["shape"].toString().toStdString(), o["weight"].toDouble()});
    }
    return objects;
}

TEST_F(VisemesCommand, PrintsEveryChangeAsTabSeparatedLinesOrJson) {
    const ToolRun tsv = RunMimletFace({"visemes", m_speech});
    ASSERT_EQ(tsv.nStatus, 0) << tsv.strErr;
    const std::vector<Change> lines = parseTsv(tsv.strOut);
    expectChanges(lines, m_seconds);

    const ToolRun json = RunMimletFace({"visemes", m_speech, "--format", "json"});
    ASSERT_EQ(json.nStatus, 0) << json.strErr;
    const std::vector<Change> objects = parseJson(json.strOut, m_seconds);
    // Both formats give the same changes.
    ASSERT_EQ(objects.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(objects[i].start, lines[i].start);
        EXPECT_EQ(objects[i].target, lines[i].target);
        EXPECT_EQ(objects[i].shape, lines[i].shape);
        EXPECT_EQ(objects[i].weight, lines[i].weight);
    }
}

// With the words spoken, the output is the same in form, in either format, and the lips
// press for the sentence's m and b; with words the sound does not hold it is the output
// without a transcript, after one warning line.
TEST_F(VisemesCommand, FollowsATranscriptOrWarnsThatItDoesNotMatch) {
    const std::string words = writeText("words.txt", std::string(kSentence) + "\n");
    const ToolRun tsv = RunMimletFace({"visemes", m_speech, "--text", words});
    ASSERT_EQ(tsv.nStatus, 0) << tsv.strErr;
    EXPECT_EQ(tsv.strErr, "");
    const std::vector<Change> lines = parseTsv(tsv.strOut);
    expectChanges(lines, m_seconds);
    const int nPressed = int(std::count_if(lines.begin(), lines.end(), [](const Change& c) {
        return c.target == kTargetPressed;
    }));
    EXPECT_GE(nPressed, 4) << "my, mother, bought, blue, balloons: lips pressed five times";

    const ToolRun json = RunMimletFace({"visemes", "--format", "json", "--text", words, m_speech});
    ASSERT_EQ(json.nStatus, 0) << json.strErr;
    const std::vector<Change> objects = parseJson(json.strOut, m_seconds);
    ASSERT_EQ(objects.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(objects[i].start, lines[i].start);
        EXPECT_EQ(objects[i].target, lines[i].target);
    }

    const std::string other =
        writeText("other.txt", "Those three thin thieves thought a thousand thoughts.\n");
    const ToolRun misread = RunMimletFace({"visemes", m_speech, "--text", other});
    const ToolRun heard = RunMimletFace({"visemes", m_speech});
    ASSERT_EQ(misread.nStatus, 0) << misread.strErr;
    EXPECT_EQ(misread.strOut, heard.strOut);
    EXPECT_EQ(misread.strErr,
              "mimlet-face visemes: warning: the transcript does not match the speech; the mouth "
              "follows the sound alone\n");
}

TEST_F(VisemesCommand, WhatItCannotDoIsOneLineAndStatus2) {
    const std::string text = m_dir.writeFile("notes.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string words = writeText("words.txt", "Old owls hoot.\n");
    const std::string emptyText = writeText("empty.txt", "");
    const std::string noWords = writeText("dots.txt", " ... \n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"no sound", {"visemes"}},
        {"an unknown format", {"visemes", m_speech, "--format", "csv"}},
        {"a format without its value", {"visemes", m_speech, "--format"}},
        {"two formats", {"visemes", m_speech, "--format", "tsv", "--format", "json"}},
        {"two sounds", {"visemes", m_speech, m_speech}},
        {"an unknown option", {"visemes", m_speech, "--words", words}},
        {"a transcript option without its file", {"visemes", m_speech, "--text"}},
        {"two transcripts", {"visemes", m_speech, "--text", words, "--text", words}},
        {"an empty transcript", {"visemes", m_speech, "--text", emptyText}},
        {"a transcript with no words", {"visemes", m_speech, "--text", noWords}},
        {"a missing transcript", {"visemes", m_speech, "--text", m_dir.path() + "/none.txt"}},
        {"a folder as the transcript", {"visemes", m_speech, "--text", m_dir.path()}},
        {"a transcript but no sound", {"visemes", m_dir.path() + "/missing.wav", "--text", words}},
        {"a missing sound", {"visemes", m_dir.path() + "/missing.wav"}},
        {"a file that is no sound", {"visemes", text}},
        {"a folder", {"visemes", m_dir.path()}},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunMimletFace(c.args);
        EXPECT_EQ(run.nStatus, 2) << c.name;
        EXPECT_EQ(run.strOut, "") << c.name;
        ASSERT_FALSE(run.strErr.empty()) << c.name;
        EXPECT_EQ(run.strErr.find('\n'), run.strErr.size() - 1) << c.name << ": " << run.strErr;
    }
    // Timings that cannot be written are no success either.
    const ProgramRun full = RunProgram(
        "/bin/sh", {"-c", "exec \"$0\" visemes \"$1\" > /dev/full", MimletFacePath(), m_speech});
    EXPECT_EQ(full.nStatus, 2);
    EXPECT_NE(full.strErr.find("cannot be written"), std::string::npos) << full.strErr;
}

} // namespace
