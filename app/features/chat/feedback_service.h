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

class FeedbackService : public QObject, public RegisteredService {
    Q_OBJECT
public:
    // What the cycle reads and calls. A missing optional member means that neighbour is absent.
    struct Environment {
        std::shared_ptr<LiveSessionPort> session;
        std::function<bool()> isSessionStopping;
        std::function<std::optional<QVariantMap>()> currentRow;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchCurrentRow;
        std::function<std::optional<FeedbackEngineView>()> engine;
        std::function<double()> sessionSeconds;  // elapsed without pauses
        std::function<QString()> sessionType;    // may throw
        std::function<std::optional<CustomSessionTypeSnapshot>()> customSessionType;
        std::function<QString()> userDisplayName;
        std::function<QCoro::Task<QString>()> preferredLanguageName;
        std::function<QCoro::Task<std::optional<QString>>()> transcriptLanguageName;
        std::function<QString()> provider;  // "portkey", "vertex", "pcc" or "local"
        std::function<qint64(const QString &key)> remoteInt;
        std::function<QCoro::Task<QString>(FeedbackModelRequest request)> send;
        std::function<QString(const std::exception_ptr &error)> errorKind;
        std::function<std::optional<QString>(const std::exception_ptr &error)> errorCode;
        std::function<QString(const QString &kind)> failureDescription;
        std::function<QString()> failureTitle;
        std::function<bool()> hasScreen;
        std::function<void(const QString &title, const QString &description)> showErrorToast;
        std::function<QCoro::Task<void>(std::function<QCoro::Task<void>(std::optional<FeedbackReferenceHistory>)> action)>
            withShownHistory;
        std::function<FeedbackTranscriptContext(const QString &transcript, const std::optional<QVariantMap> &row)>
            transcriptContext;
        std::function<void()> maintainSummary;
        std::function<std::vector<FeedbackChatItem>()> chatItems;  // newest first
        std::function<QCoro::Task<QString>(QString message, QStringList followups, std::optional<QString> shortText)>
            addSuggestion;
        std::function<std::optional<QString>()> analyticsSessionId;
        std::function<void(const QString &analyticsSessionId, const QString &bucket)> logSuggestionShown;
        std::function<QCoro::Task<void>(FeedbackSuggestionEvent event)> createSuggestionEvent;
        // The settings owner's pass threshold (criteria out of five) and alert switch.
        std::function<int()> threshold;
        std::function<bool()> notificationsEnabled;
        std::function<QCoro::Task<void>(QString message)> sendNotification;
        std::function<QCoro::Task<void>(QString cloudId)> waitForAttachments;
        std::function<QCoro::Task<FeedbackTopicScope>(std::optional<QVariantMap> row)> resolveTopicScope;
        std::function<QString()> vocabularyBlock;
        std::function<QCoro::Task<QString>()> notesBlock;
        // The live session's file blocks (optional; absent: none), by its cloud id (empty when it
        // has none): the text read from its photos within `budget`, and the passages of its files
        // found for the recent talk within `budget` for the session type; each reports the
        // passages it showed to `record` (when given).
        std::function<QCoro::Task<QString>(QString cloudId, int budget, attachments::ShownPassagesRecorder record)> photosBlock;
        std::function<QCoro::Task<QString>(QString cloudId, QString recentTalk, QString sessionType, int budget,
                                           attachments::ShownPassagesRecorder record)>
            documentsBlock;
        // The organisation's company context for the recent talk within `budget` (optional;
        // absent: none): its text joins the user context, its passages follow the documents.
        std::function<QCoro::Task<attachments::SessionPromptContextSource::CompanyPrompt>(QString recentTalk, QString sessionType, int budget)>
            companyContext;
    };

    explicit FeedbackService(Environment environment, QObject *parent = nullptr);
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

    Environment env_;
    ReferenceTranscriptWindow window_;
    LocalWorkerUnavailableNoticeGate noticeGate_;
    std::optional<QString> lastDisplayedSessionId_;
    int displayedInSessionCount_ = 0;
    std::vector<QMetaObject::Connection> connections_;
};
