#include "app/private_libraries.h"

#include <QDir>
#include <QFileInfo>

QString privateLibraryPath(const QString &fileName)
{
    // The application object may not exist yet (the window's library creates it).
    const QDir executableFolder(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    const QString built = executableFolder.filePath(QStringLiteral("lib/") + fileName);
    if (QFileInfo::exists(built))
        return built;
    return QDir::cleanPath(executableFolder.filePath(
        QStringLiteral(TAVOLIN_PRIVATE_LIBRARY_DIR_FROM_BIN_DIR "/") + fileName));
}
