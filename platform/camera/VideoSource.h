#pragma once
// A video source on PipeWire: a node that programs taking cameras list and read (a capture
// source in a streaming program, a browser through the camera portal, GStreamer's
// pipewiresrc). The caller hands it frames whenever it has them; the source sends the latest
// one at its own steady rate, from a thread of its own, so a consumer sees a camera that
// never stalls, whatever the caller is doing.
//
// Usage: open() connects and offers the node; publish() copies each new frame in, or
// publishChange() the part of it that changed; the destructor takes the node away and stops
// the thread. Nothing here blocks for long: publish copies one frame under a lock that the
// sending thread holds only while it copies too.
//
// Failure: open() says in one line why there is no source (no PipeWire running, above all).
// A PipeWire that goes away later leaves the source lost(): publish then does nothing.

#include "camera/CameraPixels.h"

#include <cstdint>
#include <memory>
#include <string>

namespace camera {

struct SourceOptions {
    std::string name = "Mimlet face"; // the node's name and description, as programs list it
    int width = 1280;                 // pixels, a multiple of 8 from 16 to 4096
    int height = 720;                 // pixels, even, from 16 to 4096
    int rateNumerator = 1000;         // frames per second as a fraction: the face's 41 ms
    int rateDenominator = 41;
    uint32_t key = 0x00FF00; // 0xRRGGBB behind the frames' transparent and part-covered pixels
};

// Why the options cannot make a source, or empty when they can.
std::string optionsProblem(const SourceOptions& options);

class VideoSource {
public:
    // Connects to the PipeWire of this session and offers the node; waits (at most a few
    // seconds) until PipeWire has taken it in. Null with *error set when that fails.
    static std::unique_ptr<VideoSource> open(const SourceOptions& options, std::string* error);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // Copies a frame of 0xAARRGGBB words (rows `stride` bytes apart), laid over the key
    // colour; it is sent from the next tick of the source's rate on. Before the first frame
    // the source sends the key colour. False, and nothing copied, for a frame of another
    // size than the source's.
    bool publish(const uint32_t* pixels, int width, int height, int stride);
    // As publish, for a frame that differs from the last one published only inside
    // `changed`: only that rectangle is copied, and written into each of PipeWire's buffers
    // before it is sent again, so every frame sent is still the whole picture.
    bool publishChange(const uint32_t* pixels, int width, int height, int stride,
                       const Rect& changed);

    // What the source is doing, for the caller's messages and for tests.
    struct Status {
        uint32_t nodeId = 0;                    // PipeWire's id of the node
        bool streaming = false;                 // a consumer is reading frames now
        PixelFormat format = PixelFormat::BGRx; // what the consumer chose, while streaming
        uint64_t framesSent = 0;                // since open
        bool lost = false;                      // PipeWire went away; nothing more is sent
        std::string error;                      // why it was lost, one line
    };
    Status status() const;
    bool lost() const { return status().lost; }

    const SourceOptions& options() const { return m_options; }

    struct Impl; // the PipeWire side

private:
    VideoSource(const SourceOptions& options);

    SourceOptions m_options;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace camera
