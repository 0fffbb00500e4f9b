#include "sys/MessageBox.h"

#include <cstdio>
#include <utility>

namespace sys {
namespace {
// At most one of the two is set.
MessageSink s_sink;
DetailedMessageSink s_detailedSink;
} // namespace

void showMessage(const std::string& text, const std::string& detail) {
    // Copies, so that a sink which replaces itself while it runs stays alive.
    if (s_detailedSink) {
        DetailedMessageSink sink = s_detailedSink;
        sink(text, detail);
        return;
    }
    const std::string whole = detail.empty() ? text : text + "\n" + detail;
    if (s_sink) {
        MessageSink sink = s_sink;
        sink(whole);
        return;
    }
    std::fprintf(stderr, "%s\n", whole.c_str());
}

MessageSink setMessageSink(MessageSink sink) {
    MessageSink previous = std::move(s_sink);
    s_sink = std::move(sink);
    s_detailedSink = nullptr;
    return previous;
}

DetailedMessageSink setDetailedMessageSink(DetailedMessageSink sink) {
    DetailedMessageSink previous = std::move(s_detailedSink);
    s_detailedSink = std::move(sink);
    s_sink = nullptr;
    return previous;
}

} // namespace sys
