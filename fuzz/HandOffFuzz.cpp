// Fuzz target for the hand-off message: any bytes as the bytes one connection delivered,
// the same bytes as a location to hand over, and as the running player's answer.
//
// What the running player decides must agree with the sender's rules and with itself:
// a location it takes is exactly what the sender would have encoded, every cut of a whole
// message waits for more, and nothing that follows a malformed message mends it. The
// locations taken are the ones the player took when it converted them with Qt's UTF-8
// text decoder (no decoding error, no NUL), so that players on both ends agree.

#include "instance/HandOffMessage.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using instance::decodeMessage;
using instance::encodeLocation;
using Status = instance::DecodedMessage::Status;

void require(bool bCondition) {
    if (!bCondition) {
        __builtin_trap();
    }
}

// The rule of the text conversion: UTF-8 that Qt decodes without error, and no NUL.
bool takenAsText(std::string_view location) {
    const QByteArray bytes(location.data(), static_cast<qsizetype>(location.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result becomes a QString.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && !bytes.contains('\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string_view bytes(reinterpret_cast<const char*>(pData), nSize);

    // The bytes as they came in on a connection.
    const auto decoded = decodeMessage(bytes);
    switch (decoded.status) {
    case Status::Location:
        require(encodeLocation(decoded.location) == bytes);
        require(!instance::locationProblem(decoded.location));
        // Split anywhere, the message waits for its rest.
        for (size_t n = 0; n < nSize; ++n) {
            require(decodeMessage(bytes.substr(0, n)).status == Status::NeedMore);
        }
        break;
    case Status::NeedMore:
        require(decoded.location.empty() && nSize < instance::kMaxMessageBytes);
        break;
    case Status::Malformed:
        require(decoded.location.empty());
        // Final: bytes that follow never make it a message.
        for (const std::string& more : {std::string(1, 'a'), encodeLocation("a.mf")}) {
            require(decodeMessage(std::string(bytes) + more).status == Status::Malformed);
        }
        break;
    }

    // The bytes as a location a second launch hands over; one byte over the limit at most.
    const std::string_view location = bytes.substr(0, instance::kMaxLocationBytes + 1);
    const bool bAccepted = !instance::locationProblem(location).has_value();
    require(bAccepted == (location.size() <= instance::kMaxLocationBytes && takenAsText(location)));
    const std::string wire = encodeLocation(location);
    const auto received = decodeMessage(wire);
    if (bAccepted) {
        require(received.status == Status::Location && received.location == location);
        require(decodeMessage(wire + '\0').status == Status::Malformed);
    } else {
        require(received.status == Status::Malformed && received.location.empty());
    }

    // The bytes as the running player's answer: an outcome read is exactly what its sender
    // wrote, and an answer cut short is never taken for a whole one.
    for (bool bEnded : {false, true}) {
        const auto answer = instance::decodeAnswer(bytes, bEnded);
        using AnswerStatus = instance::DecodedAnswer::Status;
        if (answer.status == AnswerStatus::Outcome) {
            require(instance::encodeAnswer(answer.outcome) == bytes);
        }
        if (answer.status == AnswerStatus::Handled) {
            require(bEnded && bytes == "K");
        }
        if (answer.status == AnswerStatus::NeedMore) {
            require(!bEnded && nSize < instance::kMaxAnswerBytes);
        }
    }
    return 0;
}
