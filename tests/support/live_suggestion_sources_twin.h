/*
 * Adapts a struct of std::function members to LiveSuggestionSources, the interface through which a
 * suggestion cycle reads its session, asks the model and delivers the result.
 * scriptedSuggestionSources moves the struct into LiveSuggestionSourcesTwin, whose overrides
 * forward to a member when it is set. Unset members fall into three groups: reads give a neutral
 * value, side effects do nothing, and the two operations that must produce a text, send and
 * addSuggestion, fail through their task. A few answers depend on two members together, so setting
 * one of the pair has no effect by itself.
 */
#pragma once

// A suggestion cycle's sources scripted by tests: each operation a test sets runs its function;
// one a test leaves unset answers as an App without that neighbour would (no row, no engine, no
// gateway, no live chat, no toast, no alert, empty blocks, "English", threshold 4).
#include "features/chat/feedback_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

// Members are independent except for three pairs: hasScreen needs showErrorToast,
// analyticsSessionId needs logSuggestionShown, and notificationsEnabled needs sendNotification.
// The first of each pair is not consulted while the second is unset.
struct LiveSuggestionTwin {
    using CompanyPrompt = LiveSuggestionSources::CompanyPrompt;
    using ScopedAction = LiveSuggestionSources::ScopedAction;
    std::function<bool()> isSessionStopping;
    std::function<std::optional<QVariantMap>()> currentRow;
    // The script receives the `changed` callback and has to keep and call it itself to simulate a
    // row change; the twin does not call it.
    std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchCurrentRow;
    std::function<std::optional<FeedbackEngineView>()> engine;
    std::function<double()> sessionSeconds;
    std::function<QString()> sessionType;
    std::function<std::optional<CustomSessionTypeSnapshot>()> customSessionType;
    std::function<QString()> userDisplayName;
    std::function<QCoro::Task<QString>()> preferredLanguageName;
    std::function<QCoro::Task<std::optional<QString>>()> transcriptLanguageName;
    std::function<QString()> provider;
    std::function<qint64(const QString &key)> remoteInt;
    std::function<QCoro::Task<QString>(FeedbackModelRequest request)> send;
    std::function<QString(const std::exception_ptr &error)> errorKind;
    std::function<std::optional<QString>(const std::exception_ptr &error)> errorCode;
    std::function<QString(const QString &kind)> failureDescription;
    std::function<QString()> failureTitle;
    std::function<bool()> hasScreen;
    std::function<void(const QString &title, const QString &description)> showErrorToast;
    std::function<QCoro::Task<void>(ScopedAction action)> withShownHistory;
    std::function<FeedbackTranscriptContext(const QString &transcript, const std::optional<QVariantMap> &row)> transcriptContext;
    std::function<void()> maintainSummary;
    std::function<std::vector<FeedbackChatItem>()> chatItems;
    std::function<QCoro::Task<QString>(QString message, QStringList followups, std::optional<QString> shortText)> addSuggestion;
    std::function<std::optional<QString>()> analyticsSessionId;
    std::function<void(const QString &analyticsSessionId, const QString &bucket)> logSuggestionShown;
    std::function<QCoro::Task<void>(FeedbackSuggestionEvent event)> createSuggestionEvent;
    std::function<int()> threshold;
    std::function<bool()> notificationsEnabled;
    std::function<QCoro::Task<void>(QString message)> sendNotification;
    std::function<QCoro::Task<void>(QString cloudId)> waitForAttachments;
    std::function<QCoro::Task<FeedbackTopicScope>(std::optional<QVariantMap> row)> resolveTopicScope;
    std::function<QString()> vocabularyBlock;
    std::function<QCoro::Task<QString>()> notesBlock;
    std::function<QCoro::Task<QString>(QString cloudId, int budget, attachments::ShownPassagesRecorder record)> photosBlock;
    std::function<QCoro::Task<QString>(QString cloudId, QString recentTalk, QString sessionType, int budget,
                                       attachments::ShownPassagesRecorder record)>
        documentsBlock;
    std::function<QCoro::Task<CompanyPrompt>(QString recentTalk, QString sessionType, int budget)> companyContext;
};

class LiveSuggestionSourcesTwin final : public LiveSuggestionSources {
public:
    explicit LiveSuggestionSourcesTwin(LiveSuggestionTwin twin) : t_(std::move(twin)) { }

    bool isSessionStopping() override { return t_.isSessionStopping && t_.isSessionStopping(); }
    std::optional<QVariantMap> currentRow() override { return t_.currentRow ? t_.currentRow() : std::nullopt; }
    // Unset drops `changed` and returns a default-constructed connection, which converts to false
    // and can be passed to QObject::disconnect without effect.
    QMetaObject::Connection watchCurrentRow(QObject *context, std::function<void()> changed) override {
        return t_.watchCurrentRow ? t_.watchCurrentRow(context, std::move(changed)) : QMetaObject::Connection();
    }
    std::optional<FeedbackEngineView> engine() override { return t_.engine ? t_.engine() : std::nullopt; }
    double sessionSeconds() override { return t_.sessionSeconds ? t_.sessionSeconds() : 0.0; }
    // A test that leaves this unset runs as a "business_meetings" session, not as one with an
    // empty type, so set it when the prompt for another type matters.
    QString sessionType() override { return t_.sessionType ? t_.sessionType() : QStringLiteral("business_meetings"); }
    std::optional<CustomSessionTypeSnapshot> customSessionType() override { return t_.customSessionType ? t_.customSessionType() : std::nullopt; }
    // The && binds tighter than the ?:, so both members must be set before the script is asked.
    // With analyticsSessionId returning "a1" and logSuggestionShown unset, the answer is
    // std::nullopt, not "a1".
    std::optional<QString> analyticsSessionId() override {
        // Without the analytics side there is nothing to log for.
        return t_.analyticsSessionId && t_.logSuggestionShown ? t_.analyticsSessionId() : std::nullopt;
    }

    QString provider() override { return t_.provider ? t_.provider() : QString(); }
    // Zero is the answer for whichever key is asked; the separate threshold() keeps its own
    // default of 4 and does not read from here.
    qint64 remoteInt(const QString &key) override { return t_.remoteInt ? t_.remoteInt(key) : 0; }
    QCoro::Task<QString> send(FeedbackModelRequest request) override {
        if (t_.send) return t_.send(std::move(request));
        return noGateway();
    }
    // With no member set, a failed cycle reads like this: awaiting send rethrows "No language
    // model gateway", errorKind gives "generic" whatever the exception, errorCode gives nothing,
    // failureTitle gives "Error" and failureDescription is empty.
    QString errorKind(const std::exception_ptr &error) override { return t_.errorKind ? t_.errorKind(error) : QStringLiteral("generic"); }
    std::optional<QString> errorCode(const std::exception_ptr &error) override { return t_.errorCode ? t_.errorCode(error) : std::nullopt; }
    QString failureDescription(const QString &kind) override { return t_.failureDescription ? t_.failureDescription(kind) : QString(); }
    QString failureTitle() override { return t_.failureTitle ? t_.failureTitle() : QStringLiteral("Error"); }
    // Without a toast to show, there is no screen to show it on.
    bool hasScreen() override { return t_.hasScreen && t_.showErrorToast && t_.hasScreen(); }
    // hasScreen is false while this member is unset, so a caller that asks first does not get as
    // far as the silent branch.
    void showErrorToast(const QString &title, const QString &description) override {
        if (t_.showErrorToast) t_.showErrorToast(title, description);
    }
    // Unset still runs the action, with std::nullopt as its argument, and returns the action's own
    // task. Returning nothing() here would skip the work the caller passed in.
    QCoro::Task<void> withShownHistory(ScopedAction action) override {
        return t_.withShownHistory ? t_.withShownHistory(std::move(action)) : action(std::nullopt);
    }

    QString userDisplayName() override { return t_.userDisplayName ? t_.userDisplayName() : QString(); }
    QCoro::Task<QString> preferredLanguageName() override {
        return t_.preferredLanguageName ? t_.preferredLanguageName() : ready(QStringLiteral("English"));
    }
    QCoro::Task<std::optional<QString>> transcriptLanguageName() override {
        // The optional is spelled out because ready deduces its type from the argument: a bare
        // std::nullopt would give a task of std::nullopt_t, which does not match the return type.
        return t_.transcriptLanguageName ? t_.transcriptLanguageName() : ready(std::optional<QString>());
    }
    FeedbackTranscriptContext transcriptContext(const QString &transcript, const std::optional<QVariantMap> &row) override {
        // Unset passes the transcript through uncut with its full length: one of 120 UTF-16 units
        // gives {transcript, false, 120}. The row is ignored.
        return t_.transcriptContext ? t_.transcriptContext(transcript, row) : FeedbackTranscriptContext{transcript, false, transcript.size()};
    }
    void maintainSummary() override {
        if (t_.maintainSummary) t_.maintainSummary();
    }
    std::vector<FeedbackChatItem> chatItems() override { return t_.chatItems ? t_.chatItems() : std::vector<FeedbackChatItem>(); }
    QCoro::Task<void> waitForAttachments(QString cloudId) override {
        return t_.waitForAttachments ? t_.waitForAttachments(std::move(cloudId)) : nothing();
    }
    QCoro::Task<FeedbackTopicScope> resolveTopicScope(std::optional<QVariantMap> row) override {
        return t_.resolveTopicScope ? t_.resolveTopicScope(std::move(row)) : ready(FeedbackTopicScope{});
    }
    QString vocabularyBlock() override { return t_.vocabularyBlock ? t_.vocabularyBlock() : QString(); }
    QCoro::Task<QString> notesBlock() override { return t_.notesBlock ? t_.notesBlock() : ready(QString()); }
    // When unset, `record` is dropped without being called, so no passage is reported as shown, in
    // line with the empty block. A scripted function gets the recorder and has to call it itself.
    // The same holds for documentsBlock.
    QCoro::Task<QString> photosBlock(QString cloudId, int budget, attachments::ShownPassagesRecorder record) override {
        return t_.photosBlock ? t_.photosBlock(std::move(cloudId), budget, std::move(record)) : ready(QString());
    }
    QCoro::Task<QString> documentsBlock(QString cloudId, QString recentTalk, QString sessionType, int budget,
                                        attachments::ShownPassagesRecorder record) override {
        if (t_.documentsBlock) return t_.documentsBlock(std::move(cloudId), std::move(recentTalk), std::move(sessionType), budget, std::move(record));
        return ready(QString());
    }
    QCoro::Task<CompanyPrompt> companyContext(QString recentTalk, QString sessionType, int budget) override {
        return t_.companyContext ? t_.companyContext(std::move(recentTalk), std::move(sessionType), budget) : ready(CompanyPrompt{});
    }

    // Unset fails instead of returning an empty string, so a test whose cycle reaches delivery has
    // to set this or expect the error at the await.
    QCoro::Task<QString> addSuggestion(QString message, QStringList followups, std::optional<QString> shortText) override {
        if (t_.addSuggestion) return t_.addSuggestion(std::move(message), std::move(followups), std::move(shortText));
        return noLiveChat();
    }
    void logSuggestionShown(const QString &analyticsSessionId, const QString &bucket) override {
        if (t_.logSuggestionShown) t_.logSuggestionShown(analyticsSessionId, bucket);
    }
    QCoro::Task<void> createSuggestionEvent(FeedbackSuggestionEvent event) override {
        return t_.createSuggestionEvent ? t_.createSuggestionEvent(std::move(event)) : nothing();
    }
    int threshold() override { return t_.threshold ? t_.threshold() : 4; }
    // Without an alert to send, the alerts read as off.
    bool notificationsEnabled() override { return t_.notificationsEnabled && t_.sendNotification && t_.notificationsEnabled(); }
    QCoro::Task<void> sendNotification(QString message) override { return t_.sendNotification ? t_.sendNotification(std::move(message)) : nothing(); }

private:
    // The value is taken by copy so that it lives in the coroutine frame; a reference parameter
    // could outlast the temporary it was bound to.
    template <typename T>
    static QCoro::Task<T> ready(T value) {
        co_return value;
    }
    static QCoro::Task<void> nothing() { co_return; }
    // The unreached co_return turns this into a coroutine, which stores the exception in the task.
    // Without it the throw would escape from send itself, before the caller had anything to await.
    // noLiveChat relies on the same arrangement.
    static QCoro::Task<QString> noGateway() {
        throw std::runtime_error("No language model gateway");
        co_return QString();
    }
    static QCoro::Task<QString> noLiveChat() {
        throw std::runtime_error("No live chat");
        co_return QString();
    }

    // Scripted coroutine lambdas keep their captures in these members, so the twin must stay alive
    // until the tasks they returned have finished.
    LiveSuggestionTwin t_;
};

// A cycle's sources over `twin`.
inline std::shared_ptr<LiveSuggestionSources> scriptedSuggestionSources(LiveSuggestionTwin twin) {
    // The script has no default argument here, so a caller wanting the unset answers throughout
    // passes `{}`.
    return std::make_shared<LiveSuggestionSourcesTwin>(std::move(twin));
}
