#include "FaceTool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

namespace {

QString ExecutableIn(const QString& folder) {
    if (folder.isEmpty()) {
        return {};
    }
    const QFileInfo tool(folder + QLatin1Char('/') + QLatin1String(CFaceTool::kProgram));
    return tool.isFile() && tool.isExecutable() ? tool.absoluteFilePath() : QString();
}

} // namespace

QString CFaceTool::Find() {
    return Find(QCoreApplication::applicationDirPath(), qEnvironmentVariable("PATH"));
}

QString CFaceTool::Find(const QString& ownFolder, const QString& pathList) {
    if (QString beside = ExecutableIn(ownFolder); !beside.isEmpty()) {
        return beside;
    }
    for (const QString& folder : pathList.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QString found = ExecutableIn(folder); !found.isEmpty()) {
            return found;
        }
    }
    return {};
}
