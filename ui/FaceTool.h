#pragma once
// The face tool, mimlet-face, which the player runs as a child process to turn a 3D model into
// a face. It comes in the package mimlet-tools, apart from the player's own (it brings FFmpeg
// and the model readers), so the player offers to open a model only when the tool is there,
// and says how to get it otherwise.
//
// The tool is looked for beside the player's own executable first (the packages, an install
// into one prefix and the build folder all put both programs in one folder), then on PATH.

#include <QString>

class CFaceTool {
public:
    static constexpr const char* kProgram = "mimlet-face";
    // Why a model cannot be opened when the tool is not there, beneath "Could not load".
    static constexpr const char* kMissingReason =
        "importing a model needs mimlet-face, from the mimlet-tools package; it was found "
        "neither beside the player nor on the PATH";

    // The tool's full path; empty when it is not installed.
    static QString Find();
    // The rule on its own: mimlet-face in `ownFolder` when it is an executable file there,
    // otherwise the first executable one in the folders of `pathList` (PATH's form).
    static QString Find(const QString& ownFolder, const QString& pathList);
};
