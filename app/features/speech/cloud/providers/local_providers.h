#pragma once

// The on-device engines presented as providers: Whisper carries its settings, pushes the
// voice-activity settings to the engine and relays its transcript updates; Parakeet and Nemotron
// only describe and validate their settings.
#include "features/speech/cloud/stt_provider.h"

#include <QMetaObject>
#include <QPointer>

class SpeechEngine;

class WhisperProvider final : public STTProvider {
    Q_OBJECT
public:
    using STTProvider::STTProvider;
    ~WhisperProvider() override;

    QString id() const override;
    QString displayName() const override;
    QString description() const override;
    STTProviderType type() const override { return STTProviderType::local; }
    std::vector<ConfigField> configFields() const override;
    ProviderConfig defaultConfig() const override;
    QCoro::Task<bool> validateConfig(ProviderConfig config) const override;
    QCoro::Task<void> initialize(ProviderConfig config) override;
    QCoro::Task<void> connect() override;
    bool isConnected() const override { return connected_; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    bool hasStatusStream() const override { return hasStatus_; }

    const std::optional<ProviderConfig> &config() const { return config_; }

private:
    QCoro::Task<void> applyVadSettings();
    void putStatus(bool connected, bool transcribing);
    void dropSubscription();

    QPointer<SpeechEngine> engine_;
    bool hasStatus_ = false;
    std::optional<ProviderConfig> config_;
    bool connected_ = false;
    QPointer<TranscriptionEventStream> events_;  // connect / disconnect events
    QPointer<TranscriptionEventStream> stream_;  // the current transcription
    QMetaObject::Connection updates_;
    QMetaObject::Connection failures_;
    QMetaObject::Connection engineGone_;
};

class ParakeetProvider final : public STTProvider {
    Q_OBJECT
public:
    using STTProvider::STTProvider;
    QString id() const override;
    QString displayName() const override;
    QString description() const override;
    STTProviderType type() const override { return STTProviderType::local; }
    std::vector<ConfigField> configFields() const override { return {}; }
    ProviderConfig defaultConfig() const override { return ProviderConfig::object(); }
    QCoro::Task<bool> validateConfig(ProviderConfig) const override { co_return true; }
    QCoro::Task<void> initialize(ProviderConfig) override;
    // Nothing in the App connects the configuration-only adapters.
    QCoro::Task<void> connect() override { co_return; }
    bool isConnected() const override { return false; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) override;
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> dispose() override;
    bool hasStatusStream() const override { return hasStatus_; }

private:
    bool hasStatus_ = false;
};

class NemotronProvider final : public STTProvider {
    Q_OBJECT
public:
    explicit NemotronProvider(bool multilingual, QObject *parent = nullptr)
        : STTProvider(parent), multilingual_(multilingual) {}
    bool multilingual() const { return multilingual_; }
    QString id() const override;
    QString displayName() const override;
    QString description() const override;
    STTProviderType type() const override { return STTProviderType::local; }
    std::vector<ConfigField> configFields() const override;
    ProviderConfig defaultConfig() const override;
    QCoro::Task<bool> validateConfig(ProviderConfig config) const override;
    QCoro::Task<void> initialize(ProviderConfig) override;
    QCoro::Task<void> connect() override { co_return; }
    bool isConnected() const override { return false; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) override;
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> dispose() override;
    bool hasStatusStream() const override { return hasStatus_; }

private:
    bool multilingual_;
    bool hasStatus_ = false;
};

// An adapter for a local id other than "whisper"; none otherwise.
std::unique_ptr<STTProvider> makeConfigOnlyAdapter(const QString &id);
