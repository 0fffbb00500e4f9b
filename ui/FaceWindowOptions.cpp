#include "FaceWindowOptions.h"

#include <cstdio>

std::optional<uint32_t> ParseKeyColour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    uint32_t dwColour = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t nDigit = 0;
        if (c >= '0' && c <= '9') {
            nDigit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            nDigit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            nDigit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        dwColour = dwColour << 4 | nDigit;
    }
    return dwColour;
}

std::string KeyColourText(uint32_t dwColour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", dwColour & 0xFFFFFFu);
    return text;
}

const char* BackgroundName(FaceWindowOptions::Background background) {
    switch (background) {
    case FaceWindowOptions::Background::Transparent:
        return "transparent";
    case FaceWindowOptions::Background::KeyColour:
        return "key";
    case FaceWindowOptions::Background::Black:
        return "black";
    }
    return "transparent";
}

std::optional<FaceWindowOptions::Background> ParseBackground(const std::string& text) {
    for (auto background :
         {FaceWindowOptions::Background::Transparent, FaceWindowOptions::Background::KeyColour,
          FaceWindowOptions::Background::Black}) {
        if (text == BackgroundName(background)) {
            return background;
        }
    }
    return std::nullopt;
}
