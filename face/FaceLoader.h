#pragma once
// Loading a face from a location: a local path or a URL.
//
// A location without a space goes the URL route (a scheme: libcurl for http, https, ftp,
// gopher and file; no scheme: a local path); a location with a space is a local file.
// One read of at most 79,999 bytes; then the face check (magic, version, limits, layout).
// Only an accepted file is copied to the start of the face buffer; on every other path the
// buffer is untouched. Shows no message: the result says what kind of refusal it was, and the
// player's load turns a newer version into its message once this has returned and cleaned up.
// Never throws. A load may run on a thread of its own and be cancelled from another.

#include "FaceCheck.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FaceLoadResult {
    bool accepted = false;
    bool opened = false;    // the location was opened and read without an error
    bool cancelled = false; // stopped through the cancel flag before it was read
    size_t nBytesRead = 0;  // bytes read from the location (0 when it could not be opened)
    std::string reason; // why it was refused, for the user ("No such file"); empty when accepted
    // What the face check found in the bytes read; None when accepted or not opened.
    FaceRefusal refusal = FaceRefusal::None;
};

// pFaceBuffer holds kFaceBufferBytes (80,000) bytes. pBytesRead, when given, receives the
// bytes read whether or not they were accepted. Once *pCancel (when given) is true, a read
// still under way stops and the load ends as cancelled, the buffer untouched.
FaceLoadResult LoadFaceLocation(const std::string& strLocation, uint8_t* pFaceBuffer,
                                std::vector<uint8_t>* pBytesRead = nullptr,
                                const std::atomic<bool>* pCancel = nullptr);
