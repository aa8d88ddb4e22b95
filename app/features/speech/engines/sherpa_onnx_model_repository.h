#pragma once

// The speaker-separation model set (segmentation and embedding ONNX models) in a directory of its
// own under the models directory: installed from files shipped with the application or fetched
// from the deployment's pinned addresses, every file checked on size and SHA-256 against the
// manifest, staged beside the final directory and only then moved into place, a marker file
// recording the verified set. Main event loop only.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

struct SherpaModelManifestEntry {
    QString file;    // name inside the set's directory
    qint64 bytes = 0;
    QString sha256;  // 64 lowercase hexadecimal digits
    QString url;     // where the file can be fetched; the installation from application files does not use it
};

class QNetworkAccessManager;

struct SherpaModelDescriptor {
    QString dirName;
    QString baseUrl;
    QList<SherpaModelManifestEntry> files;
};

// A failed installation step; the text names the file and the figures that differ.
struct SherpaModelStateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SherpaOnnxModelRepository {
public:
    // The bytes of one shipped model file, by its manifest file name.
    using ReadAsset = std::function<QCoro::Task<QByteArray>(QString file)>;
    // What the repository calls through: the models directory (created when missing) and the rename
    // of a directory on disk (false on failure).
    struct Operations {
        std::function<QString()> modelsDirectory;
        std::function<bool(const QString &from, const QString &to)> renameDirectory;
    };

    // The diarizer set "sherpa-diarizer-pyannote-campplus-v1" in the App's models directory.
    SherpaOnnxModelRepository();
    SherpaOnnxModelRepository(SherpaModelDescriptor descriptor, Operations operations);

    // The App's set with the digests and addresses the deployment pins ("diarizationModels"); a
    // file the deployment does not pin has neither, so the set neither validates nor downloads.
    static SherpaModelDescriptor diarizerDescriptor();
    static Operations defaultOperations();

    // A valid installation exists: the marker matches the manifest and every file has its size.
    // Digests are not recomputed. Never fails.
    bool isModelDownloaded() const;
    // Installs the set from `readAsset` unless a valid one exists. Fails with SherpaModelStateError
    // ("partial_existing_diarizer", a missing file, a size or digest mismatch) or the reader's own
    // error; the staging directory is removed and the final directory is left as it was. Callers
    // that arrive while an installation of the same directory runs share its outcome.
    QCoro::Task<void> installFromAssets(ReadAsset readAsset);
    // The final directory, whether or not the set is installed.
    QString modelDirPath() const;

    // Whether every file of the set has an address and a digest to be fetched by.
    bool canDownload() const;
    // The size of the whole set in bytes.
    qint64 totalBytes() const;
    // Fetches the set through the verified model download and installs it. Each file lands in
    // "<final directory>.download" (owner-only), kept between runs so that an interrupted file
    // resumes by range; a file that fails its digest is removed there. Fails with
    // SherpaModelStateError naming why ("no download source", the download's reason, not enough
    // free space) and leaves the final directory as it was. `onProgress(received, total)` counts
    // the whole set. Callers that arrive while a download runs share it.
    QCoro::Task<void> installFromDownload(QNetworkAccessManager *network = nullptr,
                                          std::function<void(qint64 received, qint64 total)> onProgress = {});

    // Whether a marker's text records exactly `manifest` (same files, sizes and digests). Pure.
    static bool markerMatches(const QByteArray &markerText, const QList<SherpaModelManifestEntry> &manifest);

private:
    static QCoro::Task<void> install(SherpaModelDescriptor descriptor, Operations operations, QString finalDir, ReadAsset readAsset);
    static bool isValid(const SherpaModelDescriptor &descriptor, const QString &finalDir);
    static void promote(const Operations &operations, const QString &staging, const QString &finalDir);

    SherpaModelDescriptor descriptor_;
    Operations operations_;
};

// The directory the set's downloads land in before they are installed.
QString sherpaDownloadDirectory(const QString &finalDir);
