#include "mixer/ServerConnection.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>

namespace mixer {

pa_context* startContext(pa_mainloop* pMainloop, const char* name) {
    pa_context* pContext = pa_context_new(pa_mainloop_get_api(pMainloop), name);
    if (pContext == nullptr) {
        return nullptr;
    }
    // Never start a server of our own: no answer means no sound server. On a local socket
    // the connect itself does not wait; the rest of the handshake arrives through the loop.
    if (pa_context_connect(pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_unref(pContext);
        return nullptr;
    }
    return pContext;
}

pa_context* connectContext(pa_mainloop* pMainloop, const char* name, uint32_t timeoutMs) {
    pa_context* pContext = startContext(pMainloop, name);
    if (pContext == nullptr) {
        return nullptr;
    }
    auto settled = [&] {
        const pa_context_state_t state = pa_context_get_state(pContext);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!waitFor(pMainloop, timeoutMs, settled) ||
        pa_context_get_state(pContext) != PA_CONTEXT_READY) {
        endContext(pContext);
        return nullptr;
    }
    return pContext;
}

void endContext(pa_context* pContext) {
    pa_context_set_subscribe_callback(pContext, nullptr, nullptr);
    pa_context_disconnect(pContext);
    pa_context_unref(pContext);
}

} // namespace mixer
