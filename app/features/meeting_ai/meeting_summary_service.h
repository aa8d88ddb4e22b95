#pragma once

#include "features/meeting_ai/meeting_summary_ports.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QMap>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

struct Message;

namespace assistant {
class ModelRequests;
}

namespace attachments {
class SessionPromptContextSource;
}
namespace calendar {
class CalendarPromptSource;
}
namespace session_chat {
class ChatHistorySource;
}
namespace topics {
class ArtifactTopicSource;
class TeamArtifactScope;
}

// What the recap prompt holds beside the request: the signed-in user's name, the custom
// vocabulary line, and the context blocks in their order (user and company context, chat,
// calendar, topic list, topic material, session notes, reference and company documents).
struct RecapPromptContext {
    QString displayName;
    QString vocabularyLine;
    QString userContextBlock;
    QString companyContextBlock;
    QString calendarBlock;
    QString topicListBlock;
    QString topicContext;  // the body of <topic_context_bundle>
    QString sessionNotesBlock;
    QString referenceDocumentsBlock;
    QString companyDocumentsBlock;
};

// What the recap reads and writes of the App: the signed-in user, the custom vocabulary, the
// dashboard's session type, the prompt-cache key, the template headings of other languages and the
// session's row. The shell implements it over the services start-up made.
class MeetingSummaryNeighbours {
public:
    virtual ~MeetingSummaryNeighbours() = default;
    // The signed-in user; a result is kept only while the user it began for is signed in.
    virtual std::optional<QString> signedInUid() = 0;
    virtual QString userDisplayName() = 0;
    virtual QString vocabularyPrompt() = 0;
    // The dashboard's current session type, for a request without one; empty without one.
    virtual QString currentSessionTypeId() = 0;
    // The prompt-cache key of a session (cloud id, local id text).
    virtual std::optional<QString> promptCacheKey(const std::optional<QString> &cloudId, const std::optional<QString> &localId) = 0;
    // The template headings "## overview", "## key points", "## action items" in a language
    // other than English; none when that language has no catalogue.
    virtual std::optional<QMap<QString, QString>> headingsForLanguage(const QString &languageCode) = 0;
    // Writes title (when given) and recap into the session's row; fails when it is not stored.
    virtual QCoro::Task<void> updateSession(qint64 sessionId, std::optional<QString> title, QString recap) = 0;
};

namespace meeting_ai {
// The template headings of a language from the message catalogue; none without a catalogue.
std::optional<QMap<QString, QString>> recapHeadingsFromCatalogue(const QString &languageCode);
}  // namespace meeting_ai

// The recap of a finished session: title, recap Markdown, the app user's to-dos and a suggested
// topic, from one streamed language-model request ("summary"). Ordinary failures complete with a
// failure summary ("generation_failed" true, "error_kind", and "error_code" when there is one);
// only a cancellation by lifecycle clean-up is raised. Nothing is stored here: callers store the
// result.
class MeetingSummaryService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // What the service reads around the request: the context sources (an absent one gives its
    // neighbour's empty answer: no topics, chat, calendar or retrieved context) and the App's
    // neighbours, which are required.
    struct Environment {
        std::shared_ptr<topics::ArtifactTopicSource> topics;
        std::shared_ptr<session_chat::ChatHistorySource> chat;
        std::shared_ptr<calendar::CalendarPromptSource> calendar;
        std::shared_ptr<attachments::SessionPromptContextSource> context;
        std::shared_ptr<MeetingSummaryNeighbours> neighbours;
    };

    static constexpr std::chrono::seconds kGenerationLimit{900};
    static constexpr int kMaxOutputTokens = 4096;
    // The character budget of each retrieved block.
    static constexpr int kRetrievalBudget = 6000;

    // `models` opens the gateway of the user's AI choice for each request; a null one, or an
    // environment without neighbours, throws std::invalid_argument.
    MeetingSummaryService(std::shared_ptr<assistant::ModelRequests> models, Environment environment, QObject *parent = nullptr);
    ~MeetingSummaryService() override;

    // {"title", "suggested_topic_key", "recap", "user_todos"} or the failure summary.
    QCoro::Task<Json> generateSummary(MeetingSummaryRequest request);

    // Stores a recap generated on request: into the team topic of `scope` (which throws
    // topics::SessionArtifactDiscarded when the session left it), else into the session's row. A
    // null title leaves the stored title unchanged.
    QCoro::Task<void> saveManualRecap(qint64 sessionId, QString recap, std::shared_ptr<topics::TeamArtifactScope> scope = {},
                                      std::optional<QString> title = std::nullopt);

    // The session's chat as "Q:"/"A:" text without system messages, or none (also on an error).
    QCoro::Task<std::optional<QString>> getCombinedChatHistory(std::optional<qint64> sessionId, std::optional<QString> firestoreId);

    // {"title": "", "recap": "", "user_todos": [], "generation_failed": true, "error_kind": kind or
    // null, "error_code" only when given}.
    static Json buildFailureSummary(const std::optional<QString> &errorKind = std::nullopt,
                                    const std::optional<QString> &errorCode = std::nullopt);

    // The three messages of the request.
    static std::vector<Message> buildMessages(const MeetingSummaryRequest &request, const QString &typeId,
                                              const RecapPromptContext &context = {});
    // The result of a parsed answer; none when it carries no usable recap. The topic key comes from
    // `resolveTopic` (none without it); headings are rewritten by `headings` when given.
    static std::optional<Json> buildSummaryResultFromParsedJson(
        const Json &answer, const QString &actionItemsLabel, const QString &keyPointsLabel, const QString &sessionSummaryLabel,
        const std::function<std::optional<QString>(const Json &)> &resolveTopic = {},
        const std::optional<QMap<QString, QString>> &headings = std::nullopt);

private:
    QCoro::Task<Json> generateForUser(MeetingSummaryRequest request);
    QCoro::Task<RecapPromptContext> collectContext(const MeetingSummaryRequest &request, const QString &lookupId, bool withCandidates);

    std::shared_ptr<assistant::ModelRequests> models_;
    Environment env_;
};
