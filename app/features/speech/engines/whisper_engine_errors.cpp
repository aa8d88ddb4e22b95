/*
 * Turns Qt strings into the UTF-8 messages that std::runtime_error keeps, and back again for
 * display.
 */
#include "features/speech/engines/whisper_engine_errors.h"

// The base is initialized first, so the message reads modelName before the last initializer moves
// it.
InsufficientStorageException::InsufficientStorageException(qint64 requiredMB, QString modelName)
    : std::runtime_error(QStringLiteral("Insufficient storage: need %1MB for %2").arg(requiredMB).arg(modelName).toStdString()),
      requiredMB_(requiredMB),
      modelName_(std::move(modelName)) {}

WhisperEngineException::WhisperEngineException(const QString &message) : std::runtime_error(message.toStdString()) {}

// Only this form has the prefix; what() returns the bare message.
QString WhisperEngineException::text() const { return QStringLiteral("Exception: ") + QString::fromStdString(what()); }
