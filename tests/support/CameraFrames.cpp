#include "CameraFrames.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string FrameFile(const std::string& folder, const std::string& format) {
    const std::string file = folder + "/frames-" + format + ".raw";
    std::remove(file.c_str());
    return file;
}

} // namespace

CameraReader::CameraReader(const std::string& node, const std::string& format, int width,
                           int height, size_t frameBytes, int count, const std::string& folder)
    : m_file(FrameFile(folder, format)), m_frameBytes(frameBytes), m_count(count),
      m_program("timeout", {"30", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node,
                            "num-buffers=" + std::to_string(count), "always-copy=true", "!",
                            "video/x-raw,format=" + format + ",width=" + std::to_string(width) +
                                ",height=" + std::to_string(height),
                            "!", "filesink", "location=" + m_file}) {}

CameraFrames CameraReader::Finish() {
    CameraFrames result;
    const ProgramRun run = m_program.Wait();
    const std::string bytes = ReadTextFile(m_file);
    if (run.nStatus != 0 || bytes.size() != m_frameBytes * size_t(m_count)) {
        result.error = "gst-launch-1.0 exit " + std::to_string(run.nStatus) + ", " +
                       std::to_string(bytes.size()) + " bytes for " + std::to_string(m_count) +
                       " frames of " + std::to_string(m_frameBytes) + "\n" + run.strOut +
                       run.strErr;
        return result;
    }
    for (int i = 0; i < m_count; ++i) {
        const auto* begin =
            reinterpret_cast<const uint8_t*>(bytes.data()) + m_frameBytes * size_t(i);
        result.frames.emplace_back(begin, begin + m_frameBytes);
    }
    return result;
}

CameraFrames PullCameraFrames(const std::string& node, const std::string& format, int width,
                              int height, size_t frameBytes, int count, const std::string& folder) {
    return CameraReader(node, format, width, height, frameBytes, count, folder).Finish();
}

CameraLook LookAtCamera(const std::vector<uint8_t>& frame, int width, int height, uint32_t key) {
    const auto rgbAt = [&frame, width](int x, int y) {
        const uint8_t* p = &frame[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
    };
    CameraLook look;
    if (frame.size() < size_t(width) * size_t(height) * 4 || width < 1 || height < 1) {
        return look;
    }
    look.corner = rgbAt(0, 0);
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = rgbAt(x, y);
            if (rgb == key) {
                ++look.nKey;
                continue;
            }
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            const int r = int(rgb >> 16), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
            const int most = std::max({r, g, b});
            const int spread = most - std::min({r, g, b});
            look.nBlackHair += y < height / 3 && most > 8 && most < 100 && spread < 30 ? 1 : 0;
        }
    }
    for (int y = top + (bottom - top) * 65 / 100; y <= bottom; ++y) {
        for (int x = left + (right - left) * 3 / 10; x < left + (right - left) * 7 / 10; ++x) {
            const uint32_t rgb = rgbAt(x, y);
            const int r = int(rgb >> 16), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
            look.nMouthDark += r >= 25 && r < 130 && g < 60 && b < 80 && r > g + 15 ? 1 : 0;
        }
    }
    return look;
}
