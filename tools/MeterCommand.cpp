// mimlet-face meter [--seconds N] [--source NAME]: shows the level of the sound being played
// (or of the named source) as the player reads it, one line every 41 ms (the player's frame
// time): the reading, then a bar. Users look at it to find where to set the "Audio Level"
// slider, which is on the same scale.
// mimlet-face meter --list: the sound server's sources, one a line: name, kind, whether it
// is the default, description, separated by tabs.

#include "Command.h"
#include "LevelMeter.h"
#include "mixer/SoundSources.h"
#include "mixer/SourceChoice.h"
#include "sys/MessageBox.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrameMs = 41;  // the player reads the meter at most this often
constexpr int kBarWidth = 64; // characters for a full-scale reading
constexpr int kFullScale = 32767;

volatile std::sig_atomic_t s_interrupted = 0;

void onInterrupt(int) {
    s_interrupted = 1;
}

constexpr const char* kUsage =
    "usage: mimlet-face meter [--seconds N] [--source NAME]   (N from 1 to 86400)\n"
    "       mimlet-face meter --list\n";

struct MeterOptions {
    long seconds = 0;   // 0: until interrupted
    std::string source; // empty: the sound being played
    bool bList = false;
};

// N a whole number from 1 to 86400; false for anything else.
bool parseSeconds(const std::string& text, long& seconds) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        seconds = seconds * 10 + (c - '0');
    }
    return seconds >= 1 && seconds <= 86400;
}

// "--list" alone, or "--seconds N" and "--source NAME" each at most once, in any order.
bool parseOptions(const std::vector<std::string>& args, MeterOptions& options) {
    if (args.size() == 1 && args[0] == "--list") {
        options.bList = true;
        return true;
    }
    bool bSeconds = false;
    bool bSource = false;
    for (size_t at = 0; at < args.size(); at += 2) {
        if (at + 1 >= args.size()) {
            return false;
        }
        if (args[at] == "--seconds" && !bSeconds) {
            bSeconds = true;
            if (!parseSeconds(args[at + 1], options.seconds)) {
                return false;
            }
        } else if (args[at] == "--source" && !bSource && !args[at + 1].empty()) {
            bSource = true;
            options.source = args[at + 1];
        } else {
            return false;
        }
    }
    return true;
}

void sayNoServer(const char* what) {
    std::fprintf(stderr, "mimlet-face meter: no sound server answered; %s.\n", what);
}

int listSources() {
    const mixer::SourceListing listing = mixer::listSources();
    if (!listing.bAnswered) {
        sayNoServer("there are no sources to list");
        return kExitRefused;
    }
    for (const mixer::SoundSource& source : listing.sources) {
        std::printf("%s\t%s\t%s\t%s\n", source.name.c_str(), mixer::kindName(source.kind),
                    source.bDefault ? "default" : "-", source.description.c_str());
    }
    return kExitOk;
}

int run(const std::vector<std::string>& args) {
    MeterOptions options;
    if (!parseOptions(args, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (options.bList) {
        return listSources();
    }
    if (!options.source.empty()) {
        const mixer::SourceListing listing = mixer::listSources();
        if (!listing.bAnswered) {
            sayNoServer(("the source '" + options.source + "' cannot be read").c_str());
            return kExitRefused;
        }
        bool bFound = false;
        for (const mixer::SoundSource& source : listing.sources) {
            bFound = bFound || source.name == options.source;
        }
        if (!bFound) {
            std::fprintf(stderr,
                         "mimlet-face meter: the sound server has no source named '%s' "
                         "('mimlet-face meter --list' shows them).\n",
                         options.source.c_str());
            return kExitRefused;
        }
        mixer::setChosenSource(options.source);
    }
    mixer::setNoticeSink([](const std::string& text) {
        std::fprintf(stderr, "mimlet-face meter: %s\n", text.c_str());
    });
    const long seconds = options.seconds;

    std::vector<std::string> messages;
    sys::setMessageSink([&](const std::string& text) { messages.push_back(text); });
    CLevelMeter meter;
    const bool opened = meter.Open();
    sys::setMessageSink(nullptr);
    if (!opened) {
        for (const std::string& text : messages) {
            std::fprintf(stderr, "mimlet-face meter: %s\n", text.c_str());
        }
        if (messages == std::vector<std::string>{"There are no waveout devices installed."}) {
            std::fprintf(stderr, "mimlet-face meter: no sound server answered, or it has no "
                                 "output device; nothing to measure.\n");
        }
        return kExitRefused;
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const long nReadings = seconds * 1000 / kFrameMs; // 0: until interrupted
    char bar[kBarWidth + 1];
    auto due = std::chrono::steady_clock::now();
    for (long i = 0; (nReadings == 0 || i < nReadings) && !s_interrupted; ++i) {
        due += std::chrono::milliseconds(kFrameMs);
        std::this_thread::sleep_until(due);
        const int32_t reading = meter.Read();
        // Bar length in proportion to the reading; a negative reading shows no bar.
        const int length =
            reading <= 0 ? 0
                         : static_cast<int>(static_cast<int64_t>(reading) * kBarWidth / kFullScale);
        int at = 0;
        for (; at < length && at < kBarWidth; ++at) {
            bar[at] = '#';
        }
        bar[at] = '\0';
        std::printf("%6d %s\n", static_cast<int>(reading), bar);
        std::fflush(stdout);
    }
    meter.Close();
    return kExitOk;
}

const CommandRegistration s_registration({
    "meter",
    "meter [--seconds N] [--source NAME] | --list",
    run,
    "show the level of the sound being played (or of one source), as the player reads it",
    "One line every 41 ms: the reading on the scale of the player's Audio Level slider\n"
    "(0 to 32767), then a bar. The level is the peak of the default output of the sound\n"
    "server (PulseAudio, or PipeWire through pipewire-pulse), or of the source named by\n"
    "--source; nothing is recorded.\n\n"
    "  --seconds N    stop after N seconds (1 to 86400); without it, run until interrupted\n"
    "  --source NAME  read the source NAME (an output's monitor or an input) instead\n"
    "  --list         print the sources, one a line: name, kind (output-monitor or input),\n"
    "                 default or -, description, separated by tabs\n\n"
    "exit status: 0 done, 1 no sound server, no output device or no such source,\n"
    "2 the command line is wrong\n",
});

} // namespace
