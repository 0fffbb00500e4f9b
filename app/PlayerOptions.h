#pragma once
// The player's command line: options first, then the location. The options are the face
// window's and the camera's; everything from the first other argument on is the location, its words joined
// by single spaces (so an unquoted path with a space still arrives whole). "--" ends the
// options, for a location that starts with "--".
//
//   --face-window       open the face window too
//   --camera            publish the face as a camera (1280 x 720 unless --camera=WxH)
//   --camera=WxH        the same at W x H pixels
//   --camera-key=#RRGGBB  the colour behind the face in the camera (default #00FF00)

#include "camera/VideoSource.h"

#include <string>

struct PlayerOptions {
    std::string strLocation;      // empty when there is none
    bool bFaceWindow = false;     // --face-window was given
    bool bCamera = false;         // --camera was given
    camera::SourceOptions camera; // its size and key colour
    std::string strProblem;       // a mistake in the options, said in one line; else empty
};

// argv as QApplication leaves it (its own options taken out).
PlayerOptions ParsePlayerOptions(int argc, const char* const* argv);
