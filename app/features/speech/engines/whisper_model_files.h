#pragma once

#include "core/downloads/gguf_metadata_reader.h"
#include "features/speech/engines/whisper_assets.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The downloaded Whisper large model's file: whether it is there and whole (size, ggml magic, then
// its SHA-256, remembered for a file that passed and is unchanged since), and its removal once a
// check confirms it is corrupt.
class WhisperModelFiles : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kLargeModel = "ggml-large-v3-turbo-q8_0.bin";
    static constexpr qint64 kLargeModelMinimumBytes = 524'288'000;

    // Where downloaded models live, which digest each must have, and the base and small models the
    // platform may provide.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The models directory of the model download manager.
        virtual QString modelsDirectory() = 0;
        // The SHA-256 (lowercase hex) the named downloaded model must have; none when unknown, in
        // which case the file is not accepted.
        virtual std::optional<QString> expectedModelSha256(const QString &fileName) = 0;
        // Whether the platform provides the base and small models; when it does not, they are
        // copied from the bundled assets.
        virtual bool providesModels() const = 0;
        // The base or small model as the platform provides it: a checked working copy put in place
        // and its path; throws when the model cannot be had (SpeechModelUnavailable).
        virtual QCoro::Task<QString> provideModel(QString fileName) = 0;
    };

    // Neither is owned; both must outlive this object and neither may be null.
    WhisperModelFiles(Sources *sources, WhisperAssets *assets, QObject *parent = nullptr);

    // A model file in place at `path`: the platform's copy of the base or small model, a file
    // already there, or the bundled asset written out (InsufficientStorageException when the disk
    // is full, WhisperEngineException on another failure).
    QCoro::Task<void> putInPlace(QString path, QString name);

    // The check runs in a background worker.
    QCoro::Task<ModelValidationResult> validate(QString path);
    // The path of the named model in the models directory when it passes the check; none otherwise.
    QCoro::Task<std::optional<QString>> largeModelPath(QString name);
    // A failed check that says the file is truncated or not a model at all (not merely unverified).
    static bool validationConfirmsCorruption(const ModelValidationResult &result);
    // Checks the file again and deletes it only when that check confirms corruption; `label` heads
    // the log lines.
    QCoro::Task<void> deleteIfValidationConfirmsCorruption(QString path, QString label);

private:
    Sources *sources_;
    WhisperAssets *assets_;
    QHash<QString, QString> verified_;  // path -> size|mtime|digest of a file that passed the digest check
};
