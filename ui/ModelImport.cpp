#include "ModelImport.h"

#include "url/UrlOpener.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<const char*, 4> kModelSuffixes = {"vrm", "glb", "gltf", "obj"};
// At most this many files of a .gltf's or .obj's folder go into the key; a folder with more
// (a whole downloads folder) is not worth the time, and its model is imported every time.
constexpr int kMaxCompanions = 2000;
constexpr qint64 kHashChunkBytes = 1 << 20;

bool HasCompanions(const QString& suffix) {
    return suffix == QLatin1String("gltf") || suffix == QLatin1String("obj");
}

// Adds the names, sizes and modification times of the files under the model's folder;
// false when there are too many to be worth it.
bool AddCompanions(const QFileInfo& model, QCryptographicHash* pHash) {
    QStringList entries;
    QDirIterator it(model.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir folder(model.absolutePath());
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (entries.size() >= kMaxCompanions) {
            return false;
        }
        entries.push_back(folder.relativeFilePath(info.filePath()) + '\t' +
                          QString::number(info.size()) + '\t' +
                          QString::number(info.lastModified().toMSecsSinceEpoch()));
    }
    entries.sort();
    for (const QString& entry : entries) {
        pHash->addData((entry + '\n').toUtf8());
    }
    return true;
}

} // namespace

std::string CModelImport::ModelPath(const std::string& strLocation) {
    QString path = QString::fromStdString(strLocation);
    // The loader's routes: a location with a space, or without a scheme, is a local path; a
    // file URL of this machine names one too. Any other URL is not a local file.
    if (strLocation.find(' ') == std::string::npos && net::hasUrlScheme(strLocation)) {
        const QUrl url(path);
        if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == "localhost")) {
            return {};
        }
        path = url.path();
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool bModel = std::any_of(kModelSuffixes.begin(), kModelSuffixes.end(),
                                    [&](const char* p) { return suffix == QLatin1String(p); });
    return bModel ? path.toStdString() : std::string();
}

QString CModelImport::CacheFolder() {
    // $XDG_CACHE_HOME when set to an absolute path, else ~/.cache (the base directory rules).
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + "/.cache";
    }
    return base + "/mimlet";
}

QString CModelImport::CachedFacePath(const std::string& strModel, std::string* pError) {
    const QFileInfo info(QString::fromStdString(strModel));
    QFile file(info.filePath());
    if (!info.exists()) {
        *pError = "No such file";
        return {};
    }
    if (info.isDir()) {
        *pError = "it is a folder, not a file";
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *pError = file.error() == QFileDevice::PermissionsError ? "Permission denied"
                                                                : file.errorString().toStdString();
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QString suffix = info.suffix().toLower();
    hash.addData((QStringLiteral("mimlet model ") + suffix + '\n').toUtf8());
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kHashChunkBytes);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            *pError = "read failed: " + file.errorString().toStdString();
            return {};
        }
        hash.addData(chunk);
    }
    if (HasCompanions(suffix)) {
        hash.addData(QByteArrayLiteral("companions\n"));
        if (!AddCompanions(info, &hash)) {
            // A key that no later open finds: the model is imported afresh each time.
            hash.addData(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        }
    }
    return CacheFolder() + '/' + QString::fromLatin1(hash.result().toHex()) + ".mf";
}

std::string CModelImport::ToolReason(const QByteArray& errorOutput, const std::string& strModel,
                                     int nExitCode, QProcess::ExitStatus status) {
    if (status == QProcess::CrashExit) {
        return "mimlet-face stopped unexpectedly while importing it";
    }
    QString line;
    for (const QByteArray& each : errorOutput.split('\n')) {
        if (!each.trimmed().isEmpty()) {
            line = QString::fromUtf8(each.trimmed());
        }
    }
    if (line.isEmpty()) {
        return "mimlet-face import failed (exit status " + std::to_string(nExitCode) + ")";
    }
    // "mimlet-face: MODEL: reason" names what the user already sees in the first line.
    for (const QString& prefix :
         {QStringLiteral("mimlet-face: ") + QString::fromStdString(strModel) + ": ",
          QStringLiteral("mimlet-face: ")}) {
        if (line.startsWith(prefix)) {
            line = line.mid(prefix.size());
            break;
        }
    }
    return line.toStdString();
}
