/*
 * Turns incoming audio into predictable transcripts by counting bytes rather than recognising
 * speech. The registry's factory builds providers that share one script object, so a test keeps
 * its own pointer to set failures and read counters whichever instance the manager creates.
 * Control runs from connect to transcribeAudioStream, which throws unless connected; audio chunks
 * then drive the returned stream. A test can also inject events into that stream through push.
 */
#pragma once

// A scripted cloud speech-to-text provider for the real provider manager: it connects unless told
// to fail and answers one final word ("one", "two", ...) per second of PCM it hears (32,000 bytes
// of 16 kHz mono 16-bit audio). Install it under a cloud id with ScriptedCloudProvider::install.
#include "features/speech/cloud/stt_provider.h"
#include "features/speech/cloud/stt_provider_registry.h"

#include <QPointer>
#include <QStringList>

#include <memory>

namespace rozi::test {

// What every instance made by the factory shares, so a test can script and observe them.
struct ScriptedCloudScript {
    // Read on every connect, so a test can flip it between attempts.
    bool failConnect = false;
    int connects = 0;
    int disconnects = 0;
    qint64 bytesHeard = 0;
    QString lastApiKey;
};

class ScriptedCloudProvider final : public STTProvider {
public:
    ScriptedCloudProvider(QString id, std::shared_ptr<ScriptedCloudScript> script) : id_(std::move(id)), script_(std::move(script)) {}

    static void install(const QString &id, std::shared_ptr<ScriptedCloudScript> script) {
        STTProviderRegistry::registerProvider(id, [id, script](SecureStorageService *) { return std::make_unique<ScriptedCloudProvider>(id, script); });
    }

    QString id() const override { return id_; }
    QString displayName() const override { return QStringLiteral("Scripted ") + id_; }
    QString description() const override { return QStringLiteral("A scripted cloud provider"); }
    STTProviderType type() const override { return STTProviderType::cloud; }
    std::vector<ConfigField> configFields() const override { return {}; }
    ProviderConfig defaultConfig() const override { return ProviderConfig::object(); }
    QCoro::Task<bool> validateConfig(ProviderConfig) const override { co_return true; }
    QCoro::Task<void> initialize(ProviderConfig config) override {
        // A config without a string key leaves the last recorded one in place.
        if (config.contains("apiKey") && config["apiKey"].is_string())
            script_->lastApiKey = QString::fromStdString(config["apiKey"].get<std::string>());
        initialized_ = true;
        co_return;
    }
    QCoro::Task<void> connect() override {
        // Counted before the possible throw, so refused attempts are included.
        ++script_->connects;
        if (script_->failConnect) throw STTConnectionError(QStringLiteral("connection refused"));
        connected_ = true;
        emit statusChanged({true, false});
        co_return;
    }
    bool isConnected() const override { return connected_; }
    TranscriptionEventStream *transcribeAudioStream(PcmAudioStream *audio) override {
        if (!connected_) throw STTStateError(QStringLiteral("Not connected"));
        // Cuts off the previous audio source first; otherwise its chunks would still reach the
        // handler and add to the counters reset below. The qualified name is needed because this
        // class's own disconnect hides QObject's.
        QObject::disconnect(audioConnection_);
        stream_ = std::make_unique<TranscriptionEventStream>();
        heard_ = 0;
        words_ = 0;
        QPointer<TranscriptionEventStream> out(stream_.get());
        audioConnection_ = QObject::connect(audio, &PcmAudioStream::chunk, this, [this, out](const QByteArray &block) {
            if (!out) return;
            // The per-stream total carries remainders across chunks: 80,000 bytes give 80,000 /
            // 32,000 = 2, so "one" and "two" are sent, and the spare 16,000 count towards "three".
            // The script's total is never reset here.
            heard_ += block.size();
            script_->bytesHeard += block.size();
            while (heard_ / 32'000 > words_) out->add(TranscriptionEvent::transcript(word(++words_), true));
        });
        stream_->setOnCancel([this] { QObject::disconnect(audioConnection_); });
        return stream_.get();
    }
    QCoro::Task<void> disconnect() override {
        ++script_->disconnects;
        QObject::disconnect(audioConnection_);
        connected_ = false;
        emit statusChanged({false, false});
        co_return;
    }
    // Unlike disconnect, this neither counts in the script nor emits a status change.
    QCoro::Task<void> dispose() override {
        QObject::disconnect(audioConnection_);
        connected_ = false;
        initialized_ = false;
        co_return;
    }
    bool hasStatusStream() const override { return initialized_; }

    // Pushes an event into the running transcription, as the service would.
    void push(const TranscriptionEvent &event) {
        if (stream_) stream_->add(event);
    }

    static QString word(int n) {
        static const QStringList words{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
        // Past the list the number itself is the word: 11 gives "11".
        return n >= 1 && n <= words.size() ? words[n - 1] : QString::number(n);
    }

private:
    QString id_;
    std::shared_ptr<ScriptedCloudScript> script_;
    bool initialized_ = false;
    bool connected_ = false;
    // Owned here; the pointer handed to the caller dies when the next transcription replaces it or
    // the provider is destroyed.
    std::unique_ptr<TranscriptionEventStream> stream_;
    QMetaObject::Connection audioConnection_;
    qint64 heard_ = 0;
    int words_ = 0;
};

}  // namespace rozi::test
