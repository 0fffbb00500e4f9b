#include "mixer/ServerSnapshot.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace mixer {

namespace {

enum Slot { kServerSlot = 0, kSinksSlot = 1, kSourcesSlot = 2 };

std::string text(const char* p) {
    return p != nullptr ? std::string(p) : std::string();
}

// A capture device: the hardware flag, a sound card's class, or a form factor that says so.
bool isCapture(const pa_source_info* info) {
    if ((info->flags & PA_SOURCE_HARDWARE) != 0) {
        return true;
    }
    const char* deviceClass = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
    if (deviceClass != nullptr && std::strcmp(deviceClass, "sound") == 0) {
        return true;
    }
    const char* formFactor = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    if (formFactor != nullptr) {
        for (const char* capture : {"microphone", "headset", "webcam", "handset"}) {
            if (std::strcmp(formFactor, capture) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

struct SnapshotCallbacks {
    static void server(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<ServerSnapshot*>(userdata);
        if (info != nullptr) {
            self->m_defaultSink = text(info->default_sink_name);
            self->m_defaultSource = text(info->default_source_name);
        }
        self->answered(kServerSlot, info == nullptr);
    }

    static void sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<ServerSnapshot*>(userdata);
        if (eol != 0) {
            self->answered(kSinksSlot, eol < 0);
            return;
        }
        if (info != nullptr && info->name != nullptr) {
            self->m_sinks.push_back({info->index, info->name, text(info->description),
                                     text(info->monitor_source_name)});
        }
    }

    static void source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<ServerSnapshot*>(userdata);
        if (eol != 0) {
            self->answered(kSourcesSlot, eol < 0);
            return;
        }
        if (info == nullptr || info->name == nullptr) {
            return;
        }
        ServerSnapshot::Source entry;
        entry.source.name = info->name;
        entry.source.description = text(info->description);
        if (info->monitor_of_sink != PA_INVALID_INDEX) {
            entry.source.kind = SourceKind::outputMonitor;
            entry.monitorOf = info->monitor_of_sink;
        } else {
            entry.source.kind = SourceKind::input;
            entry.source.bCapture = isCapture(info);
        }
        self->m_sources.push_back(std::move(entry));
    }
};

bool ServerSnapshot::request(pa_context* pContext) {
    cancel();
    m_bRequested = true;
    m_bFailed = false;
    m_defaultSink.clear();
    m_defaultSource.clear();
    m_sinks.clear();
    m_sources.clear();
    m_operations[kServerSlot] =
        pa_context_get_server_info(pContext, SnapshotCallbacks::server, this);
    m_operations[kSinksSlot] =
        pa_context_get_sink_info_list(pContext, SnapshotCallbacks::sink, this);
    m_operations[kSourcesSlot] =
        pa_context_get_source_info_list(pContext, SnapshotCallbacks::source, this);
    m_nPending = 3;
    if (std::any_of(std::begin(m_operations), std::end(m_operations),
                    [](pa_operation* p) { return p == nullptr; })) {
        cancel();
        m_bRequested = true;
        m_bFailed = true;
        return false;
    }
    return true;
}

void ServerSnapshot::answered(int slot, bool bFailed) {
    if (m_operations[slot] != nullptr) {
        pa_operation_unref(m_operations[slot]);
        m_operations[slot] = nullptr;
        --m_nPending;
    }
    m_bFailed = m_bFailed || bFailed;
}

void ServerSnapshot::cancel() {
    for (pa_operation*& operation : m_operations) {
        if (operation != nullptr) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            operation = nullptr;
        }
    }
    m_nPending = 0;
    m_bRequested = false;
}

SourceListing ServerSnapshot::listing() const {
    SourceListing result;
    result.bAnswered = ok();
    result.defaultSink = m_defaultSink;
    const std::string monitor = defaultMonitor();
    for (const Source& entry : m_sources) {
        SoundSource source = entry.source;
        if (source.kind == SourceKind::outputMonitor) {
            for (const Sink& sink : m_sinks) {
                if (sink.index == entry.monitorOf) {
                    source.sinkDescription = sink.description;
                }
            }
            source.bDefault = !monitor.empty() && source.name == monitor;
        } else {
            source.bDefault = source.name == m_defaultSource;
        }
        result.sources.push_back(std::move(source));
    }
    return result;
}

std::string ServerSnapshot::defaultMonitor() const {
    for (const Sink& sink : m_sinks) {
        if (sink.name == m_defaultSink) {
            return sink.monitor;
        }
    }
    return {};
}

bool ServerSnapshot::hasSource(const std::string& name) const {
    return std::any_of(m_sources.begin(), m_sources.end(),
                       [&](const Source& entry) { return entry.source.name == name; });
}

} // namespace mixer
