#include "PlayerSettings.h"

#include "mixer/SourceChoice.h"
#include "sys/FileKind.h"

#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString kSourceKey = QStringLiteral("sound/source");
const QString kFaceWindowOpen = QStringLiteral("faceWindow/open");
const QString kFaceWindowPlace = QStringLiteral("faceWindow/place"); // @Rect(x y w h)
const QString kFaceWindowBackground = QStringLiteral("faceWindow/background");
const QString kFaceWindowKeyColour = QStringLiteral("faceWindow/keyColour");
const QString kFaceWindowBorderless = QStringLiteral("faceWindow/borderless");
const QString kFaceWindowOnTop = QStringLiteral("faceWindow/onTop");
// A kept place larger than this is no window's (16384 is the engine's largest picture).
constexpr int kMaxPlaceSide = 16384;

bool s_bKeepFailureNoted = false; // the run has said once that a choice could not be kept

// Only after FileProblem() found nothing: QSettings reads the file when it is made.
QSettings OpenSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("mimlet"),
                     QStringLiteral("mimlet-player"));
}

} // namespace

std::string CPlayerSettings::Path() {
    // Where QSettings keeps a user's file of organisation "mimlet", application "mimlet-player".
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/mimlet/mimlet-player.conf";
}

std::optional<std::string> CPlayerSettings::FileProblem() {
    const std::string path = Path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return std::nullopt; // made on the first choice
        }
        return "cannot use " + path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        const char* pKind = sys::fileKind(st.st_mode);
        return path + " is " + (pKind != nullptr ? pKind : "not a regular file") +
               ", not a settings file";
    }
    if (st.st_size > kMaxBytes) {
        return path + " holds " + std::to_string(st.st_size) + " bytes, more than the " +
               std::to_string(kMaxBytes / 1024) + " KiB a settings file of the player may hold";
    }
    return std::nullopt;
}

std::optional<std::string> CPlayerSettings::SourceNameProblem(const std::string& name) {
    if (name.size() > kMaxSourceNameBytes) {
        return "a name of " + std::to_string(name.size()) + " bytes, longer than any source's (" +
               std::to_string(kMaxSourceNameBytes) + " bytes at most)";
    }
    return std::nullopt;
}

std::string CPlayerSettings::KeptSource() {
    if (auto problem = FileProblem()) {
        mixer::notice(*problem + ": the settings are left alone, the mouth follows the sound "
                                 "being played");
        return {};
    }
    const std::string name = OpenSettings().value(kSourceKey).toString().toStdString();
    if (auto problem = SourceNameProblem(name)) {
        mixer::notice("the sound source kept in " + Path() + " is " + *problem +
                      ": the mouth follows the sound being played");
        return {};
    }
    return name;
}

FaceWindowSettings CPlayerSettings::KeptFaceWindow() {
    FaceWindowSettings kept;
    if (auto problem = FileProblem()) {
        mixer::notice(*problem + ": the face window opens as it does the first time");
        return kept;
    }
    QSettings settings = OpenSettings();
    kept.bOpen = settings.value(kFaceWindowOpen, false).toBool();
    const QRect place = settings.value(kFaceWindowPlace).toRect();
    if (place.width() > 0 && place.height() > 0 && place.width() <= kMaxPlaceSide &&
        place.height() <= kMaxPlaceSide) {
        kept.rcPlace = place;
    }
    if (settings.contains(kFaceWindowBackground)) {
        const std::string name = settings.value(kFaceWindowBackground).toString().toStdString();
        if (auto background = ParseBackground(name)) {
            kept.options.background = *background;
        } else {
            mixer::notice("the face window's background kept in " + Path() +
                          " is not transparent, key or black: it is transparent");
        }
    }
    if (settings.contains(kFaceWindowKeyColour)) {
        const std::string text = settings.value(kFaceWindowKeyColour).toString().toStdString();
        if (auto colour = ParseKeyColour(text)) {
            kept.options.dwKeyColour = *colour;
        } else {
            mixer::notice("the key colour kept in " + Path() + " is not #RRGGBB: it is " +
                          KeyColourText(FaceWindowOptions::kDefaultKeyColour));
        }
    }
    kept.options.bBorderless = settings.value(kFaceWindowBorderless, false).toBool();
    kept.options.bOnTop = settings.value(kFaceWindowOnTop, false).toBool();
    return kept;
}

bool CPlayerSettings::KeepFaceWindow(const FaceWindowSettings& kept) {
    std::optional<std::string> problem = FileProblem();
    if (!problem) {
        QSettings settings = OpenSettings();
        settings.setValue(kFaceWindowOpen, kept.bOpen);
        if (!kept.rcPlace.isEmpty()) {
            settings.setValue(kFaceWindowPlace, kept.rcPlace);
        }
        settings.setValue(kFaceWindowBackground,
                          QString::fromLatin1(BackgroundName(kept.options.background)));
        settings.setValue(kFaceWindowKeyColour,
                          QString::fromStdString(KeyColourText(kept.options.dwKeyColour)));
        settings.setValue(kFaceWindowBorderless, kept.options.bBorderless);
        settings.setValue(kFaceWindowOnTop, kept.options.bOnTop);
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            problem = Path() + " cannot be written";
        }
    }
    if (!problem) {
        return true;
    }
    if (!s_bKeepFailureNoted) {
        s_bKeepFailureNoted = true;
        mixer::notice("the settings apply to this run only: " + *problem);
    }
    return false;
}

bool CPlayerSettings::KeepSource(const std::string& name) {
    std::optional<std::string> problem = FileProblem();
    if (!problem) {
        QSettings settings = OpenSettings();
        if (name.empty()) {
            settings.remove(kSourceKey);
        } else {
            settings.setValue(kSourceKey,
                              QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            problem = Path() + " cannot be written";
        }
    }
    if (!problem) {
        return true;
    }
    if (!s_bKeepFailureNoted) {
        s_bKeepFailureNoted = true;
        mixer::notice("the choice of what the mouth listens to applies to this run only: " +
                      *problem);
    }
    return false;
}
