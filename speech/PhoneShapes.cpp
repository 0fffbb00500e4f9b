#include "PhoneShapes.h"

#include "FaceLimits.h"

#include <iterator>

namespace speech {

namespace {

struct PhoneShape {
    const char* phone;
    int shape;
};

constexpr PhoneShape kPhoneShapes[] = {
    {"AA", kTargetMouthOpen}, {"AH", kTargetMouthOpen}, {"AY", kTargetMouthOpen},
    {"AW", kTargetMouthOpen}, {"EH", kTargetMouthHalf}, {"AE", kTargetMouthHalf},
    {"ER", kTargetMouthHalf}, {"HH", kTargetMouthHalf}, {"IY", kTargetSpread},
    {"IH", kTargetSpread},    {"EY", kTargetSpread},    {"Y", kTargetSpread},
    {"S", kTargetSpread},     {"Z", kTargetSpread},     {"T", kTargetSpread},
    {"D", kTargetSpread},     {"N", kTargetSpread},     {"K", kTargetSpread},
    {"G", kTargetSpread},     {"NG", kTargetSpread},    {"AO", kTargetRound},
    {"OW", kTargetRound},     {"OY", kTargetRound},     {"UW", kTargetPucker},
    {"UH", kTargetPucker},    {"W", kTargetPucker},     {"CH", kTargetPucker},
    {"SH", kTargetPucker},    {"JH", kTargetPucker},    {"ZH", kTargetPucker},
    {"R", kTargetPucker},     {"F", kTargetTeethLip},   {"V", kTargetTeethLip},
    {"TH", kTargetTongue},    {"DH", kTargetTongue},    {"L", kTargetTongue},
    {"M", kTargetPressed},    {"B", kTargetPressed},    {"P", kTargetPressed},
};

} // namespace

int shapeForPhone(std::string_view phone) {
    // A vowel's stress digit does not change the mouth.
    while (!phone.empty() && phone.back() >= '0' && phone.back() <= '9') {
        phone.remove_suffix(1);
    }
    for (const PhoneShape& entry : kPhoneShapes) {
        if (phone == entry.phone) {
            return entry.shape;
        }
    }
    return kShapeRest;
}

} // namespace speech
