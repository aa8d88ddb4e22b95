#pragma once

// The Whisper engine's failures and its voice-detection state, shared by the engine's parts.
#include <QString>

#include <stdexcept>

// A model file could not be written for lack of space.
class InsufficientStorageException : public std::runtime_error {
public:
    InsufficientStorageException(qint64 requiredMB, QString modelName);
    qint64 requiredMB() const { return requiredMB_; }
    const QString &modelName() const { return modelName_; }

private:
    qint64 requiredMB_;
    QString modelName_;
};

// The engine's own failures; their text form is "Exception: " + message.
class WhisperEngineException : public std::runtime_error {
public:
    explicit WhisperEngineException(const QString &message);
    QString text() const;
};

// A failed file write: the operating system's error code (0 when unknown) and its message.
struct WhisperFileError : std::runtime_error {
    WhisperFileError(int code, const QString &message) : std::runtime_error(message.toStdString()), code(code) {}
    int code;
};

struct WhisperVadState {
    bool enabled = true;
    double threshold = 0.4;
    friend bool operator==(const WhisperVadState &, const WhisperVadState &) = default;
};
