#pragma once
// FFmpeg's text for one of its error codes, for the one-line messages of the media layer.

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace media {

inline std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

} // namespace media
