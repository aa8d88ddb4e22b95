#pragma once

// The one interface of every speech-to-text provider: three cloud clients and the on-device
// adapters. Status and transcription events are broadcast through signals; misuse and
// configuration problems are thrown as STTStateError / STTConfigurationError / STTConnectionError.
#include "features/speech/cloud/stt_types.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

class STTProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~STTProvider() override;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QString description() const = 0;
    virtual STTProviderType type() const = 0;
    // A new list / map on every call.
    virtual std::vector<ConfigField> configFields() const = 0;
    virtual ProviderConfig defaultConfig() const = 0;
    // Never throws.
    virtual QCoro::Task<bool> validateConfig(ProviderConfig config) const = 0;

    virtual QCoro::Task<void> initialize(ProviderConfig config) = 0;
    virtual QCoro::Task<void> connect() = 0;
    virtual bool isConnected() const = 0;
    // The broadcast stream of this transcription (owned by the provider, valid until the next call,
    // disconnect or dispose). Throws STTStateError when not connected.
    virtual TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) = 0;
    // Transcribes a whole audio file; cloud clients only.
    virtual QCoro::Task<QStringList> transcribeFileBatch(std::function<void(double)> onProgress, QString inputPath,
                                                         QString workDirectory);
    virtual QCoro::Task<void> disconnect() = 0;
    // Disconnects and closes the streams; the instance is not used again.
    virtual QCoro::Task<void> dispose() = 0;
    // Whether initialize created the status stream and dispose has not closed it.
    virtual bool hasStatusStream() const = 0;

signals:
    // The status stream: every status the provider puts.
    void statusChanged(const STTProviderStatus &status);
};

class SecureStorageService;

// Makes a provider that reads a stored key from `storedKeys` (not owned, may be none) when its
// configuration names none.
using STTProviderFactory = std::function<std::unique_ptr<STTProvider>(SecureStorageService *storedKeys)>;
