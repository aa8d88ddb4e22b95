#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QUuid>

#include <functional>
#include <stdexcept>

// startup placeholder: the attachment staging, standing in until its own subsystem is built. It offers
// what start-up and sign-out call, and the scratch directories of document extraction.
class AttachmentStaging : public QObject {
    Q_OBJECT
public:
    AttachmentStaging(std::function<QCoro::Task<void>(QString uid)> deleteForUser, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(deleteForUser); }
    QCoro::Task<void> start() { co_return; }

    // Where staged files live; tests point it elsewhere.
    void setStagingRoot(const QString &root) { root_ = QDir::cleanPath(root); }
    QString stagingRoot() {
        if (root_.isEmpty())
            root_ = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                    QStringLiteral("/attachments/.staging"));
        if (!QDir().mkpath(root_)) throw std::runtime_error("Invalid staging directory");
        return root_;
    }

    // A new empty directory "<purpose>-<uuid>" under the staging root.
    QCoro::Task<QString> createDir(QString purpose = QStringLiteral("extract")) {
        static const QRegularExpression segment(QStringLiteral("^[a-zA-Z0-9_-]+\\z"));
        if (!segment.match(purpose).hasMatch()) throw std::invalid_argument("Invalid staging purpose");
        const QString path = stagingRoot() + QLatin1Char('/') + purpose + QLatin1Char('-') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!QDir().mkdir(path)) throw std::runtime_error("Cannot create staging directory");
        co_return path;
    }

    // Deletes what `path` names when it lies strictly inside the staging root, also after symbolic
    // links are resolved; anything else, and a missing path, is left alone.
    QCoro::Task<void> release(QString path) {
        const QString root = stagingRoot();
        const QString clean = QDir::cleanPath(path);
        if (!clean.startsWith(root + QLatin1Char('/'))) co_return;
        const QString realRoot = QFileInfo(root).canonicalFilePath();
        const QString realPath = QFileInfo(clean).canonicalFilePath();
        if (realRoot.isEmpty() || realPath.isEmpty() || !realPath.startsWith(realRoot + QLatin1Char('/'))) co_return;
        const QFileInfo entry(clean);
        if (entry.isDir() && !entry.isSymLink()) {
            if (!QDir(clean).removeRecursively()) throw std::runtime_error("Cannot delete staged directory");
        } else if (!QFile::remove(clean)) {
            throw std::runtime_error("Cannot delete staged file");
        }
        co_return;
    }

private:
    QString root_;
};
