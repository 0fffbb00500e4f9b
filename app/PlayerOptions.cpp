#include "PlayerOptions.h"

#include <QString>

#include <cstdlib>
#include <cstring>

namespace {

// "1280x720" into *pWidth and *pHeight; false unless both are whole numbers.
bool ParseSize(const std::string& text, int* pWidth, int* pHeight) {
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 11) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != x && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    *pWidth = std::atoi(text.substr(0, x).c_str());
    *pHeight = std::atoi(text.substr(x + 1).c_str());
    return true;
}

bool ParseColour(const std::string& text, uint32_t* pColour) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        const int nDigit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (nDigit < 0) {
            return false;
        }
        rgb = rgb << 4 | uint32_t(nDigit);
    }
    *pColour = rgb;
    return true;
}

} // namespace

PlayerOptions ParsePlayerOptions(int argc, const char* const* argv) {
    PlayerOptions options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--face-window") {
            options.bFaceWindow = true;
        } else if (arg == "--camera") {
            options.bCamera = true;
        } else if (arg.starts_with("--camera=")) {
            options.bCamera = true;
            const std::string size = arg.substr(std::strlen("--camera="));
            if (!ParseSize(size, &options.camera.width, &options.camera.height)) {
                options.strProblem =
                    "--camera= needs a size, WxH (for example 1280x720): '" + size + "'";
                return options;
            }
        } else if (arg.starts_with("--camera-key=")) {
            const std::string colour = arg.substr(std::strlen("--camera-key="));
            if (!ParseColour(colour, &options.camera.key)) {
                options.strProblem = "--camera-key= needs a colour, #RRGGBB: '" + colour + "'";
                return options;
            }
        } else {
            break;
        }
    }
    if (std::string problem = camera::optionsProblem(options.camera); !problem.empty()) {
        options.strProblem = problem;
        return options;
    }
    for (int first = i; i < argc; ++i) {
        if (i > first) {
            options.strLocation += ' ';
        }
        options.strLocation += QString::fromLocal8Bit(argv[i]).toStdString();
    }
    return options;
}
