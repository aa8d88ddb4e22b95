/*
 * Only a Documents path that is a directory at the time of the call is used; the home folder is
 * returned unchecked.
 */
#include "ui/controls/picker_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString pickerFolderOf(const QString &documents, const QString &home) {
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return home;
}

QUrl PickerFolders::documents() const {
    return QUrl::fromLocalFile(pickerFolderOf(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()));
}
