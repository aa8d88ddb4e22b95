#include "features/speech/engines/whisper_model_files.h"

#include "core/files/background_worker.h"
#include "features/speech/engines/whisper_engine_errors.h"
#include "runtime/logger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <functional>
#include <stdexcept>

namespace {

constexpr qint64 kBytesPerMiB = 1'048'576;

QString baseName(const QString &path) { return QFileInfo(path).fileName(); }

bool isNoSpace(const WhisperFileError &e) {
    const QString message = QString::fromStdString(e.what());
    return e.code == 28 || e.code == 112 || message.contains(QLatin1String("No space left on device")) ||
           message.contains(QLatin1String("not enough space"));
}

}  // namespace

WhisperModelFiles::WhisperModelFiles(Sources *sources, WhisperAssets *assets, QObject *parent)
    : QObject(parent), sources_(sources), assets_(assets) {
    if (!sources_ || !assets_) throw std::invalid_argument("WhisperModelFiles needs its sources and assets");
}

QCoro::Task<void> WhisperModelFiles::putInPlace(QString path, QString name) {
    // The base and small models come from the platform's provider, which checks what it hands over;
    // the large model is used in place from the models folder.
    if (sources_->providesModels() && name != QLatin1String(kLargeModel)) {
        auto providing = sources_->provideModel(name);
        const QString provided = co_await std::move(providing);
        if (QFileInfo(provided) != QFileInfo(path))
            throw WhisperEngineException(QStringLiteral("Model file not in the working folder: ") + name);
        logger().i(QStringLiteral("Using model file: ") + baseName(path));
        co_return;
    }
    if (QFileInfo::exists(path)) {
        logger().i(QStringLiteral("Using existing model file: ") + baseName(path));
        co_return;
    }
    logger().i(QStringLiteral("Model file not found, copying %1 from assets").arg(name));
    const std::optional<QByteArray> data = assets_->loadAsset(QStringLiteral("assets/models/") + name);
    if (!data) {
        logger().e(QStringLiteral("Failed to load model from assets: ") + name);
        throw WhisperEngineException(QStringLiteral("Model file not found in assets: ") + name);
    }
    const qint64 mb = data->size() / kBytesPerMiB;
    logger().d(QStringLiteral("Model data loaded, size: %1 bytes (%2MB) for %3").arg(data->size()).arg(mb).arg(name));
    try {
        assets_->writeFile(path, *data);
        logger().i(QStringLiteral("Model file written successfully to: ") + baseName(path));
    } catch (const WhisperFileError &e) {
        if (isNoSpace(e)) {
            logger().e(QStringLiteral("Failed to write model file %1 (%2MB) due to insufficient storage space").arg(name).arg(mb));
            QFile::remove(path);
            throw InsufficientStorageException(mb, name);
        }
        logger().e(QStringLiteral("Failed to write model file"), LogError(e));
        throw WhisperEngineException(QStringLiteral("Failed to write model file: ") + QString::fromStdString(e.what()));
    }
}

bool WhisperModelFiles::validationConfirmsCorruption(const ModelValidationResult &result) {
    if (result.isValid) return false;
    const QString error = result.errorMessage.value_or(QString());
    return error.contains(QLatin1String("below expected minimum")) || error.contains(QLatin1String("Invalid GGML magic")) ||
           error.contains(QLatin1String("Model file too small to contain GGML header"));
}

QCoro::Task<void> WhisperModelFiles::deleteIfValidationConfirmsCorruption(QString path, QString label) {
    const ModelValidationResult v = co_await validate(path);
    if (v.isValid) {
        logger().w(label + QStringLiteral(": large model init failed but file re-validation passed; keeping model file at ") +
                   baseName(path));
        co_return;
    }
    const QString error = v.errorMessage.value_or(QString());
    if (validationConfirmsCorruption(v)) {
        if (QFileInfo::exists(path)) {
            if (QFile::remove(path)) {
                logger().i(label + QStringLiteral(": deleted corrupt large model file: ") + baseName(path));
            } else {
                logger().w(label + QStringLiteral(": failed to delete corrupt large model file"));
            }
        } else {
            logger().w(label + QStringLiteral(": large model file missing after validation failure (%1)").arg(error));
        }
        co_return;
    }
    logger().w(label + QStringLiteral(": large model validation failed but did not confirm corruption (%1); keeping model "
                                      "file at %2")
                           .arg(error, baseName(path)));
}

QCoro::Task<ModelValidationResult> WhisperModelFiles::validate(QString path) {
    QPointer<WhisperModelFiles> self(this);
    const std::optional<QString> expected = sources_->expectedModelSha256(baseName(path));
    // A file already verified against the same digest, unchanged since, is not hashed again.
    const QFileInfo info(path);
    const QString stamp = QStringLiteral("%1|%2|%3").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).arg(expected.value_or(QString()));
    const bool known = verified_.value(path) == stamp;
    std::function<ModelValidationResult()> job = [path, expected, known]() -> ModelValidationResult {
        try {
            QFile f(path);
            if (!f.exists()) return {false, QStringLiteral("Model file does not exist: ") + path};
            const qint64 size = f.size();
            if (size < kLargeModelMinimumBytes) {
                return {false, QStringLiteral("Model file size (%1 bytes) is below expected minimum (%2 bytes). File may "
                                              "be truncated or corrupt.")
                                   .arg(size)
                                   .arg(kLargeModelMinimumBytes)};
            }
            if (!f.open(QIODevice::ReadOnly)) return {false, QStringLiteral("Validation error: ") + f.errorString()};
            const QByteArray magic = f.read(4);
            if (magic.size() < 4) return {false, QStringLiteral("Model file too small to contain GGML header.")};
            if (magic != QByteArrayLiteral("lmgg")) {
                return {false, QStringLiteral("Invalid GGML magic number: 0x%1. File is not a valid GGML model.")
                                   .arg(QString::fromLatin1(magic.toHex()))};
            }
            // Size and magic only say the file looks like a model; only the digest says it is the one.
            if (!expected) return {false, QStringLiteral("Model file checksum unavailable")};
            if (known) return {true, std::nullopt};
            f.seek(0);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (!hash.addData(&f)) return {false, QStringLiteral("Validation error: ") + f.errorString()};
            if (QString::fromLatin1(hash.result().toHex()) != expected->toLower()) {
                return {false, QStringLiteral("Model file checksum mismatch")};
            }
            return {true, std::nullopt};
        } catch (const std::exception &e) {
            return {false, QStringLiteral("Validation error: ") + QString::fromStdString(e.what())};
        }
    };
    const ModelValidationResult result = co_await runInBackground<ModelValidationResult>(std::move(job));
    if (self) {
        if (result.isValid) verified_.insert(path, stamp);
        else verified_.remove(path);
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> WhisperModelFiles::largeModelPath(QString name) {
    try {
        const QString path = sources_->modelsDirectory() + QLatin1Char('/') + name;
        const ModelValidationResult v = co_await validate(path);
        if (!v.isValid) co_return std::nullopt;
        co_return path;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error getting large model path"), LogError(e));
        co_return std::nullopt;
    }
}
