#pragma once

// The value types every speech-to-text provider speaks: configuration fields and maps, the status
// report, the provider list row, transcription events and the errors of providers.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// A provider configuration: a JSON object whose key order is kept (it is stored as JSON text).
using ProviderConfig = nlohmann::ordered_json;

enum class STTProviderType { local, cloud };
QString sttProviderTypeName(STTProviderType type);

enum class ConfigFieldType { text, password, number, dropdown, toggle, slider };
QString configFieldTypeName(ConfigFieldType type);

// One entry of a provider's settings form.
struct ConfigField {
    QString key;
    QString label;
    QString description;
    ConfigFieldType type = ConfigFieldType::text;
    bool required = false;
    nlohmann::ordered_json defaultValue;  // null when there is none
    std::optional<QStringList> options;
};

struct STTProviderStatus {
    bool isConnected = false;
    bool isTranscribing = false;
    friend bool operator==(const STTProviderStatus &, const STTProviderStatus &) = default;
};

struct STTProviderInfo {
    QString id;
    QString displayName;
    QString description;
    STTProviderType type = STTProviderType::local;
    bool archived = false;
    friend bool operator==(const STTProviderInfo &, const STTProviderInfo &) = default;
};

struct TranscriptionResult {
    QString text;
    bool isFinal = false;
    friend bool operator==(const TranscriptionResult &, const TranscriptionResult &) = default;
};

// One recognised word as a client reads it from a service answer (seconds from the audio start).
struct Word {
    QString text;
    double start = 0;
    double end = 0;
    std::optional<double> confidence;
};

enum class STTErrorType { authentication, rateLimit, connection, configuration, processing, limit };
QString sttErrorTypeName(STTErrorType type);

// An error inside a transcription stream, also thrown by batch transcription.
class STTError : public std::runtime_error {
public:
    STTError(QString code, QString message, STTErrorType type);
    QString code;
    QString message;
    STTErrorType type;
    // "STTError(CODE): message"
    QString text() const;
};

class STTConfigurationError : public std::runtime_error {
public:
    explicit STTConfigurationError(const QString &message);
    QString message;
};

class STTConnectionError : public std::runtime_error {
public:
    explicit STTConnectionError(const QString &message);
    QString message;
};

class STTStateError : public std::runtime_error {
public:
    explicit STTStateError(const QString &message);
    QString message;
};

enum class TranscriptionEventType { connected, disconnected, transcript, metadata, error };
QString transcriptionEventTypeName(TranscriptionEventType type);

struct TranscriptionEvent {
    TranscriptionEventType type = TranscriptionEventType::metadata;
    std::optional<TranscriptionResult> result;
    std::optional<STTError> error;
    std::optional<nlohmann::ordered_json> metadata;

    static TranscriptionEvent connected(const QString &providerId);
    static TranscriptionEvent disconnected();
    static TranscriptionEvent transcript(QString text, bool isFinal);
    static TranscriptionEvent metadataEvent(nlohmann::ordered_json details);
    static TranscriptionEvent errorEvent(STTError error);
};

// The session's PCM audio (16 kHz mono s16le) as a stream of byte blocks: the owner pushes blocks
// and ends it; providers listen to its two signals.
class PcmAudioStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void push(const QByteArray &block) { emit chunk(block); }
    void end() {
        if (ended_) return;
        ended_ = true;
        emit finished();
    }
    bool isEnded() const { return ended_; }
signals:
    void chunk(const QByteArray &block);
    void finished();

private:
    bool ended_ = false;
};

// A stream of transcription events. A provider's stream is a broadcast: anyone may connect to its
// signals. The manager hands out one that ends the relay when its listener deletes it or calls
// cancel().
class TranscriptionEventStream : public QObject {
    Q_OBJECT
public:
    explicit TranscriptionEventStream(QObject *parent = nullptr) : QObject(parent) {}
    ~TranscriptionEventStream() override { cancel(); }

    void add(const TranscriptionEvent &event) {
        if (!closed_) emit received(event);
    }
    void addError(const QString &error) {
        if (!closed_) emit failed(error);
    }
    void close() {
        if (closed_) return;
        closed_ = true;
        emit ended();
    }
    bool isClosed() const { return closed_; }
    // The listener stops listening; runs the cancel handler once.
    void cancel() {
        if (auto handler = std::exchange(onCancel_, nullptr)) handler();
    }
    void setOnCancel(std::function<void()> handler) { onCancel_ = std::move(handler); }

signals:
    void received(const TranscriptionEvent &event);
    void failed(const QString &error);
    void ended();

private:
    bool closed_ = false;
    std::function<void()> onCancel_;
};

Q_DECLARE_METATYPE(STTProviderStatus)
Q_DECLARE_METATYPE(TranscriptionEvent)
