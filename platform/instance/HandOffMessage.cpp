#include "instance/HandOffMessage.h"

#include <QByteArrayView>

#include <cassert>
#include <cstdint>

namespace instance {

std::optional<std::string> locationProblem(std::string_view location) {
    if (location.size() > kMaxLocationBytes) {
        return "the location is longer than " + std::to_string(kMaxLocationBytes) + " bytes";
    }
    if (location.find('\0') != std::string_view::npos) {
        return "the location holds a NUL byte";
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    if (!QByteArrayView(location.data(), static_cast<qsizetype>(location.size())).isValidUtf8()) {
        return "the location is not UTF-8 text";
    }
    return std::nullopt;
}

std::string encodeLocation(std::string_view location) {
    assert(location.size() <= UINT32_MAX);
    const auto n = static_cast<uint32_t>(location.size());
    std::string wire;
    wire.reserve(kCountBytes + location.size());
    // Byte count, most significant byte first.
    wire += static_cast<char>((n >> 24) & 0xFF);
    wire += static_cast<char>((n >> 16) & 0xFF);
    wire += static_cast<char>((n >> 8) & 0xFF);
    wire += static_cast<char>(n & 0xFF);
    wire += location;
    return wire;
}

DecodedMessage decodeMessage(std::string_view bytes) {
    using Status = DecodedMessage::Status;
    // The smallest count the count bytes received so far allow: the missing ones as zeros.
    uint64_t nCount = 0;
    for (size_t i = 0; i < kCountBytes; ++i) {
        nCount = (nCount << 8) | (i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0u);
    }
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

} // namespace instance
