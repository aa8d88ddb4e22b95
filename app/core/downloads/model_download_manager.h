#pragma once

#include "core/downloads/speech_model_download_control.h"
#include "core/downloads/gguf_metadata_reader.h"
#include "core/downloads/transfer_rate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// The on-device models directory and every verified download into it: bytes land in a candidate
// file next to the final one, the candidate is checked (SHA-256, GGUF or GGML header) and only a
// file that passed is renamed to its final name.
class ModelDownloadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY stateChanged)
    Q_PROPERTY(qint64 receivedBytes READ receivedBytes NOTIFY stateChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY stateChanged)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY stateChanged)
public:
    static constexpr qint64 kLargeModelMinBytes = 524'288'000;
    static inline const QString kLargeModelFileName = QStringLiteral("ggml-large-v3-turbo-q8_0.bin");

    struct Options {
        QString modelsDirectory;         // empty: "rozi_models" under the application data folder
        QString largeModelPrimaryUrl;    // empty in this build
        QString largeModelFallbackUrl;   // empty: the settings' fallback
        std::optional<QString> largeModelSha256;  // none: the deployment's digest
        QNetworkAccessManager *network = nullptr;  // none: the manager's own
    };

    explicit ModelDownloadManager(QObject *parent = nullptr);
    ModelDownloadManager(Options options, QObject *parent = nullptr);
    ~ModelDownloadManager() override;

    bool isDownloading() const { return isDownloading_; }
    double downloadProgress() const { return downloadProgress_; }
    bool hasError() const { return hasError_; }
    QString statusMessage() const { return statusMessage_; }
    // The running transfer's bytes in the file so far (a resumed part included) and of the whole
    // file (0 while unknown), and its average rate since it started (0 until measured).
    qint64 receivedBytes() const { return receivedBytes_; }
    qint64 totalBytes() const { return totalBytes_; }
    double bytesPerSecond() const { return rate_.bytesPerSecond(); }

    // The models directory, made (and kept) readable by this user only.
    QString getModelsDirectory();
    // Fetches `url` into the models directory as `fileName`, resumable, and only a file with the
    // expected digest takes the name. With `expectedBytes`, a file that would not fit in the free
    // space is refused before any request ("Not enough free space …" in the status message). While
    // this manager runs a transfer, or any manager one of the same file, it is refused at once and
    // the running one's state stays.
    QCoro::Task<std::optional<QString>> downloadFromUrl(QString url, QString fileName, QString expectedSha256,
                                                        qint64 expectedBytes = 0);
    // What a download of `bytes` into `directory`, of which `partialBytes` are already there, lacks:
    // the rest of the file and StorageChecker's safety margin against the free space; none when it
    // fits or the free space cannot be told.
    struct FreeSpaceShortfall {
        qint64 neededBytes = 0;
        qint64 freeBytes = 0;
    };
    static std::optional<FreeSpaceShortfall> freeSpaceShortfall(const QString &directory, qint64 bytes, qint64 partialBytes);
    // The same for `fileName` at that digest in the models directory, an interrupted download's
    // partial counted as fetched.
    std::optional<FreeSpaceShortfall> freeSpaceShortfallFor(const QString &fileName, const QString &expectedSha256, qint64 bytes);
    // The bytes an interrupted downloadFromUrl of this file and digest left to resume from.
    qint64 resumableBytes(const QString &fileName, const QString &expectedSha256);
    static QCoro::Task<ModelValidationResult> validateSha256(QString path, QString expectedSha256);
    // The quick presence check of a GGML speech model: size and magic.
    static ModelValidationResult validateModelFile(const QString &path);
    // The modification time (microseconds since the epoch) and size of a regular file; none otherwise.
    struct FileMetadata {
        qint64 modified = 0;
        qint64 size = 0;
        bool operator==(const FileMetadata &) const = default;
    };
    static std::optional<FileMetadata> modelFileMetadata(const QString &path);
    // The large speech model's full check: presence, magic and the configured SHA-256 digest.
    QCoro::Task<ModelValidationResult> validateLargeModel(QString path);
    QCoro::Task<std::optional<QString>> downloadLargeModel(std::shared_ptr<SpeechModelDownloadControl> control = {});
    bool isLargeModelDownloaded(const QString &fileName = kLargeModelFileName);
    void cancelDownload();

signals:
    void stateChanged();

private:
    using Check = std::function<QCoro::Task<ModelValidationResult>(QString path)>;
    QCoro::Task<std::optional<QString>> downloadValidatedFileAtomically(
        QString finalPath, std::function<QCoro::Task<bool>(QString tempPath)> download, Check validateExisting,
        Check validateCandidate, std::shared_ptr<SpeechModelDownloadControl> control, std::optional<QString> identity);
    QCoro::Task<void> promote(std::shared_ptr<SpeechModelDownloadControl> control, QString finalPath, QString tempPath,
                              Check validateExisting);
    QCoro::Task<std::optional<QString>> downloadLargeModelControlled(std::shared_ptr<SpeechModelDownloadControl> control);
    static bool confirmsReplaceable(const ModelValidationResult &result);
    void setState(std::function<void()> change);

    Options options_;
    QNetworkAccessManager *network_ = nullptr;
    bool isDownloading_ = false;
    double downloadProgress_ = 0.0;
    qint64 receivedBytes_ = 0;
    qint64 totalBytes_ = 0;
    TransferRate rate_;
    bool hasError_ = false;
    QString statusMessage_;
    std::shared_ptr<DownloadCancelToken> cancelToken_;
    quint64 tempCounter_ = 0;
};
