#include "mixer/SoundSources.h"

#include "mixer/ServerConnection.h"
#include "mixer/ServerSnapshot.h"

#include <pulse/pulseaudio.h>

namespace mixer {

SourceListing listSources(uint32_t timeoutMs) {
    pa_mainloop* pMainloop = pa_mainloop_new();
    if (pMainloop == nullptr) {
        return {};
    }
    SourceListing result;
    if (pa_context* pContext = connectContext(pMainloop, "Mimlet source list", timeoutMs)) {
        ServerSnapshot snapshot;
        if (snapshot.request(pContext)) {
            waitFor(pMainloop, timeoutMs, [&] {
                return snapshot.complete() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(pContext));
            });
            if (snapshot.ok()) {
                result = snapshot.listing();
            }
        }
        snapshot.cancel();
        endContext(pContext);
    }
    pa_mainloop_free(pMainloop);
    return result;
}

const char* kindName(SourceKind kind) {
    return kind == SourceKind::outputMonitor ? "output-monitor" : "input";
}

} // namespace mixer
