#pragma once
// The player's one message box: modal, a warning icon, one OK button, the application's
// name as caption. The core layers call showMessage(); the user-interface layer installs
// the sink that really shows a box, and tests install one that records the texts.
//
// A message may carry a detail beneath its text (why a load failed, say): the box shows it
// as its informative text. A sink that takes the text alone receives the detail on a line of
// its own below the text.

#include <functional>
#include <string>

namespace sys {

using MessageSink = std::function<void(const std::string& text)>;
using DetailedMessageSink = std::function<void(const std::string& text, const std::string& detail)>;

// Shows `text`, with `detail` beneath it when not empty, and returns when the user has closed
// the box.
void showMessage(const std::string& text, const std::string& detail = {});

// Installs a sink and returns the previous one (empty when the previous sink took the
// detail apart). Without a sink, texts go to stderr.
MessageSink setMessageSink(MessageSink sink);

// Installs a sink that takes the detail apart from the text; returns the previous one (empty
// when the previous sink took the text alone).
DetailedMessageSink setDetailedMessageSink(DetailedMessageSink sink);

} // namespace sys
