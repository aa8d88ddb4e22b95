#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class LLMService;
struct Message;

// What one recap generation is asked for; every field but the transcript may be left out.
struct MeetingSummaryRequest {
    QString transcript;  // speaker-labelled
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
    std::optional<int> durationMinutes;
    std::optional<QString> firestoreId;
    std::optional<QString> meetingTypeId;  // a built-in session type id
    std::optional<nlohmann::ordered_json> sessionContextSnapshot;
    std::optional<QDateTime> date;
    std::optional<qint64> sessionId;
    std::optional<QString> calendarContextJson;
    // The topics the session may be suggested for (a list of topic maps), when a suggestion is made.
    std::optional<nlohmann::ordered_json> topicCandidates;
    std::optional<QString> chatHistory;  // "Q:"/"A:" text
    bool identityResolutionAttempted = false;
    // Receives the recap text decoded so far while the answer streams in.
    std::function<void(const QString &)> onPartial;
    bool retryThinRecap = true;
    // The user's app-language code: the recap is written in this language.
    QString languageCode = QStringLiteral("en");
};

// The name of the language a meeting AI answer is written in: "English" for British English, else
// the English name of the app-language code ("Unknown" for a code outside the table).
QString meetingAiResponseLanguageName(const QString &languageCode);
// The instruction that asks for answers in the user's language (with the British spelling rule).
QString meetingAiLanguageInstruction(const QString &languageCode);
// The closing reminder of the language.
QString meetingAiLanguageReminder(const QString &languageCode);

// The recap of a finished session: title, recap Markdown, the app user's to-dos, from one streamed
// language-model request ("summary"). Ordinary failures complete with a failure summary
// ("generation_failed" true, "error_kind", and "error_code" when there is one); only a
// cancellation by lifecycle clean-up is raised. Nothing is stored here: callers store the result.
class MeetingSummaryService : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // Makes the gateway of the user's AI choice (LLMService::create in the App).
    using GatewayFactory = std::function<QCoro::Task<std::shared_ptr<LLMService>>()>;

    static constexpr std::chrono::seconds kGenerationLimit{900};
    static constexpr int kMaxOutputTokens = 4096;

    explicit MeetingSummaryService(QObject *parent = nullptr);
    explicit MeetingSummaryService(GatewayFactory gateway, QObject *parent = nullptr);

    // {"title", "suggested_topic_key", "recap", "user_todos"} or the failure summary.
    QCoro::Task<Json> generateSummary(MeetingSummaryRequest request);

    // {"title": "", "recap": "", "user_todos": [], "generation_failed": true, "error_kind": kind or
    // null, "error_code" only when given}.
    static Json buildFailureSummary(const std::optional<QString> &errorKind = std::nullopt,
                                    const std::optional<QString> &errorCode = std::nullopt);

    // The three messages of the request.
    static std::vector<Message> buildMessages(const MeetingSummaryRequest &request, const QString &typeId);
    // The result of a parsed answer; none when it carries no usable recap.
    static std::optional<Json> buildSummaryResultFromParsedJson(const Json &answer, const QString &actionItemsLabel,
                                                                const QString &keyPointsLabel, const QString &sessionSummaryLabel);

    // ---- recap text clean-up
    // Prompt tags, reasoning blocks, LaTeX symbols, one outer code fence, "*" bullets and repeated
    // identical sections removed; none when nothing usable is left.
    static std::optional<QString> sanitizeGeneratedRecapMarkdown(const QString &text);
    // "recap_markdown" of the answer, or the older summary/key_points/action_items envelope.
    static std::optional<QString> recapMarkdownFromGeneratedEnvelope(const Json &answer, const QString &actionItemsHeading,
                                                                     const QString &keyPointsHeading);
    static QString convertLegacyRecapEnvelopeToMarkdown(const Json &answer, const QString &actionItemsHeading,
                                                        const QString &keyPointsHeading);
    // Titles, to-do texts and due dates: the remains of a cut-off JSON value removed.
    static QString cleanSummaryRecapText(const QString &text);

private:
    GatewayFactory gateway_;
};
