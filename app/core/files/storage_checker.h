#pragma once

#include <QString>

#include <functional>
#include <optional>

// The answer of one free-space check of a model's volume.
struct StorageCheckResult {
    bool hasEnoughSpace = true;
    int availableMB = -1;  // -1: not measured
    int requiredMB = 0;    // the model's size plus the margin
    bool checkFailed = false;

    // The answer when free space could not be measured: the work goes ahead.
    static StorageCheckResult unknown(const QString &modelName, bool modelAlreadyOnDisk);

    bool shouldProceed() const { return hasEnoughSpace || checkFailed; }
    bool isLowStorage() const;
    QString warningMessage() const;
    bool operator==(const StorageCheckResult &) const = default;
};

// Compares the free space of the volume that holds (or will hold) a model with what the model needs.
class StorageChecker {
public:
    static constexpr int kSafetyMarginMB = 50;
    static constexpr int kLowStorageHeadroomMB = 500;
    static constexpr int kUnknownModelMB = 300;

    // Free bytes this user may write on the volume of a directory; none when it cannot be told.
    using FreeSpaceQuery = std::function<std::optional<qint64>(const QString &directory)>;

    static int requiredSpaceMBForTesting(const QString &modelName, bool modelAlreadyOnDisk);
    // The expected size of a known model file or engine target; none for another name.
    static std::optional<int> modelSizeMB(const QString &modelName);
    // Never fails: an unanswered query or any error gives unknown().
    static StorageCheckResult checkAvailableSpace(const QString &modelName,
                                                  const std::optional<QString> &directoryPath = std::nullopt,
                                                  bool modelAlreadyOnDisk = false);

    // The volume of the directory, or of its nearest existing parent; none for an invalid or unready volume.
    static std::optional<qint64> systemFreeBytes(const QString &directory);
    // The same through the query in force (the system's, or the one a test installed).
    static std::optional<qint64> freeBytes(const QString &directory);
    // Replaces the query (tests); an empty function restores the system's.
    static void setFreeSpaceQueryForTesting(FreeSpaceQuery query);
};
