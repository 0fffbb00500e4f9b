// mimlet-face render --audio: videos of a sound file, checked from the outside with ffprobe
// and ffmpeg, on speech from espeak-ng and tone bursts from sox.

#include "FaceBytes.h"
#include "FaceLimits.h"
#include "ProgramRun.h"
#include "SynthSpeech.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160; // small pictures keep the tests quick
constexpr int kHeight = 120;
const std::string kSize = "160x120";

// The tone: 0.5 s of silence, a 0.3 s burst of 440 Hz at half scale, 0.5 s of silence, at
// 44.1 kHz. The burst starts at 500 ms, inside frame 12 (492..533 ms), and ends at 800 ms,
// inside frame 19 (779..820 ms).
constexpr int kBurstFirstFrame = 12;
constexpr int kBurstLastFrame = 19;
constexpr int kToneFrames = 32; // 1300 ms / 41 ms, rounded up

std::string SampleFace() {
    return std::string(MIMLET_BINARY_DIR) + "/samples/sample-1.mf";
}

// One line of `ffprobe -of compact` per stream or format, as key=value pairs.
using Fields = std::map<std::string, std::string>;

std::vector<Fields> Probe(const std::string& path) {
    const ProgramRun run = RunProgram(
        "ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                    "stream=codec_type,codec_name,pix_fmt,r_frame_rate,width,height,nb_read_"
                    "packets,sample_rate,channels:stream_tags=alpha_mode:format=duration",
                    "-of", "compact=p=1:nk=0", path});
    std::vector<Fields> entries;
    std::istringstream lines(run.strOut);
    std::string line;
    while (std::getline(lines, line)) {
        Fields fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const size_t eq = part.find('=');
            fields[eq == std::string::npos ? "section" : part.substr(0, eq)] =
                eq == std::string::npos ? part : part.substr(eq + 1);
        }
        entries.push_back(fields);
    }
    return entries;
}

std::vector<Fields> StreamsOf(const std::vector<Fields>& probe, const std::string& type) {
    std::vector<Fields> streams;
    for (const Fields& f : probe) {
        if (f.count("codec_type") && f.at("codec_type") == type) {
            streams.push_back(f);
        }
    }
    return streams;
}

double DurationOf(const std::vector<Fields>& probe) {
    for (const Fields& f : probe) {
        if (f.at("section") == "format") {
            return std::atof(f.at("duration").c_str());
        }
    }
    return -1;
}

// Every frame of a video (or of a folder's PNG files) decoded to 8-bit RGBA.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& input, int width, int height,
                                               bool bAlphaDecoder = false) {
    std::vector<std::string> args = {"-v", "error"};
    if (bAlphaDecoder) {
        // FFmpeg's own VP9 decoder drops the alpha; libvpx's keeps it.
        args.insert(args.end(), {"-c:v", "libvpx-vp9"});
    }
    args.insert(args.end(), {"-i", input, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    const ProgramRun run = RunProgram("ffmpeg", args);
    const size_t frameBytes = size_t(width) * size_t(height) * 4;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + frameBytes <= run.strOut.size(); at += frameBytes) {
        frames.emplace_back(run.strOut.begin() + long(at),
                            run.strOut.begin() + long(at + frameBytes));
    }
    return frames;
}

// Pixels that differ clearly (more than codec noise) between two frames.
int ChangedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int nChanged = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        const int d =
            std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]);
        nChanged += d > 90;
    }
    return nChanged;
}

std::vector<int> ReadLevels(const std::string& path) {
    std::ifstream in(path);
    std::vector<int> levels;
    int n = 0;
    while (in >> n) {
        levels.push_back(n);
    }
    return levels;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A 16-bit mono WAV at `rate` whose header announces `declared` samples, over `samples`.
void WriteWav(const std::string& path, uint32_t rate, int64_t declared,
              const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto word = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.put(char((v >> (8 * i)) & 0xFF));
        }
    };
    const auto dataBytes = uint32_t(std::min<int64_t>(declared * 2, 0xFFFFFFF0LL));
    out << "RIFF";
    word(36 + dataBytes, 4);
    out << "WAVEfmt ";
    word(16, 4);
    word(1, 2); // PCM
    word(1, 2); // one channel
    word(rate, 4);
    word(rate * 2, 4); // bytes a second
    word(2, 2);        // bytes a frame
    word(16, 2);       // bits a sample
    out << "data";
    word(dataBytes, 4);
    for (int16_t sample : samples) {
        word(uint16_t(sample), 2);
    }
}

ProgramRun Render(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"render", SampleFace()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(MimletFacePath(), args);
}

// The same with the player's own framing and pixels, so that the frames compare with those
// of the renderer without sound, which draws as the player does.
ProgramRun RenderAsPlayer(std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--framing", "player", "--pixels", "sharp"});
    return Render(extra);
}

// The sounds every test uses, made once: speech, the tone burst, and copies of the tone.
class RenderVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new TempDir();
        const std::string d = s_pDir->path();
        auto make = [](const std::string& program, const std::vector<std::string>& args) {
            const ProgramRun run = RunProgram(program, args);
            ASSERT_EQ(run.nStatus, 0) << program << ": " << run.strErr;
        };
        make("espeak-ng", {"-w", d + "/speech.wav", "Hello there, how are you?"});
        make("sox", {"-n",  "-r",  "44100", "-c",  "1",     d + "/tone.wav", "synth", "0.5", "sine",
                     "440", "vol", "0",     ":",   "synth", "0.3",           "sine",  "440", "vol",
                     "0.5", ":",   "synth", "0.5", "sine",  "440",           "vol",   "0"});
        // The same burst in the left channel only; the right one stays silent.
        make("sox", {d + "/tone.wav", d + "/left.wav", "remix", "1", "0"});
        make("ffmpeg", {"-v", "error", "-i", d + "/tone.wav", "-c:a", "libmp3lame", "-b:a", "192k",
                        d + "/tone.mp3"});
        make("ffmpeg", {"-v", "error", "-i", d + "/tone.wav", "-c:a", "libopus", "-b:a", "128k",
                        d + "/tone.opus"});
        // The tone as the sound track of a video.
        make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-i",
                        d + "/tone.wav", "-shortest", "-c:v", "mpeg4", "-c:a", "flac",
                        d + "/tone-video.mkv"});
        // What the face does with no sound at all: the same sway and blinks, mouth at rest.
        fs::create_directories(d + "/rest");
        make(MimletFacePath(), {"render", SampleFace(), "--frames", std::to_string(kToneFrames),
                                "--size", kSize, "--out", d + "/rest"});
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }

    static std::string In(const std::string& name) { return s_pDir->path() + "/" + name; }

    static std::vector<std::vector<uint8_t>> RestFrames() {
        return DecodeFrames(In("rest/frame-%04d.png"), kWidth, kHeight);
    }

    TempDir m_out;

private:
    static TempDir* s_pDir;
};

TempDir* RenderVideo::s_pDir = nullptr;

TEST_F(RenderVideo, EachContainerHoldsOneVideoAndOneSoundStreamAt1000Over41) {
    struct Case {
        const char* name;
        const char* background;
        const char* videoCodec;
        const char* pixelFormat;
        const char* soundCodec;
        bool bAlphaMode; // the WebM alpha flag
    };
    const Case cases[] = {
        {"a.mp4", "black", "h264", "yuv420p", "aac", false},
        {"b.webm", "#336699", "vp9", "yuv420p", "opus", false},
        {"c.mov", "black", "h264", "yuv420p", "aac", false},
        {"d.mkv", "black", "h264", "yuv420p", "flac", false},
        {"e.webm", "transparent", "vp9", "yuv420p", "opus", true},
        {"f.mov", "transparent", "prores", "yuva444p12le", "pcm_s16le", false},
        {"g.mkv", "transparent", "ffv1", "bgra", "flac", false},
    };
    const double dSoundSeconds = DurationOf(Probe(In("speech.wav")));
    ASSERT_GT(dSoundSeconds, 0.5);
    const int nFrames = int(std::ceil(dSoundSeconds * 1000.0 / 41.0 - 1e-9));
    for (const Case& c : cases) {
        const std::string out = m_out.path() + "/" + c.name;
        const ProgramRun run = Render({"--audio", In("speech.wav"), "--out", out, "--size", kSize,
                                       "--background", c.background});
        ASSERT_EQ(run.nStatus, 0) << c.name << ": " << run.strErr;
        EXPECT_EQ(run.strErr, "") << c.name << ": no progress bar when stderr is not a terminal";
        const std::vector<Fields> probe = Probe(out);
        const std::vector<Fields> video = StreamsOf(probe, "video");
        const std::vector<Fields> sound = StreamsOf(probe, "audio");
        ASSERT_EQ(video.size(), 1u) << c.name;
        ASSERT_EQ(sound.size(), 1u) << c.name;
        EXPECT_EQ(video[0].at("codec_name"), c.videoCodec) << c.name;
        EXPECT_EQ(video[0].at("pix_fmt"), c.pixelFormat) << c.name;
        EXPECT_EQ(video[0].at("width"), std::to_string(kWidth)) << c.name;
        EXPECT_EQ(video[0].at("height"), std::to_string(kHeight)) << c.name;
        EXPECT_EQ(video[0].at("r_frame_rate"), "1000/41") << c.name;
        EXPECT_EQ(video[0].at("nb_read_packets"), std::to_string(nFrames)) << c.name;
        EXPECT_EQ(video[0].count("tag:alpha_mode") || video[0].count("tag:ALPHA_MODE"),
                  c.bAlphaMode ? 1u : 0u)
            << c.name;
        EXPECT_EQ(sound[0].at("codec_name"), c.soundCodec) << c.name;
        // The video lasts as long as the sound: within one frame (the packet count above says
        // the same of the picture), give or take the few milliseconds by which a sound
        // codec's last packet may overhang its end.
        EXPECT_NEAR(DurationOf(probe), dSoundSeconds, 0.041 + 0.01) << c.name;
    }
}

TEST_F(RenderVideo, TheMouthOpensInTheFramesOfALoudBurstAndOnlyThere) {
    const std::string out = m_out.path() + "/tone.mp4";
    const ProgramRun run = RenderAsPlayer(
        {"--audio", In("tone.wav"), "--out", out, "--size", kSize, "--mouth", "level"});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const auto frames = DecodeFrames(out, kWidth, kHeight);
    const auto rest = RestFrames();
    ASSERT_EQ(frames.size(), size_t(kToneFrames));
    ASSERT_EQ(rest.size(), size_t(kToneFrames));
    for (int k = 0; k < kToneFrames; ++k) {
        const int nChanged = ChangedPixels(frames[size_t(k)], rest[size_t(k)]);
        // An open mouth changes about 370 pixels at this size; the codec's noise about 60.
        if (k >= kBurstFirstFrame && k <= kBurstLastFrame) {
            EXPECT_GT(nChanged, 200) << "frame " << k << " should show the mouth open";
        } else {
            EXPECT_LT(nChanged, 120) << "frame " << k << " should show the mouth at rest";
        }
    }
}

TEST_F(RenderVideo, AFolderHoldsEveryFrameItsLevelsAndTheSound) {
    const std::string out = m_out.path() + "/frames";
    const ProgramRun run = RenderAsPlayer(
        {"--audio", In("tone.wav"), "--out", out, "--size", kSize, "--mouth", "level"});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const std::vector<std::string> names = FolderEntries(out);
    ASSERT_EQ(names.size(), size_t(kToneFrames) + 2);
    EXPECT_EQ(names.front(), "frame-0000.png");
    EXPECT_EQ(names[size_t(kToneFrames) - 1], "frame-0031.png");
    const std::vector<int> levels = ReadLevels(out + "/levels.txt");
    ASSERT_EQ(levels.size(), size_t(kToneFrames));
    for (int k = 0; k < kToneFrames; ++k) {
        const bool bLoud = k >= kBurstFirstFrame && k <= kBurstLastFrame;
        // Half scale: 0.5 x 32767, less what the sine's sampling misses of its crest.
        if (bLoud) {
            EXPECT_NEAR(levels[size_t(k)], 16384, 200) << "frame " << k;
        } else {
            EXPECT_EQ(levels[size_t(k)], 0) << "frame " << k;
        }
    }
    // The sound as WAV, as long as the original; the frames exact, so the mouth is at rest
    // in exactly the silent frames.
    const std::vector<Fields> sound = Probe(out + "/sound.wav");
    ASSERT_EQ(StreamsOf(sound, "audio").size(), 1u);
    EXPECT_EQ(StreamsOf(sound, "audio")[0].at("codec_name"), "pcm_s16le");
    EXPECT_NEAR(DurationOf(sound), 1.3, 0.001);
    const auto frames = DecodeFrames(out + "/frame-%04d.png", kWidth, kHeight);
    const auto rest = RestFrames();
    ASSERT_EQ(frames.size(), rest.size());
    for (int k = 0; k < kToneFrames; ++k) {
        EXPECT_EQ(ChangedPixels(frames[size_t(k)], rest[size_t(k)]) > 0,
                  k >= kBurstFirstFrame && k <= kBurstLastFrame)
            << "frame " << k;
    }
}

TEST_F(RenderVideo, LevelsFollowTheLoudestChannelAndSurviveLossyCodecs) {
    // The levels of the WAV the others were made from.
    ASSERT_EQ(Render({"--audio", In("tone.wav"), "--out", m_out.path() + "/wav", "--size", kSize})
                  .nStatus,
              0);
    const std::vector<int> reference = ReadLevels(m_out.path() + "/wav/levels.txt");
    ASSERT_EQ(reference.size(), size_t(kToneFrames));
    struct Case {
        const char* sound;
        int nTolerance; // steps of 32767: what the codec changes of a peak
    };
    for (const Case& c : {Case{"left.wav", 0}, Case{"tone-video.mkv", 0}, Case{"tone.mp3", 1200},
                          Case{"tone.opus", 1200}}) {
        const std::string out =
            m_out.path() + "/" + c.sound + "-frames/"; // a folder despite the dot
        const ProgramRun run = Render({"--audio", In(c.sound), "--out", out, "--size", kSize});
        ASSERT_EQ(run.nStatus, 0) << c.sound << ": " << run.strErr;
        const std::vector<int> levels = ReadLevels(out + "/levels.txt");
        ASSERT_EQ(levels.size(), reference.size()) << c.sound;
        for (size_t k = 0; k < levels.size(); ++k) {
            EXPECT_NEAR(levels[k], reference[k], c.nTolerance) << c.sound << " frame " << k;
        }
    }
}

TEST_F(RenderVideo, SixteenBitSamplesReadAsThemselvesOnTheMetersScale) {
    // At 8 kHz a frame holds 328 samples: one loud sample in each of three frames.
    std::vector<int16_t> samples(3 * 328, 0);
    samples[100] = 20000;
    samples[400] = -32768;
    samples[700] = 32767;
    const std::string d = m_out.path();
    WriteWav(d + "/steps.wav", 8000, int64_t(samples.size()), samples);
    ASSERT_EQ(Render({"--audio", d + "/steps.wav", "--out", d + "/steps", "--size", kSize}).nStatus,
              0);
    EXPECT_EQ(ReadLevels(d + "/steps/levels.txt"), (std::vector<int>{20000, 32767, 32767}));
}

TEST_F(RenderVideo, TheAudioLevelSettingSetsHowLoudTheMouthNeedsTheSound) {
    // The slider's position: further right, the same burst opens the mouth less.
    const auto rest = RestFrames();
    std::vector<int> changed;
    for (const char* level : {"1", "22000", "32767"}) {
        const std::string out = m_out.path() + "/level-" + level;
        const ProgramRun run = RenderAsPlayer({"--audio", In("tone.wav"), "--out", out, "--size",
                                               kSize, "--level", level, "--mouth", "level"});
        ASSERT_EQ(run.nStatus, 0) << level << ": " << run.strErr;
        const auto frames = DecodeFrames(out + "/frame-0015.png", kWidth, kHeight);
        ASSERT_EQ(frames.size(), 1u) << level;
        changed.push_back(ChangedPixels(frames[0], rest[15]));
    }
    EXPECT_GT(changed[0], changed[1]);
    EXPECT_GT(changed[1], changed[2]);
}

TEST_F(RenderVideo, StartMsStartsTheVideoThatFarIntoTheSound) {
    // From 492 ms the burst starts 8 ms in: frame 0.
    const std::string out = m_out.path() + "/late";
    const ProgramRun run =
        Render({"--audio", In("tone.wav"), "--out", out, "--size", kSize, "--start-ms", "492"});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const std::vector<int> levels = ReadLevels(out + "/levels.txt");
    ASSERT_EQ(levels.size(), size_t(20)); // 808 ms / 41, rounded up
    EXPECT_GT(levels[0], 10000);
    EXPECT_GT(levels[7], 10000);
    EXPECT_EQ(levels[8], 0); // 820..861 ms of the sound
    EXPECT_NEAR(DurationOf(Probe(out + "/sound.wav")), 0.808, 0.001);
}

TEST_F(RenderVideo, TransparentVideosCarryAlphaOnlyOverTheFace) {
    struct Case {
        const char* name;
        bool bAlphaDecoder;
    };
    for (const Case& c : {Case{"t.webm", true}, Case{"t.mov", false}, Case{"t.mkv", false},
                          Case{"t-frames", false}}) {
        const std::string out = m_out.path() + "/" + c.name;
        const ProgramRun run = Render({"--audio", In("tone.wav"), "--out", out, "--size", kSize,
                                       "--background", "transparent"});
        ASSERT_EQ(run.nStatus, 0) << c.name << ": " << run.strErr;
        const std::string input = fs::is_directory(out) ? out + "/frame-%04d.png" : out;
        const auto frames = DecodeFrames(input, kWidth, kHeight, c.bAlphaDecoder);
        ASSERT_EQ(frames.size(), size_t(kToneFrames)) << c.name;
        for (size_t k : {size_t(0), size_t(15)}) {
            const std::vector<uint8_t>& f = frames[k];
            auto alpha = [&](int x, int y) { return f[(size_t(y) * kWidth + size_t(x)) * 4 + 3]; };
            EXPECT_EQ(alpha(0, 0), 0) << c.name << " frame " << k;
            EXPECT_EQ(alpha(kWidth - 1, 0), 0) << c.name << " frame " << k;
            EXPECT_EQ(alpha(0, kHeight - 1), 0) << c.name << " frame " << k;
            EXPECT_EQ(alpha(kWidth - 1, kHeight - 1), 0) << c.name << " frame " << k;
            EXPECT_EQ(alpha(kWidth / 2, kHeight / 2), 255) << c.name << " frame " << k;
        }
    }
}

TEST_F(RenderVideo, ASmoothSilhouetteHasPartAlphaAndNoDarkFringe) {
    // Smooth by default: the silhouette's pixels take part alpha, and their colours are the
    // face's own, not darkened
    // towards black as alpha falls (a colour weighted by its alpha, or blended with the
    // transparent background's black, would be): no darker than the face's pixels around
    // them but for the texture's own shading. --pixels sharp keeps alpha 0 or 255.
    struct Case {
        const char* pixels;
        bool bSmooth;
    };
    for (const Case& c : {Case{"smooth", true}, Case{"sharp", false}}) {
        const std::string out = m_out.path() + "/fringe-" + c.pixels;
        ASSERT_EQ(Render({"--audio", In("tone.wav"), "--out", out, "--size", "320x240",
                          "--background", "transparent", "--pixels", c.pixels})
                      .nStatus,
                  0);
        const int w = 320;
        const int h = 240;
        const auto frames = DecodeFrames(out + "/frame-0013.png", w, h);
        ASSERT_EQ(frames.size(), 1u);
        const std::vector<uint8_t>& f = frames[0];
        auto px = [&](int x, int y) { return &f[(size_t(y) * size_t(w) + size_t(x)) * 4]; };
        auto brightness = [](const uint8_t* p) { return p[0] + p[1] + p[2]; };
        int nPartial = 0;
        int nBeside = 0;
        for (int y = 2; y + 2 < h; ++y) {
            for (int x = 2; x + 2 < w; ++x) {
                const uint8_t* p = px(x, y);
                // The darkest face pixel within two steps: the edge may be no darker.
                int nDarkest = 1000;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        if (px(x + dx, y + dy)[3] == 255) {
                            nDarkest = std::min(nDarkest, brightness(px(x + dx, y + dy)));
                        }
                    }
                }
                if (nDarkest == 1000 || p[3] == 255) {
                    continue; // inside the face, or far from it
                }
                if (p[3] == 0) {
                    // Hidden, but a codec's colour at half resolution lets it leak: a colour
                    // of the edge, not black.
                    ++nBeside;
                    EXPECT_GT(brightness(p), 60) << c.pixels << ": pixel " << x << "," << y;
                } else {
                    ++nPartial;
                    EXPECT_GE(brightness(p), nDarkest * 4 / 5)
                        << c.pixels << ": pixel " << x << "," << y << " alpha " << int(p[3]);
                }
            }
        }
        if (c.bSmooth) {
            // The outline of a face about 200 pixels high is some 600 pixels long.
            EXPECT_GT(nPartial, 300) << c.pixels;
        } else {
            EXPECT_EQ(nPartial, 0) << c.pixels;
        }
        EXPECT_GT(nBeside, 300) << c.pixels;
    }
}

TEST_F(RenderVideo, TheWholeHeadStaysInTheFrameThroughAMinuteOfSpeech) {
    // Sixty seconds of speech sway the head through most of its range and open the mouth
    // wide; at every shape of picture the command takes, no frame has a face pixel on its
    // border. The player's own framing cuts the head in some of them.
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "Sentence number " + std::to_string(i) + ", the quick brown fox jumps over it. ";
    }
    const std::string d = m_out.path();
    ASSERT_EQ(RunProgram("espeak-ng", {"-w", d + "/long.wav", text}).nStatus, 0);
    ASSERT_EQ(RunProgram("sox", {d + "/long.wav", d + "/minute.wav", "trim", "0", "60"}).nStatus,
              0);
    struct Case {
        int w;
        int h;
        const char* framing;
        bool bWhole;
    };
    const Case cases[] = {{128, 96, "whole", true},
                          {160, 90, "whole", true},
                          {90, 160, "whole", true},
                          {96, 96, "whole", true},
                          {160, 90, "player", false}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        const std::string out = d + "/minute-" + size + "-" + c.framing + ".mkv";
        const ProgramRun run = Render({"--audio", d + "/minute.wav", "--out", out, "--size", size,
                                       "--background", "transparent", "--framing", c.framing});
        ASSERT_EQ(run.nStatus, 0) << size << ": " << run.strErr;
        // The alpha plane alone, one byte a pixel.
        const ProgramRun alpha =
            RunProgram("ffmpeg", {"-v", "error", "-i", out, "-vf", "alphaextract", "-f", "rawvideo",
                                  "-pix_fmt", "gray", "-"});
        const size_t frameBytes = size_t(c.w) * size_t(c.h);
        ASSERT_EQ(alpha.strOut.size() % frameBytes, 0u);
        const size_t nFrames = alpha.strOut.size() / frameBytes;
        EXPECT_EQ(nFrames, 1464u) << size; // 60000 / 41, rounded up
        int nCut = 0;
        for (size_t k = 0; k < nFrames; ++k) {
            const auto* a = reinterpret_cast<const uint8_t*>(alpha.strOut.data() + k * frameBytes);
            bool bCut = false;
            for (int x = 0; x < c.w; ++x) {
                bCut = bCut || a[x] != 0 || a[size_t(c.h - 1) * size_t(c.w) + size_t(x)] != 0;
            }
            for (int y = 0; y < c.h; ++y) {
                bCut = bCut || a[size_t(y) * size_t(c.w)] != 0 ||
                       a[size_t(y) * size_t(c.w) + size_t(c.w - 1)] != 0;
            }
            nCut += bCut;
        }
        if (c.bWhole) {
            EXPECT_EQ(nCut, 0) << size << ": frames with the head cut";
        } else {
            EXPECT_GT(nCut, 50) << size << ": the player's framing";
        }
    }
}

TEST_F(RenderVideo, LargePicturesAreDrawnAtTheirOwnSize) {
    // 3840 x 2160 is the largest; the head, framed whole over its sway, fills most of the
    // smaller side.
    const std::string sound = m_out.path() + "/short.wav";
    ASSERT_EQ(RunProgram("sox", {In("tone.wav"), sound, "trim", "0.5", "0.08"}).nStatus, 0);
    const std::string out = m_out.path() + "/big";
    const ProgramRun run = Render(
        {"--audio", sound, "--out", out, "--size", "3840x2160", "--background", "transparent"});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    const auto frames = DecodeFrames(out + "/frame-0000.png", 3840, 2160);
    ASSERT_EQ(frames.size(), 1u);
    // The face's extent: opaque rows cover most of the height, centred.
    int nTop = -1, nBottom = -1;
    for (int y = 0; y < 2160; ++y) {
        if (frames[0][(size_t(y) * 3840 + 1920) * 4 + 3] != 0) {
            nTop = nTop < 0 ? y : nTop;
            nBottom = y;
        }
    }
    EXPECT_GT(nBottom - nTop, 2160 * 3 / 5);
    EXPECT_LT(nTop, 2160 / 5);
}

TEST_F(RenderVideo, BadInputIsOneLineAndExitTwoWithNothingLeftBehind) {
    const std::string d = m_out.path();
    fs::create_directories(d + "/full");
    std::ofstream(d + "/full/keep.txt") << "kept";
    std::ofstream(d + "/notes.txt") << "not a sound";
    std::ofstream(d + "/empty.wav"); // no bytes at all
    std::ofstream(d + "/empty.txt"); // a transcript without words
    // A WAV with a header and no samples.
    ASSERT_EQ(RunProgram("sox", {In("tone.wav"), d + "/silent0.wav", "trim", "0", "0"}).nStatus, 0);
    // A video without a sound track.
    ASSERT_EQ(RunProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=64x48:rate=10", "-t", "0.5", d + "/mute.mkv"})
                  .nStatus,
              0);
    const std::string tone = In("tone.wav");
    // A pipe nobody writes to: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo((d + "/pipe.wav").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args; // after "render"
        const char* says;              // part of the one line
    };
    const std::vector<Case> cases = {
        {"missing sound",
         {SampleFace(), "--audio", d + "/none.wav", "--out", d + "/a.mp4"},
         "none.wav"},
        {"text as sound",
         {SampleFace(), "--audio", d + "/notes.txt", "--out", d + "/a.mp4"},
         "notes.txt"},
        {"empty file",
         {SampleFace(), "--audio", d + "/empty.wav", "--out", d + "/a.mp4"},
         "empty.wav"},
        {"no samples",
         {SampleFace(), "--audio", d + "/silent0.wav", "--out", d + "/a.mp4"},
         "no samples"},
        {"video without sound",
         {SampleFace(), "--audio", d + "/mute.mkv", "--out", d + "/a.mp4"},
         "no sound"},
        {"a pipe", {SampleFace(), "--audio", d + "/pipe.wav", "--out", d + "/a.mp4"}, "pipe"},
        {"a folder as sound",
         {SampleFace(), "--audio", d + "/full", "--out", d + "/a.mp4"},
         "is a folder"},
        {"face refused", {d + "/notes.txt", "--audio", tone, "--out", d + "/a.mp4"}, "notes.txt"},
        {"output folder missing",
         {SampleFace(), "--audio", tone, "--out", d + "/nowhere/a.mp4"},
         "nowhere/a.mp4"},
        {"output folder not empty",
         {SampleFace(), "--audio", tone, "--out", d + "/full"},
         "not empty"},
        {"unknown extension", {SampleFace(), "--audio", tone, "--out", d + "/a.avi"}, ".avi"},
        {"alpha in mp4",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--background", "transparent"},
         "alpha"},
        {"odd size",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--size", "161x120"},
         "--size"},
        {"too large",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--size", "3842x2160"},
         "--size"},
        {"bad colour",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--background", "#12345"},
         "--background"},
        {"level out of range",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--level", "0"},
         "--level"},
        {"unknown mouth",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--mouth", "lips"},
         "--mouth needs speech or level: 'lips'"},
        {"mouth in capitals",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--mouth", "Speech"},
         "--mouth needs speech or level"},
        {"mouth without its value",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--mouth"},
         "--mouth"},
        {"words for the level",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--mouth", "level", "--text",
          d + "/notes.txt"},
         "--text goes with --mouth speech"},
        {"empty transcript",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--text", d + "/empty.txt"},
         "cannot read the transcript"},
        {"missing transcript",
         {SampleFace(), "--audio", tone, "--out", d + "/a.mp4", "--text", d + "/none.txt"},
         "cannot read the transcript"},
    };
    const std::vector<std::string> before = FolderEntries(d);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = RunProgram(MimletFacePath(), args);
        EXPECT_EQ(run.nStatus, 2) << c.name;
        const std::string firstLine = run.strErr.substr(0, run.strErr.find('\n'));
        EXPECT_NE(firstLine.find(c.says), std::string::npos) << c.name << ": " << run.strErr;
        EXPECT_TRUE(firstLine.starts_with("mimlet-face render: ")) << c.name << ": " << run.strErr;
        EXPECT_EQ(FolderEntries(d), before) << c.name << ": something was left behind";
        EXPECT_EQ(FolderEntries(d + "/full"), std::vector<std::string>{"keep.txt"}) << c.name;
    }
}

TEST_F(RenderVideo, ADamagedSoundRendersWhatDecodesWithOneWarningLine) {
    // Files cut short render the part that decodes, exit 0, and say in one line where the
    // sound stopped; a file of which nothing decodes is exit 2.
    const std::string d = m_out.path();
    auto cut = [&](const std::string& from, const std::string& to, double fraction) {
        std::ifstream in(In(from), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::ofstream(d + "/" + to, std::ios::binary)
            << bytes.substr(0, size_t(double(bytes.size()) * fraction));
    };
    cut("tone.mp3", "half.mp3", 0.5);
    cut("tone.wav", "half.wav", 0.5);
    cut("tone.opus", "head.opus", 0.02); // its headers and hardly a packet
    {
        // Noise over a tenth of the MP3 from a third of the way in.
        std::ifstream in(In("tone.mp3"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + bytes.size() / 10; ++i) {
            bytes[i] = char((i * 7919) & 0xFF);
        }
        std::ofstream(d + "/noisy.mp3", std::ios::binary) << bytes;
    }
    struct Case {
        const char* sound;
        int nStatus;
        double dStopSeconds; // where the warning says the sound stops; < 0: it goes on
        const char* says;
    };
    const Case cases[] = {
        {"half.mp3", 0, 0.65, "of the 1.3"},
        {"half.wav", 0, 0.65, "of the 1.30 s its file announces"},
        {"noisy.mp3", 0, -1, "of it do not decode, the first at 0."},
    };
    const ProgramRun nothing =
        Render({"--audio", d + "/head.opus", "--out", d + "/head.mp4", "--size", kSize});
    EXPECT_EQ(nothing.nStatus, 2);
    EXPECT_NE(nothing.strErr.find("head.opus"), std::string::npos) << nothing.strErr;
    EXPECT_EQ(std::count(nothing.strErr.begin(), nothing.strErr.end(), '\n'), 1);
    for (const Case& c : cases) {
        const std::string out = d + "/" + c.sound + ".mp4";
        const ProgramRun run =
            Render({"--audio", d + "/" + c.sound, "--out", out, "--size", kSize});
        EXPECT_EQ(run.nStatus, c.nStatus) << c.sound << ": " << run.strErr;
        EXPECT_EQ(std::count(run.strErr.begin(), run.strErr.end(), '\n'), 1) << run.strErr;
        EXPECT_TRUE(run.strErr.starts_with("mimlet-face render: warning: the sound '"))
            << run.strErr;
        EXPECT_NE(run.strErr.find(c.says), std::string::npos) << run.strErr;
        const size_t at = run.strErr.find("stops decoding at ");
        if (c.dStopSeconds < 0) {
            EXPECT_EQ(at, std::string::npos) << run.strErr;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << run.strErr;
        const double dStop = std::atof(run.strErr.c_str() + at + 18);
        EXPECT_NEAR(dStop, c.dStopSeconds, 0.06) << run.strErr;
        // The video holds what decoded.
        EXPECT_NEAR(DurationOf(Probe(out)), dStop, 0.06) << c.sound;
    }
    // A whole sound says nothing.
    const ProgramRun whole =
        Render({"--audio", In("tone.mp3"), "--out", d + "/whole.mp4", "--size", kSize});
    EXPECT_EQ(whole.nStatus, 0);
    EXPECT_EQ(whole.strErr, "");
}

TEST_F(RenderVideo, SoundsWithoutSpeechRenderWithoutAWord) {
    // All zeros is a sound: the video shows the face at rest for its length, exit 0, whether
    // the mouth follows the level or the speech. Noise and music hold no speech: they render
    // to the end without a warning, the mouth at rest in most frames.
    const std::string d = m_out.path();
    auto make = [](const std::vector<std::string>& args) {
        const ProgramRun run = RunProgram("sox", args);
        ASSERT_EQ(run.nStatus, 0) << run.strErr;
    };
    make({"-n", "-r", "44100", "-c", "1", d + "/zero.wav", "trim", "0", "1.3"});
    make({"-n", "-r", "44100", "-c", "1", d + "/noise.wav", "synth", "1.3", "whitenoise", "vol",
          "0.5"});
    make({"-n",    "-r",    "44100",   "-c",     "2",     d + "/music.wav",
          "synth", "0.3",   "pluck",   "C4",     "pluck", "E4",
          ":",     "synth", "0.5",     "square", "G3",    "sine",
          "B4",    "vol",   "0.6",     ":",      "synth", "0.5",
          "pluck", "A3",    "tremolo", "5"});
    const auto rest = RestFrames();
    struct Case {
        const char* sound;
        const char* mouth;
        int nMaxMoving; // frames that may differ from the rest frames
    };
    const Case cases[] = {{"zero.wav", "speech", 0},
                          {"zero.wav", "level", 0},
                          {"noise.wav", "speech", kToneFrames / 4},
                          {"music.wav", "speech", kToneFrames / 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sound) + " with --mouth " + c.mouth);
        const std::string out = d + "/" + c.sound + "-" + c.mouth + "/";
        const ProgramRun run = RenderAsPlayer(
            {"--audio", d + "/" + c.sound, "--out", out, "--size", kSize, "--mouth", c.mouth});
        ASSERT_EQ(run.nStatus, 0) << run.strErr;
        EXPECT_EQ(run.strErr, "");
        if (c.nMaxMoving == 0) {
            EXPECT_EQ(ReadLevels(out + "/levels.txt"), std::vector<int>(size_t(kToneFrames), 0));
        }
        const auto frames = DecodeFrames(out + "/frame-%04d.png", kWidth, kHeight);
        ASSERT_EQ(frames.size(), rest.size());
        int nMoving = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            nMoving += ChangedPixels(frames[k], rest[k]) > 0;
        }
        EXPECT_LE(nMoving, c.nMaxMoving);
    }
}

TEST_F(RenderVideo, ARateNoSoundUsesIsWarnedOfAndMoreThan12HoursRefused) {
    // One sample a second: a header gone wrong, most likely. Twenty samples make a 20 s
    // video, with the warning before the render; 50,000 would make almost 14 hours, which is
    // refused before anything is written.
    const std::string d = m_out.path();
    fs::create_directories(d + "/out");
    const std::string warning = "mimlet-face render: warning: the sound '" + d +
                                "/slow.wav' has a sample rate of 1 Hz, outside the 4000 to "
                                "384000 Hz that sounds use; its header may be wrong\n";
    WriteWav(d + "/slow.wav", 1, 20, std::vector<int16_t>(20, 1000));
    const ProgramRun run =
        Render({"--audio", d + "/slow.wav", "--out", d + "/out/slow.mkv", "--size", kSize});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, warning);
    EXPECT_NEAR(DurationOf(Probe(d + "/out/slow.mkv")), 20.0, 0.05);

    WriteWav(d + "/slow.wav", 1, 50000, std::vector<int16_t>(50000, 1000));
    const ProgramRun tooLong =
        Render({"--audio", d + "/slow.wav", "--out", d + "/out/long.mkv", "--size", kSize});
    EXPECT_EQ(tooLong.nStatus, 2);
    EXPECT_EQ(tooLong.strErr, warning + "mimlet-face render: the sound '" + d +
                                  "/slow.wav' lasts longer than 12 hours, the longest video "
                                  "this makes\n");
    EXPECT_EQ(FolderEntries(d + "/out"), std::vector<std::string>{"slow.mkv"});
}

// Runs mimlet-face with its standard error on a pseudo-terminal; returns what it wrote there.
std::string RenderOnTerminal(const std::vector<std::string>& args, int nColumns = 80) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return "no pseudo-terminal";
    }
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = (unsigned short)nColumns;
    ioctl(master, TIOCSWINSZ, &size);
    const std::string slave = ptsname(master);
    std::vector<std::string> full = {"render", SampleFace()};
    full.insert(full.end(), args.begin(), args.end());
    const std::string tool = MimletFacePath();
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& arg : full) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    const int nSpawn = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    if (nSpawn == 0) {
        // Read until the child has gone and the terminal has nothing more.
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof(buffer));
            if (n <= 0) {
                break; // EIO once the last writer has closed the terminal
            }
            text.append(buffer, size_t(n));
        }
        waitpid(pid, nullptr, 0);
    }
    close(master);
    return text;
}

TEST_F(RenderVideo, ATerminalShowsOneProgressLineUnlessQuiet) {
    const std::string out = m_out.path() + "/progress.mp4";
    const std::string text =
        RenderOnTerminal({"--audio", In("tone.wav"), "--out", out, "--size", kSize});
    // Redrawn in place with carriage returns, ending in its final state and a new line.
    EXPECT_NE(text.find("\r["), std::string::npos) << text;
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_NE(text.find("32/32 frames"), std::string::npos) << text;
    EXPECT_NE(text.find("x real time"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(
        RenderOnTerminal({"--audio", In("tone.wav"), "--out", out, "--size", kSize, "--quiet"}),
        "");
}

TEST_F(RenderVideo, TheProgressLineFitsANarrowTerminal) {
    // At 40 columns every redraw stays within the line: nothing wraps into copies.
    const std::string text = RenderOnTerminal(
        {"--audio", In("speech.wav"), "--out", m_out.path() + "/narrow.mp4", "--size", kSize}, 40);
    ASSERT_NE(text.find('%'), std::string::npos) << text;
    std::istringstream redraws(text);
    std::string line;
    int nLines = 0;
    while (std::getline(redraws, line, '\r')) {
        for (const std::string& code : {std::string("\x1b[K"), std::string("\n")}) {
            for (size_t at = line.find(code); at != std::string::npos; at = line.find(code)) {
                line.erase(at, code.size());
            }
        }
        EXPECT_LT(line.size(), 40u) << "'" << line << "'";
        nLines += !line.empty();
    }
    EXPECT_GT(nLines, 0);
}

// Where the descriptors of process `pid` lead within `folder`: an unnamed file being written
// there shows as "FOLDER/#INODE (deleted)".
std::vector<std::string> OpenFilesIn(pid_t pid, const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(entry.path(), gone).string();
        if (!gone && target.starts_with(folder + "/")) {
            found.push_back(target);
        }
    }
    return found;
}

// Waits up to 30 s for `ready`; true when it came.
bool WaitFor(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string LongSilence(const std::string& folder) {
    // Long enough to be caught in the middle: 60 s of silence, drawn at a large size.
    const std::string sound = folder + "/long.wav";
    EXPECT_EQ(RunProgram("sox", {"-n", "-r", "8000", "-c", "1", sound, "trim", "0", "60"}).nStatus,
              0);
    return sound;
}

TEST_F(RenderVideo, AVideoIsWrittenUnnamedSoThatNotEvenAKillLeavesAnything) {
    const std::string d = m_out.path();
    const std::string sound = LongSilence(d);
    struct Case {
        const char* name;
        int nSignal;
    };
    for (const Case& c : {Case{"ctrl-c", SIGINT}, Case{"kill", SIGKILL}}) {
        const std::string folder = d + "/" + c.name;
        fs::create_directories(folder);
        BackgroundProgram render(MimletFacePath(),
                                 {"render", SampleFace(), "--audio", sound, "--out",
                                  folder + "/long.mp4", "--size", "1920x1080"});
        ASSERT_TRUE(WaitFor([&] { return !OpenFilesIn(render.pid(), folder).empty(); })) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Being written, and still without a name in the folder.
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{}) << c.name;
        EXPECT_NE(OpenFilesIn(render.pid(), folder).at(0).find("(deleted)"), std::string::npos);
        ASSERT_EQ(::kill(render.pid(), c.nSignal), 0);
        const ProgramRun run = render.Wait();
        EXPECT_EQ(run.nSignal, c.nSignal) << c.name << ": " << run.strErr;
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(RenderVideo, TheNextRenderRemovesWhatKilledRendersLeftAndNothingElse) {
    // A folder of frames cannot be unnamed: a killed render leaves it under its partial
    // name, and the next render into the same folder removes it. Partial outputs of a
    // process that still runs, or of another machine, stay.
    const std::string d = m_out.path();
    const std::string sound = LongSilence(d);
    const std::string folder = d + "/out";
    fs::create_directories(folder);
    BackgroundProgram render(MimletFacePath(), {"render", SampleFace(), "--audio", sound, "--out",
                                                folder + "/frames/", "--size", "1920x1080"});
    ASSERT_TRUE(WaitFor([&] { return !FolderEntries(folder).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(render.pid(), SIGKILL), 0);
    const pid_t nDead = render.pid();
    EXPECT_EQ(render.Wait().nSignal, SIGKILL);
    const std::vector<std::string> left = FolderEntries(folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".frames.partial-" + std::to_string(nDead) + "@")) << left[0];
    EXPECT_FALSE(FolderEntries(folder + "/" + left[0]).empty());

    char szHost[256] = {};
    ASSERT_EQ(gethostname(szHost, sizeof(szHost) - 1), 0);
    const std::string running = ".busy.mp4.partial-" + std::to_string(getpid()) + "@" + szHost +
                                "-abcdef"; // this test's own process
    const std::string elsewhere =
        ".far.mp4.partial-" + std::to_string(nDead) + "@another-machine-abcdef";
    std::ofstream(folder + "/" + running) << "x";
    std::ofstream(folder + "/" + elsewhere) << "x";
    const ProgramRun next =
        Render({"--audio", In("tone.wav"), "--out", folder + "/tone.mp4", "--size", kSize});
    ASSERT_EQ(next.nStatus, 0) << next.strErr;
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{running, elsewhere, "tone.mp4"}));
}

TEST_F(RenderVideo, AFinishedVideoReplacesAnOlderOneOfTheSameName) {
    const std::string out = m_out.path() + "/again.mp4";
    std::ofstream(out) << "an older file";
    const ProgramRun run = Render({"--audio", In("tone.wav"), "--out", out, "--size", kSize});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(StreamsOf(Probe(out), "video").size(), 1u);
    EXPECT_EQ(FolderEntries(m_out.path()), std::vector<std::string>{"again.mp4"});
}

// ---- The mouth from speech ------------------------------------------------------------------

// The mouth shape of every frame as `mimlet-face visemes` prints its changes; -1 on failure.
std::vector<int> VisemeShapes(const std::string& sound, size_t nFrames,
                              const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"visemes", sound};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = RunProgram(MimletFacePath(), args);
    std::vector<int> shapes(nFrames, -1);
    std::istringstream lines(run.strOut);
    double dStart = 0;
    int nShape = 0;
    std::string rest;
    while (lines >> dStart >> nShape && std::getline(lines, rest)) {
        for (size_t k = size_t(std::lround(dStart / 0.041)); k < nFrames; ++k) {
            shapes[k] = nShape;
        }
    }
    return shapes;
}

// A face whose mouth shapes show as colours: for each mouth target a tab of a colour of its
// own, one step square at rest, which the target opens to 100 steps square (11 at the least
// weight, 0.1). The texture lies on the rest positions, so an open tab shows the colour
// around its corner. Target 3 moves nothing.
constexpr int kTabShapes[] = {1, 2, 4, 5, 6, 7, 8, 9};
constexpr FaceColourBytes kTabColours[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                           {255, 255, 0}, {255, 0, 255}, {0, 255, 255},
                                           {255, 128, 0}, {128, 0, 255}};

std::vector<uint8_t> ColourTabFace() {
    FaceBytesSpec spec;
    std::vector<FaceVertexBytes> base;
    std::vector<uint8_t> column(kFaceTextureSide, 0); // the palette index of each column
    for (uint8_t i = 0; i < 8; ++i) {
        const uint8_t x = uint8_t(20 + 18 * i);
        const uint8_t v = uint8_t(base.size());
        base.insert(
            base.end(),
            {{x, 40, 100}, {uint8_t(x + 1), 40, 100}, {uint8_t(x + 1), 41, 100}, {x, 41, 100}});
        spec.faces.insert(spec.faces.end(), {{v, uint8_t(v + 1), uint8_t(v + 2)},
                                             {v, uint8_t(v + 2), uint8_t(v + 3)}});
        spec.palette[1 + i] = kTabColours[i];
        std::fill(column.begin() + x - 4, column.begin() + x + 6, uint8_t(1 + i));
    }
    spec.shapes.assign(kMaxFaceShapes, base);
    for (size_t i = 0; i < 8; ++i) {
        std::vector<FaceVertexBytes>& open = spec.shapes[size_t(kTabShapes[i])];
        open[4 * i + 1][0] = uint8_t(open[4 * i][0] + 100);
        open[4 * i + 2] = {uint8_t(open[4 * i][0] + 100), 140, 100};
        open[4 * i + 3][1] = 140;
    }
    for (size_t at = 0; at < kFaceTextureBytes; ++at) {
        spec.texture[at] = column[at % kFaceTextureSide];
    }
    return MakeFaceBytes(spec);
}

// `sound` rendered with the colour-tab face at 320 x 240, framed and drawn as the player
// does, into the folder `out`; the face is written beside it.
ProgramRun RenderTabs(const std::string& sound, const std::string& out,
                      const std::vector<std::string>& extra = {}) {
    const std::vector<uint8_t> face = ColourTabFace();
    const std::string facePath = (fs::path(out).parent_path() / "tabs.mf").string();
    std::ofstream(facePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(face.data()), std::streamsize(face.size()));
    std::vector<std::string> args = {"render",    facePath, "--audio",  sound,
                                     "--out",     out,      "--size",   "320x240",
                                     "--framing", "player", "--pixels", "sharp"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(MimletFacePath(), args);
}

// The mouth shape a frame of the colour-tab face shows: the target whose tab is in front, 0
// when none is.
int TabShown(const std::vector<uint8_t>& frame) {
    int nBest = 0;
    int nBestPixels = 40; // an open tab covers 100 to 7,600 pixels at 320 x 240
    for (size_t i = 0; i < 8; ++i) {
        int nPixels = 0;
        for (size_t at = 0; at + 3 < frame.size(); at += 4) {
            nPixels += frame[at] == kTabColours[i][0] && frame[at + 1] == kTabColours[i][1] &&
                       frame[at + 2] == kTabColours[i][2];
        }
        if (nPixels > nBestPixels) {
            nBest = kTabShapes[i];
            nBestPixels = nPixels;
        }
    }
    return nBest;
}

TEST_F(RenderVideo, EachFrameShowsTheMouthOfTheSpeechHeardThere) {
    // Speech read by espeak-ng, whose phoneme times say which mouth each frame should show.
    // Every frame of the video shows exactly the shape `visemes` gives for its 41 ms; lips
    // are pressed on the m, b and p and open on the vowels, as far as the speech is heard.
    SynthSpeech synth;
    std::string error;
    ASSERT_TRUE(SynthesiseSpeech("Mummy, my mum made a mama mammoth. Pa, a papa bobbed. "
                                 "Ah, a far star, a lot of hot cod.",
                                 "en-us", &synth, &error))
        << error;
    const std::string d = m_out.path();
    const std::string sound = d + "/mum.wav";
    ASSERT_TRUE(::WriteWav(sound, synth.samples, synth.sampleRate));

    const ProgramRun run = RenderTabs(sound, d + "/tabs");
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "");
    const auto frames = DecodeFrames(d + "/tabs/frame-%04d.png", 320, 240);
    const std::vector<int> reference = ReferenceShapes(synth);
    ASSERT_NEAR(double(frames.size()), double(reference.size()), 1);
    const std::vector<int> expected = VisemeShapes(sound, frames.size());
    std::vector<int> shown;
    for (size_t k = 0; k < frames.size(); ++k) {
        shown.push_back(TabShown(frames[k]));
        EXPECT_EQ(shown[k], expected[k]) << "frame " << k;
    }
    // Started 500 ms in, frame k shows 500 + 41·k ms of the sound on: inside its frame k + 12.
    ASSERT_EQ(RenderTabs(sound, d + "/late", {"--start-ms", "500"}).nStatus, 0);
    const auto late = DecodeFrames(d + "/late/frame-%04d.png", 320, 240);
    ASSERT_NEAR(double(late.size()), double(frames.size() - 12), 1);
    for (size_t k = 0; k < late.size() && k + 12 < expected.size(); ++k) {
        EXPECT_EQ(TabShown(late[k]), expected[k + 12]) << "frame " << k << " from 500 ms";
    }

    // The share of the frames of pressed lips, and of open vowels (wide, half open or
    // round), that the video gets right within a frame: 54 % and 62 % as the speech layer
    // hears this voice now.
    const ShapeScore score = ScoreShapes(reference, shown);
    ASSERT_GT(score.nReference[kTargetPressed], 10);
    const double dPressed = double(score.nRight[kTargetPressed]) / score.nReference[kTargetPressed];
    int nVowels = 0;
    int nOpen = 0;
    auto open = [](int shape) {
        return shape == kTargetMouthOpen || shape == kTargetMouthHalf || shape == kTargetRound;
    };
    for (size_t k = 0; k < reference.size() && k < shown.size(); ++k) {
        if (open(reference[k])) {
            ++nVowels;
            nOpen += open(shown[k]) || (k > 0 && open(shown[k - 1])) ||
                     (k + 1 < shown.size() && open(shown[k + 1]));
        }
    }
    ASSERT_GT(nVowels, 10);
    std::printf("pressed lips right on %.0f %% of %d frames, open vowels on %.0f %% of %d\n",
                100 * dPressed, score.nReference[kTargetPressed], 100.0 * nOpen / nVowels, nVowels);
    EXPECT_GE(dPressed, 0.4);
    EXPECT_GE(double(nOpen) / nVowels, 0.5);
}

TEST_F(RenderVideo, ALongSoundIsHeardWhileItsFramesAreDrawnWithTheSameMouths) {
    // 40 s of speech: its first utterance is heard before the first frame is drawn, the rest
    // while the frames are drawn. Every frame shows the shape `visemes` gives, after the
    // first 30 s as before.
    std::string text;
    for (int i = 0; i < 9; ++i) {
        text += "Mummy made a mama mammoth. Ah, a far star, a lot of hot cod. ";
    }
    const std::string d = m_out.path();
    const std::string sound = d + "/long.wav";
    ASSERT_EQ(RunProgram("espeak-ng", {"-w", sound, text}).nStatus, 0);
    const ProgramRun run = RenderTabs(sound, d + "/tabs");
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "");
    const auto frames = DecodeFrames(d + "/tabs/frame-%04d.png", 320, 240);
    ASSERT_GT(frames.size(), size_t(35000 / 41));
    const std::vector<int> expected = VisemeShapes(sound, frames.size());
    int nLateShapes = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const int nShown = TabShown(frames[k]);
        EXPECT_EQ(nShown, expected[k]) << "frame " << k;
        nLateShapes += k * 41 > 30000 && nShown != kShapeRest;
    }
    EXPECT_GT(nLateShapes, 50);
}

TEST_F(RenderVideo, WithItsWordsEachFrameShowsTheShapeOfTheSoundPlacedThere) {
    // The same speech with its transcript: every frame shows the shape `visemes --text`
    // gives, and the lips press on nearly every m, b and p. Another sentence's words are not
    // followed: one warning line, and the frames of the speech heard without words.
    SynthSpeech synth;
    std::string error;
    const char* words = "Mummy, my mum made a mama mammoth. Pa, a papa bobbed.";
    ASSERT_TRUE(SynthesiseSpeech(words, "en-us", &synth, &error)) << error;
    const std::string d = m_out.path();
    const std::string sound = d + "/mum.wav";
    ASSERT_TRUE(::WriteWav(sound, synth.samples, synth.sampleRate));
    std::ofstream(d + "/right.txt") << words << "\n";
    std::ofstream(d + "/wrong.txt") << "The quick brown fox jumps over the lazy dog.\n";
    auto render = [&](const std::string& transcript, const std::string& out) {
        return RenderTabs(sound, out, {"--text", transcript});
    };

    const ProgramRun right = render(d + "/right.txt", d + "/right");
    ASSERT_EQ(right.nStatus, 0) << right.strErr;
    EXPECT_EQ(right.strErr, "");
    const auto frames = DecodeFrames(d + "/right/frame-%04d.png", 320, 240);
    const std::vector<int> expected =
        VisemeShapes(sound, frames.size(), {"--text", d + "/right.txt"});
    std::vector<int> shown;
    for (size_t k = 0; k < frames.size(); ++k) {
        shown.push_back(TabShown(frames[k]));
        EXPECT_EQ(shown[k], expected[k]) << "frame " << k;
    }
    const ShapeScore score = ScoreShapes(ReferenceShapes(synth), shown);
    ASSERT_GT(score.nReference[kTargetPressed], 10);
    EXPECT_GE(double(score.nRight[kTargetPressed]) / score.nReference[kTargetPressed], 0.75);

    const ProgramRun wrong = render(d + "/wrong.txt", d + "/wrong");
    ASSERT_EQ(wrong.nStatus, 0) << wrong.strErr;
    EXPECT_EQ(wrong.strErr,
              "mimlet-face render: warning: the transcript does not match the speech; the "
              "mouth follows the sound alone\n");
    const auto heard = DecodeFrames(d + "/wrong/frame-%04d.png", 320, 240);
    const std::vector<int> alone = VisemeShapes(sound, heard.size());
    for (size_t k = 0; k < heard.size(); ++k) {
        EXPECT_EQ(TabShown(heard[k]), alone[k]) << "frame " << k;
    }
}

TEST_F(RenderVideo, AFaceWithoutTheSpeechShapesShowsTheirStandIns) {
    // The sample face has targets 1 to 3 only: pressed lips show the closed mouth of the rest,
    // every other mouth of speech one of its open mouths.
    const std::string d = m_out.path();
    const ProgramRun run =
        RenderAsPlayer({"--audio", In("speech.wav"), "--out", d + "/speech", "--size", kSize});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "");
    const auto frames = DecodeFrames(d + "/speech/frame-%04d.png", kWidth, kHeight);
    ASSERT_GT(frames.size(), 20u);
    const std::vector<int> shapes = VisemeShapes(In("speech.wav"), frames.size());
    fs::create_directories(d + "/rest");
    ASSERT_EQ(RunProgram(MimletFacePath(),
                         {"render", SampleFace(), "--frames", std::to_string(frames.size()),
                          "--size", kSize, "--out", d + "/rest"})
                  .nStatus,
              0);
    const auto rest = DecodeFrames(d + "/rest/frame-%04d.png", kWidth, kHeight);
    ASSERT_EQ(rest.size(), frames.size());
    int nOpen = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const bool bClosed = shapes[k] == kShapeRest || shapes[k] == kTargetPressed;
        EXPECT_EQ(ChangedPixels(frames[k], rest[k]) == 0, bClosed)
            << "frame " << k << ", shape " << shapes[k];
        nOpen += !bClosed;
    }
    EXPECT_GT(nOpen, 5);
}

TEST_F(RenderVideo, MouthLevelShowsWhatThePlayerShowsForTheLevels) {
    // The frames of --mouth level are those of the player's animation for the same levels,
    // pixel for pixel, the mouth open wherever the speech is loud.
    const std::string d = m_out.path();
    ASSERT_EQ(RenderAsPlayer({"--audio", In("speech.wav"), "--out", d + "/level", "--size", kSize,
                              "--mouth", "level"})
                  .nStatus,
              0);
    const std::vector<int> levels = ReadLevels(d + "/level/levels.txt");
    ASSERT_GT(levels.size(), 20u);
    fs::create_directories(d + "/player");
    ASSERT_EQ(
        RunProgram(MimletFacePath(),
                   {"render", SampleFace(), "--frames", std::to_string(levels.size()), "--size",
                    kSize, "--levels", d + "/level/levels.txt", "--out", d + "/player"})
            .nStatus,
        0);
    const auto frames = DecodeFrames(d + "/level/frame-%04d.png", kWidth, kHeight);
    const auto player = DecodeFrames(d + "/player/frame-%04d.png", kWidth, kHeight);
    ASSERT_EQ(frames.size(), levels.size());
    ASSERT_EQ(player.size(), levels.size());
    int nLoud = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_TRUE(frames[k] == player[k]) << "frame " << k;
        nLoud += levels[k] > 2000;
    }
    EXPECT_GT(nLoud, 5);
}

TEST_F(RenderVideo, WithoutTheSpeechModelTheMouthFollowsTheLevelWithAWarning) {
    // The speech cannot be heard: the video is made all the same, as --mouth level makes it,
    // and one line says why.
    const std::string d = m_out.path();
    const ProgramRun level = Render(
        {"--audio", In("tone.wav"), "--out", d + "/level", "--size", kSize, "--mouth", "level"});
    ASSERT_EQ(level.nStatus, 0) << level.strErr;
    const ProgramRun run = RunProgram(
        "env", {"MIMLET_SPEECH_MODEL=" + d + "/no-model", MimletFacePath(), "render", SampleFace(),
                "--audio", In("tone.wav"), "--out", d + "/speech", "--size", kSize});
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "mimlet-face render: warning: cannot hear the speech in '" +
                              In("tone.wav") + "': the speech model is not installed (" + d +
                              "/no-model; the package pocketsphinx-en-us has it); the mouth "
                              "follows the sound's level (--mouth level)\n");
    const auto frames = DecodeFrames(d + "/speech/frame-%04d.png", kWidth, kHeight);
    const auto expected = DecodeFrames(d + "/level/frame-%04d.png", kWidth, kHeight);
    ASSERT_EQ(frames.size(), size_t(kToneFrames));
    EXPECT_TRUE(frames == expected);
}

} // namespace
