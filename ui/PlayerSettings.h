#pragma once
// The player's settings file, ~/.config/mimlet/mimlet-player.conf (under $XDG_CONFIG_HOME
// when that is set), in QSettings' format. It keeps the sound source the mouth listens to,
// and the face window's place, options and whether it was open.
//
// The file is the user's own and may be anything, so QSettings reads and writes it only when
// it is a regular file (or a link to one) of at most kMaxBytes, or is not there yet: a FIFO in
// its place would block the player before its window shows, a device or a huge file would
// fill its memory. A kept name longer than kMaxSourceNameBytes is no source's name and is
// passed over. What cannot be read or kept is said once on the standard error (through
// mixer::notice), never in a message box, and the player goes on with the sound being played.

#include "FaceWindowOptions.h"

#include <QRect>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The face window as it was last: open or not, its place and size on the desktop (empty
// when never kept), its options.
struct FaceWindowSettings {
    bool bOpen = false;
    QRect rcPlace;
    FaceWindowOptions options;
};

class CPlayerSettings {
public:
    static constexpr int64_t kMaxBytes = 64 * 1024;     // far more than one name needs
    static constexpr size_t kMaxSourceNameBytes = 1024; // sound servers' names are far shorter

    // Where the file is, from the environment as it is now.
    static std::string Path();
    // Why QSettings must not touch the file; nullopt when it may (also when it is not there).
    static std::optional<std::string> FileProblem();

    // The kept source's name; empty when none is kept or it cannot be read (said once).
    static std::string KeptSource();
    // Keeps `name` (empty: forgets the choice); false when it could not be kept, which is said
    // on the first failure of the run only.
    static bool KeepSource(const std::string& name);
    // The face window as kept; the defaults for what is not kept or cannot be read (said once:
    // a key colour that is not #RRGGBB, a background of another name).
    static FaceWindowSettings KeptFaceWindow();
    // Keeps the face window's state; false when it could not be kept (said once a run).
    static bool KeepFaceWindow(const FaceWindowSettings& settings);

    // Why `name` cannot be a source's name (too long); nullopt when it can.
    static std::optional<std::string> SourceNameProblem(const std::string& name);
};
