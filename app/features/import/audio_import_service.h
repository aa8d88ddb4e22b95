#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

// Why a window drop cannot become an import.
enum class DesktopDropRejectionReason {
    MultipleFilesUnsupported, UnresolvedPath, MissingExtension, UnsupportedExtension,
    PendingImportExists, ImportInProgress, ModalAlreadyActive, SessionActive,
};

struct DesktopDropValidationResult {
    bool accepted = false;
    QString file;
    std::optional<DesktopDropRejectionReason> reason;
};

// startup placeholder: the audio import, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the pending file of a window drop.
class AudioImportService : public QObject {
    Q_OBJECT
public:
    explicit AudioImportService(QObject *parent = nullptr) : QObject(parent) { }

    // The one file a window drop queued for the import dialog, or none.
    std::optional<QString> pendingImportFile() const { return pending_; }
    void clearPendingImportFile() {
        if (!pending_) return;
        pending_.reset();
        emit pendingImportFileChanged();
    }
    // Checks a window drop in a fixed order; an accepted file becomes the pending file.
    DesktopDropValidationResult queueDesktopDroppedFiles(const QStringList &paths, bool importRunning, bool dialogOpen,
                                                         bool sessionOwnsEngines) {
        using R = DesktopDropRejectionReason;
        auto refuse = [](R reason) { return DesktopDropValidationResult{false, {}, reason}; };
        if (importRunning) return refuse(R::ImportInProgress);
        if (pending_) return refuse(R::PendingImportExists);
        if (dialogOpen) return refuse(R::ModalAlreadyActive);
        if (sessionOwnsEngines) return refuse(R::SessionActive);
        if (paths.size() != 1) return refuse(R::MultipleFilesUnsupported);
        const QString path = paths.first();
        if (path.trimmed().isEmpty()) return refuse(R::UnresolvedPath);
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix.isEmpty()) return refuse(R::MissingExtension);
        static const QStringList kMedia = {"mp3", "wav", "m4a", "aac", "ogg", "opus", "flac", "amr",
                                           "weba", "mp4", "mkv", "avi", "mov", "webm", "3gp"};
        if (!kMedia.contains(suffix)) return refuse(R::UnsupportedExtension);
        pending_ = path;
        emit pendingImportFileChanged();
        return {true, path, std::nullopt};
    }

signals:
    void pendingImportFileChanged();

private:
    std::optional<QString> pending_;
};
