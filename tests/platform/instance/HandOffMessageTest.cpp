// The hand-off message on its own: the bytes a second launch sends, and what the running
// player makes of the bytes one connection has delivered so far; then the answer that carries
// the load's outcome back, and what the second launch makes of it.

#include "instance/HandOffMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using instance::decodeMessage;
using instance::encodeLocation;
using instance::kMaxLocationBytes;
using Status = instance::DecodedMessage::Status;

const char* statusName(Status status) {
    switch (status) {
    case Status::NeedMore:
        return "need more";
    case Status::Malformed:
        return "malformed";
    case Status::Location:
        return "location";
    }
    return "?";
}

// The four count bytes alone, most significant first.
std::string countBytes(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

struct LocationCase {
    const char* name;
    std::string location;
    bool accepted; // handed over, and taken by the running player
};

const std::vector<LocationCase>& locationCases() {
    static const std::vector<LocationCase> cases = {
        {"empty: only raise the window", "", true},
        {"a path", "/tmp/a.mf", true},
        {"quotes and blanks kept", "\"/home/u/my faces/x.mf\"  ", true},
        {"a URL", "http://127.0.0.1:8080/a%20b.mf?x=1#top", true},
        {"two- and three-byte UTF-8", "/tmp/\xc3\xa9t\xc3\xa9/\xe9\xa1\x94.mf", true},
        {"four-byte UTF-8", "/tmp/\xf0\x9f\x98\x80.mf", true},
        {"a leading byte order mark kept", "\xef\xbb\xbf/tmp/a.mf", true},
        {"U+10FFFF, the last code point", "/tmp/\xf4\x8f\xbf\xbf", true},
        {"the longest", std::string(kMaxLocationBytes, 'a'), true},
        {"one byte too long", std::string(kMaxLocationBytes + 1, 'a'), false},
        {"a NUL inside", std::string("a\0b.mf", 6), false},
        {"a NUL at the end", std::string("a.mf\0", 5), false},
        {"not UTF-8: 0xFF 0xFE", "\xff\xfe.mf", false},
        {"not UTF-8: a stray continuation byte", "a\x80.mf", false},
        {"not UTF-8: an overlong '/'",
         "\xc0\xaf"
         "etc",
         false},
        {"not UTF-8: a UTF-16 surrogate", "\xed\xa0\x80.mf", false},
        {"not UTF-8: past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"not UTF-8: a sequence cut at the end", "a.mf\xe2\x82", false},
    };
    return cases;
}

TEST(HandOffMessage, WireFormIsTheBigEndianCountThenTheBytes) {
    // Players of the same version on both ends rely on these exact bytes.
    EXPECT_EQ(encodeLocation(""), std::string(4, '\0'));
    EXPECT_EQ(encodeLocation("a.mf"), std::string("\0\0\0\x04"
                                                  "a.mf",
                                                  8));
    EXPECT_EQ(encodeLocation(std::string(0x0102, 'x')).substr(0, 4),
              std::string("\0\0\x01\x02", 4));
    EXPECT_EQ(encodeLocation(std::string(kMaxLocationBytes, 'x')).substr(0, 4),
              std::string("\0\x01\0\0", 4));
}

TEST(HandOffMessage, TheRunningPlayerTakesExactlyWhatTheSenderAccepts) {
    for (const LocationCase& c : locationCases()) {
        SCOPED_TRACE(c.name);
        const auto problem = instance::locationProblem(c.location);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("");

        const auto decoded = decodeMessage(encodeLocation(c.location));
        EXPECT_STREQ(statusName(decoded.status), c.accepted ? "location" : "malformed");
        EXPECT_EQ(decoded.location, c.accepted ? c.location : std::string());
    }
}

TEST(HandOffMessage, EveryCutOfAWholeMessageWaitsForTheRest) {
    for (const LocationCase& c : locationCases()) {
        if (!c.accepted) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string wire = encodeLocation(c.location);
        // Split at every boundary: the connection may deliver the bytes in any pieces.
        for (size_t n = 0; n < wire.size(); ++n) {
            const Status status = decodeMessage(std::string_view(wire).substr(0, n)).status;
            ASSERT_STREQ(statusName(status), "need more") << "first " << n << " bytes";
        }
    }
}

TEST(HandOffMessage, BrokenFramingIsRefusedAsSoonAsItShows) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"count one over the limit, nothing after it", countBytes(kMaxLocationBytes + 1)},
        {"count one over the limit, with a body", countBytes(kMaxLocationBytes + 1) + "abc"},
        {"count far over the limit", countBytes(0xFFFFFFFFu)},
        // 16,777,216 or more whatever the next three bytes are.
        {"a first count byte only a count over the limit has", "\x01"},
        // 65,792 or more: 0x00 0x01 0x01, then any byte.
        {"three count bytes over the limit", std::string("\0\x01\x01", 3)},
        {"one byte more than counted", encodeLocation("a.mf") + "x"},
        {"bytes after an empty location", encodeLocation("") + "a.mf"},
        {"two messages on one connection", encodeLocation("a.mf") + encodeLocation("b.mf")},
        {"the longest location and one byte more",
         encodeLocation(std::string(kMaxLocationBytes, 'a')) + "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeMessage(c.bytes);
        EXPECT_STREQ(statusName(decoded.status), "malformed");
        EXPECT_TRUE(decoded.location.empty());
        // Dropping the connection is right: no bytes that may still come can mend it.
        for (const std::string& more : {std::string("x"), encodeLocation("a.mf")}) {
            EXPECT_STREQ(statusName(decodeMessage(c.bytes + more).status), "malformed");
        }
    }
}

TEST(HandOffMessage, ACountAtTheLimitWaitsForItsBody) {
    // 65,536 exactly, arriving one count byte at a time, then part of the body.
    const std::string count = countBytes(kMaxLocationBytes);
    for (size_t n = 0; n <= count.size(); ++n) {
        EXPECT_STREQ(statusName(decodeMessage(count.substr(0, n)).status), "need more") << n;
    }
    EXPECT_STREQ(statusName(decodeMessage(count + std::string(1000, 'a')).status), "need more");
}

using AnswerStatus = instance::DecodedAnswer::Status;

const char* answerStatusName(AnswerStatus status) {
    switch (status) {
    case AnswerStatus::NeedMore:
        return "need more";
    case AnswerStatus::Malformed:
        return "malformed";
    case AnswerStatus::Handled:
        return "handled";
    case AnswerStatus::Outcome:
        return "outcome";
    }
    return "?";
}

TEST(HandOffAnswer, OutcomesArriveAsSentAndEveryCutWaitsForTheRest) {
    const std::string utf8Tail = std::string(instance::kMaxReasonBytes - 1, 'a') + "\xc3\xa9";
    struct Case {
        const char* name;
        instance::LoadOutcome sent;
        instance::LoadOutcome received;
    };
    const std::vector<Case> cases = {
        {"loaded", {true, ""}, {true, ""}},
        {"not loaded, with the reason", {false, "could not open: No such file or directory"},
         {false, "could not open: No such file or directory"}},
        {"not loaded, no reason", {false, ""}, {false, ""}},
        {"a UTF-8 reason", {false, "refus\xc3\xa9 \xe9\xa1\x94"}, {false, "refus\xc3\xa9 \xe9\xa1\x94"}},
        {"a reason over the limit is cut", {false, std::string(9000, 'r')},
         {false, std::string(instance::kMaxReasonBytes, 'r')}},
        {"never inside a character", {false, utf8Tail},
         {false, std::string(instance::kMaxReasonBytes - 1, 'a')}},
        {"a reason that is not text", {false, "bad \xff byte"}, {false, "the load failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = instance::encodeAnswer(c.sent);
        ASSERT_LE(wire.size(), instance::kMaxAnswerBytes);
        EXPECT_EQ(wire[0], 'K') << "the byte an earlier launch reads comes first";
        for (bool ended : {false, true}) {
            const auto decoded = instance::decodeAnswer(wire, ended);
            ASSERT_STREQ(answerStatusName(decoded.status), "outcome");
            EXPECT_EQ(decoded.outcome.loaded, c.received.loaded);
            EXPECT_EQ(decoded.outcome.reason, c.received.reason);
        }
        for (size_t n = 0; n < wire.size(); ++n) {
            const auto status = instance::decodeAnswer(std::string_view(wire).substr(0, n), false);
            ASSERT_STREQ(answerStatusName(status.status), "need more") << "first " << n << " bytes";
        }
    }
}

TEST(HandOffAnswer, WhatTheSecondLaunchMakesOfOtherBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ended; // the running player has closed the connection
        AnswerStatus status;
    };
    const std::string loaded = instance::encodeAnswer({true, ""});
    const std::string failed = instance::encodeAnswer({false, "no"});
    const std::vector<Case> cases = {
        {"nothing yet", "", false, AnswerStatus::NeedMore},
        {"closed without a byte", "", true, AnswerStatus::Malformed},
        {"an earlier player's one byte, then the end", "K", true, AnswerStatus::Handled},
        {"the one byte, more may come", "K", false, AnswerStatus::NeedMore},
        {"an unknown first byte", "X", false, AnswerStatus::Malformed},
        {"an unknown outcome byte", "KZ", false, AnswerStatus::Malformed},
        {"loaded, with a reason", "KL" + countBytes(2) + "no", false, AnswerStatus::Malformed},
        {"a reason count over the limit", "KN" + countBytes(instance::kMaxReasonBytes + 1), false,
         AnswerStatus::Malformed},
        {"a reason cut short by the end", failed.substr(0, failed.size() - 1), true,
         AnswerStatus::Malformed},
        {"bytes after the answer", loaded + "x", false, AnswerStatus::Malformed},
        {"a reason that is not UTF-8", "KN" + countBytes(2) + "\xff\xfe", false,
         AnswerStatus::Malformed},
        {"a NUL in the reason", "KN" + countBytes(2) + std::string("a\0", 2), false,
         AnswerStatus::Malformed},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(answerStatusName(instance::decodeAnswer(c.bytes, c.ended).status),
                     answerStatusName(c.status))
            << c.name;
    }
}

} // namespace
