#pragma once
// Frames read from a PipeWire camera as a consumer reads them: GStreamer's pipewiresrc, run
// as gst-launch-1.0 against the PipeWire this process uses (PIPEWIRE_RUNTIME_DIR), with
// the pixel format and size asked for in its caps, writing the raw frames to a file.

#include "ProgramRun.h"

#include <cstdint>
#include <string>
#include <vector>

struct CameraFrames {
    std::vector<std::vector<uint8_t>> frames; // each frameBytes long
    std::string error;                        // why none were read, with the reader's output
};

// Reads `count` frames of `format` ("BGRx", "I420", "YUY2") at width x height from the
// camera node named `node`, in the background; `folder` holds the file meanwhile. Gives up
// after 30 seconds.
class CameraReader {
public:
    CameraReader(const std::string& node, const std::string& format, int width, int height,
                 size_t frameBytes, int count, const std::string& folder);
    bool Ended() { return m_program.Ended(); }
    // Waits for the reader to end; the frames it read.
    CameraFrames Finish();

private:
    std::string m_file;
    size_t m_frameBytes;
    int m_count;
    BackgroundProgram m_program;
};

// The same, waited for.
CameraFrames PullCameraFrames(const std::string& node, const std::string& format, int width,
                              int height, size_t frameBytes, int count, const std::string& folder);

// What a BGRx frame of a face over a key colour shows.
struct CameraLook {
    uint32_t corner = 0; // 0xRRGGBB of the top-left pixel
    int nKey = 0;        // pixels of the key colour exactly
    int nMouthDark = 0;  // dark red where the mouth is: the inside of an open mouth
    int nBlackHair = 0;  // dark grey in the top third: the second sample face's hair
};
// The head is what is not the key; its mouth lies in the middle of its lowest third.
CameraLook LookAtCamera(const std::vector<uint8_t>& frame, int width, int height, uint32_t key);
