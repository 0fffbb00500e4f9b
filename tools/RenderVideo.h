#pragma once
// mimlet-face render FACE --audio SOUND --out OUTPUT: the face's lip-sync video of a sound file.

#include <string>
#include <vector>

// Whether the render command's arguments ask for a video from a sound file.
bool WantsRenderVideo(const std::vector<std::string>& args);

// Runs the command with the arguments after "render"; returns the exit status.
int RunRenderVideo(const std::vector<std::string>& args);
