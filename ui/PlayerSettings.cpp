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
