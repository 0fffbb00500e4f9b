// mimlet-face render: runs the player's face view without a window on a simulated clock and
// writes the frames as PNG images and, optionally, a CSV trace of every frame's animation.
//
// The face is read from any location with the player's own checks. The clock starts at 0 and
// advances 1 ms per idle pass, so frames fall where the tick's pacing puts them (41, 82, 123, ...
// ms). Line i of --levels is the meter's reading in frame i (0 after the last line). Without --out
// no image is written, so the animation and the rendering can be timed alone; with it, the folder
// is made if it is not there. A place where the images cannot go is exit status 2.

#include "Command.h"

#include "FaceCheck.h"
#include "FaceLoader.h"
#include "FaceViewCore.h"
#include "LevelMeter.h"
#include "PngFrameWriter.h"
#include "RenderVideo.h"
#include "mixer/LevelListMixer.h"
#include "sys/Clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct RenderOptions {
    std::string location;
    std::string outDir; // empty: no images
    int nFrames = 48;
    int nWidth = 294; // the player's view size
    int nHeight = 230;
    std::string levelsPath; // empty: every reading 0
    std::string tracePath;  // empty: no trace
};

bool ParseInt(const std::string& text, int nMin, int nMax, int* pValue) {
    if (text.empty()) {
        return false;
    }
    char* pEnd = nullptr;
    errno = 0;
    const long nValue = std::strtol(text.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || nValue < nMin || nValue > nMax) {
        return false;
    }
    *pValue = static_cast<int>(nValue);
    return true;
}

bool ParseSize(const std::string& text, int* pWidth, int* pHeight) {
    const size_t x = text.find('x');
    return x != std::string::npos && ParseInt(text.substr(0, x), 1, 8192, pWidth) &&
           ParseInt(text.substr(x + 1), 1, 8192, pHeight);
}

std::optional<RenderOptions> ParseOptions(const std::vector<std::string>& args) {
    RenderOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool bHasValue = i + 1 < args.size();
        if (arg == "--out" && bHasValue) {
            options.outDir = args[++i];
        } else if (arg == "--frames" && bHasValue) {
            if (!ParseInt(args[++i], 0, 1000000, &options.nFrames)) {
                return std::nullopt;
            }
        } else if (arg == "--size" && bHasValue) {
            if (!ParseSize(args[++i], &options.nWidth, &options.nHeight)) {
                return std::nullopt;
            }
        } else if (arg == "--levels" && bHasValue) {
            options.levelsPath = args[++i];
        } else if (arg == "--trace" && bHasValue) {
            options.tracePath = args[++i];
        } else if (!arg.starts_with("--") && options.location.empty()) {
            options.location = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.location.empty()) {
        return std::nullopt;
    }
    return options;
}

// One integer per line; a line that is not one is an error.
bool ReadLevels(const std::string& path, std::vector<int32_t>* pLevels) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        int nLevel = 0;
        if (!ParseInt(line, INT32_MIN, INT32_MAX, &nLevel)) {
            return false;
        }
        pLevels->push_back(nLevel);
    }
    return true;
}

// Receives each rendered frame and writes it as DIR/frame-NNNN.png when asked to.
class FrameWriter : public rm::WindowTarget {
public:
    FrameWriter(int nWidth, int nHeight, std::string outDir)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_outDir(std::move(outDir)) {}

    int targetWidth() const override { return m_nWidth; }
    int targetHeight() const override { return m_nHeight; }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override {
        const int nFrame = m_nPresented++;
        if (m_outDir.empty()) {
            return;
        }
        char szName[32];
        std::snprintf(szName, sizeof(szName), "/frame-%04d.png", nFrame);
        if (!m_png.Write(m_outDir + szName, pixels, width, height, stride)) {
            m_bWriteFailed = true;
        }
    }

    int Presented() const { return m_nPresented; }
    bool WriteFailed() const { return m_bWriteFailed; }

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::string m_outDir;
    PngFrameWriter m_png; // reused for every frame
    int m_nPresented = 0; // frames received so far
    bool m_bWriteFailed = false;
};

// The renderer's window: the frame writer's size, a true-colour display, no cursor.
class RenderWindow : public CFaceViewCore::Window {
public:
    explicit RenderWindow(FrameWriter& writer) : m_writer(writer) {}

    rm::WindowTarget* Target() override { return &m_writer; }
    int ClientWidth() const override { return m_writer.targetWidth(); }
    int ClientHeight() const override { return m_writer.targetHeight(); }
    int ColourDepth() const override { return 32; }

private:
    FrameWriter& m_writer;
};

void WriteTraceRow(FILE* pTrace, int nFrame, const CFaceViewCore::FrameTrace& frame) {
    std::fprintf(pTrace, "%d,%u,%d,%.9g,%.9g,%.9g,%.9g,", nFrame, frame.dwTime, frame.nLevel,
                 frame.fSwayTargetY, frame.fSwayTargetX, frame.fSwayY, frame.fSwayX);
    if (frame.bBlinked) {
        std::fprintf(pTrace, "%.9g", frame.fBlinkWeight);
    }
    std::fprintf(pTrace, ",%d,%.9g\n", frame.nMouthTarget, frame.fMouthWeight);
}

int RunRender(const std::vector<std::string>& args) {
    if (WantsRenderVideo(args)) {
        return RunRenderVideo(args);
    }
    const std::optional<RenderOptions> options = ParseOptions(args);
    if (!options) {
        std::fprintf(stderr, "usage: mimlet-face render LOCATION [--out DIR] [--frames N] "
                             "[--size WxH] [--levels FILE] [--trace FILE.csv]\n");
        return kExitUsage;
    }
    std::vector<int32_t> levels;
    if (!options->levelsPath.empty() && !ReadLevels(options->levelsPath, &levels)) {
        std::fprintf(stderr, "mimlet-face render: cannot read levels from '%s'\n",
                     options->levelsPath.c_str());
        return kExitUsage;
    }
    // The face the way the player reads it: any location, the player's checks.
    std::vector<uint8_t> faceBuffer(kFaceBufferBytes, 0);
    const FaceLoadResult load = LoadFaceLocation(options->location, faceBuffer.data());
    if (!load.accepted) {
        std::fprintf(stderr, "mimlet-face render: could not load '%s': %s\n",
                     options->location.c_str(), load.reason.c_str());
        return kExitUsage;
    }
    // The folder for the images is made here, parents included, once the face has passed.
    if (!options->outDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options->outDir, error);
        if (error || !std::filesystem::is_directory(options->outDir, error)) {
            std::fprintf(stderr, "mimlet-face render: cannot make the folder '%s': %s\n",
                         options->outDir.c_str(),
                         error ? error.message().c_str() : "a file of that name is in the way");
            return kExitUsage;
        }
    }

    FILE* pTrace = nullptr;
    if (!options->tracePath.empty()) {
        pTrace = std::fopen(options->tracePath.c_str(), "w");
        if (!pTrace) {
            std::fprintf(stderr, "mimlet-face render: cannot write '%s'\n",
                         options->tracePath.c_str());
            return kExitUsage;
        }
        std::fprintf(pTrace, "frame,time_ms,level,sway_target_y,sway_target_x,sway_y,sway_x,"
                             "blink_weight,mouth_target,mouth_weight\n");
    }

    // The simulated clock: one millisecond per idle pass, from 0.
    uint32_t dwNow = 0;
    sys::setClockSource([&dwNow] { return dwNow; });

    int nStatus = kExitOk;
    {
        FrameWriter writer(options->nWidth, options->nHeight, options->outDir);
        RenderWindow window(writer);
        CFaceViewCore view(window, rm::ColorModel::Mono, options->location, faceBuffer.data());
        view.OpenLevelMeter(
            std::make_unique<CLevelMeter>(std::make_unique<mixer::LevelListMixer>(levels)));
        if (!view.InitialiseDevice()) {
            nStatus = kExitUsage; // the set-up has shown its message
        } else {
            // An image that cannot be written ends the run: the next ones would fail too.
            for (int nFrame = 0; nFrame < options->nFrames && !writer.WriteFailed(); ++dwNow) {
                view.Tick();
                if (view.FrameCount() > static_cast<uint32_t>(nFrame)) {
                    if (pTrace) {
                        WriteTraceRow(pTrace, nFrame, view.LastFrame());
                    }
                    ++nFrame;
                }
            }
            if (writer.WriteFailed()) {
                std::fprintf(stderr, "mimlet-face render: could not write the images to '%s'\n",
                             options->outDir.c_str());
                nStatus = kExitUsage;
            }
        }
    }
    sys::setClockSource(nullptr);
    if (pTrace && std::fclose(pTrace) != 0) {
        std::fprintf(stderr, "mimlet-face render: cannot write '%s'\n", options->tracePath.c_str());
        nStatus = kExitUsage;
    }
    return nStatus;
}

const CommandRegistration s_registration({
    "render",
    "render LOCATION [--out DIR] [--frames N] [--size WxH] [--levels FILE] [--trace FILE.csv]\n"
    "  mimlet-face render FACE --audio SOUND --out OUTPUT [--size WxH] [--background "
    "black|#RRGGBB|transparent] [--level N] [--start-ms T] [--mouth speech|level]\n"
    "    [--text FILE] [--framing whole|player] [--pixels smooth|sharp] [--quiet]",
    RunRender,
    "run the player's animation offline: PNG frames, or a lip-sync video with --audio",
    "The clock starts at 0 and advances 1 ms per idle pass, so frames fall at 41, 82,\n"
    "123, ... ms, as in the player.\n\n"
    "  --out DIR          write DIR/frame-0000.png, ... (without it no image is written)\n"
    "  --frames N         how many frames (default 48)\n"
    "  --size WxH         the view's size in pixels (default 294x230, the player's view)\n"
    "  --levels FILE      the sound level of each frame, one integer a line (0 after the last)\n"
    "  --trace FILE.csv   one CSV row a frame: the sway, blink and mouth values\n\n"
    "With --audio SOUND, a lip-sync video of SOUND (any file FFmpeg reads) with the sound\n"
    "muxed in: OUTPUT is .mp4, .webm, .mov, .mkv, or a folder for PNG frames and sound.wav.\n"
    "  --size WxH         any even size up to 3840x2160 (default 294x230)\n"
    "  --background B     black (default), #RRGGBB, or transparent (.webm, .mov, .mkv, PNG)\n"
    "  --level N          the Audio Level slider's position, 1 to 32767 (default 22000)\n"
    "  --start-ms T       start T ms into the sound\n"
    "  --mouth M          speech (default): the mouth shapes of the speech heard, as visemes\n"
    "                     prints them, a shape the face lacks shown by the nearest it has;\n"
    "                     level: the player's mouth for the sound's level (for music)\n"
    "  --text FILE        the words spoken (with --mouth speech): each shape placed where\n"
    "                     its sound is; words that do not fit the sound are left with a\n"
    "                     warning, and the mouth follows the sound alone\n"
    "  --framing F        whole (default): the head stays whole in the picture over its\n"
    "                     sway; player: the player's framing, which the sway may cut\n"
    "  --pixels P         smooth (default): antialiased edges, part alpha at a transparent\n"
    "                     face's edge, blended texels; sharp: the player's own pixels\n"
    "  --quiet            no progress line\n"
    "SOUND must be a regular file, of 12 hours or less; a damaged one renders what decodes,\n"
    "with a warning.\n\n"
    "exit status: 0 done, 2 the command line is wrong, the face is refused, an input cannot\n"
    "be read or an output cannot be written\n",
});

} // namespace
