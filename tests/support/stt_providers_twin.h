#pragma once

// A scripted speech-to-text provider manager. Its cloud stream behaves like a provider that
// answers one final word ("one", "two", ...) per second of PCM received (32,000 bytes); tests
// may also push events by hand.
#include "features/live_session/session_controller_services.h"
#include "runtime/async_event.h"

#include <QPointer>
#include <QStringList>

#include <stdexcept>

namespace rozi::test {

class SttProvidersTwin;

class ProviderStreamTwin : public live_session::ProviderEventStream {
public:
    ProviderStreamTwin(SttProvidersTwin *owner, live_session::PcmBroadcast *audio);
    ~ProviderStreamTwin() override;
    void listen(std::function<void(const live_session::ProviderEvent &)> onEvent,
                std::function<void(const QString &)> onError) override {
        onEvent_ = std::move(onEvent);
        onError_ = std::move(onError);
    }
    QCoro::Task<void> cancel() override {
        cancelled = true;
        QObject::disconnect(audioConnection_);
        co_return;
    }
    void push(const live_session::ProviderEvent &event) {
        if (!cancelled && onEvent_) onEvent_(event);
    }
    void fail(const QString &error) {
        if (!cancelled && onError_) onError_(error);
    }
    bool cancelled = false;
    qint64 bytesReceived = 0;

private:
    void onAudio(const QByteArray &block);
    SttProvidersTwin *owner_;
    QMetaObject::Connection audioConnection_;
    std::function<void(const live_session::ProviderEvent &)> onEvent_;
    std::function<void(const QString &)> onError_;
    int wordsSent_ = 0;
};

class SttProvidersTwin : public live_session::SttProviders {
public:
    QString selected = QStringLiteral("deepgram");
    bool hasKey = true;
    bool connected = false;
    bool failConnect = false;
    int connectsBeforeFailure = -1;  // >= 0: that many connects succeed, later ones fail
    bool answerPerSecond = true;
    int connectCalls = 0;
    int disconnectCalls = 0;
    int maxDurationTimers = 0;
    ProviderStreamTwin *stream = nullptr;  // the newest stream, while it lives

    QString selectedProviderId() const override { return selected; }
    bool isConnected() const override { return connected; }
    // While set and not yet released, a connection does not finish.
    std::shared_ptr<AsyncEvent> connectHangs;
    QCoro::Task<void> connectProvider() override {
        ++connectCalls;
        if (std::shared_ptr<AsyncEvent> hang = connectHangs; hang && !hang->isSet()) co_await *hang;
        if (connectsBeforeFailure >= 0 && connectCalls > connectsBeforeFailure) failConnect = true;
        if (failConnect) {
            connected = false;
            throw std::runtime_error("connection refused");
        }
        connected = true;
        co_return;
    }
    QCoro::Task<void> disconnectProvider() override {
        ++disconnectCalls;
        connected = false;
        co_return;
    }
    bool failKeyCheck = false;
    QCoro::Task<bool> providerHasApiKey(QString) override {
        if (failKeyCheck) throw std::runtime_error("keychain locked");
        co_return hasKey;
    }
    void startMaxDurationTimer() override { ++maxDurationTimers; }
    std::unique_ptr<live_session::ProviderEventStream> transcribeAudioStream(live_session::PcmBroadcast *audio) override {
        if (!connected) throw std::runtime_error("Provider not connected");
        auto s = std::make_unique<ProviderStreamTwin>(this, audio);
        stream = s.get();
        return s;
    }

    static QString numberWord(int n) {
        static const QStringList words{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
        return n >= 1 && n <= words.size() ? words[n - 1] : QString::number(n);
    }
    static live_session::ProviderEvent transcript(const QString &text, bool isFinal) {
        live_session::ProviderEvent e;
        e.type = live_session::ProviderEvent::Type::transcript;
        e.text = text;
        e.isFinal = isFinal;
        return e;
    }
};

inline ProviderStreamTwin::ProviderStreamTwin(SttProvidersTwin *owner, live_session::PcmBroadcast *audio) : owner_(owner) {
    audioConnection_ = QObject::connect(audio, &live_session::PcmBroadcast::blockAdded, [this](const QByteArray &b) { onAudio(b); });
}

inline ProviderStreamTwin::~ProviderStreamTwin() {
    QObject::disconnect(audioConnection_);
    if (owner_->stream == this) owner_->stream = nullptr;
}

inline void ProviderStreamTwin::onAudio(const QByteArray &block) {
    if (cancelled) return;
    bytesReceived += block.size();
    if (!owner_->answerPerSecond) return;
    while (bytesReceived / 32'000 > wordsSent_) push(SttProvidersTwin::transcript(SttProvidersTwin::numberWord(++wordsSent_), true));
}

}  // namespace rozi::test
