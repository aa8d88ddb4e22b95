/*
 * Turns the speech-to-text enums into fixed names and builds the error and event values that
 * providers pass on. Each event factory starts from a default event, sets its type and fills at
 * most one of the optional parts. A reader should therefore look at the type first and then at the
 * part that belongs to it.
 */
#include "features/speech/cloud/stt_types.h"

QString sttProviderTypeName(STTProviderType type) {
    return type == STTProviderType::local ? QStringLiteral("local") : QStringLiteral("cloud");
}

QString configFieldTypeName(ConfigFieldType type) {
    switch (type) {
    case ConfigFieldType::text: return QStringLiteral("text");
    case ConfigFieldType::password: return QStringLiteral("password");
    case ConfigFieldType::number: return QStringLiteral("number");
    case ConfigFieldType::dropdown: return QStringLiteral("dropdown");
    case ConfigFieldType::toggle: return QStringLiteral("toggle");
    case ConfigFieldType::slider: return QStringLiteral("slider");
    }
    // Reached only by a value outside the enumerators, for instance from a cast; the name is then
    // a null QString. The other switches here end the same way.
    return {};
}

QString sttErrorTypeName(STTErrorType type) {
    switch (type) {
    case STTErrorType::authentication: return QStringLiteral("authentication");
    case STTErrorType::rateLimit: return QStringLiteral("rateLimit");
    case STTErrorType::connection: return QStringLiteral("connection");
    case STTErrorType::configuration: return QStringLiteral("configuration");
    case STTErrorType::processing: return QStringLiteral("processing");
    case STTErrorType::limit: return QStringLiteral("limit");
    }
    return {};
}

QString transcriptionEventTypeName(TranscriptionEventType type) {
    switch (type) {
    case TranscriptionEventType::connected: return QStringLiteral("connected");
    case TranscriptionEventType::disconnected: return QStringLiteral("disconnected");
    case TranscriptionEventType::transcript: return QStringLiteral("transcript");
    case TranscriptionEventType::metadata: return QStringLiteral("metadata");
    case TranscriptionEventType::error: return QStringLiteral("error");
    }
    return {};
}

// The base class is initialised before the members, so what() is composed from the parameters
// while they still hold their text; only afterwards are they moved into the members.
STTError::STTError(QString code_, QString message_, STTErrorType type_)
    : std::runtime_error(("STTError(" + code_ + "): " + message_).toStdString()),
      code(std::move(code_)),
      message(std::move(message_)),
      type(type_) {}

// Built anew from the public members, so a later change to code or message shows here but not in
// what(), which keeps the text from construction.
QString STTError::text() const { return QStringLiteral("STTError(") + code + QStringLiteral("): ") + message; }

STTConfigurationError::STTConfigurationError(const QString &message_)
    : std::runtime_error(("STTConfigurationError: " + message_).toStdString()), message(message_) {}

STTConnectionError::STTConnectionError(const QString &message_)
    : std::runtime_error(("STTConnectionError: " + message_).toStdString()), message(message_) {}

STTStateError::STTStateError(const QString &message_)
    : std::runtime_error(("STTStateError: " + message_).toStdString()), message(message_) {}

TranscriptionEvent TranscriptionEvent::connected(const QString &providerId) {
    TranscriptionEvent e;
    e.type = TranscriptionEventType::connected;
    // A braced list holding one pair with a string key becomes a JSON object, here {"provider":
    // id}, not an array.
    e.metadata = nlohmann::ordered_json{{"provider", providerId.toStdString()}};
    return e;
}

TranscriptionEvent TranscriptionEvent::disconnected() {
    TranscriptionEvent e;
    e.type = TranscriptionEventType::disconnected;
    return e;
}

// The flag travels with the text inside the result; error and metadata stay empty.
TranscriptionEvent TranscriptionEvent::transcript(QString text, bool isFinal) {
    TranscriptionEvent e;
    e.type = TranscriptionEventType::transcript;
    e.result = TranscriptionResult{std::move(text), isFinal};
    return e;
}

// Shares the metadata member with connected(), so the presence of metadata alone does not tell the
// two events apart; the type does.
TranscriptionEvent TranscriptionEvent::metadataEvent(nlohmann::ordered_json details) {
    TranscriptionEvent e;
    e.type = TranscriptionEventType::metadata;
    e.metadata = std::move(details);
    return e;
}

// The error is carried as a value and nothing is thrown here.
TranscriptionEvent TranscriptionEvent::errorEvent(STTError error) {
    TranscriptionEvent e;
    e.type = TranscriptionEventType::error;
    e.error = std::move(error);
    return e;
}
