#pragma once
// What the face window looks like: its background (transparent, a key colour, black), the key
// colour, and whether it has a frame and stays on top; with the text forms the settings file
// keeps them in.

#include <cstdint>
#include <optional>
#include <string>

struct FaceWindowOptions {
    enum class Background { Transparent, KeyColour, Black };

    static constexpr uint32_t kDefaultKeyColour = 0x00FF00; // 0xRRGGBB

    Background background = Background::Transparent;
    uint32_t dwKeyColour = kDefaultKeyColour; // 0xRRGGBB
    bool bBorderless = false;
    bool bOnTop = false;

    bool operator==(const FaceWindowOptions&) const = default;
};

// "#RRGGBB" (either case) as 0xRRGGBB; nullopt for anything else.
std::optional<uint32_t> ParseKeyColour(const std::string& text);
// 0xRRGGBB as "#RRGGBB", upper case.
std::string KeyColourText(uint32_t dwColour);

// "transparent", "key" or "black", and back; nullopt for another word.
const char* BackgroundName(FaceWindowOptions::Background background);
std::optional<FaceWindowOptions::Background> ParseBackground(const std::string& text);
