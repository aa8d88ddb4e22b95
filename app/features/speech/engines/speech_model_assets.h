#pragma once

// The Whisper base and small models as this platform provides them. Their working copies live in
// the App's own models folder (owner-only), never in the shared temporary folder, where any local
// account could plant a file of the same name. A copy is taken from the installed data folder's
// "assets/models/<name>" when one is there; otherwise the file is fetched once through the verified
// model download (resumable, SHA-256 checked before the file takes its name) from the deployment's
// pinned repository. Every file is checked (size, GGML magic, SHA-256) before it is used.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

class ModelDownloadManager;
class QNetworkAccessManager;
class ToastProgressHolder;
template <typename T>
class SharedTask;

// A speech model that could not be had: not installed and not downloadable (offline, refused
// digest, no space, no source configured). `reason` says why, for the log and the settings card.
class SpeechModelUnavailable : public std::runtime_error {
public:
    explicit SpeechModelUnavailable(const QString &reason);
    QString reason() const { return QString::fromStdString(what()); }
};

class SpeechModelAssets : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY stateChanged)
public:
    struct Options {
        QString workingDirectory;          // empty: "rozi_models" under the application data folder
        std::optional<QStringList> installedFolders;  // none: the application's standard data folders
        QNetworkAccessManager *network = nullptr;     // none: the download manager's own
    };

    explicit SpeechModelAssets(QObject *parent = nullptr);
    SpeechModelAssets(Options options, QObject *parent = nullptr);
    ~SpeechModelAssets() override;

    // Whether this layer provides `fileName` (it is listed in the deployment with its digest).
    static bool provides(const QString &fileName);
    // The listed size in bytes, 0 when not listed.
    static qint64 expectedBytes(const QString &fileName);

    // The working folder, created owner-only (0700) and tightened when it already exists.
    QString workingDirectory();
    QString workingPath(const QString &fileName);

    // Whether the working copy is in place and passes its checks.
    QCoro::Task<bool> isPresent(QString fileName);
    // Puts a checked working copy in place and answers its path. Concurrent callers for one file
    // share one preparation (one download). Throws SpeechModelUnavailable.
    QCoro::Task<QString> ensure(QString fileName);
    // The reason the last preparation of `fileName` failed; empty after a success.
    QString lastError(const QString &fileName) const { return lastErrors_.value(fileName); }

    bool isDownloading() const;
    // The file being downloaded; empty when none is.
    const QString &downloadingFile() const { return downloadingFile_; }
    double downloadProgress() const;
    // Published while a download runs (value 0..1 and a label), for the start's first-time notice.
    ToastProgressHolder *progress() const { return progress_; }

signals:
    void stateChanged();
    // A file's working copy appeared or failed to.
    void presenceChanged(const QString &fileName);

private:
    QCoro::Task<QString> prepare(QString fileName);
    QCoro::Task<bool> verify(QString path, QString fileName);
    std::optional<QString> installedAsset(const QString &fileName) const;
    void publishProgress();

    Options options_;
    ModelDownloadManager *downloads_ = nullptr;
    ToastProgressHolder *progress_ = nullptr;
    QHash<QString, std::shared_ptr<SharedTask<QString>>> pending_;
    QHash<QString, QString> verified_;  // path -> size|mtime of a copy that passed the digest check
    QHash<QString, QString> lastErrors_;
    QString downloadingFile_;
};
