#pragma once
// The one message a second launch sends to the running player: a 4-byte big-endian byte
// count, then that many bytes of the location in UTF-8. At most kMaxLocationBytes, no NUL
// byte; 0 bytes asks only for the window to be raised. One connection carries exactly one
// message, so bytes after it make the message malformed. The running player's answer, below,
// says whether it loaded the location.
//
// Both ends are pure functions over bytes: the socket code only moves the bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace instance {

constexpr size_t kMaxLocationBytes = 64 * 1024;
constexpr size_t kCountBytes = 4;
// 65,540 = 4 count bytes + 65,536 location bytes: no connection buffers more than this.
constexpr size_t kMaxMessageBytes = kCountBytes + kMaxLocationBytes;

// Why the running player would refuse `location` (longer than kMaxLocationBytes, not
// UTF-8, a NUL byte in it); nullopt when it can be handed over.
std::optional<std::string> locationProblem(std::string_view location);

// The wire form of a location: the byte count, then the bytes as they are. The caller
// checks the location with locationProblem() first; the peer drops what it refuses.
std::string encodeLocation(std::string_view location);

struct DecodedMessage {
    enum class Status {
        NeedMore,  // the bytes begin a message that has not fully arrived
        Malformed, // no bytes that may follow can make these a message: drop the connection
        Location,  // a whole, well-formed message
    };
    Status status = Status::NeedMore;
    std::string location; // the location's bytes exactly as sent; empty unless Location
};

// Reads all the bytes received on one connection so far. Malformed is final: more bytes
// never turn it into anything else. A byte count over the limit is refused as soon as the
// count bytes received show it, before its body is waited for.
DecodedMessage decodeMessage(std::string_view bytes);

// The answer the running player sends on the same connection once the location has been
// handled: the byte kHandled, which is all that a player of an earlier version sends and all
// that a second launch of an earlier version reads, then what became of the load: one byte
// (kLoaded or kNotLoaded), a 4-byte big-endian byte count and that many bytes of the reason
// in UTF-8 (none when loaded; at most kMaxReasonBytes). Nothing follows.
constexpr char kHandled = 'K';
constexpr char kLoaded = 'L';
constexpr char kNotLoaded = 'N';
constexpr size_t kMaxReasonBytes = 4096;
// 4,102 = 1 handled byte + 1 outcome byte + 4 count bytes + 4,096 reason bytes.
constexpr size_t kMaxAnswerBytes = 2 + kCountBytes + kMaxReasonBytes;

struct LoadOutcome {
    bool loaded = true;
    std::string reason; // why the location was not loaded; empty when it was
};

// The wire form of an outcome. A reason over kMaxReasonBytes is cut at a character boundary,
// one that is not UTF-8 is replaced by a plain statement that the load failed.
std::string encodeAnswer(const LoadOutcome& outcome);

struct DecodedAnswer {
    enum class Status {
        NeedMore,  // the bytes begin an answer that has not fully arrived
        Malformed, // not an answer: the running player's reply cannot be trusted
        Handled,   // kHandled alone, then the end: a player that does not report the load
        Outcome,   // a whole answer with its outcome
    };
    Status status = Status::NeedMore;
    LoadOutcome outcome; // meaningful for Outcome only
};

// Reads the bytes of the answer received so far; `ended` says the connection has closed, so
// no more will come (kHandled alone is then a whole answer of an earlier version).
DecodedAnswer decodeAnswer(std::string_view bytes, bool ended);

} // namespace instance
