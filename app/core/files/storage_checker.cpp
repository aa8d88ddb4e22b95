/*
 * Decides whether a model's volume has room for it, and lets the work go ahead when that cannot be
 * measured. checkAvailableSpace gets the free bytes from the installed query or from
 * systemFreeBytes, converts them to megabytes and compares them with the model's size plus a
 * margin. A missing measurement or a standard exception becomes StorageCheckResult::unknown. The
 * installed query is one static shared by all callers, without a lock.
 */
#include "core/files/storage_checker.h"

#include "runtime/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <map>

namespace {

// Keys must match exactly. A name not listed has no size in modelSizeMB but counts as
// kUnknownModelMB in requiredSpaceMBForTesting.
const std::map<QString, int> &modelSizesMB() {
    static const std::map<QString, int> sizes{
        {QStringLiteral("ggml-large-v3-turbo-q5_0.bin"), 547},
        {QStringLiteral("ggml-large-v3-turbo-q8_0.bin"), 900},
        {QStringLiteral("ggml-small-q8_0.bin"), 280},
        {QStringLiteral("ggml-base-q8_0.bin"), 100},
        {QStringLiteral("nemotron_english"), 700},
        {QStringLiteral("nemotron_multilingual"), 800},
        {QStringLiteral("sherpa-nemotron-en-1120ms-int8-v1"), 664},
        {QStringLiteral("sherpa-nemotron-multilingual-1120ms-int8-v1"), 684},
    };
    return sizes;
}

StorageChecker::FreeSpaceQuery &queryOverride() {
    static StorageChecker::FreeSpaceQuery query;
    return query;
}

}  // namespace

StorageCheckResult StorageCheckResult::unknown(const QString &modelName, bool modelAlreadyOnDisk) {
    // Both flags are true here: the space counts as enough, while checkFailed marks that nothing
    // was measured and -1 is no real amount.
    return {true, -1, StorageChecker::requiredSpaceMBForTesting(modelName, modelAlreadyOnDisk), true};
}

bool StorageCheckResult::isLowStorage() const {
    // Without the checkFailed test, the -1 of an unmeasured volume would read as low. For a need
    // of 597 MB, 597 to 1096 MB free is low and 1097 is not.
    return hasEnoughSpace && !checkFailed && availableMB < requiredMB + StorageChecker::kLowStorageHeadroomMB;
}

QString StorageCheckResult::warningMessage() const {
    // Must come first, because an unmeasured result also has hasEnoughSpace set and would
    // otherwise give no message.
    if (checkFailed) return QStringLiteral("Unable to verify available storage. Proceeding...");
    if (hasEnoughSpace) return QString();
    return QStringLiteral("Low storage: need %1MB more space").arg(requiredMB - availableMB);
}

std::optional<int> StorageChecker::modelSizeMB(const QString &modelName) {
    const auto it = modelSizesMB().find(modelName);
    if (it == modelSizesMB().end()) return std::nullopt;
    return it->second;
}

int StorageChecker::requiredSpaceMBForTesting(const QString &modelName, bool modelAlreadyOnDisk) {
    // A model already on disk needs no room of its own, so only the margin is left, whatever its
    // name.
    if (modelAlreadyOnDisk) return kSafetyMarginMB;
    const auto it = modelSizesMB().find(modelName);
    // A listed size of 547 gives 597 MB; an unlisted name gives 300 + 50 = 350 MB.
    return (it == modelSizesMB().end() ? kUnknownModelMB : it->second) + kSafetyMarginMB;
}

std::optional<qint64> StorageChecker::systemFreeBytes(const QString &directory) {
    // A directory not created yet is measured on its nearest existing parent.
    QString path = QFileInfo(directory).absoluteFilePath();
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        // The root is its own parent, so this ends the climb when nothing on the way exists.
        if (parent == path) return std::nullopt;
        path = parent;
    }
    const QStorageInfo info(path);
    if (!info.isValid() || !info.isReady()) return std::nullopt;
    const qint64 bytes = info.bytesAvailable();
    if (bytes < 0) return std::nullopt;
    return bytes;
}

void StorageChecker::setFreeSpaceQueryForTesting(FreeSpaceQuery query) { queryOverride() = std::move(query); }

std::optional<qint64> StorageChecker::freeBytes(const QString &directory) {
    return queryOverride() ? queryOverride()(directory) : systemFreeBytes(directory);
}

StorageCheckResult StorageChecker::checkAvailableSpace(const QString &modelName,
                                                       const std::optional<QString> &directoryPath,
                                                       bool modelAlreadyOnDisk) {
    try {
        const QString directory = directoryPath ? *directoryPath : QDir::tempPath();
        const std::optional<qint64> free = queryOverride() ? queryOverride()(directory) : systemFreeBytes(directory);
        if (!free) {
            logger().w(QStringLiteral("Unable to determine available space; proceeding optimistically with the "
                                      "storage check"));
            return StorageCheckResult::unknown(modelName, modelAlreadyOnDisk);
        }
        // The division drops a partial megabyte, and the cap is applied before narrowing so that a
        // huge volume cannot overflow the int.
        const int availableMB = int(std::min<qint64>(*free / (1024 * 1024), std::numeric_limits<int>::max()));
        const int requiredMB = requiredSpaceMBForTesting(modelName, modelAlreadyOnDisk);
        logger().i(QStringLiteral("Storage check - Available: %1MB, Required: %2MB for model: %3 (onDisk: %4)")
                       .arg(availableMB)
                       .arg(requiredMB)
                       .arg(modelName, modelAlreadyOnDisk ? QStringLiteral("true") : QStringLiteral("false")));
        // Exactly the required amount is enough: 597 MB free for a need of 597 passes.
        return {availableMB >= requiredMB, availableMB, requiredMB, false};
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Storage check failed, proceeding optimistically"), LogError(e));
        return StorageCheckResult::unknown(modelName, modelAlreadyOnDisk);
    }
}
