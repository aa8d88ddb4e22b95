#pragma once

// The speaker-separation model set (segmentation and embedding ONNX models) in a directory of its
// own under the models directory: installed from files shipped with the application, every file
// checked on size and SHA-256 against a manifest compiled in, staged beside the final directory and
// only then moved into place, a marker file recording the verified set. Main event loop only.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

struct SherpaModelManifestEntry {
    QString file;    // name inside the set's directory
    qint64 bytes = 0;
    QString sha256;  // 64 lowercase hexadecimal digits
    QString url;     // where the file can be fetched; the installation from application files does not use it
};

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

    static const SherpaModelDescriptor &diarizerDescriptor();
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

    // Whether a marker's text records exactly `manifest` (same files, sizes and digests). Pure.
    static bool markerMatches(const QByteArray &markerText, const QList<SherpaModelManifestEntry> &manifest);

private:
    static QCoro::Task<void> install(SherpaModelDescriptor descriptor, Operations operations, QString finalDir, ReadAsset readAsset);
    static bool isValid(const SherpaModelDescriptor &descriptor, const QString &finalDir);
    static void promote(const Operations &operations, const QString &staging, const QString &finalDir);

    SherpaModelDescriptor descriptor_;
    Operations operations_;
};
