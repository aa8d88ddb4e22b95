/*
 * Turns the coach's and the judge's raw answers into checked JSON and applies the rules that
 * decide whether a suggestion may be shown. Suggestions are parsed, then cleaned of unfinished or
 * speaker-numbered messages, then compared with texts already in the chat. Evaluations are parsed,
 * matched to suggestions by a validated index, and tested one at a time against the threshold and
 * the wording rules. The functions share no mutable state, so a caller passes in the chat texts,
 * the threshold and the user's name. A wrongly shaped list throws, while a missing list counts as
 * empty.
 */
#include "features/chat/live_suggestion_rules.h"

#include "core/text/json_handler.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace live_suggestions {

namespace {

const QRegularExpression &brTag() {
    static const QRegularExpression re(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    return re;
}
// A colon followed directly by a quotation mark, as in `Ask: "What`, marks the start of a proposed
// line of speech. A quotation without the colon is not matched and so is never checked for its
// end.
const QRegularExpression &quotationOpener() {
    static const QRegularExpression re(QStringLiteral(":\\s*['\"\u2018\u201C]"));
    return re;
}
const QRegularExpression &quotationCloser() {
    static const QRegularExpression re(QStringLiteral("[.?!]['\"\u2019\u201D]"));
    return re;
}
bool isClosingQuote(QChar c) { return c == u'\'' || c == u'"' || c == QChar(0x2019) || c == QChar(0x201D); }

// The Unicode option lets \s also match characters such as the no-break space, so texts that
// differ only in the kind of space compare equal.
const QRegularExpression &whiteRun() {
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The text must already be lower case, because the match is case-sensitive. The boundaries keep a
// phrase from matching inside a longer word: "ask more questions" is not found in "task more
// questions".
bool containsWholeWord(const QString &lowered, const QStringList &patterns) {
    for (const QString &p : patterns) {
        const QRegularExpression re(QStringLiteral("\\b") + QRegularExpression::escape(p) + QStringLiteral("\\b"));
        if (re.match(lowered).hasMatch()) return true;
    }
    return false;
}

// Entries in both pattern lists must be lower case, since they are matched against the lowered
// message; a capital letter would make an entry unmatchable.
const QStringList kVaguePatterns{QStringLiteral("you might want to consider"), QStringLiteral("perhaps you could"),
                                 QStringLiteral("maybe think about"), QStringLiteral("it would be good to consider"),
                                 QStringLiteral("you should probably")};
const QStringList kObviousPatterns{
    QStringLiteral("ask follow-up questions"),   QStringLiteral("you should take notes"),
    QStringLiteral("ask more questions"),        QStringLiteral("clarify the timeline"),
    QStringLiteral("clarify next steps"),        QStringLiteral("ask about the budget"),
    QStringLiteral("consider the budget"),       QStringLiteral("summarize what was discussed"),
    QStringLiteral("ask about their timeline"),  QStringLiteral("think about the stakeholders"),
    QStringLiteral("consider the implications"), QStringLiteral("you should follow up"),
    QStringLiteral("make sure to document")};

QString textOf(const Json &value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

// Separates "nothing offered" from "malformed": an absent key gives an empty list, while a value
// that is not a list, or one item that is not a map, throws and discards the whole answer. Items
// are copied because callers pass a temporary document.
std::vector<Json> listOfMaps(const Json &data, const char *key) {
    std::vector<Json> out;
    if (!data.is_object() || !data.contains(key)) return out;
    const Json &list = data.at(key);
    if (!list.is_array()) throw MalformedAnswerError(std::string("\"") + key + "\" is not a list");
    for (const Json &item : list) {
        if (!item.is_object()) throw MalformedAnswerError(std::string("\"") + key + "\" holds an item that is not a map");
        out.push_back(item);
    }
    return out;
}

}  // namespace

QString messageOf(const Json &suggestion) {
    if (!suggestion.is_object() || !suggestion.contains("message")) return {};
    return textOf(suggestion.at("message"));
}

Json normalizeSuggestionEscapes(const Json &suggestion) {
    if (!suggestion.is_object() || !suggestion.contains("message") || !suggestion.at("message").is_string()) return suggestion;
    const QString message = textOf(suggestion.at("message"));
    QString normalized = message;
    // Replaces the two characters backslash and n, left when the model escapes a line break twice,
    // with a real newline.
    normalized.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    normalized.replace(brTag(), QStringLiteral("\n"));
    if (normalized == message) return suggestion;
    Json copy = suggestion;
    copy["message"] = normalized.toStdString();
    return copy;
}

// Detects answers cut off midway. It expects normalized text, since a trailing <br> counts as an
// ending space only once it has become a newline.
bool isSuggestionComplete(const Json &suggestion) {
    if (!suggestion.is_object() || !suggestion.contains("message") || !suggestion.at("message").is_string()) return false;
    const QString message = textOf(suggestion.at("message"));
    const QString trimmed = message.trimmed();
    // "Ask about cost" has 14 characters and fails; 15 is the shortest accepted length. A final
    // colon means the announced content never came.
    if (trimmed.size() < 15 || trimmed.endsWith(u':')) return false;
    // Tests the untrimmed message, because trimming would hide the trailing space that signals a
    // cut-off.
    if (!message.isEmpty() && message.back().isSpace()) return false;
    if (quotationOpener().match(trimmed).hasMatch()) {
        // A quotation counts as closed when sentence punctuation stands before a quote mark
        // anywhere, as in `budget?" and wait`, or when the message ends in a quote mark.
        const bool closed = quotationCloser().match(trimmed).hasMatch() || isClosingQuote(trimmed.back());
        if (!closed) return false;
    }
    return true;
}

// Matches "Speaker 2" and "speaker2", but neither "Speaker A" nor "loudspeaker 2".
bool hasNumericSpeakerLabel(const QString &text) {
    static const QRegularExpression re(QStringLiteral("\\bspeaker\\s*\\d+"), QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

int calculateCriteriaScore(const Json &evaluation) {
    if (!evaluation.is_object() || !evaluation.contains("criteria") || !evaluation.at("criteria").is_object()) return 0;
    const Json &criteria = evaluation.at("criteria");
    int score = 0;
    // Only a JSON true earns a point; the string "true" or the number 1 earns none.
    for (const char *key : kCriteria)
        if (criteria.contains(key) && criteria.at(key).is_boolean() && criteria.at(key).get<bool>()) ++score;
    return score;
}

namespace {
// A missing or non-boolean criterion equals neither true nor false. So an absent "non_repetitive"
// does not flag a repetition, while an absent "timely" or "valuable" fails its test in
// rejectionFor.
bool criterionIs(const Json &evaluation, const char *key, bool value) {
    if (!evaluation.is_object() || !evaluation.contains("criteria") || !evaluation.at("criteria").is_object()) return false;
    const Json &criteria = evaluation.at("criteria");
    return criteria.contains(key) && criteria.at(key).is_boolean() && criteria.at(key).get<bool>() == value;
}
}  // namespace

bool isFlaggedRepetitive(const Json &evaluation) { return criterionIs(evaluation, "non_repetitive", false); }

// With nothing displayed before, there is nothing to repeat, so the judge's repetition verdict is
// overridden in a copy.
Json effectiveEvaluation(const Json &evaluation, bool hasPriorDisplayedSuggestion) {
    if (hasPriorDisplayedSuggestion) return evaluation;
    if (!evaluation.is_object() || !evaluation.contains("criteria") || !evaluation.at("criteria").is_object()) return evaluation;
    Json copy = evaluation;
    copy["criteria"]["non_repetitive"] = true;
    return copy;
}

std::optional<qint64> readSuggestionIndex(const Json &value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
            return qint64(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just under the qint64 maximum of about 9.22e18, which keeps the
        // conversion below defined. Fractions are cut toward zero, so 1.9 becomes 1.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (value.is_string()) {
        bool ok = false;
        // " 2 " reads as 2, but "2.0" is not a whole number and gives none.
        const qint64 parsed = textOf(value).trimmed().toLongLong(&ok, 10);
        if (ok) return parsed;
    }
    return std::nullopt;
}

SanitizedEvaluations sanitizeEvaluations(const Json &evaluations, int suggestionCount) {
    SanitizedEvaluations out;
    if (!evaluations.is_array()) return out;
    out.received = int(evaluations.size());
    for (const Json &evaluation : evaluations) {
        std::optional<qint64> index;
        if (evaluation.is_object() && evaluation.contains("suggestion_index"))
            index = readSuggestionIndex(evaluation.at("suggestion_index"));
        // The range check comes before the narrowing to int, so the cast cannot overflow. With
        // three suggestions, indexes 0 to 2 are kept and 3 is dropped. Two evaluations of the same
        // suggestion both stay.
        if (index && *index >= 0 && *index < suggestionCount)
            out.kept.push_back({evaluation, int(*index)});
        else
            ++out.dropped;
    }
    return out;
}

// Returns none when the suggestion passes. The first failing rule supplies the reason, so the
// order decides which one is reported.
std::optional<Rejection> rejectionFor(const Json &effective, const QString &message, int threshold, const QString &userDisplayName) {
    if (isFlaggedRepetitive(effective)) return Rejection{QStringLiteral("Feedback rejected: judge flagged it as repetitive")};
    // An empty Rejection still rejects; it merely carries no reason text.
    if (!criterionIs(effective, "timely", true) || !criterionIs(effective, "valuable", true)) return Rejection{};
    const int score = calculateCriteriaScore(effective);
    if (score < threshold)
        return Rejection{QStringLiteral("Feedback rejected: only %1/%2 criteria met").arg(score).arg(threshold)};
    const qsizetype words = message.split(u' ').size();
    if (words > 100) return Rejection{QStringLiteral("Feedback rejected: too long (%1 words)").arg(words)};
    const QString lowered = message.toLower();
    if (!userDisplayName.isEmpty() && userDisplayName != QLatin1String("TEST NAME")) {
        const QString first = userDisplayName.split(u' ').first();
        // This test is case-sensitive, so a first name that is also an ordinary word needs its
        // capital in the message. The phrases are then compared in lower case. For "Anna Smith",
        // "Anna should ask" is rejected.
        if (first.size() > 2 && message.contains(first)) {
            const QStringList phrases{first + QStringLiteral(" could"), first + QStringLiteral(" should"),
                                      first + QStringLiteral(" might"), first + QStringLiteral(" would"),
                                      QStringLiteral("that ") + first};
            for (const QString &phrase : phrases)
                if (lowered.contains(phrase.toLower()))
                    return Rejection{QStringLiteral("Feedback rejected: refers to user in third person")};
        }
    }
    if (containsWholeWord(lowered, kVaguePatterns)) return Rejection{QStringLiteral("Feedback rejected: vague language pattern")};
    if (containsWholeWord(lowered, kObviousPatterns))
        return Rejection{QStringLiteral("Feedback rejected: obvious suggestion pattern")};
    return std::nullopt;
}

std::vector<Json> parseSuggestionList(const QString &answer, bool redactDiagnostics) {
    return listOfMaps(JsonHandler::extractJson(answer, redactDiagnostics), "suggestions");
}

Json parseEvaluationList(const QString &answer, bool redactDiagnostics) {
    Json out = Json::array();
    for (Json &item : listOfMaps(JsonHandler::extractJson(answer, redactDiagnostics), "evaluations")) out.push_back(std::move(item));
    return out;
}

// Keeps the normalized copies, so later steps see real line breaks. Completeness is tested first,
// so a message failing both tests is counted only as incomplete.
CleanedSuggestions cleanSuggestions(const std::vector<Json> &suggestions) {
    CleanedSuggestions out;
    for (const Json &raw : suggestions) {
        Json s = normalizeSuggestionEscapes(raw);
        if (!isSuggestionComplete(s)) {
            ++out.incomplete;
            continue;
        }
        out.kept.push_back(std::move(s));
    }
    std::vector<Json> labelled;
    for (Json &s : out.kept) {
        if (hasNumericSpeakerLabel(messageOf(s))) {
            ++out.numericSpeaker;
            continue;
        }
        labelled.push_back(std::move(s));
    }
    out.kept = std::move(labelled);
    return out;
}

// Input must be lower case for the headings to match. They go before the bare "**", which would
// otherwise leave "action:" behind. "**action:** ask why\n\n**context and impact:** it matters"
// becomes "ask why it matters".
QString strippedSuggestionText(const QString &lowercased) {
    QString text = lowercased;
    text.remove(QStringLiteral("**action:**"));
    text.remove(QStringLiteral("**context and impact:**"));
    text.remove(QStringLiteral("**"));
    static const QRegularExpression breaks(QStringLiteral("\\n+"));
    text.replace(breaks, QStringLiteral(" "));
    text.replace(whiteRun(), QStringLiteral(" "));
    return text.trimmed();
}

// Compares suggestions only with the shown texts, not with one another, so twins within one batch
// both stay. A suggestion without a message is dropped uncounted, unless the chat is empty, when
// the list passes unchanged.
DeduplicatedSuggestions filterDuplicateSuggestions(const std::vector<Json> &suggestions, const QStringList &shownTexts,
                                                   bool chatHasItems) {
    DeduplicatedSuggestions out;
    if (!chatHasItems) {
        out.kept = suggestions;
        return out;
    }
    QSet<QString> known;
    QSet<QString> knownStripped;
    for (const QString &text : shownTexts) {
        const QString k = text.toLower().trimmed();
        if (k.isEmpty()) continue;
        known.insert(k);
        knownStripped.insert(strippedSuggestionText(k));
    }
    for (const Json &s : suggestions) {
        const QString m = messageOf(s).toLower().trimmed();
        if (m.isEmpty()) continue;
        if (known.contains(m)) {
            ++out.exact;
            continue;
        }
        if (knownStripped.contains(strippedSuggestionText(m))) {
            ++out.nearDuplicates;
            continue;
        }
        out.kept.push_back(s);
    }
    return out;
}

std::optional<QString> shortFormOf(const Json &suggestion) {
    if (!suggestion.is_object() || !suggestion.contains("short") || !suggestion.at("short").is_string()) return std::nullopt;
    QString text = textOf(suggestion.at("short")).trimmed();
    text.replace(whiteRun(), QStringLiteral(" "));
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Blank or non-text entries use up no place: "a", "", 5, "b", "c", "d" gives a, b and c.
QStringList followUpsOf(const Json &suggestion) {
    QStringList out;
    if (!suggestion.is_object() || !suggestion.contains("followups") || !suggestion.at("followups").is_array()) return out;
    for (const Json &item : suggestion.at("followups")) {
        if (!item.is_string()) continue;
        const QString t = textOf(item).trimmed();
        if (t.isEmpty()) continue;
        out << t;
        if (out.size() == 3) break;
    }
    return out;
}

}  // namespace live_suggestions
