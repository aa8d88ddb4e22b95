#include "features/speech/cloud/providers/local_providers.h"

#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "runtime/logger.h"
#include "features/speech/engines/speech_engine_port.h"

WhisperProvider::~WhisperProvider() {
    // The streams are children (also those already handed to deleteLater), deleted after this
    // destructor has run: their cancel must not call back into it.
    for (auto *stream : findChildren<TranscriptionEventStream *>(Qt::FindDirectChildrenOnly)) stream->setOnCancel(nullptr);
    dropSubscription();
}

QString WhisperProvider::id() const { return stt_catalog::kWhisper; }
QString WhisperProvider::displayName() const { return QStringLiteral("Whisper (Local)"); }
QString WhisperProvider::description() const { return QStringLiteral("Private, offline transcription on your device"); }
std::vector<ConfigField> WhisperProvider::configFields() const { return stt_catalog::whisperFields(); }
ProviderConfig WhisperProvider::defaultConfig() const { return stt_catalog::whisperDefaults(); }

QCoro::Task<bool> WhisperProvider::validateConfig(ProviderConfig config) const {
    co_return stt_catalog::validWhisper(config);
}

void WhisperProvider::putStatus(bool connected, bool transcribing) {
    if (hasStatus_) emit statusChanged(STTProviderStatus{connected, transcribing});
}

QCoro::Task<void> WhisperProvider::initialize(ProviderConfig config) {
    QPointer<WhisperProvider> self(this);
    config_ = stt_catalog::overlay(stt_catalog::whisperDefaults(), config);
    hasStatus_ = true;
    if (!events_) events_ = new TranscriptionEventStream(this);
    co_await applyVadSettings();
    if (!self) co_return;
    putStatus(false, false);
}

QCoro::Task<void> WhisperProvider::applyVadSettings() {
    const auto &link = WhisperEngineLink::current();
    if (!engine_ && link.find) engine_ = link.find();
    if (!engine_ || !link.applyVadSettings) co_return;
    const ProviderConfig config = config_ ? *config_ : stt_catalog::whisperDefaults();
    const bool enabled = stt_catalog::configuredVadEnabled(config);
    const double threshold = stt_catalog::configuredVadThreshold(config);
    try {
        auto update = link.applyVadSettings(engine_.data(), enabled, threshold);
        co_await std::move(update);
    } catch (...) {
        logger().w(QStringLiteral("Failed to apply Whisper VAD configuration"), LogError::fromCurrentException());
    }
}

QCoro::Task<void> WhisperProvider::connect() {
    if (connected_) co_return;
    const auto &link = WhisperEngineLink::current();
    if (!engine_ && link.find) engine_ = link.find();
    if (!engine_)
        throw STTConnectionError(
            QStringLiteral("WhisperEngine not initialized. Please ensure recording services are ready."));
    if (!engine_->errorMessage().isEmpty())
        throw STTConnectionError(QStringLiteral("WhisperEngine has error: ") + engine_->errorMessage());
    QPointer<WhisperProvider> self(this);
    co_await applyVadSettings();
    if (!self) co_return;
    connected_ = true;
    putStatus(true, false);
    if (events_) events_->add(TranscriptionEvent::connected(id()));
}

void WhisperProvider::dropSubscription() {
    QObject::disconnect(updates_);
    QObject::disconnect(failures_);
    QObject::disconnect(engineGone_);
}

TranscriptionEventStream *WhisperProvider::transcribeAudioStream(PcmAudioStream *) {
    if (!connected_) throw STTStateError(QStringLiteral("Provider not connected. Call connect() first."));
    if (!engine_) throw STTStateError(QStringLiteral("WhisperEngine not available"));
    dropSubscription();
    if (stream_) stream_->deleteLater();
    auto *stream = new TranscriptionEventStream(this);
    stream_ = stream;
    QPointer<TranscriptionEventStream> guard(stream);
    updates_ = QObject::connect(engine_.data(), &SpeechEngine::transcriptUpdated, stream,
                                [this, guard](const TranscriptUpdate &update) {
                                    if (!guard) return;
                                    // Every engine update is reported as settled text.
                                    guard->add(TranscriptionEvent::transcript(update.text, true));
                                    putStatus(true, true);
                                });
    failures_ = QObject::connect(engine_.data(), &SpeechEngine::transcriptUpdateFailed, stream,
                                 [guard](const QString &error) {
                                     if (!guard) return;
                                     guard->add(TranscriptionEvent::errorEvent(
                                         STTError(QStringLiteral("WHISPER_ERROR"), error, STTErrorType::processing)));
                                 });
    engineGone_ = QObject::connect(engine_.data(), &QObject::destroyed, stream, [guard] {
        if (guard) guard->close();
    });
    stream->setOnCancel([this, guard] {
        if (stream_ == guard) dropSubscription();
    });
    return stream;
}

QCoro::Task<void> WhisperProvider::disconnect() {
    if (!connected_) co_return;
    connected_ = false;
    dropSubscription();
    putStatus(false, false);
    if (events_) events_->add(TranscriptionEvent::disconnected());
}

QCoro::Task<void> WhisperProvider::dispose() {
    QPointer<WhisperProvider> self(this);
    co_await disconnect();
    if (!self) co_return;
    for (TranscriptionEventStream *stream : {stream_.data(), events_.data()}) {
        if (!stream) continue;
        stream->close();
        stream->deleteLater();
    }
    hasStatus_ = false;
}

QString ParakeetProvider::id() const { return stt_catalog::kParakeet; }
QString ParakeetProvider::displayName() const { return QStringLiteral("Parakeet (Local)"); }
QString ParakeetProvider::description() const {
    return QStringLiteral("Archived on-device transcription using Parakeet TDT v3");
}
QCoro::Task<void> ParakeetProvider::initialize(ProviderConfig) {
    hasStatus_ = true;
    co_return;
}
TranscriptionEventStream *ParakeetProvider::transcribeAudioStream(PcmAudioStream *) {
    throw STTStateError(QStringLiteral("ParakeetProvider is config-only. Use ParakeetEngine for transcription."));
}
QCoro::Task<void> ParakeetProvider::dispose() {
    hasStatus_ = false;
    co_return;
}

QString NemotronProvider::id() const {
    return multilingual_ ? stt_catalog::kNemotronMultilingual : stt_catalog::kNemotron;
}
QString NemotronProvider::displayName() const {
    return multilingual_ ? QStringLiteral("Nemotron Multilingual (Local)")
                         : QStringLiteral("Nemotron English Only (Local)");
}
QString NemotronProvider::description() const {
    return multilingual_ ? QStringLiteral("Experimental on-device multilingual streaming using Nemotron")
                         : QStringLiteral("Experimental on-device English streaming using Nemotron");
}
std::vector<ConfigField> NemotronProvider::configFields() const {
    return multilingual_ ? stt_catalog::nemotronMultilingualFields() : std::vector<ConfigField>{};
}
ProviderConfig NemotronProvider::defaultConfig() const {
    return multilingual_ ? stt_catalog::nemotronMultilingualDefaults() : ProviderConfig::object();
}
QCoro::Task<bool> NemotronProvider::validateConfig(ProviderConfig config) const {
    co_return !multilingual_ || stt_catalog::validNemotronMultilingual(config);
}
QCoro::Task<void> NemotronProvider::initialize(ProviderConfig) {
    hasStatus_ = true;
    co_return;
}
TranscriptionEventStream *NemotronProvider::transcribeAudioStream(PcmAudioStream *) {
    throw STTStateError(QStringLiteral("NemotronProvider is config-only. Use NemotronEngine for transcription."));
}
QCoro::Task<void> NemotronProvider::dispose() {
    hasStatus_ = false;
    co_return;
}

std::unique_ptr<STTProvider> makeConfigOnlyAdapter(const QString &id) {
    if (id == stt_catalog::kParakeet) return std::make_unique<ParakeetProvider>();
    if (id == stt_catalog::kNemotron) return std::make_unique<NemotronProvider>(false);
    if (id == stt_catalog::kNemotronMultilingual) return std::make_unique<NemotronProvider>(true);
    return nullptr;
}
