#pragma once
// Inside the mixer layer: connecting to the sound server on a single-threaded main loop,
// either waiting a bounded time (the set-up and the listing) or without waiting at all (the
// meter's background reconnection, which looks at the context's state on every read).

#include <pulse/mainloop.h>

#include <chrono>
#include <cstdint>

struct pa_context;

namespace mixer {

// Starts connecting a new context to the default server (PULSE_SERVER, or the user's own),
// never starting a server of its own; returns at once. Null when the attempt could not
// even start (no address to try).
pa_context* startContext(pa_mainloop* pMainloop, const char* name);

// Starts a context and waits at most `timeoutMs` for it to be ready; null on failure.
pa_context* connectContext(pa_mainloop* pMainloop, const char* name, uint32_t timeoutMs);

// Disconnects and frees a context.
void endContext(pa_context* pContext);

// Runs the main loop until `done()` holds or `timeoutMs` has passed; false on time-out or
// a main loop error.
template <typename Done> bool waitFor(pa_mainloop* pMainloop, uint32_t timeoutMs, Done done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (pa_mainloop_prepare(pMainloop, static_cast<int>(wait.count())) < 0 ||
            pa_mainloop_poll(pMainloop) < 0 || pa_mainloop_dispatch(pMainloop) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace mixer
