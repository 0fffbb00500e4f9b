#include "mixer/SoundServerMixer.h"

#include "mixer/ServerConnection.h"
#include "mixer/ServerSnapshot.h"
#include "mixer/SourceChoice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mixer {

// The server's callbacks, kept out of the header so that it names no server types.
struct SoundServerCallbacks {
    static void streamSuspended(pa_stream* stream, void* userdata) {
        auto* self = static_cast<SoundServerMixer*>(userdata);
        self->m_suspended = pa_stream_is_suspended(stream) == 1;
    }

    static void streamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<SoundServerMixer*>(userdata);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) {
            self->m_suspended = pa_stream_is_suspended(stream) == 1;
        }
    }

    // A new default output, a source or output added or removed: the target may change.
    // Changes of an existing source or output (volume, state) say nothing new about it.
    static void serverEvent(pa_context*, pa_subscription_event_type_t event, uint32_t,
                            void* userdata) {
        auto* self = static_cast<SoundServerMixer*>(userdata);
        const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
            ((facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) &&
             type != PA_SUBSCRIPTION_EVENT_CHANGE)) {
            self->m_bLookAgain = true;
        }
    }
};

namespace {

// Dispatch passes per read: enough to take in everything that has arrived, few enough that
// a server flooding the connection cannot keep a read busy.
constexpr int kMaxDispatchesPerRead = 64;

bool contextReady(pa_context* context) {
    return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
}

bool streamReady(pa_stream* stream) {
    return stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY;
}

// Asks for the events that can change what the meter reads.
void subscribe(pa_context* context, void* userdata) {
    pa_context_set_subscribe_callback(context, SoundServerCallbacks::serverEvent, userdata);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
    if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

} // namespace

SoundServerMixer::SoundServerMixer() : m_pSnapshot(std::make_unique<ServerSnapshot>()) {}

SoundServerMixer::~SoundServerMixer() {
    close();
}

// A connection of its own, closed again, so that the outputs are counted before the mixer
// is opened. A chosen source that is there counts as a device too: it can be measured
// even on a server without outputs.
int SoundServerMixer::countOutputDevices() {
    if (m_pMainloop == nullptr) {
        m_pMainloop = pa_mainloop_new();
        if (m_pMainloop == nullptr) {
            return 0;
        }
    }
    pa_context* probe = connectContext(m_pMainloop, "Mimlet output probe", kSetupTimeoutMs);
    if (probe == nullptr) {
        return 0;
    }
    ServerSnapshot snapshot;
    int count = 0;
    if (snapshot.request(probe)) {
        waitFor(m_pMainloop, kSetupTimeoutMs, [&] {
            return snapshot.complete() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(probe));
        });
        const std::string& chosen = chosenSource();
        if (snapshot.ok()) {
            count = static_cast<int>(snapshot.sinkCount());
            if (count == 0 && !chosen.empty() && snapshot.hasSource(chosen)) {
                count = 1;
            }
        }
    }
    snapshot.cancel();
    endContext(probe);
    return count;
}

bool SoundServerMixer::open() {
    if (m_pContext != nullptr) {
        return true;
    }
    if (m_pMainloop == nullptr) {
        m_pMainloop = pa_mainloop_new();
        if (m_pMainloop == nullptr) {
            return false;
        }
    }
    m_chosen = chosenSource();
    m_nChoiceGeneration = chosenSourceGeneration();
    m_pContext = connectContext(m_pMainloop, "Mimlet level meter", kSetupTimeoutMs);
    if (m_pContext == nullptr) {
        return false;
    }
    subscribe(m_pContext, this);
    m_bSubscribed = true;
    return true;
}

bool SoundServerMixer::openOutputLine() {
    if (!contextReady(m_pContext)) {
        return false;
    }
    if (!m_pSnapshot->request(m_pContext)) {
        return false;
    }
    waitFor(m_pMainloop, kSetupTimeoutMs, [&] {
        return m_pSnapshot->complete() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_pContext));
    });
    const bool ok = m_pSnapshot->ok();
    if (ok) {
        m_target = chooseTarget(*m_pSnapshot);
    }
    m_pSnapshot->cancel();
    return ok && !m_target.empty();
}

bool SoundServerMixer::openPeakMeter() {
    if (!contextReady(m_pContext) || m_target.empty() || m_pStream != nullptr) {
        return false;
    }
    if (!startStream(m_target)) {
        return false;
    }
    waitFor(m_pMainloop, kSetupTimeoutMs, [&] {
        const pa_stream_state_t state = pa_stream_get_state(m_pStream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    return streamReady(m_pStream);
}

bool SoundServerMixer::requestFirstValue() {
    if (m_pStream == nullptr) {
        return false;
    }
    drainPeaks();
    if (!contextReady(m_pContext) || !streamReady(m_pStream)) {
        return false;
    }
    m_bLive = true;
    return true;
}

std::string SoundServerMixer::chooseTarget(const ServerSnapshot& snapshot) {
    if (!m_chosen.empty()) {
        if (snapshot.hasSource(m_chosen)) {
            if (m_bFellBack) {
                m_bFellBack = false;
                notice("the sound source '" + m_chosen + "' is back; the mouth follows it again");
            }
            return m_chosen;
        }
        if (!m_bFellBack) {
            m_bFellBack = true;
            notice("the sound source '" + m_chosen +
                   "' is not there; the mouth follows the sound being played until it returns");
        }
    }
    return snapshot.defaultMonitor();
}

bool SoundServerMixer::startStream(const std::string& source) {
    // With peak detection the server sends, instead of the samples, one value per
    // 1/kPeakRateHz s: the largest magnitude over all channels in that time, 0.0..1.0.
    const pa_sample_spec spec = {PA_SAMPLE_FLOAT32NE, kPeakRateHz, 1};
    m_pStream = pa_stream_new(m_pContext, "Peak meter", &spec, nullptr);
    if (m_pStream == nullptr) {
        return false;
    }
    m_suspended = false;
    pa_stream_set_suspended_callback(m_pStream, SoundServerCallbacks::streamSuspended, this);
    pa_stream_set_state_callback(m_pStream, SoundServerCallbacks::streamState, this);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // (uint32_t)-1: the server's default
    attr.fragsize = sizeof(float);         // every peak as soon as it is measured
    // Never moved by the server: when the source goes, the stream ends and the meter
    // chooses its next source itself.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND | PA_STREAM_DONT_MOVE);
    m_streamSource = source;
    if (pa_stream_connect_record(m_pStream, source.c_str(), &attr, flags) < 0) {
        dropStream();
        return false;
    }
    return true;
}

void SoundServerMixer::service() {
    const Clock::time_point now = Clock::now();
    for (int i = 0; m_pContext != nullptr && i < kMaxDispatchesPerRead; ++i) {
        if (pa_mainloop_iterate(m_pMainloop, 0, nullptr) <= 0) {
            break;
        }
    }

    if (chosenSourceGeneration() != m_nChoiceGeneration) {
        m_nChoiceGeneration = chosenSourceGeneration();
        m_chosen = chosenSource();
        m_bFellBack = false;
        m_bLookAgain = true;
        m_lookNotBefore = now;
    }

    // The connection: notice a server that has gone, and try again at a gentle rate.
    if (m_pContext != nullptr) {
        const pa_context_state_t state = pa_context_get_state(m_pContext);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            if (!m_bAway) {
                m_bAway = true;
                notice("the sound server went away; the mouth rests until it is back");
            }
            dropContext();
            m_nextAttempt = now + std::chrono::milliseconds(kRetryMs);
        } else if (state != PA_CONTEXT_READY &&
                   now - m_attemptStarted > std::chrono::milliseconds(kAttemptLimitMs)) {
            dropContext(); // a server that takes connections and never answers
            m_nextAttempt = now;
        } else if (state == PA_CONTEXT_READY && !m_bSubscribed) {
            subscribe(m_pContext, this);
            m_bSubscribed = true;
            m_bLookAgain = true;
            m_lookNotBefore = now;
            if (m_bAway) {
                m_bAway = false;
                notice("the sound server is back");
            }
        }
    }
    if (m_pContext == nullptr) {
        if (now >= m_nextAttempt) {
            m_nextAttempt = now + std::chrono::milliseconds(kRetryMs);
            m_attemptStarted = now;
            m_pContext = startContext(m_pMainloop, "Mimlet level meter");
        }
        return;
    }
    if (!contextReady(m_pContext)) {
        return;
    }

    // A stream that ended (its source removed, for one): look again, but not in a loop.
    if (m_pStream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(m_pStream))) {
        dropStream();
        m_bLookAgain = true;
        m_lookNotBefore = now + std::chrono::milliseconds(kRetryMs);
    }

    // A finished look at the server: move the stream to the target if it changed.
    if (m_pSnapshot->complete()) {
        if (m_pSnapshot->ok()) {
            m_target = chooseTarget(*m_pSnapshot);
            if (m_pStream == nullptr || m_target != m_streamSource) {
                dropStream();
                if (!m_target.empty()) {
                    startStream(m_target);
                }
            }
        } else {
            m_bLookAgain = true;
            m_lookNotBefore = now + std::chrono::milliseconds(kRetryMs);
        }
        m_pSnapshot->cancel();
    }
    if (m_bLookAgain && !m_pSnapshot->busy() && now >= m_lookNotBefore) {
        m_bLookAgain = false;
        if (!m_pSnapshot->request(m_pContext)) {
            m_bLookAgain = true;
            m_lookNotBefore = now + std::chrono::milliseconds(kRetryMs);
        }
    }
}

void SoundServerMixer::drainPeaks() {
    for (int i = 0; i < kMaxDispatchesPerRead; ++i) {
        if (pa_mainloop_iterate(m_pMainloop, 0, nullptr) <= 0) {
            break;
        }
    }
    if (!streamReady(m_pStream)) {
        return;
    }
    // Look at the received fragments where they lie and let them go.
    for (;;) {
        const void* data = nullptr;
        size_t nBytes = 0;
        if (pa_stream_peek(m_pStream, &data, &nBytes) < 0 || nBytes == 0) {
            break;
        }
        if (data != nullptr) { // null with a size is a hole: nothing measured there
            const auto* bytes = static_cast<const unsigned char*>(data);
            for (size_t at = 0; at + sizeof(float) <= nBytes; at += sizeof(float)) {
                float peak;
                std::memcpy(&peak, bytes + at, sizeof peak); // fragments need not be aligned
                peak = std::fabs(peak);
                if (peak > m_peak) { // false for NaN, which is ignored
                    m_peak = peak;
                }
                m_gotPeak = true;
            }
        }
        pa_stream_drop(m_pStream);
    }
}

bool SoundServerMixer::listening() const {
    return contextReady(m_pContext) && streamReady(m_pStream);
}

int32_t SoundServerMixer::read() {
    if (!m_bLive) {
        return 0;
    }
    service();
    if (m_pContext != nullptr) {
        drainPeaks();
    }
    if (m_suspended || !contextReady(m_pContext) || !streamReady(m_pStream)) {
        // Nothing is heard through a suspended source, and a server that has gone (or a
        // stream still starting) sends nothing: the level is silence, not the last peak.
        forgetLevel();
        return 0;
    }
    if (m_gotPeak) {
        m_level = levelFromPeak(m_peak);
        m_peak = 0;
        m_gotPeak = false;
    }
    return m_level;
}

void SoundServerMixer::forgetLevel() {
    m_level = 0;
    m_peak = 0;
    m_gotPeak = false;
}

void SoundServerMixer::dropStream() {
    if (m_pStream != nullptr) {
        pa_stream_set_suspended_callback(m_pStream, nullptr, nullptr);
        pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
        pa_stream_disconnect(m_pStream);
        pa_stream_unref(m_pStream);
        m_pStream = nullptr;
    }
    m_streamSource.clear();
    m_suspended = false;
    forgetLevel();
}

void SoundServerMixer::dropContext() {
    dropStream();
    m_pSnapshot->cancel();
    if (m_pContext != nullptr) {
        endContext(m_pContext);
        m_pContext = nullptr;
    }
    m_bSubscribed = false;
}

void SoundServerMixer::close() {
    dropContext();
    if (m_pMainloop != nullptr) {
        pa_mainloop_free(m_pMainloop);
        m_pMainloop = nullptr;
    }
    m_target.clear();
    m_bLive = false;
    m_bLookAgain = false;
    m_bAway = false;
    m_bFellBack = false;
}

} // namespace mixer
