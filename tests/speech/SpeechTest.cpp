// The speech layer: the mouth's timing and weight from phones and the sound's level, the
// whole analysis on speech read by espeak-ng and festival (from the sound alone and aligned
// to its words), on sounds without speech and on files that are no sound, and the words of a
// transcript to phones.

#include "FaceLimits.h"
#include "PhoneShapes.h"
#include "ProgramRun.h"
#include "SpeechAnalysis.h"
#include "SpeechSound.h"
#include "SynthSpeech.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kFrameMs = 41;

// A 200 Hz tone of `amplitude` from `fromMs` to `toMs` into 16 kHz samples.
void addTone(std::vector<int16_t>& samples, int fromMs, int toMs, double amplitude) {
    for (int64_t i = int64_t(fromMs) * 16; i < int64_t(toMs) * 16 && i < int64_t(samples.size());
         ++i) {
        samples[size_t(i)] = int16_t(amplitude * std::sin(2 * M_PI * 200 * double(i) / 16000));
    }
}

std::set<int> shapesOf(const std::vector<speech::MouthFrame>& frames) {
    std::set<int> shapes;
    for (const speech::MouthFrame& frame : frames) {
        shapes.insert(frame.shape);
    }
    return shapes;
}

// Phones as the recogniser gives them, over a tone that starts at 300 ms: the frame each
// phone covers most shows its shape, a closure of a third of a frame takes its frame, and an
// open shape comes in lighter on its first frame.
TEST(MouthTrack, EachFrameShowsThePhoneItHolds) {
    std::vector<int16_t> samples(16000, 0); // 1 s
    addTone(samples, 300, 1000, 8000);
    const std::vector<speech::TimedPhone> phones = {
        {"SIL", 0, 300}, {"M", 300, 360}, {"AA1", 360, 600}, {"F", 600, 630}, {"IY", 630, 1000}};
    const std::vector<speech::MouthFrame> frames = speech::mouthFrames(phones, samples);
    ASSERT_EQ(frames.size(), 25u); // ceil(1000 / 41)
    struct Case {
        int frame;
        int shape;
    };
    const Case cases[] = {
        {0, kShapeRest},       {6, kShapeRest},        // silence
        {7, kTargetPressed},   {8, kTargetPressed},    // m: 287-328 ms holds 28 ms of it
        {9, kTargetMouthOpen}, {13, kTargetMouthOpen}, // aa
        {14, kTargetTeethLip}, {15, kTargetTeethLip},  // f: 15 ms in each of two frames
        {16, kTargetSpread},   {24, kTargetSpread},    // iy to the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frames[size_t(c.frame)].shape, c.shape) << "frame " << c.frame;
    }
    EXPECT_LT(frames[9].weight, frames[10].weight) << "an open shape comes in over two frames";
    EXPECT_FLOAT_EQ(frames[7].weight, 1.0f) << "lips press all the way";
    for (const speech::MouthFrame& frame : frames) {
        EXPECT_GT(frame.weight, 0.0f);
        EXPECT_LE(frame.weight, 1.0f);
    }
}

// The mouth opens as far as the sound is loud against its loud parts, and a stretch too
// quiet for speech rests it whatever the phones say.
TEST(MouthTrack, LevelScalesTheOpeningAndSilenceRests) {
    std::vector<int16_t> samples(16000 * 2, 0); // 2 s
    addTone(samples, 0, 600, 2000);
    addTone(samples, 600, 1200, 16000);
    addTone(samples, 1200, 2000, 20); // far below speech
    const std::vector<speech::TimedPhone> phones = {{"AA", 0, 2000}};
    const std::vector<speech::MouthFrame> frames = speech::mouthFrames(phones, samples);
    const speech::MouthFrame quiet = frames[8]; // 328-369 ms
    const speech::MouthFrame loud = frames[22]; // 902-943 ms
    EXPECT_EQ(quiet.shape, kTargetMouthOpen);
    EXPECT_EQ(loud.shape, kTargetMouthOpen);
    EXPECT_LT(quiet.weight, loud.weight);
    EXPECT_FLOAT_EQ(loud.weight, 1.0f);
    for (size_t k = 32; k < frames.size(); ++k) { // from 1312 ms
        EXPECT_EQ(frames[k].shape, kShapeRest) << "frame " << k;
    }
}

TEST(MouthTrack, ChangesListEveryChangeOnce) {
    const std::vector<speech::MouthFrame> frames = {{0, 1},    {0, 1},    {9, 1}, {1, 0.5f},
                                                    {1, 0.9f}, {1, 0.9f}, {0, 1}};
    const std::vector<speech::MouthChange> changes = speech::mouthChanges(frames);
    ASSERT_EQ(changes.size(), 5u);
    const int64_t starts[] = {0, 2, 3, 4, 6};
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].frame, starts[i]);
        EXPECT_EQ(changes[i].mouth.shape, frames[size_t(starts[i])].shape);
    }
    EXPECT_TRUE(speech::mouthChanges({}).empty());
}

class SpeechAnalysisTest : public ::testing::Test {
protected:
    std::string writeSound(const std::string& name, const std::vector<int16_t>& samples) {
        const std::string path = m_dir.path() + "/" + name;
        EXPECT_TRUE(WriteWav(path, samples, 16000));
        return path;
    }
    TempDir m_dir;
};

// Speech loud or recorded 30 dB softer moves the mouth alike.
TEST_F(SpeechAnalysisTest, SpeechGivesManyShapesInTime) {
    SynthSpeech synth;
    std::string error;
    ASSERT_TRUE(SynthesiseSpeech(
        "My mother bought five blue balloons. Old owls hoot in the cool moonlight.", "en-us",
        &synth, &error))
        << error;
    for (const int divisor : {1, 32}) {
        SCOPED_TRACE("at 1/" + std::to_string(divisor));
        std::vector<int16_t> samples = synth.samples;
        for (int16_t& sample : samples) {
            sample = int16_t(sample / divisor);
        }
        const std::string path = m_dir.path() + "/speech.wav";
        ASSERT_TRUE(WriteWav(path, samples, synth.sampleRate));
        speech::SpeechAnalysis analysis;
        ASSERT_TRUE(speech::analyseSpeech(path, &analysis, &error)) << error;
        EXPECT_EQ(int64_t(analysis.frames.size()),
                  int64_t(std::ceil(analysis.seconds * 1000 / kFrameMs - 1e-9)));
        const std::set<int> shapes = shapesOf(analysis.frames);
        EXPECT_GE(shapes.size(), 5u) << "rest and at least four mouth shapes";
        EXPECT_TRUE(shapes.count(kTargetPressed)) << "m and b press the lips";
        EXPECT_FALSE(shapes.count(kTargetEyesClosed)) << "the blink is no mouth shape";
        for (const speech::TimedPhone& phone : analysis.phones) {
            EXPECT_LT(phone.startMs, phone.endMs);
            EXPECT_LE(phone.endMs, int(analysis.seconds * 1000) + 10);
        }
        // espeak-ng speaks the "m" of "My" from the first sample on: no phone is lost at the
        // start, and the first frame presses the lips.
        EXPECT_EQ(analysis.frames.front().shape, kTargetPressed);
    }
}

// A long sound is heard an utterance (up to 30 s) at a time: the first frames are told as
// soon as their utterance is heard, long before the whole sound is, and every frame told is
// the frame of the whole analysis, which is the analysis of a listener told nothing.
TEST_F(SpeechAnalysisTest, FramesAreToldAsTheSoundIsHeard) {
    // 40 s read by the espeak-ng program, in a process of its own: the library in this
    // process keeps something of each long text it reads, which moved the phoneme times of
    // the sentences the transcript tests read after it.
    std::string text;
    for (int i = 0; i < 9; ++i) {
        text += "Mummy made a mama mammoth. Ah, a far star, a lot of hot cod. ";
    }
    const std::string path = m_dir.path() + "/long.wav";
    const ProgramRun run = RunProgram("espeak-ng", {"-w", path, text});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    std::string error;

    struct Told {
        size_t nCount;
        std::vector<speech::MouthFrame> frames;
    };
    std::vector<Told> told;
    speech::SpeechAnalysis analysis;
    ASSERT_TRUE(
        speech::analyseSpeech(path, &analysis, &error, {},
                              [&](const std::vector<speech::MouthFrame>& frames, size_t nCount) {
                                  told.push_back({nCount, frames});
                              }))
        << error;
    ASSERT_GE(told.size(), 2u);
    EXPECT_GE(told.front().nCount, size_t(25000 / kFrameMs)); // the first utterance, 28 to 30 s
    EXPECT_LE(told.front().nCount, size_t(30000 / kFrameMs));
    for (size_t i = 0; i < told.size(); ++i) {
        ASSERT_LE(told[i].nCount, analysis.frames.size());
        EXPECT_TRUE(i == 0 || told[i].nCount > told[i - 1].nCount) << i;
        const auto& frames = told[i].frames;
        for (size_t k = 0; k < told[i].nCount; ++k) {
            ASSERT_EQ(frames[k].shape, analysis.frames[k].shape) << "told " << i << ", frame " << k;
            ASSERT_EQ(frames[k].weight, analysis.frames[k].weight)
                << "told " << i << ", frame " << k;
        }
    }
    EXPECT_EQ(told.back().nCount, analysis.frames.size());

    speech::SpeechAnalysis untold;
    ASSERT_TRUE(speech::analyseSpeech(path, &untold, &error)) << error;
    ASSERT_EQ(untold.frames.size(), analysis.frames.size());
    for (size_t k = 0; k < untold.frames.size(); ++k) {
        ASSERT_EQ(untold.frames[k].shape, analysis.frames[k].shape) << k;
        ASSERT_EQ(untold.frames[k].weight, analysis.frames[k].weight) << k;
    }
    EXPECT_GT(shapesOf(untold.frames).size(), 3u);
}

// Sounds with no speech: the mouth rests, or moves a little, and the analysis ends.
TEST_F(SpeechAnalysisTest, NoSpeechRestsTheMouth) {
    std::vector<int16_t> silence(16000 * 3, 0);
    std::vector<int16_t> hum(16000 * 3, 0);
    for (size_t i = 0; i < hum.size(); ++i) {
        hum[i] = int16_t(6000 * std::sin(2 * M_PI * 110 * double(i) / 16000));
    }
    std::vector<int16_t> noise(16000 * 3, 0);
    std::mt19937 random(23);
    std::normal_distribution<double> gauss(0, 3000);
    for (int16_t& sample : noise) {
        sample = int16_t(std::clamp(gauss(random), -32767.0, 32767.0));
    }
    struct Case {
        const char* name;
        const std::vector<int16_t>& samples;
        size_t mostChanges;
    };
    const Case cases[] = {{"silence", silence, 1}, {"hum", hum, 20}, {"noise", noise, 20}};
    // A transcript for a sound with no speech in it is no help, and no harm.
    for (const std::string transcript : {"", "Old owls hoot in the cool moonlight."}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (transcript.empty() ? "" : ", with a transcript"));
            speech::SpeechAnalysis analysis;
            std::string error;
            ASSERT_TRUE(speech::analyseSpeech(writeSound(std::string(c.name) + ".wav", c.samples),
                                              &analysis, &error, transcript))
                << error;
            EXPECT_EQ(analysis.frames.size(), 74u); // ceil(3000 / 41)
            const size_t nChanges = speech::mouthChanges(analysis.frames).size();
            EXPECT_LE(nChanges, c.mostChanges);
            EXPECT_EQ(analysis.warning.find('\n'), std::string::npos);
            std::printf("%s%s: %zu changes of the mouth in 3 s\n", c.name,
                        transcript.empty() ? "" : " with a transcript", nChanges);
        }
    }
}

TEST_F(SpeechAnalysisTest, FilesThatAreNoSoundAreRefused) {
    const std::string text = m_dir.writeFile("notes.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = m_dir.writeFile("empty.wav", {});
    const std::string cases[] = {text, empty, m_dir.path() + "/missing.wav", m_dir.path()};
    for (const std::string& path : cases) {
        speech::SpeechAnalysis analysis;
        std::string error;
        EXPECT_FALSE(speech::analyseSpeech(path, &analysis, &error)) << path;
        EXPECT_FALSE(error.empty()) << path;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The decoders hear every sound over a faint noise, 60 dB under its loud parts, so that no
// stretch is exactly silent; speech from the first sample on gets 300 ms of quiet before
// it, as loud as the sound's quietest stretch (its background), speech after a quiet start
// none. Full-scale samples do not wrap round, and the same sound is heard the same way
// every time.
TEST(DecoderSound, FaintNoiseUnderTheSoundAndQuietBeforeSpeech) {
    struct Case {
        const char* name;
        int toneFromMs; // a tone from here to 800 ms; -1: none
        double amplitude;
        double background; // the RMS of a noise under all of the sound
        size_t nLeadIn;
    };
    const Case cases[] = {
        {"speech at once", 0, 8000, 0, 4800},
        {"speech after 100 ms", 100, 8000, 0, 0},
        {"full scale at once", 0, 32767, 0, 4800},
        {"exact silence", -1, 0, 0, 0},
        {"speech at once over noise", 0, 8000, 400, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> samples(16000, 0); // 1 s, the last 200 ms without the tone
        if (c.toneFromMs >= 0) {
            addTone(samples, c.toneFromMs, 800, c.amplitude);
        }
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, std::max(c.background, 1e-9));
        for (int16_t& sample : samples) {
            const double value = sample + (c.background > 0 ? noise(random) : 0.0);
            sample = int16_t(std::clamp(std::round(value), -32768.0, 32767.0));
        }
        const speech::DecoderSound heard = speech::decoderSound(samples, true);
        EXPECT_EQ(heard.nLeadIn, c.nLeadIn);
        EXPECT_EQ(heard.leadInMs(), int(c.nLeadIn / 16));
        ASSERT_EQ(heard.samples.size(), c.nLeadIn + samples.size());
        EXPECT_EQ(speech::decoderSound(samples, true).samples, heard.samples)
            << "the same every time";
        EXPECT_EQ(speech::decoderSound(samples, false).nLeadIn, 0u);
        // The RMS of `count` heard samples from `from`.
        const auto rms = [&](size_t from, size_t count) {
            double sum = 0;
            for (size_t i = from; i < from + count; ++i) {
                sum += double(heard.samples[i]) * heard.samples[i];
            }
            return std::sqrt(sum / double(count));
        };
        // The tone's RMS is amplitude / sqrt(2): the noise added is about a thousandth of it,
        // at most 1 off for the rounding to whole samples; a background outweighs it.
        const double added = c.amplitude / std::sqrt(2.0) / 1000;
        const double quiet = std::max(added, c.background);
        // The quietest 10 ms of a noise lie a little under its RMS.
        const double slack = 0.2 * added + 0.2 * c.background + 0.5;
        EXPECT_NEAR(rms(c.nLeadIn + 800 * 16, 200 * 16), quiet, slack) << "the end";
        if (c.nLeadIn > 0) {
            EXPECT_NEAR(rms(0, c.nLeadIn), quiet, slack) << "the lead-in";
        }
        // The sound itself is there, no sample moved by more than the noise can move it.
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_LE(std::abs(int(heard.samples[c.nLeadIn + i]) - int(samples[i])),
                      int(std::ceil(added * std::sqrt(3.0))) + 1)
                << "sample " << i;
        }
    }
}

TEST(PhoneRecognizer, AMissingModelIsNamed) {
    std::string error;
    EXPECT_EQ(speech::PhoneRecognizer::open(&error, "/nonexistent/model"), nullptr);
    EXPECT_NE(error.find("pocketsphinx-en-us"), std::string::npos) << error;
}

// A sound of no samples at all (a header alone) has no frames and no phones.
TEST_F(SpeechAnalysisTest, AnEmptySoundHasNoFrames) {
    speech::SpeechAnalysis analysis;
    std::string error;
    ASSERT_TRUE(speech::analyseSpeech(writeSound("none.wav", {}), &analysis, &error)) << error;
    EXPECT_TRUE(analysis.frames.empty());
    EXPECT_TRUE(analysis.phones.empty());
}

// The starts of the lip closures (m, b, p) in labelled speech, in ms.
// espeak-ng times a "p" from its release: the exact silence of its closure before it, where
// the lips already press, ends the sound before. Such a closure starts where the silence
// does (festival's closures are never exactly silent); after a pause the lips close at the
// phoneme's own time.
std::vector<int> closureStarts(const SynthSpeech& synth) {
    std::vector<int> starts;
    for (size_t i = 0; i < synth.phonemes.size(); ++i) {
        const SynthPhoneme& phoneme = synth.phonemes[i];
        if (phoneme.shape == kTargetPressed) {
            int64_t start = std::min(phoneme.sample, int64_t(synth.samples.size()));
            const int64_t soundBefore =
                i > 0 && synth.phonemes[i - 1].shape != kShapeRest ? synth.phonemes[i - 1].sample
                                                                   : start;
            while (start > soundBefore && synth.samples[size_t(start - 1)] == 0) {
                --start;
            }
            starts.push_back(int(start * 1000 / synth.sampleRate));
        }
    }
    return starts;
}

// Aligned to its words, a sentence read by either synthesiser has every lip closure the
// synthesiser made, each placed near where it made it, and the frames follow the aligned
// phones; the same sound with another sentence's words falls back to the phones heard, with
// a one-line warning.
TEST_F(SpeechAnalysisTest, ATranscriptPlacesItsPhonesOrFallsBack) {
    const std::string sentence = "Maybe both of them are playing baseball in the park.";
    const std::string other = "Those three thin thieves thought a thousand thoughts.";
    struct Case {
        const char* synthesiser;
        const char* voice;
    };
    const Case cases[] = {{"espeak", "en-us"}, {"festival", "kal_diphone"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.synthesiser) + " " + c.voice);
        SynthSpeech synth;
        std::string error;
        if (std::string(c.synthesiser) == "espeak") {
            ASSERT_TRUE(SynthesiseSpeech(sentence, c.voice, &synth, &error)) << error;
        } else {
            std::vector<SynthSpeech> speeches;
            ASSERT_TRUE(SynthesiseFestival({sentence}, c.voice, &speeches, &error)) << error;
            synth = speeches[0];
        }
        const std::string path = m_dir.path() + "/sentence.wav";
        ASSERT_TRUE(WriteWav(path, synth.samples, synth.sampleRate));

        speech::SpeechAnalysis aligned;
        ASSERT_TRUE(speech::analyseSpeech(path, &aligned, &error, sentence)) << error;
        EXPECT_TRUE(aligned.bAligned) << aligned.warning;
        EXPECT_EQ(aligned.warning, "");
        std::vector<int> alignedClosures;
        for (const speech::TimedPhone& phone : aligned.phones) {
            if (speech::shapeForPhone(phone.phone) == kTargetPressed) {
                alignedClosures.push_back(phone.startMs);
            }
        }
        const std::vector<int> expected = closureStarts(synth);
        ASSERT_EQ(alignedClosures.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(alignedClosures[i], expected[i], 50) << "closure " << i;
        }
        // The frame in the middle of each closure presses the lips.
        for (const speech::TimedPhone& phone : aligned.phones) {
            const int middle = (phone.startMs + phone.endMs) / 2;
            if (speech::shapeForPhone(phone.phone) == kTargetPressed && phone.endMs - phone.startMs >= 41) {
                EXPECT_EQ(aligned.frames[size_t(middle / kFrameMs)].shape, kTargetPressed)
                    << phone.phone << " at " << middle << " ms";
            }
        }

        speech::SpeechAnalysis heard;
        ASSERT_TRUE(speech::analyseSpeech(path, &heard, &error)) << error;
        speech::SpeechAnalysis misread;
        ASSERT_TRUE(speech::analyseSpeech(path, &misread, &error, other)) << error;
        EXPECT_FALSE(misread.bAligned);
        EXPECT_NE(misread.warning.find("does not match"), std::string::npos) << misread.warning;
        EXPECT_EQ(misread.warning.find('\n'), std::string::npos);
        ASSERT_EQ(misread.frames.size(), heard.frames.size());
        for (size_t k = 0; k < heard.frames.size(); ++k) {
            EXPECT_EQ(misread.frames[k].shape, heard.frames[k].shape) << "frame " << k;
        }
    }
}

// One aligner serves transcript after transcript (a benchmark, a batch): each sentence
// lands on its own sound as it does with a fresh aligner, whatever the aligner did before.
TEST_F(SpeechAnalysisTest, AnAlignerAlignsOneTranscriptAfterAnother) {
    std::string error;
    const std::unique_ptr<speech::PhoneAligner> aligner = speech::PhoneAligner::open(&error);
    const std::unique_ptr<speech::PhoneRecognizer> recognizer =
        speech::PhoneRecognizer::open(&error);
    ASSERT_TRUE(aligner && recognizer) << error;
    const char* const sentences[] = {"Please pass me the bread and butter, Bob.",
                                     "Maybe both of them are playing baseball in the park.",
                                     "Please pass me the bread and butter, Bob."};
    for (const char* sentence : sentences) {
        SCOPED_TRACE(sentence);
        SynthSpeech synth;
        ASSERT_TRUE(SynthesiseSpeech(sentence, "en-us", &synth, &error)) << error;
        const std::string path = m_dir.path() + "/sentence.wav";
        ASSERT_TRUE(WriteWav(path, synth.samples, synth.sampleRate));
        std::vector<int16_t> samples;
        ASSERT_TRUE(speech::readSpeechSound(path, &samples, &error)) << error;
        std::vector<speech::WordPhones> words;
        ASSERT_TRUE(speech::pronounceText(sentence, &words, &error)) << error;
        speech::SpeechAnalysis analysis;
        ASSERT_TRUE(speech::analyseSpeech(*aligner, *recognizer, samples, words, &analysis, &error))
            << error;
        EXPECT_TRUE(analysis.bAligned) << analysis.warning;
        std::vector<int> closures;
        for (const speech::TimedPhone& phone : analysis.phones) {
            if (speech::shapeForPhone(phone.phone) == kTargetPressed) {
                closures.push_back(phone.startMs);
            }
        }
        const std::vector<int> expected = closureStarts(synth);
        ASSERT_EQ(closures.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(closures[i], expected[i], 50) << "closure " << i;
        }
    }
}

// Words to phones: the dictionary's every variant, espeak-ng's rules for the rest, in the
// model's phone set; punctuation, case and typographic apostrophes do not matter.
TEST(Pronunciation, WordsBecomePhonesTheModelKnows) {
    std::vector<speech::WordPhones> words;
    std::string error;
    ASSERT_TRUE(speech::pronounceText("The café's \xE2\x80\x9CZorblax\xE2\x80\x9D, don\xE2\x80\x99t "
                                      "READ 23 -- ... 'quoted'",
                                      &words, &error))
        << error;
    std::vector<std::string> spelled;
    for (const speech::WordPhones& word : words) {
        spelled.push_back(word.word);
        ASSERT_FALSE(word.pronunciations.empty()) << word.word;
        for (const std::vector<std::string>& phones : word.pronunciations) {
            ASSERT_FALSE(phones.empty()) << word.word;
            for (const std::string& phone : phones) {
                EXPECT_NE(speech::shapeForPhone(phone), kShapeRest) << word.word << ": " << phone;
            }
        }
    }
    EXPECT_EQ(spelled, (std::vector<std::string>{"the", "café's", "zorblax", "don't", "read",
                                                 "23", "quoted"}));
    // The dictionary's variants: "the" as DH AH and DH IY, "read" as R IY D and R EH D.
    EXPECT_GE(words[0].pronunciations.size(), 2u);
    EXPECT_EQ(words[4].pronunciations.size(), 2u);
    // A coined word and a number: espeak-ng's one pronunciation, beginning as spelled.
    EXPECT_EQ(words[2].pronunciations.size(), 1u);
    EXPECT_EQ(words[2].pronunciations[0].front(), "Z");
    EXPECT_EQ(words[5].pronunciations[0].front(), "T"); // twenty-three
    EXPECT_GE(words[5].pronunciations[0].size(), 6u);

    ASSERT_TRUE(speech::pronounceText(" -- ... ''", &words, &error)) << error;
    EXPECT_TRUE(words.empty());
    EXPECT_FALSE(speech::pronounceText("hello", &words, &error, "/nonexistent/dict"));
    EXPECT_NE(error.find("pocketsphinx-en-us"), std::string::npos) << error;
}

TEST(Pronunciation, EspeakPhonemesBecomeArpabet) {
    struct Case {
        const char* mnemonic;
        std::vector<std::string> phones;
    };
    const Case cases[] = {
        {"'aI@", {"AY", "ER"}}, {"@2", {"AH"}}, {",oU", {"OW"}}, {"tS", {"CH"}},
        {"t#", {"T"}},          {"@L", {"AH", "L"}}, {"_:", {}}, {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speech::arpabetForEspeak(c.mnemonic), c.phones) << c.mnemonic;
    }
}

// A transcript file is text with words in it, or it is refused with one line.
TEST(Transcript, OnlyTextWithWordsIsRead) {
    TempDir dir;
    const std::string words = dir.writeFile("words.txt", {'H', 'i', '!', '\n'});
    std::string text;
    std::string error;
    ASSERT_TRUE(speech::readTranscript(words, &text, &error)) << error;
    EXPECT_EQ(text, "Hi!\n");

    const std::vector<uint8_t> tooLong(size_t(1) << 21, 'a');
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"empty", dir.writeFile("empty.txt", {}), "empty"},
        {"blank", dir.writeFile("blank.txt", {' ', '\n', '\t'}), "no words"},
        {"punctuation", dir.writeFile("dots.txt", {'.', '.', '.', '\n'}), "no words"},
        {"binary", dir.writeFile("binary.txt", {'a', 0, 'b'}), "not text"},
        {"too long", dir.writeFile("long.txt", tooLong), "1 MiB"},
        {"missing", dir.path() + "/missing.txt", "No such file"},
        {"a folder", dir.path(), "folder"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(speech::readTranscript(c.path, &text, &error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
    }
}

} // namespace
