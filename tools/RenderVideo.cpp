// mimlet-face render FACE --audio SOUND --out OUTPUT: runs the player's face view offline on a
// simulated clock, with the mouth driven by a sound file, and writes a video with that sound
// (or a folder of PNG frames, their levels and the sound as WAV).
//
// Frame k shows the sound from 41·k to 41·(k+1) ms. With --mouth speech (the default) its
// mouth is the shape of the speech heard there (speech/SpeechAnalysis.h), worked out on a
// thread of its own an utterance at a time while the frames before are drawn; with --mouth
// level it is what the player shows for the level its meter would read for that stretch. The
// sound is decoded, measured, encoded and muxed as a stream: each frame is drawn as soon as
// its stretch of sound has been read (and heard). When the speech cannot be heard (the
// speech model is missing, say), the mouth follows the level, with a warning line; should
// the analysis fail part-way, the frames it came to show the speech, and the rest the level.
//
// Nothing partial is left behind: a video file is written unnamed (O_TMPFILE) and named when
// complete, so that even a killed render leaves nothing; a folder (or a file on a file
// system without unnamed files) is written under a partial name beside the output and
// renamed at the end. A failure or Ctrl+C removes it, and the next render removes the
// partial outputs of renders that died. Every failure is one line on stderr and exit
// status 2.

#include "RenderVideo.h"

#include "AlphaEdge.h"
#include "Command.h"
#include "FaceCheck.h"
#include "FaceLoader.h"
#include "FaceViewCore.h"
#include "FrameLevels.h"
#include "LevelMeter.h"
#include "MediaWriter.h"
#include "PipelinedWriter.h"
#include "PngFrameWriter.h"
#include "ProgressBar.h"
#include "SoundReader.h"
#include "SpeechAnalysis.h"
#include "SwayFraming.h"
#include "mixer/Mixer.h"
#include "sys/Clock.h"
#include "sys/MessageBox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: mimlet-face render FACE --audio SOUND --out OUTPUT [--size WxH] "
    "[--background black|#RRGGBB|transparent] [--level N] [--start-ms T]\n"
    "  [--mouth speech|level] [--text FILE] [--framing whole|player] [--pixels smooth|sharp]\n"
    "  [--quiet]\n"
    "  OUTPUT: a .mp4, .webm, .mov or .mkv file, or a folder (PNG frames, levels.txt, "
    "sound.wav)\n";

// The largest picture: 3840 x 2160 pixels, either way round.
constexpr int kMaxSide = 3840;
constexpr int64_t kMaxPixels = 3840 * 2160;

struct VideoOptions {
    std::string face;
    std::string sound;
    std::string output;
    int nWidth = 294; // the player's view size
    int nHeight = 230;
    rm::Color background = 0xFF000000; // 0xAARRGGBB; alpha 0: transparent
    int nLevel = 22000;                // the "Audio Level" slider's position
    int64_t nStartMs = 0;              // where in the sound the video starts
    bool bWholeSway = true;   // framed so that the head stays whole over its sway; false: as
                              // the player frames it
    bool bSmooth = true;      // antialiased edges and blended texels; false: the player's pixels
    bool bSpeechMouth = true; // the mouth shapes of the speech heard; false: the level's, as
                              // the player shows them
    std::string textPath;     // --text: the words spoken, or empty
    std::string transcript;   // their text, once read
    bool bQuiet = false;
};

bool ParseInt64(const std::string& text, int64_t nMin, int64_t nMax, int64_t* pValue) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
        return false;
    }
    char* pEnd = nullptr;
    errno = 0;
    const long long nValue = std::strtoll(text.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || nValue < nMin || nValue > nMax) {
        return false;
    }
    *pValue = nValue;
    return true;
}

bool ParseColour(const std::string& text, rm::Color* pColour) {
    if (text == "black") {
        *pColour = 0xFF000000;
        return true;
    }
    if (text == "transparent") {
        *pColour = 0x00000000;
        return true;
    }
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        int nDigit = 0;
        if (c >= '0' && c <= '9') {
            nDigit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nDigit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nDigit = c - 'A' + 10;
        } else {
            return false;
        }
        rgb = rgb << 4 | uint32_t(nDigit);
    }
    *pColour = 0xFF000000u | rgb;
    return true;
}

// Fills *pOptions; on a mistake, returns the line to show.
std::optional<std::string> ParseVideoOptions(const std::vector<std::string>& args,
                                             VideoOptions* pOptions) {
    VideoOptions& o = *pOptions;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool bHasValue = i + 1 < args.size();
        if (arg == "--quiet") {
            o.bQuiet = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            if (!o.face.empty()) {
                return "more than one face given: '" + o.face + "' and '" + arg + "'";
            }
            o.face = arg;
            continue;
        }
        if (!bHasValue) {
            return "unknown option or missing value: " + arg;
        }
        const std::string& value = args[++i];
        int64_t n = 0;
        if (arg == "--audio") {
            o.sound = value;
        } else if (arg == "--out") {
            o.output = value;
        } else if (arg == "--size") {
            const size_t x = value.find('x');
            int64_t w = 0;
            int64_t h = 0;
            if (x == std::string::npos || !ParseInt64(value.substr(0, x), 2, kMaxSide, &w) ||
                !ParseInt64(value.substr(x + 1), 2, kMaxSide, &h) || w % 2 != 0 || h % 2 != 0 ||
                w * h > kMaxPixels) {
                return "--size needs an even width and height, WxH, at most 3840x2160 (or "
                       "2160x3840): '" +
                       value + "'";
            }
            o.nWidth = int(w);
            o.nHeight = int(h);
        } else if (arg == "--background") {
            if (!ParseColour(value, &o.background)) {
                return "--background needs black, #RRGGBB or transparent: '" + value + "'";
            }
        } else if (arg == "--level") {
            if (!ParseInt64(value, 1, 32767, &n)) {
                return "--level needs a whole number from 1 to 32767: '" + value + "'";
            }
            o.nLevel = int(n);
        } else if (arg == "--start-ms") {
            if (!ParseInt64(value, 0, int64_t(1) << 40, &n)) {
                return "--start-ms needs a whole number of milliseconds, 0 or more: '" + value +
                       "'";
            }
            o.nStartMs = n;
        } else if (arg == "--framing") {
            if (value != "whole" && value != "player") {
                return "--framing needs whole or player: '" + value + "'";
            }
            o.bWholeSway = value == "whole";
        } else if (arg == "--mouth") {
            if (value != "speech" && value != "level") {
                return "--mouth needs speech or level: '" + value + "'";
            }
            o.bSpeechMouth = value == "speech";
        } else if (arg == "--text") {
            o.textPath = value;
        } else if (arg == "--pixels") {
            if (value != "smooth" && value != "sharp") {
                return "--pixels needs smooth or sharp: '" + value + "'";
            }
            o.bSmooth = value == "smooth";
        } else if (arg == "--frames" || arg == "--levels" || arg == "--trace") {
            return arg + " does not go with --audio: the sound sets the frames and their levels";
        } else {
            return "unknown option: " + arg;
        }
    }
    if (o.face.empty() || o.sound.empty() || o.output.empty()) {
        return "a face, --audio SOUND and --out OUTPUT are needed";
    }
    if (!o.textPath.empty() && !o.bSpeechMouth) {
        return "--text goes with --mouth speech: the level does not follow words";
    }
    return std::nullopt;
}

// What the output is: one of the video containers, or a folder.
struct OutputKind {
    bool bFolder = false;
    media::Container container = media::Container::Mp4;
};

std::optional<std::string> ChooseOutput(const std::string& output, bool bAlpha, OutputKind* pKind) {
    const fs::path path(output);
    std::error_code ec;
    const std::string extension = path.filename().extension().string();
    if (output.ends_with('/') || fs::is_directory(path, ec) || extension.empty()) {
        pKind->bFolder = true;
        return std::nullopt;
    }
    if (!media::containerForExtension(extension, &pKind->container) ||
        pKind->container == media::Container::Wav) {
        return "cannot write '" + output + "': unknown extension '" + extension +
               "' (use .mp4, .webm, .mov, .mkv, or a folder: a name ending in '/')";
    }
    if (bAlpha && !media::containerCarriesAlpha(pKind->container)) {
        return "cannot write '" + output + "': " + extension +
               " has no alpha channel (use .webm, .mov, .mkv, or a folder for a transparent "
               "background)";
    }
    return std::nullopt;
}

// Ctrl+C, a hang-up or a termination request: the render stops at the next frame, removes
// its partial output, and then ends by the same signal.
volatile std::sig_atomic_t s_nStopSignal = 0;

void OnStopSignal(int nSignal) {
    s_nStopSignal = nSignal;
}

class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &action, &m_previous[i]);
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[std::size(kSignals)]{};
};

// Partial outputs are named ".NAME.partial-PID@HOST-XXXXXX" beside the output: the process
// that writes one and the machine it runs on, so that a later render can tell the partial
// outputs of processes that died (a SIGKILL, a power cut) from those still being written.
constexpr const char* kPartialMark = ".partial-";

std::string HostName() {
    char szHost[256] = {};
    if (gethostname(szHost, sizeof(szHost) - 1) != 0) {
        return "localhost";
    }
    // The name goes into a file name: no slashes, and no '@', which ends the process id.
    std::string host(szHost);
    std::replace(host.begin(), host.end(), '/', '_');
    std::replace(host.begin(), host.end(), '@', '_');
    return host;
}

// Removes the partial outputs in `folder` left by processes of this machine that no longer
// run. A process that still runs, or one of another machine, keeps its own.
void RemoveStalePartials(const fs::path& folder) {
    const std::string host = HostName();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t mark = name.rfind(kPartialMark);
        const size_t at = name.find('@', mark == std::string::npos ? 0 : mark);
        if (name.empty() || name[0] != '.' || mark == std::string::npos ||
            at == std::string::npos || name.size() < at + 8 || name[name.size() - 7] != '-' ||
            name.compare(at + 1, name.size() - 7 - (at + 1), host) != 0) {
            continue;
        }
        const std::string pid =
            name.substr(mark + std::strlen(kPartialMark), at - mark - std::strlen(kPartialMark));
        if (pid.empty() || pid.size() > 9 ||
            !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t nPid = pid_t(std::stol(pid));
        if (nPid <= 0 || nPid == getpid() || kill(nPid, 0) == 0 || errno != ESRCH) {
            continue; // running, or not ours to judge
        }
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// The output until it is complete. A single file is written unnamed where the file system
// allows it (O_TMPFILE) and given its name only when complete, so that nothing named is left
// if the process dies; elsewhere, and for a folder, it is written under a partial name
// beside the final one and renamed at the end. Removed unless Commit() named it.
class PendingOutput {
public:
    ~PendingOutput() { Discard(); }

    // Creates the unnamed file, or the temporary file or folder; on failure, returns the
    // reason.
    std::optional<std::string> Create(const std::string& final, bool bFolder) {
        fs::path path(final);
        if (bFolder && !path.has_filename()) {
            path = path.parent_path(); // "frames/" names the folder "frames"
        }
        m_final = path;
        std::error_code ec;
        if (bFolder && fs::exists(path, ec)) {
            if (!fs::is_directory(path, ec)) {
                return "it exists and is not a folder";
            }
            if (!fs::is_empty(path, ec)) {
                return "the folder exists and is not empty";
            }
        }
        if (!bFolder && fs::is_directory(path, ec)) {
            return "it is a folder";
        }
        const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
        RemoveStalePartials(parent);
        if (!bFolder) {
            // Mode 0666 less the umask, as for any new file.
            const int fd = open(parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_nUnnamed = fd;
                m_temporary = "/proc/self/fd/" + std::to_string(fd);
                if (access(m_temporary.c_str(), W_OK) == 0) {
                    return std::nullopt;
                }
                Discard(); // no /proc to reach it through: a named file after all
            } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                return std::strerror(errno);
            }
        }
        std::string pattern = PartialName(parent, path.filename().string());
        // The usual permissions of a new file or folder: mkstemp and mkdtemp make them
        // private to their owner.
        const mode_t mask = umask(0);
        umask(mask);
        if (bFolder) {
            if (!mkdtemp(pattern.data())) {
                return std::strerror(errno);
            }
            chmod(pattern.c_str(), 0777 & ~mask);
        } else {
            const int fd = mkstemp(pattern.data());
            if (fd < 0) {
                return std::strerror(errno);
            }
            fchmod(fd, 0666 & ~mask);
            close(fd);
        }
        m_temporary = pattern;
        return std::nullopt;
    }

    // Where the output is written meanwhile: a path that opens the unnamed file, or the
    // temporary file or folder.
    const std::string& Temporary() const { return m_temporary; }
    bool Unnamed() const { return m_nUnnamed >= 0; }

    // Removes the temporary output now.
    void Discard() {
        if (m_nUnnamed >= 0) {
            close(m_nUnnamed); // the unnamed file goes with its last descriptor
            m_nUnnamed = -1;
        } else if (!m_temporary.empty()) {
            std::error_code ec;
            fs::remove_all(m_temporary, ec);
        }
        m_temporary.clear();
    }

    // Gives the finished output its final name, replacing what had it.
    std::optional<std::string> Commit() {
        if (m_nUnnamed < 0) {
            if (std::rename(m_temporary.c_str(), m_final.c_str()) != 0) {
                return std::strerror(errno);
            }
            m_temporary.clear();
            return std::nullopt;
        }
        if (fsync(m_nUnnamed) != 0) {
            return std::strerror(errno);
        }
        // linkat names the file; it never replaces one, so an existing output is replaced
        // by a rename from a partial name, which a later render cleans up should this
        // process die between the two.
        if (linkat(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_final.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            Discard();
            return std::nullopt;
        }
        if (errno != EEXIST) {
            return std::strerror(errno);
        }
        const fs::path parent = m_final.has_parent_path() ? m_final.parent_path() : fs::path(".");
        for (int nTry = 0;; ++nTry) {
            std::string pattern = PartialName(parent, m_final.filename().string());
            // A fresh name for the link: mkstemp's letters, its file removed at once.
            const int fd = mkstemp(pattern.data());
            if (fd < 0) {
                return std::strerror(errno);
            }
            close(fd);
            unlink(pattern.c_str());
            if (linkat(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, pattern.c_str(),
                       AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST && nTry < 10) {
                    continue;
                }
                return std::strerror(errno);
            }
            if (std::rename(pattern.c_str(), m_final.c_str()) != 0) {
                const int nError = errno;
                unlink(pattern.c_str());
                return std::strerror(nError);
            }
            Discard();
            return std::nullopt;
        }
    }

private:
    static std::string PartialName(const fs::path& parent, const std::string& name) {
        return (parent / ("." + name + kPartialMark + std::to_string(getpid()) + "@" + HostName() +
                          "-XXXXXX"))
            .string();
    }

    fs::path m_final;
    std::string m_temporary; // empty once committed or when none was made
    int m_nUnnamed = -1;     // the unnamed file's descriptor, or -1
};

// The longest video: 12 hours, 1,053,658 frames of 41 ms. A longer sound is more likely a
// mistake (a wrong rate in a header, a stream that never ends) than a video anyone wants,
// and the render would take hours and fill the disk.
constexpr int64_t kMaxVideoMs = 12 * 3600 * 1000;
constexpr int64_t kMaxFrames = kMaxVideoMs / media::kFrameMs;

std::string TooLong(const std::string& sound) {
    return "the sound '" + sound + "' lasts longer than 12 hours, the longest video this makes";
}

// Sample rates that sounds use: from old 4 kHz recordings to 384 kHz studio masters.
constexpr int kLowestUsualRate = 4000;
constexpr int kHighestUsualRate = 384000;

std::string Seconds(int64_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.2f s", double(nMs) / 1000.0);
    return szText;
}

// One line on what was damaged in the sound and what the video shows of it.
std::string DamageWarning(const std::string& sound, const media::SoundDamage& damage) {
    std::string text = "warning: the sound '" + sound + "' is damaged: ";
    const std::string reason = damage.reason.empty() ? "" : " (" + damage.reason + ")";
    if (damage.nStopMs >= 0) {
        text += "it stops decoding at " + Seconds(damage.nStopMs);
        if (damage.nAnnouncedMs > damage.nStopMs) {
            text += " of the " + Seconds(damage.nAnnouncedMs) + " its file announces";
        }
        text += reason;
        if (damage.nSkipped > 0) {
            text += ", and " + std::to_string(damage.nSkipped) +
                    " parts before that do not decode, the first at " +
                    Seconds(damage.nFirstSkipMs);
        }
        return text + "; the video shows the sound up to there";
    }
    return text + std::to_string(damage.nSkipped) + (damage.nSkipped == 1 ? " part" : " parts") +
           " of it do not decode, the first at " + Seconds(damage.nFirstSkipMs) + reason +
           "; the video leaves them out";
}

// The meter's back end: plays the level of the frame being drawn.
class FrameLevelMixer final : public mixer::Mixer {
public:
    explicit FrameLevelMixer(const int32_t* pLevel) : m_pLevel(pLevel) {}
    int countOutputDevices() override { return 1; }
    bool open() override { return true; }
    bool openOutputLine() override { return true; }
    bool openPeakMeter() override { return true; }
    bool requestFirstValue() override { return true; }
    int32_t read() override { return *m_pLevel; }
    void close() override {}

private:
    const int32_t* m_pLevel; // not owned
};

// Where the frames go: the video writer, or PNG files.
class FrameSink : public rm::WindowTarget {
public:
    FrameSink(const VideoOptions& options, media::PipelinedWriter* pWriter, std::string pngFolder)
        : m_nWidth(options.nWidth), m_nHeight(options.nHeight),
          m_bAlpha((options.background >> 24) == 0), m_pWriter(pWriter),
          m_pngFolder(std::move(pngFolder)) {}

    int targetWidth() const override { return m_nWidth; }
    int targetHeight() const override { return m_nHeight; }
    void presentFrame(const uint32_t* pixels, int width, int height, int stride) override {
        Present(pixels, width, height, stride, nullptr);
    }
    void presentFrameOver(const uint32_t* pixels, int width, int height, int stride,
                          rm::Color background, const int* spans,
                          const rm::PixelRect* changed) override {
        (void)changed; // each frame is encoded whole
        const media::PlainBackground plain{background, spans};
        Present(pixels, width, height, stride, &plain);
    }

    int Presented() const { return m_nPresented; }
    const std::string& Error() const { return m_error; }

private:
    // `plain`, when given, says where the frame is plain background.
    void Present(const uint32_t* pixels, int width, int height, int stride,
                 const media::PlainBackground* plain) {
        const int nFrame = m_nPresented++;
        if (!m_error.empty()) {
            return;
        }
        if (width != m_nWidth || height != m_nHeight) {
            m_error = "the engine drew a frame of the wrong size";
            return;
        }
        if (m_bAlpha) {
            // The colours under the transparent pixels next to the face become the face's own.
            m_copy.resize(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y) {
                std::memcpy(m_copy.data() + size_t(y) * size_t(width),
                            reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(stride),
                            size_t(width) * 4);
            }
            media::bleedEdgeColours(m_copy.data(), width, height, width, 4, &m_scratch);
            pixels = m_copy.data();
            stride = width * 4;
            plain = nullptr; // the edge's colours lie over the background now
        }
        if (m_pWriter) {
            m_pWriter->writePicture(pixels, width, height, stride, &m_error, plain);
        } else {
            char szName[32];
            std::snprintf(szName, sizeof(szName), "/frame-%04d.png", nFrame);
            if (!m_png.Write(m_pngFolder + szName, pixels, width, height, stride, m_bAlpha)) {
                m_error = std::string("cannot write ") + (szName + 1);
            }
        }
    }

    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bAlpha = false;
    media::PipelinedWriter* m_pWriter = nullptr; // not owned; null: PNG files
    std::string m_pngFolder;
    PngFrameWriter m_png;
    std::vector<uint32_t> m_copy;    // a transparent frame with its edge colours
    std::vector<uint16_t> m_scratch; // for bleedEdgeColours
    int m_nPresented = 0;
    std::string m_error; // the first failure; nothing more is written after it
};

// The window the face view draws into: the frame sink, at the video's size.
class VideoWindow : public CFaceViewCore::Window {
public:
    explicit VideoWindow(FrameSink& sink) : m_sink(sink) {}

    rm::WindowTarget* Target() override { return &m_sink; }
    int ClientWidth() const override { return m_sink.targetWidth(); }
    int ClientHeight() const override { return m_sink.targetHeight(); }
    int ColourDepth() const override { return 32; }

private:
    FrameSink& m_sink;
};

// The speech heard in the sound: the mouth of every 41 ms of it, worked out on a thread of its
// own while the render sets up and draws. The mouths become known an utterance at a time (up
// to 30 s of the sound), the same as when the whole sound is heard first, so a frame waits
// only until its own is known. The thread holds its own share of the result, so that a
// render stopped by Ctrl+C need not wait for it.
class SpeechJob {
public:
    SpeechJob(const std::string& soundPath, const std::string& transcript)
        : m_pState(std::make_shared<State>()) {
        std::thread([pState = m_pState, soundPath, transcript] {
            speech::SpeechAnalysis analysis;
            std::string error;
            bool bHeard = false;
            const auto onFrames = [&pState](const std::vector<speech::MouthFrame>& frames,
                                            size_t nCount) {
                const std::lock_guard<std::mutex> lock(pState->mutex);
                pState->frames.insert(pState->frames.end(),
                                      frames.begin() + ptrdiff_t(pState->frames.size()),
                                      frames.begin() + ptrdiff_t(nCount));
                pState->changed.notify_all();
            };
            try {
                bHeard = speech::analyseSpeech(soundPath, &analysis, &error, transcript, onFrames);
            } catch (const std::bad_alloc&) {
                error = "there is not enough memory to hear it";
            }
            const std::lock_guard<std::mutex> lock(pState->mutex);
            pState->bDone = true;
            pState->bHeard = bHeard;
            pState->error = std::move(error);
            pState->warning = std::move(analysis.warning);
            pState->changed.notify_all();
        }).detach();
    }

    enum class Mouth {
        Known,   // *pMouth is the frame's
        Waiting, // not yet known
        Failed,  // the analysis failed before it came to the frame: Error() says why
    };
    // The mouth of frame nFrame of the sound, waiting at most nMs for it. Past the frames of
    // a sound heard whole, the rest (resampling may leave the analysis a frame short).
    Mouth MouthOf(size_t nFrame, int nMs, speech::MouthFrame* pMouth) {
        State& state = *m_pState;
        std::unique_lock<std::mutex> lock(state.mutex);
        state.changed.wait_for(lock, std::chrono::milliseconds(nMs),
                               [&] { return nFrame < state.frames.size() || state.bDone; });
        if (nFrame < state.frames.size()) {
            *pMouth = state.frames[nFrame];
            return Mouth::Known;
        }
        if (!state.bDone) {
            return Mouth::Waiting;
        }
        if (!state.bHeard) {
            return Mouth::Failed;
        }
        *pMouth = speech::MouthFrame{};
        return Mouth::Known;
    }
    // Waits at most nMs; true once the analysis has ended.
    bool Wait(int nMs) {
        std::unique_lock<std::mutex> lock(m_pState->mutex);
        return m_pState->changed.wait_for(lock, std::chrono::milliseconds(nMs),
                                          [this] { return m_pState->bDone; });
    }
    // Once the analysis has ended: why the speech was not heard, or why the transcript was
    // not followed (empty when it was, or when none was given).
    const std::string& Error() const { return m_pState->error; }
    const std::string& Warning() const { return m_pState->warning; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<speech::MouthFrame> frames; // those known, from the sound's start
        bool bDone = false;
        bool bHeard = false;
        std::string error;   // why the speech was not heard
        std::string warning; // why the transcript was not followed
    };
    std::shared_ptr<State> m_pState;
};

// The whole render once the output's temporary name exists; returns the failure, if any.
class VideoRender {
public:
    VideoRender(const VideoOptions& options, const OutputKind& kind, media::SoundReader& sound,
                const std::string& temporary, const uint8_t* pFaceBuffer)
        : m_options(options), m_kind(kind), m_sound(sound), m_temporary(temporary),
          m_pFaceBuffer(pFaceBuffer) {}

    ~VideoRender() {
        m_pView.reset(); // the view goes while the clock still runs
        sys::setClockSource(nullptr);
        // A render that failed before its first frame lets the analysis end before the
        // process does; one stopped by a signal ends at once, by the signal.
        while (m_pSpeech && m_nStopSignal == 0 && s_nStopSignal == 0 && !m_pSpeech->Wait(50)) {
        }
    }
    VideoRender(const VideoRender&) = delete;
    VideoRender& operator=(const VideoRender&) = delete;

    std::optional<std::string> Run() {
        std::optional<std::string> failure = RunSteps();
        if (failure && m_pProgress) {
            m_pProgress->Clear();
        }
        return failure;
    }
    int StoppedBy() const { return m_nStopSignal; }
    // Warnings about the sound once the video is made, one line each.
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    std::optional<std::string> RunSteps();
    std::optional<std::string> DrawFrames(size_t nUpTo);
    std::optional<std::string> SetSpeechMouth();

    const VideoOptions& m_options;
    const OutputKind& m_kind;
    media::SoundReader& m_sound;
    std::string m_temporary;
    const uint8_t* m_pFaceBuffer;

    // The video, or the folder's sound.wav, encoded on a thread of its own while the next
    // frames are drawn.
    std::unique_ptr<media::PipelinedWriter> m_pWriter;
    std::unique_ptr<FrameSink> m_pSink;
    std::unique_ptr<VideoWindow> m_pWindow;
    std::unique_ptr<CFaceViewCore> m_pView;
    std::vector<int32_t> m_levels; // every frame's level, measured so far
    int32_t m_nLevel = 0;          // the level the meter reads in the frame being drawn
    size_t m_nDrawn = 0;           // frames drawn so far
    uint32_t m_dwNow = 0;          // the simulated clock, ms
    std::unique_ptr<ProgressBar> m_pProgress;
    int m_nStopSignal = 0;
    std::vector<std::string> m_warnings;
    // The speech being heard; null with --mouth level and once it cannot be heard.
    std::unique_ptr<SpeechJob> m_pSpeech;
    bool m_bSpeechShown = false; // a frame was drawn with a mouth of the speech
};

// The mouth of the frame about to be drawn from the speech heard, waiting for it (or for a
// stop signal) as long as it is not known. When the speech cannot be heard, the mouth follows
// the level, with a warning line: from the start, or from where the analysis failed.
std::optional<std::string> VideoRender::SetSpeechMouth() {
    // The 41 ms of the sound in which this frame starts.
    const size_t nAt =
        size_t((m_options.nStartMs + int64_t(m_nDrawn) * media::kFrameMs) / media::kFrameMs);
    speech::MouthFrame mouth;
    for (;;) {
        const SpeechJob::Mouth answer = m_pSpeech->MouthOf(nAt, 50, &mouth);
        if (answer == SpeechJob::Mouth::Known) {
            m_pView->SetMouthShape(mouth.shape, mouth.weight);
            m_bSpeechShown = true;
            return std::nullopt;
        }
        if (answer == SpeechJob::Mouth::Failed) {
            break;
        }
        if (s_nStopSignal != 0) {
            m_nStopSignal = s_nStopSignal;
            return "interrupted";
        }
        m_pProgress->Update(int64_t(m_nDrawn));
    }
    if (m_bSpeechShown) {
        // The frames before show the speech heard: the rest follow the level.
        m_pView->FollowLevel();
        m_warnings.push_back("warning: cannot hear the speech in '" + m_options.sound + "' after " +
                             Seconds(int64_t(nAt) * media::kFrameMs) + ": " + m_pSpeech->Error() +
                             "; from there the mouth follows the sound's level (--mouth level)");
    } else {
        m_warnings.push_back("warning: cannot hear the speech in '" + m_options.sound +
                             "': " + m_pSpeech->Error() +
                             "; the mouth follows the sound's level (--mouth level)");
    }
    m_pSpeech.reset();
    return std::nullopt;
}

std::optional<std::string> VideoRender::DrawFrames(size_t nUpTo) {
    while (m_nDrawn < nUpTo) {
        if (s_nStopSignal != 0) {
            m_nStopSignal = s_nStopSignal;
            return "interrupted";
        }
        m_nLevel = m_levels[m_nDrawn];
        if (m_pSpeech) {
            if (auto failure = SetSpeechMouth()) {
                return failure;
            }
        }
        const uint32_t nBefore = m_pView->FrameCount();
        // One millisecond per idle pass, as in the player, until the frame is due.
        while (m_pView->FrameCount() == nBefore) {
            ++m_dwNow;
            m_pView->Tick();
        }
        ++m_nDrawn;
        if (!m_pSink->Error().empty()) {
            return m_pSink->Error();
        }
        m_pProgress->Update(int64_t(m_nDrawn));
    }
    return std::nullopt;
}

std::optional<std::string> VideoRender::RunSteps() {
    if (m_options.bSpeechMouth) {
        m_pSpeech = std::make_unique<SpeechJob>(m_options.sound, m_options.transcript);
    }
    const bool bAlpha = (m_options.background >> 24) == 0;
    media::WriterSettings settings;
    settings.sampleRate = m_sound.sampleRate();
    settings.channels = m_sound.channels();
    std::string error;
    std::string pngFolder;
    std::unique_ptr<media::MediaWriter> pWriter;
    if (m_kind.bFolder) {
        settings.container = media::Container::Wav;
        settings.bVideo = false;
        pngFolder = m_temporary;
        pWriter = media::MediaWriter::create(m_temporary + "/sound.wav", settings, &error);
    } else {
        settings.container = m_kind.container;
        settings.width = m_options.nWidth;
        settings.height = m_options.nHeight;
        settings.bAlpha = bAlpha;
        pWriter = media::MediaWriter::create(m_temporary, settings, &error);
    }
    if (!pWriter) {
        return error;
    }
    m_pWriter = std::make_unique<media::PipelinedWriter>(std::move(pWriter));
    m_pSink = std::make_unique<FrameSink>(m_options, m_kind.bFolder ? nullptr : m_pWriter.get(),
                                          pngFolder);

    // The simulated clock: one millisecond per idle pass, from 0, so that frames fall at 41,
    // 82, 123, ... ms as in the offline renderer.
    sys::setClockSource([this] { return m_dwNow; });
    m_pWindow = std::make_unique<VideoWindow>(*m_pSink);
    m_pView = std::make_unique<CFaceViewCore>(*m_pWindow, rm::ColorModel::Mono, m_options.face,
                                              m_pFaceBuffer);
    m_pView->OpenLevelMeter(
        std::make_unique<CLevelMeter>(std::make_unique<FrameLevelMixer>(&m_nLevel)));
    // The set-up's messages become part of this command's one line.
    std::string setupMessage;
    const sys::MessageSink previousSink =
        sys::setMessageSink([&setupMessage](const std::string& text) { setupMessage = text; });
    const int nReady = m_pView->InitialiseDevice();
    sys::setMessageSink(previousSink);
    if (!nReady) {
        return "the player could not show the face '" + m_options.face + "'" +
               (setupMessage.empty() ? "" : ": " + setupMessage);
    }
    m_pView->SetLoudnessThreshold(m_options.nLevel);
    m_pView->SetBackgroundColour(m_options.background);
    g_device->SetDrawStyle(m_options.bSmooth ? rm::DrawStyle::Smooth : rm::DrawStyle::Sharp);
    // One thread draws while the encoder's threads work on the frames before: two pipelined
    // stages keep both processors busy, where a frame shared between threads would wait for
    // its slowest band while the encoder holds a processor.
    rm::RasterOptions raster = rm::rasterOptions();
    raster.threads = 1;
    rm::setRasterOptions(raster);
    if (m_options.bWholeSway) {
        // The field and the view's centre that keep the head whole in every pose.
        const SwayFraming framing =
            FrameExtent(ExtentOverSway(m_pView->Model()), m_options.nWidth, m_options.nHeight);
        rm::Vector camera;
        g_camera->GetPosition(g_scene, &camera);
        g_viewport->SetField(framing.fField);
        g_camera->SetPosition(g_scene, framing.fCentreX, framing.fCentreY, camera.z);
    }

    // The frames to expect, from the container's estimate of the sound's length.
    const int64_t nDurationMs = m_sound.durationMs();
    int64_t nExpected = -1;
    if (nDurationMs > m_options.nStartMs) {
        nExpected = (nDurationMs - m_options.nStartMs + media::kFrameMs - 1) / media::kFrameMs;
    }
    m_pProgress = std::make_unique<ProgressBar>(!m_options.bQuiet && isatty(STDERR_FILENO) == 1,
                                                nExpected, media::kFrameMs);

    // Samples before --start-ms are read and dropped: exact at any position in any format.
    const int64_t nSkip = m_options.nStartMs * m_sound.sampleRate() / 1000;
    int64_t nSkipped = 0;
    media::FrameLevels measure(m_sound.sampleRate(), m_sound.channels());
    for (;;) {
        if (s_nStopSignal != 0) {
            m_nStopSignal = s_nStopSignal;
            return "interrupted";
        }
        media::SoundBlock block;
        if (!m_sound.read(&block, &error)) {
            return "cannot read the sound '" + m_options.sound + "': " + error;
        }
        if (block.frames == 0) {
            break;
        }
        const float* pSamples = block.samples;
        size_t nFrames = block.frames;
        if (nSkipped < nSkip) {
            const size_t nDrop = size_t(std::min<int64_t>(nSkip - nSkipped, int64_t(nFrames)));
            nSkipped += int64_t(nDrop);
            pSamples += nDrop * size_t(m_sound.channels());
            nFrames -= nDrop;
        }
        if (nFrames == 0) {
            continue;
        }
        measure.add(pSamples, nFrames, &m_levels);
        if (m_levels.size() > size_t(kMaxFrames)) {
            return TooLong(m_options.sound);
        }
        if (!m_pWriter->writeSound(pSamples, nFrames, m_sound.channels(), &error)) {
            return "cannot write '" + m_options.output + "': " + error;
        }
        if (auto failure = DrawFrames(m_levels.size())) {
            return m_nStopSignal ? *failure
                                 : "cannot write '" + m_options.output + "': " + *failure;
        }
    }
    measure.finish(&m_levels);
    const media::SoundDamage& damage = m_sound.damage();
    if (m_levels.empty()) {
        if (damage.bDamaged && m_sound.framesRead() == 0) {
            return "cannot read the sound '" + m_options.sound +
                   "': it is damaged, and nothing of it decodes" +
                   (damage.reason.empty() ? "" : " (" + damage.reason + ")");
        }
        return "the sound '" + m_options.sound + "' holds no samples" +
               (m_options.nStartMs > 0 ? " after --start-ms" : "");
    }
    if (m_levels.size() > size_t(kMaxFrames)) {
        return TooLong(m_options.sound);
    }
    if (damage.bDamaged) {
        m_warnings.push_back(DamageWarning(m_options.sound, damage));
    }
    m_pProgress->SetTotal(int64_t(m_levels.size()));
    if (auto failure = DrawFrames(m_levels.size())) {
        return m_nStopSignal ? *failure : "cannot write '" + m_options.output + "': " + *failure;
    }
    if (m_pSpeech) {
        // Whether the transcript was followed is known when the analysis ends.
        while (!m_pSpeech->Wait(50)) {
            if (s_nStopSignal != 0) {
                m_nStopSignal = s_nStopSignal;
                return "interrupted";
            }
        }
        if (!m_pSpeech->Warning().empty()) {
            m_warnings.push_back("warning: " + m_pSpeech->Warning());
        }
        m_pSpeech.reset();
    }
    if (!m_pWriter->finish(&error)) {
        return "cannot write '" + m_options.output + "': " + error;
    }
    if (m_kind.bFolder) {
        // Each frame's level, one integer a line: the format --levels reads.
        std::string text;
        for (int32_t nLevel : m_levels) {
            text += std::to_string(nLevel) + "\n";
        }
        FILE* pFile = std::fopen((m_temporary + "/levels.txt").c_str(), "w");
        const bool bWritten =
            pFile && std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
        if (!pFile || std::fclose(pFile) != 0 || !bWritten) {
            return "cannot write '" + m_options.output + "': cannot write levels.txt";
        }
    }
    m_pProgress->Finish(int64_t(m_nDrawn));
    return std::nullopt;
}

} // namespace

bool WantsRenderVideo(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--audio") != args.end();
}

int RunRenderVideo(const std::vector<std::string>& args) {
    // FFmpeg's own notes only when asked for: the command says what went wrong in one line.
    media::showLibraryMessages(std::getenv("MIMLET_FFMPEG_LOG") != nullptr);
    VideoOptions options;
    if (auto mistake = ParseVideoOptions(args, &options)) {
        std::fprintf(stderr, "mimlet-face render: %s\n%s", mistake->c_str(), kUsage);
        return kExitUsage;
    }
    std::string error;
    if (!options.textPath.empty() &&
        !speech::readTranscript(options.textPath, &options.transcript, &error)) {
        std::fprintf(stderr, "mimlet-face render: cannot read the transcript '%s': %s\n",
                     options.textPath.c_str(), error.c_str());
        return kExitUsage;
    }
    const bool bAlpha = (options.background >> 24) == 0;
    OutputKind kind;
    if (auto mistake = ChooseOutput(options.output, bAlpha, &kind)) {
        std::fprintf(stderr, "mimlet-face render: %s\n", mistake->c_str());
        return kExitUsage;
    }
    // The face the way the player reads it: any location, the player's checks.
    std::vector<uint8_t> faceBuffer(kFaceBufferBytes, 0);
    const FaceLoadResult load = LoadFaceLocation(options.face, faceBuffer.data());
    if (!load.accepted) {
        std::fprintf(stderr, "mimlet-face render: could not load '%s': %s\n", options.face.c_str(),
                     load.reason.c_str());
        return kExitUsage;
    }
    const std::unique_ptr<media::SoundReader> sound =
        media::SoundReader::open(options.sound, &error);
    if (!sound) {
        std::fprintf(stderr, "mimlet-face render: cannot read the sound '%s': %s\n",
                     options.sound.c_str(), error.c_str());
        return kExitUsage;
    }

    // A rate no sound uses is most likely a damaged header: said before a long render.
    if (sound->sampleRate() < kLowestUsualRate || sound->sampleRate() > kHighestUsualRate) {
        std::fprintf(stderr,
                     "mimlet-face render: warning: the sound '%s' has a sample rate of %d Hz, "
                     "outside the %d to %d Hz that sounds use; its header may be wrong\n",
                     options.sound.c_str(), sound->sampleRate(), kLowestUsualRate,
                     kHighestUsualRate);
    }
    if (sound->durationMs() - options.nStartMs > kMaxVideoMs) {
        std::fprintf(stderr, "mimlet-face render: %s\n", TooLong(options.sound).c_str());
        return kExitUsage;
    }

    std::optional<StopSignals> stopSignals(std::in_place);
    PendingOutput output;
    if (auto failure = output.Create(options.output, kind.bFolder)) {
        std::fprintf(stderr, "mimlet-face render: cannot write '%s': %s\n", options.output.c_str(),
                     failure->c_str());
        return kExitUsage;
    }
    std::optional<std::string> failure;
    int nStopSignal = 0;
    std::vector<std::string> warnings;
    {
        VideoRender render(options, kind, *sound, output.Temporary(), faceBuffer.data());
        failure = render.Run();
        nStopSignal = render.StoppedBy();
        warnings = render.Warnings();
    }
    if (nStopSignal != 0) {
        // Nothing partial stays; then the process ends by the signal it was sent, as callers
        // expect of an interrupted program.
        output.Discard();
        stopSignals.reset();
        std::raise(nStopSignal);
        return kExitUsage;
    }
    if (!failure) {
        failure = output.Commit();
        if (failure) {
            *failure = "cannot write '" + options.output + "': " + *failure;
        }
    }
    if (failure) {
        std::fprintf(stderr, "mimlet-face render: %s\n", failure->c_str());
        return kExitUsage; // PendingOutput removes the partial output as it goes
    }
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "mimlet-face render: %s\n", warning.c_str());
    }
    return kExitOk;
}
