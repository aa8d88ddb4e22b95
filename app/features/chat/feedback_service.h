#pragma once

// One cycle of the automatic live suggestions: enough new talk, a coach request for up to three
// suggestions, a judge request that grades them, and at most one shown in the live chat, the
// analytics, the webhook queue and (when enabled) the suggestion alert. Every wait re-checks that
// the session is still the one the cycle began in.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/models/custom_session_type_snapshot.h"
#include "core/models/transcript_turn.h"
#include "core/transcript/reference_transcript_window.h"
#include "features/attachments/ports.h"
#include "features/chat/feedback_context_messages.h"
#include "features/live_session/ports.h"
#include "runtime/async_event.h"
#include "runtime/registered_service.h"

// The live session a cycle began in: the local row id (never empty) and the cloud id (none when
// empty). The same session when the ids match and, where both have one, the cloud ids too.
struct FeedbackSessionToken {
    QString id;
    std::optional<QString> firestoreId;
    bool matches(const FeedbackSessionToken &other) const;
    // From the current row's "id" and "firestore_id"; none without a row id.
    static std::optional<FeedbackSessionToken> fromRow(const QVariantMap &row);
};

// One toast per streak of local-worker or private-cloud failures; a successful request ends the streak.
class LocalWorkerUnavailableNoticeGate {
public:
    bool shouldNotify(const QString &kind);
    void recordSuccess() { notified_ = false; }

private:
    bool notified_ = false;
};

// The live speech engine as a cycle reads it.
struct FeedbackEngineView {
    QString id;  // the engine and the session's binding generation
    QString fullText;
    QString temporaryText;
    std::optional<TranscriptTurnList> turns;  // streaming engines that keep speaker turns
};

// What a request carries as the transcript (the rolling summary's effective transcript).
struct FeedbackTranscriptContext {
    QString text;
    bool isSummarized = false;
    qint64 originalLength = 0;
};

// The reference scope a request runs in: the shown reference answers block, the currency test and
// the withdrawal event the gateway watches.
struct FeedbackReferenceHistory {
    QString prompt;
    std::function<bool()> isCurrent;
    std::shared_ptr<AsyncEvent> invalidated;
    // Keeps the file passages the request showed, so that a later change of their files ends it.
    attachments::ShownPassagesRecorder retainSources;
};

// The session's topic scope: still current while the same user is signed in and the session
// resolves to the same topic; the topic's material for suggestions.
struct FeedbackTopicScope {
    std::function<bool()> stillCurrent;
    bool usesTopicBackground = false;
    QString topicName;
    std::function<QCoro::Task<QString>()> context;
};

// One whole-answer request of the cycle.
struct FeedbackModelRequest {
    QString intent;
    int maxTokens = 0;
    std::vector<FeedbackMessage> messages;
    std::function<bool()> isCurrent;
    std::shared_ptr<AsyncEvent> invalidated;
};

// The "suggestion.created" webhook event of a shown suggestion.
struct FeedbackSuggestionEvent {
    std::optional<qint64> localSessionId;
    QString message;
    QString cloudSessionId;
    QString sessionType;
    QString suggestionId;
};

// What a suggestion cycle reads and calls elsewhere, besides the live session itself. The App's is
// made by the shell; tests script their own.
class LiveSuggestionSources {
public:
    using CompanyPrompt = attachments::SessionPromptContextSource::CompanyPrompt;
    using ScopedAction = std::function<QCoro::Task<void>(std::optional<FeedbackReferenceHistory>)>;
    virtual ~LiveSuggestionSources() = default;

    // ---- the live session
    virtual bool isSessionStopping() = 0;
    // The history store's current row ("id", "firestore_id", "transcript_summary_state").
    virtual std::optional<QVariantMap> currentRow() = 0;
    virtual QMetaObject::Connection watchCurrentRow(QObject *context, std::function<void()> changed) = 0;
    virtual std::optional<FeedbackEngineView> engine() = 0;
    // Elapsed without pauses.
    virtual double sessionSeconds() = 0;
    // May throw.
    virtual QString sessionType() = 0;
    virtual std::optional<CustomSessionTypeSnapshot> customSessionType() = 0;
    virtual std::optional<QString> analyticsSessionId() = 0;

    // ---- the language model and its failures
    // "portkey", "vertex", "pcc" or "local".
    virtual QString provider() = 0;
    virtual qint64 remoteInt(const QString &key) = 0;
    // One whole-answer request; throws when there is no gateway.
    virtual QCoro::Task<QString> send(FeedbackModelRequest request) = 0;
    virtual QString errorKind(const std::exception_ptr &error) = 0;
    virtual std::optional<QString> errorCode(const std::exception_ptr &error) = 0;
    virtual QString failureDescription(const QString &kind) = 0;
    virtual QString failureTitle() = 0;
    // Whether a window is there to show the error toast in.
    virtual bool hasScreen() = 0;
    virtual void showErrorToast(const QString &title, const QString &description) = 0;
    // Runs `action` in a reference scope (none when reference answers are not shown).
    virtual QCoro::Task<void> withShownHistory(ScopedAction action) = 0;

    // ---- the request's context
    virtual QString userDisplayName() = 0;
    virtual QCoro::Task<QString> preferredLanguageName() = 0;
    virtual QCoro::Task<std::optional<QString>> transcriptLanguageName() = 0;
    virtual FeedbackTranscriptContext transcriptContext(const QString &transcript, const std::optional<QVariantMap> &row) = 0;
    virtual void maintainSummary() = 0;
    // The live chat, newest first.
    virtual std::vector<FeedbackChatItem> chatItems() = 0;
    virtual QCoro::Task<void> waitForAttachments(QString cloudId) = 0;
    virtual QCoro::Task<FeedbackTopicScope> resolveTopicScope(std::optional<QVariantMap> row) = 0;
    virtual QString vocabularyBlock() = 0;
    virtual QCoro::Task<QString> notesBlock() = 0;
    // The live session's file blocks by its cloud id (empty when it has none): the text read from
    // its photos within `budget`, and the passages of its files found for the recent talk within
    // `budget` for the session type; each reports the passages it showed to `record` (when given).
    virtual QCoro::Task<QString> photosBlock(QString cloudId, int budget, attachments::ShownPassagesRecorder record) = 0;
    virtual QCoro::Task<QString> documentsBlock(QString cloudId, QString recentTalk, QString sessionType, int budget,
                                                attachments::ShownPassagesRecorder record) = 0;
    // The organisation's company context for the recent talk within `budget`: its text joins the
    // user context, its passages follow the documents.
    virtual QCoro::Task<CompanyPrompt> companyContext(QString recentTalk, QString sessionType, int budget) = 0;

    // ---- where a shown suggestion goes
    // Into the live chat; its id. Throws without the live chat.
    virtual QCoro::Task<QString> addSuggestion(QString message, QStringList followups, std::optional<QString> shortText) = 0;
    virtual void logSuggestionShown(const QString &analyticsSessionId, const QString &bucket) = 0;
    virtual QCoro::Task<void> createSuggestionEvent(FeedbackSuggestionEvent event) = 0;
    // The settings owner's pass threshold (criteria out of five) and alert switch.
    virtual int threshold() = 0;
    virtual bool notificationsEnabled() = 0;
    virtual QCoro::Task<void> sendNotification(QString message) = 0;
};

class FeedbackService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    // Throws std::invalid_argument without the live session or the sources.
    FeedbackService(std::shared_ptr<LiveSessionPort> session, std::shared_ptr<LiveSuggestionSources> sources, QObject *parent = nullptr);
    ~FeedbackService() override;

    void onInit() override;
    void onClose() override;

    // One cycle; true only when a suggestion was shown and the session is still the same. Never throws.
    QCoro::Task<bool> analyzeFeedbackOpportunity();

    // True when the effective transcript is at most `limit` characters.
    bool isTranscriptWithinAnalysisLimit(const QString &transcript, qint64 limit) const;

    // The recent talk (the live reference window).
    QString recentTalk() const { return window_.text(); }

    // The five messages of a request: the coach's (`coach`) or the judge's with the suggestions.
    QCoro::Task<std::vector<FeedbackMessage>> buildContextMessages(bool coach, std::optional<FeedbackReferenceHistory> history,
                                                                   QString sessionType, QString topicContext,
                                                                   std::vector<nlohmann::ordered_json> suggestions);

private:
    struct Limits {
        qint64 maxTranscriptChars = 50'000;
        int coachTokens = 1200;
        int judgeTokens = 300;
    };
    Limits limits() const;

    void observeTranscript();
    std::optional<FeedbackSessionToken> captureToken() const;
    bool sameSession(const FeedbackSessionToken &token) const;
    QString effectiveSessionType() const;
    bool usesCloudFields() const;
    FeedbackTranscriptContext transcriptContextFor(const QString &transcript) const;

    QCoro::Task<bool> runCycle(FeedbackSessionToken token);
    QCoro::Task<std::vector<nlohmann::ordered_json>> coachRequest(FeedbackTopicScope scope);
    QCoro::Task<std::optional<QString>> askModel(bool coach, FeedbackTopicScope scope,
                                                 std::optional<FeedbackReferenceHistory> history,
                                                 std::vector<nlohmann::ordered_json> suggestions);
    QCoro::Task<std::vector<nlohmann::ordered_json>> coachInScope(FeedbackTopicScope scope,
                                                                  std::optional<FeedbackReferenceHistory> history);
    QCoro::Task<std::optional<nlohmann::ordered_json>> judgeRequest(FeedbackTopicScope scope,
                                                                    std::vector<nlohmann::ordered_json> suggestions);
    QCoro::Task<std::optional<nlohmann::ordered_json>> judgeInScope(FeedbackTopicScope scope,
                                                                    std::vector<nlohmann::ordered_json> suggestions,
                                                                    std::optional<FeedbackReferenceHistory> history);
    std::optional<nlohmann::ordered_json> chooseSuggestion(const std::vector<nlohmann::ordered_json> &suggestions,
                                                           const nlohmann::ordered_json &evaluations);
    QCoro::Task<bool> display(FeedbackSessionToken token, nlohmann::ordered_json suggestion);
    QCoro::Task<QString> topicContextBlock(FeedbackTopicScope scope);
    void runFailureNotice(const QString &kind);
    QString kindOf(const std::exception_ptr &error) const;
    std::optional<QString> codeOf(const std::exception_ptr &error) const;

    std::shared_ptr<LiveSessionPort> session_;
    std::shared_ptr<LiveSuggestionSources> sources_;
    ReferenceTranscriptWindow window_;
    LocalWorkerUnavailableNoticeGate noticeGate_;
    std::optional<QString> lastDisplayedSessionId_;
    int displayedInSessionCount_ = 0;
    std::vector<QMetaObject::Connection> connections_;
};
