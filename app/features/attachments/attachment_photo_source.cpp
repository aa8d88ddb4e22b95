/*
 * Setting a new path re-checks the file at once; refresh() repeats that check for the same path
 * and stays silent while the URL is unchanged.
 */
#include "features/attachments/attachment_photo_source.h"

#include <QFileInfo>

void AttachmentPhotoSource::setPath(const QString &path) {
    if (path == path_) return;
    path_ = path;
    refresh();
    emit changed();
}

void AttachmentPhotoSource::refresh() {
    const QFileInfo file(path_);
    const QUrl url = !path_.isEmpty() && file.isFile() && file.isReadable() ? QUrl::fromLocalFile(path_) : QUrl();
    if (url == url_) return;
    url_ = url;
    emit changed();
}
