#pragma once
// A picture of a face as the player shows it: at rest, with the mouth wide open (target 1)
// and with the eyes closed (target 3), side by side, each drawn by the player's own view at
// the player's view size.

#include <cstdint>
#include <string>
#include <vector>

// Writes the picture as a PNG; false (with the reason) when the face cannot be shown or
// the file cannot be written.
bool WriteFacePreview(const std::vector<uint8_t>& faceBytes, const std::string& pngPath,
                      std::string* pError);
