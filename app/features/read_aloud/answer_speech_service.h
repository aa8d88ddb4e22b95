#pragma once

#include "features/read_aloud/answer_speech_backend.h"
#include "features/read_aloud/answer_speech_voice.h"
#include "runtime/registered_service.h"
#include "runtime/shared_task.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Reads one text at a time aloud through its backend, in the voice of the interface language.
// Backend calls run strictly one after another; every request carries a generation number, and a
// request whose number is no longer current changes nothing it publishes. A change of any live
// session flag, of the language to another or no voice, or of the signed-in account stops the
// reading.
class AnswerSpeechService : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(QString activeItemId READ activeItemIdText NOTIFY activeItemIdChanged)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)
    Q_PROPERTY(bool isSpeechAvailable READ isSpeechAvailable NOTIFY availabilityChanged)
    Q_PROPERTY(bool isCheckingAvailability READ isCheckingAvailability NOTIFY availabilityChanged)
    Q_PROPERTY(bool showReadAloudControl READ showReadAloudControl NOTIFY availabilityChanged)
public:
    struct Environment {
        // The live session's flags (initialising, active, paused, resuming); none without a session.
        std::function<std::vector<bool>()> sessionFlags;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchSession;
        // The interface language; absent without a user repository (then no voice).
        std::function<std::optional<QString>()> language;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchLanguage;
        // A change of the signed-in account (sign-out, another account); none: not watched.
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchAccount;
        // The backend, made once at construction (default: createAnswerSpeechBackend()).
        std::function<std::unique_ptr<AnswerSpeechBackend>()> makeBackend;
        // Whether this is the desktop platform whose host voice speaks (default: PlatformInit).
        std::function<bool()> isMacOS;
    };

    explicit AnswerSpeechService(Environment environment, QObject *parent = nullptr);
    ~AnswerSpeechService() override;

    // Completes when the item was read, superseded or could not start; throws only for the
    // current request's failure.
    QCoro::Task<void> speak(QString text, QString itemId);
    QCoro::Task<void> stop();
    // The shared check: concurrent callers share one host call; a true answer is kept.
    QCoro::Task<void> checkAvailability();

    const std::optional<QString> &activeItemId() const { return activeItemId_; }
    QString activeItemIdText() const { return activeItemId_.value_or(QString()); }
    bool isPreparing() const { return preparing_; }
    bool isSpeechAvailable() const { return available_; }
    bool isCheckingAvailability() const { return checking_; }
    bool canSpeak() const;
    bool showReadAloudControl() const { return env_.isMacOS() && canSpeak(); }
    bool isClosed() const { return closed_; }
    std::optional<AnswerSpeechVoice> voice() const;

    void onClose() override;

signals:
    void activeItemIdChanged();
    void isPreparingChanged();
    void availabilityChanged();

private:
    using Operation = std::function<QCoro::Task<void>()>;
    QCoro::Task<void> enqueue(Operation operation);
    static QCoro::Task<void> runAfter(SharedTask<void> previous, Operation operation);
    static QCoro::Task<void> settle(SharedTask<void> operation);
    QCoro::Task<void> runCheck();
    bool sessionActive() const;
    void setActive(std::optional<QString> itemId, bool preparing);
    void setAvailability(bool available, bool checking);
    void stopAfterChange();

    Environment env_;
    std::shared_ptr<AnswerSpeechBackend> backend_;
    std::optional<QString> activeItemId_;
    bool preparing_ = false;
    bool available_ = false;
    bool checking_ = false;
    bool closed_ = false;
    int requestGeneration_ = 0;
    SharedTask<void> operationTail_;
    std::optional<SharedTask<void>> availabilityCheck_;
    std::vector<bool> lastSessionFlags_;
    std::optional<AnswerSpeechVoice> lastVoice_;
    QMetaObject::Connection sessionWatch_;
    QMetaObject::Connection languageWatch_;
    QMetaObject::Connection accountWatch_;
};
