#include "features/attachments/attachment_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString AttachmentFiles::root() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/attachments");
}

bool AttachmentFiles::deleteOriginal(const QString &localPath, const QString &root) {
    if (localPath.isEmpty() || root.isEmpty()) return false;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QFileInfo file(localPath);
    const QString canonicalFile = file.canonicalFilePath();  // empty when the file does not exist
    if (canonicalRoot.isEmpty() || canonicalFile.isEmpty()) return false;
    if (!canonicalFile.startsWith(canonicalRoot + QLatin1Char('/'))) return false;
    if (!QFileInfo(canonicalFile).isFile()) return false;
    // The resolved file goes, the one checked to lie inside the root: the given path may be a
    // link from outside the root, which is not the app's to remove.
    return QFile::remove(canonicalFile);
}
