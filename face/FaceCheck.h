#pragma once
// Says whether the player can show a face file, given its bytes as read, and if not, which
// kind of refusal it is. The check shows nothing: the player decides which refusals the user
// sees a message for (a newer version), and `mimlet-face info` reports them all alike.

#include "FaceLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum class FaceRefusal {
    None,            // accepted
    NotAFaceFile,    // fewer than 3 bytes, or no "MF" magic
    NewerVersion,    // version above kFaceMaxVersion: made for a newer player
    OverALimit,      // more vertices or shapes than the face model holds
    Truncated,       // ends before the layout its counts describe
    BadVertexNumber, // a face names a vertex the shapes do not have
};

struct FaceCheckResult {
    bool accepted = false;
    FaceRefusal refusal = FaceRefusal::NotAFaceFile; // None exactly when accepted
    std::string reason; // empty when accepted; a short phrase for the user otherwise
};

// Checks the first n bytes of a face file, in this order: magic "MF" (NotAFaceFile), version
// at most 100 (NewerVersion), the header complete (Truncated), at most 200 vertices and 10
// shapes (OverALimit), the whole layout present (Truncated), every face's vertex numbers
// below V (BadVertexNumber).
FaceCheckResult CheckFaceBytes(const uint8_t* pBytes, size_t n);
