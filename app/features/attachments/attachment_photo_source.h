#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The image a photo view draws: the stored copy's file URL while it is a readable file, else none,
// so a photo whose copy is gone shows an empty box instead of a load error.
class AttachmentPhotoSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QUrl url READ url NOTIFY changed)
public:
    explicit AttachmentPhotoSource(QObject *parent = nullptr) : QObject(parent) {}
    QString path() const { return path_; }
    void setPath(const QString &path);
    QUrl url() const { return url_; }
    // Looks at the file again (it may have gone since).
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    QString path_;
    QUrl url_;
};
