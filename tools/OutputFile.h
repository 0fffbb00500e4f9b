#pragma once
// Writing a whole file or nothing: the bytes go to a temporary file beside the target,
// which is renamed over it only once everything is written.

#include <cstdint>
#include <string>
#include <vector>

// false, with the reason, when the file cannot be written; no file is left behind then.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* pError);
