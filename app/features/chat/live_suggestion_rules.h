#pragma once

// The pure rules of one live-suggestion cycle: cleaning the coach's suggestions, reading the
// judge's evaluations and deciding which verdict may be shown. Nothing here touches a service.
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace live_suggestions {

using Json = nlohmann::ordered_json;

// The five judge criteria, in the order the judge prompts list them.
inline constexpr const char *kCriteria[] = {"actionable", "valuable", "timely", "non_repetitive", "contextual"};
inline constexpr int kCriteriaCount = 5;

// A text "message": every backslash + "n" pair and every <br> tag (any case, optional blank and
// slash) becomes a line break. The suggestion is copied only when the message changed.
Json normalizeSuggestionEscapes(const Json &suggestion);
// A text message of at least 15 trimmed characters that does not end with a colon or (untrimmed)
// with white space, and that closes any quotation it opens after a colon.
bool isSuggestionComplete(const Json &suggestion);
// "speaker" (any case) at a word start, optional white space, then digits: "Speaker 2", "speaker3".
bool hasNumericSpeakerLabel(const QString &text);

// The number of the five criteria that are exactly the boolean true; 0 without a "criteria" map.
int calculateCriteriaScore(const Json &evaluation);
// `non_repetitive` exactly false.
bool isFlaggedRepetitive(const Json &evaluation);
// The evaluation as judged: before the session's first shown suggestion `non_repetitive` counts
// as true (only when "criteria" is a map).
Json effectiveEvaluation(const Json &evaluation, bool hasPriorDisplayedSuggestion);

// A suggestion_index read as an integer: an integer as it is, a real number truncated toward zero,
// a text holding a decimal integer; anything else none.
std::optional<qint64> readSuggestionIndex(const Json &value);

struct KeptEvaluation {
    Json evaluation;
    int index = 0;
};
struct SanitizedEvaluations {
    std::vector<KeptEvaluation> kept;  // the judge's order
    int received = 0;
    int dropped = 0;
};
// Keeps the evaluations whose index points into the `suggestionCount` suggestions sent.
SanitizedEvaluations sanitizeEvaluations(const Json &evaluations, int suggestionCount);

// Why one verdict is not shown: the log line, empty for the silent rejection (timely or valuable
// not true). None when it is accepted.
struct Rejection {
    QString log;
};
std::optional<Rejection> rejectionFor(const Json &effective, const QString &message, int threshold, const QString &userDisplayName);

// Coach and judge answers: the first JSON object of the model's text, its "suggestions" /
// "evaluations" list (absent: empty). A value that is not a list of maps throws
// MalformedAnswerError.
struct MalformedAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::vector<Json> parseSuggestionList(const QString &answer, bool redactDiagnostics);
Json parseEvaluationList(const QString &answer, bool redactDiagnostics);

// The coach's suggestions after clean-up: escapes normalised, truncated ones and those naming a
// numbered speaker dropped, each removal counted for the log.
struct CleanedSuggestions {
    std::vector<Json> kept;
    int incomplete = 0;
    int numericSpeaker = 0;
};
CleanedSuggestions cleanSuggestions(const std::vector<Json> &suggestions);

// Lowercased, "**action:**", "**context and impact:**" and "**" removed, runs of line breaks and of
// white space made one blank, trimmed.
QString strippedSuggestionText(const QString &lowercased);
// Drops suggestions that repeat an automatic suggestion already shown (`shownTexts`, the answers of
// the live chat's items without a question). `exact`/`near` count the drops for the log.
struct DeduplicatedSuggestions {
    std::vector<Json> kept;
    int exact = 0;
    int nearDuplicates = 0;
};
DeduplicatedSuggestions filterDuplicateSuggestions(const std::vector<Json> &suggestions, const QStringList &shownTexts,
                                                   bool chatHasItems);

// The shown text's short form: a text "short" trimmed with runs of white space made one blank; none
// when empty or not text.
std::optional<QString> shortFormOf(const Json &suggestion);
// The first three non-empty trimmed texts of "followups"; empty for anything else.
QStringList followUpsOf(const Json &suggestion);
// The text of "message", empty when it is not text.
QString messageOf(const Json &suggestion);

}  // namespace live_suggestions
