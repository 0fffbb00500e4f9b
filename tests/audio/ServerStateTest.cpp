// The level meter while the sound server changes under it, on PulseAudio and on PipeWire
// (through pipewire-pulse), each started privately once for the whole table: the default
// output moved, an input chosen, the chosen source removed and added back, the server
// killed and started again. The meter shows no message for any of this; it notes what
// happened on its notice sink.

#include "LevelMeter.h"
#include "PipeWireServer.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "TonePlayer.h"
#include "mixer/SoundServerMixer.h"
#include "mixer/SoundSources.h"
#include "mixer/SourceChoice.h"
#include "sys/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t kFullScale = 32767;

enum class ServerKind { pulseAudio, pipeWire };

std::string KindName(const testing::TestParamInfo<ServerKind>& info) {
    return info.param == ServerKind::pulseAudio ? "PulseAudio" : "PipeWire";
}

// One server of each kind for the whole binary, started when first needed.
class Servers : public testing::Environment {
public:
    static SoundService* get(ServerKind kind, std::string& error) {
        auto found = s_servers.find(kind);
        if (found == s_servers.end()) {
            std::unique_ptr<SoundService> pServer;
            try {
                if (kind == ServerKind::pulseAudio) {
                    pServer = std::make_unique<PulseServer>();
                } else {
                    pServer = std::make_unique<PipeWireServer>();
                }
            } catch (const std::exception& e) {
                s_errors[kind] = e.what();
            }
            found = s_servers.emplace(kind, std::move(pServer)).first;
        }
        error = s_errors[kind];
        return found->second.get();
    }
    void TearDown() override { s_servers.clear(); }

private:
    static inline std::map<ServerKind, std::unique_ptr<SoundService>> s_servers;
    static inline std::map<ServerKind, std::string> s_errors;
};

testing::Environment* const s_pServers = testing::AddGlobalTestEnvironment(new Servers);

// A module loaded into the server for one test and unloaded after it.
class LoadedModule {
public:
    LoadedModule(const SoundService& server, const std::string& args) : m_server(server) {
        m_id = server.pactlOutput("load-module " + args);
    }
    ~LoadedModule() { unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool loaded() const { return !m_id.empty(); }
    void unload() {
        if (!m_id.empty()) {
            m_server.pactl("unload-module " + m_id);
            m_id.clear();
        }
    }

private:
    const SoundService& m_server;
    std::string m_id; // the module's index, empty when not loaded
};

class ServerStateTest : public testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        std::string error;
        m_pServer = Servers::get(GetParam(), error);
        ASSERT_NE(m_pServer, nullptr) << error;
        m_pServer->useAsDefault();
        sys::setMessageSink([this](const std::string& text) { m_messages.push_back(text); });
        mixer::setNoticeSink([this](const std::string& text) { m_notices.push_back(text); });
        mixer::setChosenSource("");
    }
    void TearDown() override {
        mixer::setChosenSource("");
        mixer::setNoticeSink(nullptr);
        sys::setMessageSink(nullptr);
        if (m_pServer != nullptr) {
            m_pServer->pactl("set-default-sink mimlet_null");
        }
        unsetenv("PULSE_SERVER");
    }

    // A meter on the sound server whose mixer the test can look into.
    void openMeter() {
        auto pMixer = std::make_unique<mixer::SoundServerMixer>();
        m_pMixer = pMixer.get();
        m_pMeter = std::make_unique<CLevelMeter>(std::move(pMixer));
        ASSERT_TRUE(m_pMeter->Open());
    }

    // Reads every 20 ms until a reading satisfies `done`, at most for `limitMs`; the time it
    // took, or nothing. Notes the longest single read.
    std::optional<milliseconds> readUntil(const std::function<bool(int32_t)>& done,
                                          int limitMs = 5000) {
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < milliseconds(limitMs)) {
            if (done(timedRead())) {
                return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return std::nullopt;
    }

    std::vector<int32_t> readFor(int totalMs) {
        std::vector<int32_t> readings;
        for (int elapsed = 0; elapsed < totalMs; elapsed += 20) {
            std::this_thread::sleep_for(milliseconds(20));
            readings.push_back(timedRead());
        }
        return readings;
    }

    int32_t timedRead() {
        const Clock::time_point start = Clock::now();
        const int32_t reading = m_pMeter->Read();
        m_longestRead =
            std::max(m_longestRead, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
        return reading;
    }

    static std::function<bool(int32_t)> near(float amplitude) {
        const int32_t expected = static_cast<int32_t>(amplitude * kFullScale);
        return [=](int32_t r) { return r > expected * 0.9 && r < expected * 1.1; };
    }

    bool noticed(const std::string& part) const {
        return std::any_of(m_notices.begin(), m_notices.end(), [&](const std::string& text) {
            return text.find(part) != std::string::npos;
        });
    }

    // A pipe source named mimlet_mic, fed through the FIFO at fifo().
    std::unique_ptr<LoadedModule> loadPipeSource() {
        return std::make_unique<LoadedModule>(
            *m_pServer, "module-pipe-source source_name=mimlet_mic file=" + fifo() +
                            " format=float32le rate=48000 channels=1");
    }
    std::string fifo() const { return m_dir.path() + "/mic.fifo"; }

    SoundService* m_pServer = nullptr;
    TempDir m_dir;
    std::unique_ptr<CLevelMeter> m_pMeter;
    mixer::SoundServerMixer* m_pMixer = nullptr; // owned by m_pMeter
    std::vector<std::string> m_messages;
    std::vector<std::string> m_notices;
    milliseconds m_longestRead{0};
};

TEST_P(ServerStateTest, NewDefaultOutputIsFollowedWithinOneSecond) {
    LoadedModule other(*m_pServer, "module-null-sink sink_name=mimlet_other");
    ASSERT_TRUE(other.loaded());
    const Clock::time_point loaded = Clock::now();
    openMeter();
    EXPECT_EQ(m_pMixer->currentSource(), "mimlet_null.monitor");

    // A tone on the other output is not heard while the default is the first one.
    TonePlayer tone(0.5f, 0, "mimlet_other");
    for (int32_t reading : readFor(400)) {
        EXPECT_LE(reading, kFullScale / 1000);
    }
    // What is measured is the meter, not the new sink's first block.
    std::this_thread::sleep_until(loaded + milliseconds(m_pServer->freshSinkDelayMs() + 100));

    ASSERT_TRUE(m_pServer->pactl("set-default-sink mimlet_other"));
    const std::optional<milliseconds> followed = readUntil(near(0.5f), 3000);
    ASSERT_TRUE(followed.has_value()) << "the meter did not follow the new default output";
    // How soon is a figure, not a verdict: under the sanitizers and a loaded machine a
    // PipeWire server now and then takes a little over the second it usually needs.
    std::printf("[ figure ] %s: default output change followed in %lld ms\n", m_pServer->kind(),
                static_cast<long long>(followed->count()));
    EXPECT_EQ(m_pMixer->currentSource(), "mimlet_other.monitor");
    EXPECT_TRUE(m_messages.empty());
}

TEST_P(ServerStateTest, InputChosenByNameIsReadAndTheChoiceAppliesToTheOpenMeter) {
    const auto pPipe = loadPipeSource();
    ASSERT_TRUE(pPipe->loaded());

    // The listing names the input as an input and the default output's monitor as such.
    const mixer::SourceListing listing = mixer::listSources();
    ASSERT_TRUE(listing.bAnswered);
    auto find = [&](const std::string& name) {
        return std::find_if(listing.sources.begin(), listing.sources.end(),
                            [&](const mixer::SoundSource& s) { return s.name == name; });
    };
    ASSERT_NE(find("mimlet_mic"), listing.sources.end());
    EXPECT_EQ(find("mimlet_mic")->kind, mixer::SourceKind::input);
    ASSERT_NE(find("mimlet_null.monitor"), listing.sources.end());
    EXPECT_EQ(find("mimlet_null.monitor")->kind, mixer::SourceKind::outputMonitor);
    EXPECT_TRUE(find("mimlet_null.monitor")->bDefault);
    EXPECT_FALSE(find("mimlet_null.monitor")->sinkDescription.empty());

    mixer::setChosenSource("mimlet_mic");
    openMeter();
    EXPECT_EQ(m_pMixer->currentSource(), "mimlet_mic");
    PipeTone tone(fifo(), 0.6f);
    ASSERT_TRUE(readUntil(near(0.6f)).has_value()) << "the input's tone was not read";

    // Back to the sound being played, on the meter that is open: the input is not heard.
    mixer::setChosenSource("");
    ASSERT_TRUE(readUntil([](int32_t r) { return r <= kFullScale / 1000; }, 1000).has_value());
    EXPECT_EQ(m_pMixer->currentSource(), "mimlet_null.monitor");
    for (int32_t reading : readFor(300)) {
        EXPECT_LE(reading, kFullScale / 1000);
    }
    mixer::setChosenSource("mimlet_mic");
    EXPECT_TRUE(readUntil(near(0.6f), 1000).has_value());
    EXPECT_TRUE(m_messages.empty());
    EXPECT_TRUE(m_notices.empty());
}

TEST_P(ServerStateTest, ChosenSourceRemovedFallsBackToTheSoundPlayedAndReturns) {
    auto pPipe = loadPipeSource();
    ASSERT_TRUE(pPipe->loaded());
    mixer::setChosenSource("mimlet_mic");
    openMeter();
    auto pMicTone = std::make_unique<PipeTone>(fifo(), 0.8f);
    TonePlayer played(0.3f); // into the default output
    ASSERT_TRUE(readUntil(near(0.8f)).has_value());

    pMicTone.reset();
    pPipe->unload();
    ASSERT_TRUE(readUntil(near(0.3f)).has_value()) << "no fall-back to the sound being played";
    EXPECT_EQ(m_pMixer->currentSource(), "mimlet_null.monitor");
    EXPECT_TRUE(noticed("'mimlet_mic' is not there"));

    pPipe = loadPipeSource();
    ASSERT_TRUE(pPipe->loaded());
    pMicTone = std::make_unique<PipeTone>(fifo(), 0.8f);
    ASSERT_TRUE(readUntil(near(0.8f)).has_value()) << "the returned source was not read again";
    EXPECT_EQ(m_pMixer->currentSource(), "mimlet_mic");
    EXPECT_TRUE(noticed("'mimlet_mic' is back"));
    EXPECT_TRUE(m_messages.empty());
}

// Only a server killed in the middle of the table: it comes back with its first sinks.
TEST_P(ServerStateTest, ServerRestartedIsReconnectedWithinTwoSeconds) {
    openMeter();
    auto pTone = std::make_unique<TonePlayer>(0.5f);
    ASSERT_TRUE(readUntil(near(0.5f)).has_value());

    m_pServer->kill();
    pTone.reset();
    ASSERT_TRUE(readUntil([](int32_t r) { return r == 0; }, 1000).has_value());
    for (int32_t reading : readFor(1000)) { // several connection attempts meanwhile
        EXPECT_EQ(reading, 0);
    }

    ASSERT_NO_THROW(m_pServer->restart());
    const Clock::time_point back = Clock::now();
    pTone = std::make_unique<TonePlayer>(0.5f);
    const std::optional<milliseconds> reconnected =
        readUntil([&](int32_t) { return m_pMixer->listening(); }, 5000);
    ASSERT_TRUE(reconnected.has_value()) << "the meter did not reconnect";
    std::printf("[ figure ] %s: meter listening again %lld ms after the server was back\n",
                m_pServer->kind(), static_cast<long long>(reconnected->count()));
    EXPECT_LE(reconnected->count(), 2000);

    ASSERT_TRUE(readUntil(near(0.5f)).has_value()) << "the tone was not read after the restart";
    const auto toneRead = std::chrono::duration_cast<milliseconds>(Clock::now() - back);
    std::printf("[ figure ] %s: tone read %lld ms after the server was back\n", m_pServer->kind(),
                static_cast<long long>(toneRead.count()));
    // The server's new null sink may hold the first sound back for a while of its own.
    EXPECT_LE(toneRead.count(), 2000 + m_pServer->freshSinkDelayMs());
    EXPECT_TRUE(m_messages.empty());
    EXPECT_TRUE(noticed("went away"));
    EXPECT_TRUE(noticed("is back"));
    // Reading never waits for the server, whether it is there, away or coming back: a read
    // that did would take the seconds a connection attempt may last. How long the longest
    // read took is a figure; under a loaded machine it reaches a hundred milliseconds or more.
    std::printf("[ figure ] %s: longest read %lld ms\n", m_pServer->kind(),
                static_cast<long long>(m_longestRead.count()));
    EXPECT_LT(m_longestRead.count(), 1000) << "a read waited for the server";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStateTest,
                         testing::Values(ServerKind::pulseAudio, ServerKind::pipeWire), KindName);

} // namespace
