#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The application assets bundled with the program, and the file writes that put them in place.
class WhisperAssets {
public:
    virtual ~WhisperAssets() = default;
    // An application asset bundled with the program by its path ("assets/models/<file>"); none
    // when it is missing.
    virtual std::optional<QByteArray> loadAsset(const QString &assetPath) = 0;
    // Writes and flushes a file; throws WhisperFileError on a file-system failure.
    virtual void writeFile(const QString &path, const QByteArray &bytes) = 0;
};
