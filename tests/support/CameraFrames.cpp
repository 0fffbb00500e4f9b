#include "CameraFrames.h"

#include "ChildProcess.h"
#include "ProgramRun.h"

#include <cstdio>

CameraFrames PullCameraFrames(const std::string& node, const std::string& format, int width,
                              int height, size_t frameBytes, int count, const std::string& folder) {
    CameraFrames result;
    const std::string file = folder + "/frames-" + format + ".raw";
    std::remove(file.c_str());
    const ProgramRun run =
        RunProgram("timeout", {"30", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node,
                               "num-buffers=" + std::to_string(count), "always-copy=true", "!",
                               "video/x-raw,format=" + format + ",width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height),
                               "!", "filesink", "location=" + file});
    const std::string bytes = ReadTextFile(file);
    if (run.nStatus != 0 || bytes.size() != frameBytes * size_t(count)) {
        result.error = "gst-launch-1.0 exit " + std::to_string(run.nStatus) + ", " +
                       std::to_string(bytes.size()) + " bytes for " + std::to_string(count) +
                       " frames of " + std::to_string(frameBytes) + "\n" + run.strOut + run.strErr;
        return result;
    }
    for (int i = 0; i < count; ++i) {
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data()) + frameBytes * size_t(i);
        result.frames.emplace_back(begin, begin + frameBytes);
    }
    return result;
}
