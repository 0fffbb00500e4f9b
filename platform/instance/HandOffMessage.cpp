#include "instance/HandOffMessage.h"

#include <QByteArrayView>

#include <cassert>
#include <cstdint>

namespace instance {

namespace {

// A byte count as four bytes, most significant first.
void appendCount(std::string& wire, size_t nBytes) {
    assert(nBytes <= UINT32_MAX);
    const auto n = static_cast<uint32_t>(nBytes);
    wire += static_cast<char>((n >> 24) & 0xFF);
    wire += static_cast<char>((n >> 16) & 0xFF);
    wire += static_cast<char>((n >> 8) & 0xFF);
    wire += static_cast<char>(n & 0xFF);
}

// The smallest count that the count bytes at the start of `bytes` allow: missing ones as zeros.
uint64_t leastCount(std::string_view bytes) {
    uint64_t nCount = 0;
    for (size_t i = 0; i < kCountBytes; ++i) {
        nCount = (nCount << 8) | (i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0u);
    }
    return nCount;
}

bool isUtf8(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

} // namespace

std::optional<std::string> locationProblem(std::string_view location) {
    if (location.size() > kMaxLocationBytes) {
        return "the location is longer than " + std::to_string(kMaxLocationBytes) + " bytes";
    }
    if (location.find('\0') != std::string_view::npos) {
        return "the location holds a NUL byte";
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    if (!isUtf8(location)) {
        return "the location is not UTF-8 text";
    }
    return std::nullopt;
}

std::string encodeLocation(std::string_view location) {
    std::string wire;
    wire.reserve(kCountBytes + location.size());
    appendCount(wire, location.size());
    wire += location;
    return wire;
}

DecodedMessage decodeMessage(std::string_view bytes) {
    using Status = DecodedMessage::Status;
    const uint64_t nCount = leastCount(bytes);
    if (nCount > kMaxLocationBytes) {
        return {Status::Malformed, {}};
    }
    if (bytes.size() < kCountBytes + nCount) {
        return {Status::NeedMore, {}};
    }
    if (bytes.size() > kCountBytes + nCount) {
        return {Status::Malformed, {}}; // one message per connection: nothing may follow
    }
    const std::string_view location = bytes.substr(kCountBytes);
    if (locationProblem(location)) {
        return {Status::Malformed, {}};
    }
    return {Status::Location, std::string(location)};
}

std::string encodeAnswer(const LoadOutcome& outcome) {
    std::string wire(1, kHandled);
    if (outcome.loaded) {
        wire += kLoaded;
        appendCount(wire, 0);
        return wire;
    }
    std::string_view reason = outcome.reason;
    if (reason.size() > kMaxReasonBytes) {
        // Cut before a continuation byte (10xxxxxx), so no character is split.
        size_t n = kMaxReasonBytes;
        while (n > 0 && (static_cast<uint8_t>(reason[n]) & 0xC0) == 0x80) {
            --n;
        }
        reason = reason.substr(0, n);
    }
    if (!isUtf8(reason) || reason.find('\0') != std::string_view::npos) {
        reason = "the load failed";
    }
    wire += kNotLoaded;
    appendCount(wire, reason.size());
    wire += reason;
    return wire;
}

DecodedAnswer decodeAnswer(std::string_view bytes, bool ended) {
    using Status = DecodedAnswer::Status;
    if (bytes.empty()) {
        return {ended ? Status::Malformed : Status::NeedMore, {}};
    }
    if (bytes[0] != kHandled) {
        return {Status::Malformed, {}};
    }
    if (bytes.size() == 1) {
        return {ended ? Status::Handled : Status::NeedMore, {}};
    }
    const char outcome = bytes[1];
    const std::string_view rest = bytes.substr(2);
    const uint64_t nCount = leastCount(rest);
    if ((outcome != kLoaded && outcome != kNotLoaded) || nCount > kMaxReasonBytes ||
        (outcome == kLoaded && nCount != 0)) {
        return {Status::Malformed, {}};
    }
    if (rest.size() < kCountBytes + nCount) {
        return {ended ? Status::Malformed : Status::NeedMore, {}};
    }
    const std::string_view reason = rest.substr(kCountBytes);
    if (reason.size() > nCount || !isUtf8(reason) ||
        reason.find('\0') != std::string_view::npos) {
        return {Status::Malformed, {}}; // nothing may follow, and the reason is text
    }
    return {Status::Outcome, {outcome == kLoaded, std::string(reason)}};
}

} // namespace instance
