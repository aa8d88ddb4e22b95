/*
 * Turns the answers of Krisp's meeting tools into plain structs and then into the import's own
 * meeting types. Reading is lenient: a member of the wrong type counts as missing, and an entry
 * without an id is skipped, so one bad entry does not lose the rest. Search entries become refs
 * through `krispSourceRef`, and `krispImportedMeeting` later joins such a ref with its parsed
 * document. Tool errors take a separate path, where a code is first derived from the answer and
 * then mapped to an exception. The functions keep no state besides the compiled patterns.
 */
#include "features/import/krisp_parser.h"

#include "core/text/text_whitespace.h"

#include "features/import/meeting_import_parse_exception.h"
#include "json/json_parse_text.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>

#include <map>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

// Gives none for a non-object, a missing key and a value that is not a string alike, so callers
// need no type checks of their own.
std::optional<QString> stringMember(const Json &object, const char *key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A document's JSON may follow a line such as "--- Document 1 ---". The pattern is tied to the
// start of the text, so similar lines inside the document are left alone.
const QRegularExpression &documentHeader() {
    static const QRegularExpression re(QStringLiteral("\\A--- Document [^\\r\\n]+ ---\\r?\\n"));
    return re;
}
// Matches a line such as "**Anna | 01:05**" or "**Anna | 1:02:03**". Minutes may exceed 59, as in
// "75:10", but seconds may not. The line break is part of the match, so a header that ends the
// text without one is not recognized.
const QRegularExpression &turnHeader() {
    static const QRegularExpression re(
        QStringLiteral("^[ \\t]*\\*\\*([^\\r\\n]+?)[ \\t]*\\|[ \\t]*(?:([0-9]{1,9}):)?([0-9]{2}):([0-5][0-9])\\*\\*[ \\t]*\\r?\\n"),
        QRegularExpression::MultilineOption);
    return re;
}
const QRegularExpression &speakerPlaceholder() {
    static const QRegularExpression re(QStringLiteral("\\{\\{Speaker_([0-9]+)\\}\\}"));
    return re;
}
// Takes "2024-03-05" and "20240305", followed by the end of the text, a space or a T. It checks
// digits only; `dueDate` checks that the day exists.
const QRegularExpression &calendarDate() {
    static const QRegularExpression re(QStringLiteral("\\A([0-9]{4})-?([0-9]{2})-?([0-9]{2})(?:\\z|[ Tt])"));
    return re;
}
// Needs a boundary on both sides: "request_timeout", "Time-out" and "timed out" match, while
// "timeouts" does not.
const QRegularExpression &timeoutWord() {
    static const QRegularExpression re(QStringLiteral("(?:\\A|[^a-z0-9])(?:time[ _-]?out|timed[ _-]+out)(?:\\z|[^a-z0-9])"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
// Limits a code to 64 characters of lower-case letters, digits and underscores, starting with a
// letter. Other text is reported as "unknown".
const QRegularExpression &errorCode() {
    static const QRegularExpression re(QStringLiteral("\\A[a-z][a-z0-9_]{0,63}\\z"));
    return re;
}

// Speaker placeholders are replaced first, so the sanitizer works on the final wording and not on
// the braces.
QString cleanMarkdown(const QString &text) { return sanitizeMeetingImportMarkdown(krisp_parser::expandSpeakers(text)); }

// Gives one text per element, not one per field: an object's title and description are joined by a
// blank line. Elements of other types, and those empty after cleaning, add nothing.
QStringList parseSummary(const Json &value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const Json &element : value) {
        QString contribution;
        if (element.is_object()) {
            QStringList parts;
            for (const char *key : {"title", "description"})
                if (const auto text = stringMember(element, key); text && !text->isEmpty()) parts << *text;
            contribution = parts.join(QStringLiteral("\n\n"));
        } else if (element.is_string()) {
            contribution = QString::fromStdString(element.get<std::string>());
        }
        const QString cleaned = cleanMarkdown(contribution);
        if (!cleaned.isEmpty()) out << cleaned;
    }
    return out;
}

std::vector<KrispActionItem> parseActionItems(const Json &value) {
    std::vector<KrispActionItem> out;
    if (!value.is_array()) return out;
    for (const Json &element : value) {
        if (!element.is_object()) continue;
        KrispActionItem item;
        item.title = trimWhitespace(krisp_parser::expandSpeakers(stringMember(element, "title").value_or(QString())));
        if (item.title.isEmpty()) continue;
        const auto completed = element.find("completed");
        // Only a JSON true counts as completed; the string "true" or the number 1 leaves the item
        // open.
        item.completed = completed != element.end() && completed->is_boolean() && completed->get<bool>();
        item.dueDate = krisp_parser::dueDate(stringMember(element, "due_date").value_or(QString()));
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

namespace krisp_parser {

// Rewrites "{{Speaker_2}}" as "Speaker 2", wherever it stands in the text.
QString expandSpeakers(const QString &text) {
    QString out = text;
    out.replace(speakerPlaceholder(), QStringLiteral("Speaker \\1"));
    return out;
}

// Returns the calendar day as written, without shifting it to UTC: a readable
// "2024-03-05T23:30:00-05:00" gives "2024-03-05", although it is already March 6 in UTC. The whole
// text must also be readable as a date, so valid leading digits alone are not enough.
std::optional<QString> dueDate(const QString &raw) {
    const QString text = trimWhitespace(raw);
    const QRegularExpressionMatch m = calendarDate().match(text);
    if (!m.hasMatch() || !parseMeetingImportDateUtc(text)) return std::nullopt;
    const QString date = m.captured(1) + u'-' + m.captured(2) + u'-' + m.captured(3);
    const std::optional<QDateTime> midnight = parseMeetingImportDateUtc(date + QStringLiteral("T00:00:00Z"));
    // A rolled-over date (February 30 read as March 1 or 2) is refused.
    if (!midnight || !midnight->toString(Qt::ISODate).startsWith(date)) return std::nullopt;
    return date;
}

// Splits a transcript at its header lines. Blank input gives no turns, and text before the first
// header is dropped once there is a header.
std::vector<KrispTurn> parseTurns(const QString &transcript) {
    std::vector<KrispTurn> out;
    if (trimWhitespace(transcript).isEmpty()) return out;
    std::vector<QRegularExpressionMatch> headers;
    for (const QRegularExpressionMatch &m : turnHeader().globalMatch(transcript)) headers.push_back(m);
    // Without headers the transcript is kept as a single turn with no speaker at offset zero, so
    // its words are not lost.
    if (headers.empty()) {
        out.push_back({QString(), std::chrono::seconds(0), expandSpeakers(trimWhitespace(transcript))});
        return out;
    }
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const QRegularExpressionMatch &h = headers[i];
        // A turn's text ends where the next header starts, or at the end of the transcript for the
        // last turn.
        const qsizetype end = i + 1 < headers.size() ? headers[i + 1].capturedStart() : transcript.size();
        KrispTurn turn;
        turn.speaker = expandSpeakers(trimWhitespace(h.captured(1)));
        const qint64 hours = h.capturedLength(2) > 0 ? h.captured(2).toLongLong() : 0;
        // "1:02:03" gives 3600 + 120 + 3 = 3723 seconds, and "75:10" gives 4510. The pattern
        // allows at most nine hour digits, so the sum fits in 64 bits.
        turn.offset = std::chrono::seconds(hours * 3600 + h.captured(3).toLongLong() * 60 + h.captured(4).toLongLong());
        turn.text = expandSpeakers(trimWhitespace(transcript.mid(h.capturedEnd(), end - h.capturedEnd())));
        // Turns without text are kept at this stage; `krispImportedMeeting` leaves them out.
        out.push_back(std::move(turn));
    }
    return out;
}

}  // namespace krisp_parser

KrispSearchPage parseKrispSearchMeetings(const Json &structuredContent) {
    KrispSearchPage page;
    if (!structuredContent.is_object()) return page;
    const auto meetings = structuredContent.find("meetings");
    if (meetings == structuredContent.end() || !meetings->is_array()) return page;
    for (const Json &entry : *meetings) {
        const std::optional<QString> id = stringMember(entry, "meeting_id");
        if (!id || trimWhitespace(*id).isEmpty()) continue;
        KrispMeetingRef ref;
        // Stored untrimmed, because the id is sent back to Krisp and compared exactly with the id
        // of the document.
        ref.meetingId = *id;
        ref.name = stringMember(entry, "name").value_or(QString());
        ref.date = parseMeetingImportDateUtc(stringMember(entry, "date"));
        // `start_time` is tried when `date` is missing and also when it cannot be read.
        if (!ref.date) ref.date = parseMeetingImportDateUtc(stringMember(entry, "start_time"));
        const auto duration = entry.find("duration_seconds");
        // A negative, fractional or textual duration leaves the field unset, so an unknown length
        // is not mistaken for zero.
        if (duration != entry.end() && duration->is_number_integer() && duration->get<std::int64_t>() >= 0)
            ref.durationSeconds = duration->get<std::int64_t>();
        if (const auto url = stringMember(entry, "url")) {
            const QUrl parsed(*url, QUrl::StrictMode);
            // Relative links such as "/m/1" have no authority and are dropped.
            if (parsed.isValid() && !parsed.authority().isEmpty()) ref.url = parsed;
        }
        page.meetings.push_back(std::move(ref));
    }
    return page;
}

std::vector<KrispDocument> parseKrispDocuments(const QStringList &textContent) {
    std::vector<KrispDocument> out;
    for (const QString &item : textContent) {
        QString body = item;
        const QRegularExpressionMatch header = documentHeader().match(body);
        if (header.hasMatch()) body = body.mid(header.capturedEnd());
        const QByteArray utf8 = body.toUtf8();
        const std::optional<Json> parsed = JsonVariant::parseText<Json>(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        // Text items that are not a JSON object, such as a plain remark between documents, are
        // passed over.
        if (!parsed || !parsed->is_object()) continue;
        const Json &doc = *parsed;
        KrispDocument d;
        const std::optional<QString> id = stringMember(doc, "id");
        if (!id || trimWhitespace(*id).isEmpty()) continue;
        d.id = *id;
        d.name = stringMember(doc, "name").value_or(QString());
        d.notes = cleanMarkdown(stringMember(doc, "notes").value_or(QString()));
        // A missing member is passed on as JSON null, which `parseSummary` reads as an empty list.
        d.summary = parseSummary(doc.contains("summary") ? doc["summary"] : Json());
        if (doc.contains("key_points") && doc["key_points"].is_array()) {
            for (const Json &point : doc["key_points"]) {
                if (!point.is_string()) continue;
                const QString cleaned = cleanMarkdown(QString::fromStdString(point.get<std::string>()));
                if (!cleaned.isEmpty()) d.keyPoints << cleaned;
            }
        }
        d.actionItems = parseActionItems(doc.contains("action_items") ? doc["action_items"] : Json());
        d.turns = krisp_parser::parseTurns(stringMember(doc, "transcript").value_or(QString()));
        if (doc.contains("transcript_unavailable")) {
            const Json &flag = doc["transcript_unavailable"];
            // Either true or a non-blank string sets the flag; false, null and a blank string do
            // not.
            d.transcriptUnavailable = (flag.is_boolean() && flag.get<bool>()) ||
                                      (flag.is_string() && !trimWhitespace(QString::fromStdString(flag.get<std::string>())).isEmpty());
        }
        out.push_back(std::move(d));
    }
    return out;
}

// `error` may be an object with its own code and message, or a plain value. In the second case it
// is taken as the message, and the code is read from the top level.
std::optional<QString> krispToolErrorCode(const QStringList &textContent, const Json &structuredContent, bool isError) {
    if (!isError) return std::nullopt;
    Json code;
    Json message;
    if (structuredContent.is_object()) {
        const auto error = structuredContent.find("error");
        if (error != structuredContent.end() && error->is_object()) {
            code = error->value("code", Json());
            message = error->value("message", Json());
        } else {
            code = structuredContent.value("code", Json());
            if (error != structuredContent.end()) message = *error;
        }
    }
    auto mentionsTimeout = [](const Json &value) {
        return value.is_string() && timeoutWord().match(QString::fromStdString(value.get<std::string>())).hasMatch();
    };
    // A time-out mention wins over a well-formed code: "rate_limit" with the message "request
    // timed out" gives "timeout", which the caller treats as a transient failure.
    if (mentionsTimeout(code) || mentionsTimeout(message)) return QStringLiteral("timeout");
    for (const QString &text : textContent)
        if (timeoutWord().match(text).hasMatch()) return QStringLiteral("timeout");
    if (code.is_string()) {
        const QString text = QString::fromStdString(code.get<std::string>());
        if (errorCode().match(text).hasMatch()) return text;
    }
    return QStringLiteral("unknown");
}

void throwForKrispToolError(const std::optional<QString> &code, const Json &structuredContent) {
    if (!code) return;
    if (*code == u"paid_plan_required") throw KrispPaidPlanRequired();
    if (*code == u"timeout") throw MeetingSourceTransientFailure(QStringLiteral("timeout"));
    // The wait is read from the nested `error` object alone, as an integer or a decimal string.
    // "30" gives 30, while "soon" leaves the wait unset and the rate limit is still reported.
    if (*code == u"rate_limit") {
        std::optional<int> retry;
        if (structuredContent.is_object() && structuredContent.contains("error") && structuredContent["error"].is_object()) {
            const Json &error = structuredContent["error"];
            const auto it = error.find("retry_after_seconds");
            if (it != error.end() && it->is_number_integer()) {
                const std::int64_t v = it->get<std::int64_t>();
                // Clamped before narrowing, so a huge number does not wrap into a negative or
                // short wait.
                retry = int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
            } else if (it != error.end() && it->is_string()) {
                bool ok = false;
                const int v = QString::fromStdString(it->get<std::string>()).toInt(&ok, 10);
                if (ok) retry = v;
            }
        }
        throw MeetingSourceRateLimited(retry);
    }
    // All other codes end here, "unknown" included, and the code itself is not passed on.
    throw MeetingImportParseException(QStringLiteral("krisp_tool_error"));
}

SourceMeetingRef krispSourceRef(const KrispMeetingRef &ref) {
    SourceMeetingRef out;
    out.source = MeetingSource::Krisp;
    out.id = ref.meetingId;
    out.title = ref.name;
    out.meetingAt = ref.date;
    // The keys written to `extra` must match those `krispImportedMeeting` reads, since search data
    // travels to the fetch step only in the ref.
    out.extra = Json::object();
    if (ref.durationSeconds) out.extra["durationSeconds"] = *ref.durationSeconds;
    if (ref.url) out.extra["url"] = ref.url->toString().toStdString();
    return out;
}

ImportedMeeting krispImportedMeeting(const SourceMeetingRef &ref, const KrispDocument &document) {
    QStringList parts;
    // Drops texts that are exactly equal, keeping the first. Summary A, B and key points B, C give
    // A, B, C, separated by blank lines.
    std::set<QString> seen;
    for (const QStringList *list : {&document.summary, &document.keyPoints})
        for (const QString &text : *list)
            if (seen.insert(text).second) parts << text;
    QString summary = parts.join(QStringLiteral("\n\n"));
    // The notes stand in when there is neither a summary nor a key point. They are stored as the
    // notes too, so both fields then hold the same text.
    if (summary.isEmpty()) summary = document.notes;

    ImportedMeeting m;
    m.source = MeetingSource::Krisp;
    m.id = ref.id;
    // The document's name is preferred, and the title from the search is used when that name is
    // blank. The result may still be empty.
    m.title = trimWhitespace(document.name).isEmpty() ? ref.title.value_or(QString()) : document.name;
    m.meetingAt = ref.meetingAt;
    // The type is checked again because `extra` is free-form JSON; a value of another type leaves
    // the duration unset.
    if (ref.extra.is_object() && ref.extra.contains("durationSeconds") && ref.extra["durationSeconds"].is_number_integer())
        m.durationSeconds = ref.extra["durationSeconds"].get<std::int64_t>();
    if (ref.extra.is_object() && ref.extra.contains("url") && ref.extra["url"].is_string())
        m.url = QUrl(QString::fromStdString(ref.extra["url"].get<std::string>()));
    m.summary = summary;
    m.notes = document.notes;
    bool spoken = false;
    // When the transcript is flagged unavailable its turns are ignored, so a placeholder text
    // there cannot make the meeting look ready.
    if (!document.transcriptUnavailable) {
        for (const KrispTurn &turn : document.turns) {
            if (turn.text.isEmpty()) continue;
            spoken = true;
            m.turns.push_back({turn.speaker, std::chrono::duration_cast<std::chrono::milliseconds>(turn.offset), turn.text});
        }
    }
    for (const KrispActionItem &item : document.actionItems) m.actionItems.push_back({item.title, item.completed, item.dueDate});
    // Ready needs some summary text, which may come from the notes, or at least one turn with
    // words. Action items alone leave the meeting not ready.
    m.readiness = !summary.isEmpty() || spoken ? ImportReadiness::Ready : ImportReadiness::NotReadyYet;
    return m;
}
