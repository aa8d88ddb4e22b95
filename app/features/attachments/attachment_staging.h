#pragma once

#include "features/attachments/extraction/extraction_scratch_folders.h"
#include "runtime/logger.h"

#include <QCoreApplication>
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
#include <memory>
#include <stdexcept>

// startup placeholder: the attachment staging, standing in until its own subsystem is built. It offers
// what start-up and sign-out call, and the scratch directories of document extraction.
class AttachmentStaging : public QObject {
    Q_OBJECT
public:
    AttachmentStaging(std::function<QCoro::Task<void>(QString uid)> deleteForUser, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(deleteForUser); }
    // Sweeps the extraction scratch folders that an earlier run left (none while another instance
    // runs), and removes this run's own again when the application quits.
    QCoro::Task<void> start() {
        try {
            scratchFolders().sweepAtStart();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[AttachmentStaging] Leftover scratch folders were not swept"), QString::fromUtf8(e.what()));
        }
        // Once per instance: a lambda cannot be a unique connection, so the guard is ours.
        auto *app = QCoreApplication::instance();
        if (app && !quitSweep_)
            quitSweep_ = connect(app, &QCoreApplication::aboutToQuit, this, [this] {
                if (folders_) folders_->sweepOwn();
            });
        co_return;
    }

    // Where staged files live; tests point it elsewhere.
    void setStagingRoot(const QString &root) {
        folders_.reset();
        root_ = QDir::cleanPath(root);
    }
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
        scratchFolders().created(path);
        co_return path;
    }

    // Deletes what `path` names when it lies strictly inside the staging root, also after symbolic
    // links are resolved; anything else, and a missing path, is left alone.
    QCoro::Task<void> release(QString path) {
        const QString root = stagingRoot();
        const QString clean = QDir::cleanPath(path);
        if (!clean.startsWith(root + QLatin1Char('/'))) co_return;
        scratchFolders().released(clean);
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
    ExtractionScratchFolders &scratchFolders() {
        if (!folders_) folders_ = std::make_unique<ExtractionScratchFolders>(stagingRoot());
        return *folders_;
    }

    QString root_;
    QMetaObject::Connection quitSweep_;  // this run's sweep when the application quits
    std::unique_ptr<ExtractionScratchFolders> folders_;  // this run's scratch folders; the rest go at start
};
