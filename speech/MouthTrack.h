#pragma once
// The mouth of every 41 ms animation frame of a speech sound: one shape and its weight, from
// the phones heard and the sound's level, timed as animators time a mouth chart:
//  - each frame shows the phones recognised in its own 41 ms: the recogniser places a
//    phone's start ahead of the sound's (against synthesised speech, bench-speech), so the
//    mouth is in place as the sound starts; moving the frames a further frame ahead made
//    fewer of them right;
//  - lips pressed (m, b, p) and lip under the teeth (f, v) win a frame they share with
//    another sound, for a viewer misses a closure more than a vowel;
//  - an open shape comes in over two frames (the first at part of its weight), and opens as
//    far as the sound is loud against the sound's own loud parts;
//  - silence, breath and noise rest the mouth, and so does a stretch far quieter than the
//    sound's loud parts.

#include "PhoneRecognizer.h"

#include <cstdint>
#include <vector>

namespace speech {

struct MouthFrame {
    int shape = 0;    // 0 (rest) or a target number of face/FaceLimits.h: 1, 2, 4 to 9
    float weight = 1; // 0.1 <= weight <= 1.0, in steps of 0.1; 1 for the rest
};

// When the mouth changes: the frame it changes on and what it changes to.
struct MouthChange {
    int64_t frame = 0; // starts at frame · 41 ms
    MouthFrame mouth;
};

// One frame for every 41 ms of `samples` (16 kHz mono), the last covering the sound's end.
std::vector<MouthFrame> mouthFrames(const std::vector<TimedPhone>& phones,
                                    const std::vector<int16_t>& samples);

// mouthFrames a stretch at a time, for phones that arrive as the sound is heard: the levels
// are measured once, and frame k needs only the phones that sound before (k + 1) · 41 ms.
// The frames are those mouthFrames gives.
class MouthTimer {
public:
    // `samples` must outlive the timer.
    explicit MouthTimer(const std::vector<int16_t>& samples);
    // The frames of the whole sound.
    size_t frameCount() const { return m_rms.size(); }
    // Appends the frames before frame nEnd (at most frameCount()) to *frames, which holds
    // those before them. `phones` are in time order and hold every phone that sounds before
    // nEnd · 41 ms; later calls take the same list, grown.
    void extend(const std::vector<TimedPhone>& phones, size_t nEnd,
                std::vector<MouthFrame>* frames);

private:
    std::vector<double> m_rms; // each frame's level
    double m_loud = 0;         // the level of the sound's loud parts
    double m_quiet = 0;        // quieter frames rest the mouth
    size_t m_cursor = 0;       // the first phone that may sound in the next frame
};

// The frames where the mouth differs from the frame before, the first frame always.
std::vector<MouthChange> mouthChanges(const std::vector<MouthFrame>& frames);

} // namespace speech
