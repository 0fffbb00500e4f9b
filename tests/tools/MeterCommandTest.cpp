// mimlet-face meter, run as a user runs it: against a private sound server and against none.

#include "PulseServer.h"
#include "TempDir.h"
#include "TonePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct MeterRun {
    int status = -1;
    std::vector<std::string> lines; // stdout and stderr together
};

MeterRun runMeter(const std::string& server, const std::string& args) {
    const std::string command = "PULSE_SERVER='" + server +
                                "' " MIMLET_BINARY_DIR "/bin/mimlet-face meter " + args + " 2>&1";
    MeterRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        run.lines.push_back(text);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(MeterCommandTest, PrintsAReadingAndABarEvery41ms) {
    PulseServer server;
    const MeterRun run = runMeter(server.address(), "--seconds 1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines.size(), 1000u / 41); // 24 readings in one second
    const std::regex reading(R"(^ *\d+ #*$)");
    for (const std::string& line : run.lines) {
        EXPECT_TRUE(std::regex_match(line, reading)) << line;
    }
}

TEST(MeterCommandTest, SaysSoWhenNoServerAnswers) {
    TempDir dir;
    const MeterRun run = runMeter("unix:" + dir.path() + "/none/native", "--seconds 1");
    EXPECT_NE(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    bool saysNoServer = false;
    for (const std::string& line : run.lines) {
        saysNoServer = saysNoServer || line.find("no sound server answered") != std::string::npos;
    }
    EXPECT_TRUE(saysNoServer);
}

TEST(MeterCommandTest, ListsTheSourcesWithTheirKindsAndTheDefault) {
    PulseServer server;
    TempDir dir;
    ASSERT_TRUE(server.pactl("load-module module-pipe-source source_name=mimlet_mic file=" +
                             dir.path() + "/mic.fifo format=float32le rate=48000 channels=1"));
    const MeterRun run = runMeter(server.address(), "--list");
    EXPECT_EQ(run.status, 0);
    // name, kind, default or not, description; tab-separated.
    const std::regex line(R"(^([^\t]+)\t(output-monitor|input)\t(default|-)\t(.*)$)");
    std::vector<std::string> seen;
    for (const std::string& text : run.lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        seen.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "mimlet_null.monitor output-monitor default"),
              seen.end());
    // The only input is the server's default input too.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "mimlet_mic input default"), seen.end());
}

TEST(MeterCommandTest, ReadsTheSourceItIsGiven) {
    PulseServer server;
    TempDir dir;
    const std::string fifo = dir.path() + "/mic.fifo";
    ASSERT_TRUE(server.pactl("load-module module-pipe-source source_name=mimlet_mic file=" + fifo +
                             " format=float32le rate=48000 channels=1"));
    PipeTone tone(fifo, 0.5f);
    const MeterRun run = runMeter(server.address(), "--source mimlet_mic --seconds 1");
    EXPECT_EQ(run.status, 0);
    int nLoud = 0;
    for (const std::string& text : run.lines) {
        nLoud += std::atoi(text.c_str()) > 0.45 * 32767 ? 1 : 0;
    }
    EXPECT_GT(nLoud, 10) << "the tone fed into the source was not read";
}

// Each says what is wrong in one line and ends with status 1.
TEST(MeterCommandTest, SaysSoWhenTheSourceOrTheServerIsNotThere) {
    PulseServer server;
    TempDir dir;
    const std::string missing = "unix:" + dir.path() + "/none/native";
    struct Case {
        std::string server;
        const char* args;
        const char* says;
    } cases[] = {
        {server.address(), "--source no_such_source --seconds 1",
         "no source named 'no_such_source'"},
        {missing, "--list", "no sound server answered"},
        {missing, "--source mimlet_null.monitor", "no sound server answered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const MeterRun run = runMeter(c.server, c.args);
        EXPECT_EQ(run.status, 1);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_NE(run.lines[0].find(c.says), std::string::npos) << run.lines[0];
    }
}

TEST(MeterCommandTest, RejectsBadArguments) {
    TempDir dir;
    for (const char* args :
         {"--seconds", "--seconds 0", "--seconds -3", "--seconds 1x", "--minutes 1", "--source",
          "--list --seconds 1", "--source a --source b", "--seconds 1 --seconds 2", "--list x"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(runMeter("unix:" + dir.path() + "/none/native", args).status, 2);
    }
}

} // namespace
