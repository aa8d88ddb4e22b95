/*
 * Turns the text of meeting tool answers into typed pages, details and errors, and maps those onto
 * the import models. readMarkup() makes one forward pass over the text with a Scanner that its
 * helpers share by reference, so each helper must leave the position where the caller's loop can
 * go on. Broken or cut-off elements are dropped, and the public parse functions then decide from
 * what was found whether the whole answer is malformed. Account info and tool errors come as JSON
 * instead and take their own short path.
 */
#include "features/import/granola_markup_parser.h"

#include "core/text/text_whitespace.h"

#include "features/import/meeting_import_parse_exception.h"
#include "json/json_parse_text.h"
#include "runtime/whitespace_sets.h"

#include <QRegularExpression>

#include <map>

namespace {

using Json = nlohmann::ordered_json;

// Built from the same predicate that Tag::selfClosing() trims with, so the patterns and the
// hand-written loop agree on what whitespace is.
QString space() {
    static const QString s = QStringLiteral("[") + characterClassBody(isPatternWhitespace) + QStringLiteral("]");
    return s;
}

// Matches the listed names alone, so other markup such as <b> stays plain text. The lookahead
// demands whitespace, a slash or > after the name, which stops "meeting" from matching the front
// of <meeting_id>. Quoted values may hold < and >. The possessive repeat never backtracks into an
// unclosed quote, and loses no match by it.
const QRegularExpression &knownTag() {
    static const QRegularExpression re(
        QStringLiteral("<(/?)(meetings_data|meeting|pagination|requested_range|summary|private_notes|omitted_meetings|meeting_id)(?=") +
        space() + QStringLiteral("|[/>])((?:[^<>\"']|\"[^\"]*\"|'[^']*')*+)>"));
    return re;
}

// An attribute must start the text or follow whitespace, and its value must be quoted. Group 2
// holds a double-quoted value, group 3 a single-quoted one.
const QRegularExpression &attributePattern() {
    static const QRegularExpression re(QStringLiteral("(?:\\A|") + space() + QStringLiteral(")([A-Za-z_][A-Za-z0-9_-]*)") + space() +
                                       QStringLiteral("*=") + space() + QStringLiteral("*(?:\"([^\"]*)\"|'([^']*)')"));
    return re;
}

const QRegularExpression &xmlEntity() {
    static const QRegularExpression re(QStringLiteral("&(?:amp|quot|apos|lt|gt|#[0-9]+|#x[0-9A-Fa-f]+);"));
    return re;
}

// The range from start up to, not including, end covers the whole tag. attributeText is the raw
// text between name and >, with entities still escaped and any closing slash still there.
struct Tag {
    qsizetype start = 0;
    qsizetype end = 0;
    bool closing = false;
    QString name;
    QString attributeText;
    // Whitespace after the slash is allowed: the attribute text of <meeting id="a" / > ends in "/
    // " and still counts as self-closed.
    bool selfClosing() const {
        qsizetype e = attributeText.size();
        while (e > 0 && isPatternWhitespace(attributeText[e - 1].unicode())) --e;
        return e > 0 && attributeText[e - 1] == u'/';
    }
    // A repeated attribute keeps its last value. Testing the start of group 2, not its text, lets
    // title="" count as a present but empty value.
    std::map<QString, QString> attributes() const {
        std::map<QString, QString> out;
        for (const QRegularExpressionMatch &m : attributePattern().globalMatch(attributeText))
            out[m.captured(1)] = granola_markup::unescapeXml(m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3));
        return out;
    }
};

// Keeps a reference to the text, which must outlive the scanner.
struct Scanner {
    const QString &text;
    qsizetype position = 0;

    // Skips whatever lies before the next known tag. With no match the position stays where it
    // was, so asking again also gives none.
    std::optional<Tag> next() {
        const QRegularExpressionMatch m = knownTag().match(text, position);
        if (!m.hasMatch()) return std::nullopt;
        Tag t{m.capturedStart(), m.capturedEnd(), m.capturedLength(1) > 0, m.captured(2), m.captured(3)};
        position = t.end;
        return t;
    }
    // The following next() returns this same tag again, which hands it to an outer loop.
    void rewind(const Tag &t) { position = t.start; }
    // None when the element is not closed before its meeting ends (or at all).
    std::optional<QString> readBody(const Tag &t, bool insideMeeting) {
        // An empty string here means "present but empty", unlike none for an unclosed element.
        if (t.selfClosing()) return QString();
        // Within a meeting the search also stops at the end of the meeting or of the list, so an
        // unclosed summary cannot swallow the meetings after it.
        const QString names = insideMeeting ? t.name + QStringLiteral("|meeting|meetings_data") : t.name;
        // The names come from knownTag()'s fixed list and need no escaping. The first closing tag
        // ends the body, and other tags before it stay in the body as text.
        const QRegularExpression closing(QStringLiteral("</(") + names + QStringLiteral(")") + space() + QStringLiteral("*>"));
        const QRegularExpressionMatch m = closing.match(text, position);
        if (!m.hasMatch()) {
            // With nothing to close the element, the rest of the text is given up and the next
            // next() finds no tag.
            position = text.size();
            return std::nullopt;
        }
        if (m.captured(1) == t.name) {
            const QString body = text.mid(position, m.capturedStart() - position);
            position = m.capturedEnd();
            return body;
        }
        // Stays in front of the outer closing tag so the caller meets it. For
        // <summary>abc</meeting> the summary is none, but readMeetingNotes() still sees </meeting>
        // and keeps the meeting.
        position = m.capturedStart();
        return std::nullopt;
    }
};

struct Notes {
    QString privateNotes;
    QString summary;
    bool summaryPending = false;
};

// The optionals tell an absent element from an empty one. sawMeetingsData does the same for the
// list, so an answer with no meetings is not taken for a malformed one.
struct Markup {
    std::optional<std::map<QString, QString>> pagination;
    bool sawMeetingsData = false;
    std::vector<std::pair<GranolaMeetingRef, Notes>> meetings;
    std::optional<QStringList> omittedIds;
};

// Entities are decoded first so that the sanitizer sees the real characters: &lt;b&gt; reaches it
// as <b>.
QString cleanBody(const QString &body) { return sanitizeMeetingImportMarkdown(granola_markup::unescapeXml(body)); }

// Relative paths and addresses such as mailto:, which have no authority, give none.
std::optional<QUrl> linkOf(const std::map<QString, QString> &attributes) {
    const auto it = attributes.find(QStringLiteral("url"));
    if (it == attributes.end()) return std::nullopt;
    const QUrl url(it->second, QUrl::StrictMode);
    if (!url.isValid() || url.authority().isEmpty()) return std::nullopt;
    return url;
}

// Expects the position just after the opening meeting tag. Notes come back only once </meeting> is
// reached, so a meeting cut off halfway gives none and is not imported as if complete.
std::optional<Notes> readMeetingNotes(Scanner &s, bool withNotes) {
    Notes notes;
    while (true) {
        const std::optional<Tag> t = s.next();
        if (!t) return std::nullopt;
        if (t->name == u"meeting" && t->closing) return notes;
        if ((t->name == u"meeting" && !t->closing) || t->name == u"meetings_data") {
            // The tag belongs to readMarkup(), which must see it to start the next meeting or to
            // leave the list.
            s.rewind(*t);
            return std::nullopt;
        }
        if (t->closing || (t->name != u"summary" && t->name != u"private_notes")) continue;
        // Read even when notes are not wanted, because this moves past the body; otherwise a tag
        // quoted inside a summary would be taken for structure.
        const std::optional<QString> body = s.readBody(*t, true);
        if (!withNotes) continue;
        const std::map<QString, QString> attributes = t->attributes();
        const auto status = attributes.find(QStringLiteral("status"));
        const bool empty = status != attributes.end() && status->second == u"empty";
        // An empty status on private notes just skips them, while on a summary it means the text
        // is still to come.
        if (t->name == u"summary" && empty) notes.summaryPending = true;
        if (!body || empty) continue;
        (t->name == u"summary" ? notes.summary : notes.privateNotes) = cleanBody(*body);
    }
}

// Takes ids in two forms, <meeting id="a"/> and <meeting_id>a</meeting_id>. Ids gathered before a
// cut-off are kept, and duplicates are not removed.
void readOmittedMeetings(Scanner &s, QStringList &ids) {
    while (true) {
        const std::optional<Tag> t = s.next();
        if (!t || (t->name == u"omitted_meetings" && t->closing)) return;
        if (t->name == u"meetings_data" || t->name == u"omitted_meetings") {
            // A new list or a second opening omitted_meetings is left for readMarkup(), which in
            // the latter case appends to the same ids.
            s.rewind(*t);
            return;
        }
        if (t->closing) continue;
        if (t->name == u"meeting") {
            const std::map<QString, QString> attributes = t->attributes();
            const auto id = attributes.find(QStringLiteral("id"));
            if (id != attributes.end() && !id->second.isEmpty()) ids << id->second;
        } else if (t->name == u"meeting_id") {
            const std::optional<QString> body = s.readBody(*t, false);
            const QString id = body ? trimWhitespace(granola_markup::unescapeXml(*body)) : QString();
            if (!id.isEmpty()) ids << id;
        }
    }
}

Markup readMarkup(const QString &text, bool withNotes) {
    Markup out;
    Scanner s{text};
    bool inside = false;
    // Helpers rewind only to a tag later than the one that started them, so each round moves
    // forward and the loop ends.
    while (const std::optional<Tag> t = s.next()) {
        if (t->name == u"meetings_data") {
            // A self-closed <meetings_data/> counts as seen but does not open the list.
            if (!t->closing) out.sawMeetingsData = true;
            if (t->closing) inside = false;
            else if (!t->selfClosing()) inside = true;
        } else if (t->closing) {
            continue;
        } else if (t->name == u"pagination") {
            // The first pagination outside the list wins.
            if (!inside && !out.pagination) out.pagination = t->attributes();
        } else if (t->name == u"requested_range") {
            // The body is thrown away; reading it keeps tags inside it from being handled here.
            s.readBody(*t, false);
        } else if (t->name == u"meeting") {
            if (!inside) continue;
            const std::map<QString, QString> attributes = t->attributes();
            // The notes are read before the id is checked, so the scanner moves past the contents
            // of a meeting that is then dropped. A self-closed meeting is complete and has empty
            // notes.
            const std::optional<Notes> notes = t->selfClosing() ? std::optional(Notes{}) : readMeetingNotes(s, withNotes);
            const auto id = attributes.find(QStringLiteral("id"));
            if (id == attributes.end() || id->second.isEmpty() || !notes) continue;
            GranolaMeetingRef ref;
            ref.id = id->second;
            const auto title = attributes.find(QStringLiteral("title"));
            if (title != attributes.end()) ref.title = title->second;
            const auto at = attributes.find(QStringLiteral("meeting_at"));
            if (at != attributes.end()) ref.meetingAt = parseMeetingImportDateUtc(at->second);
            const auto captured = attributes.find(QStringLiteral("captured_by_me"));
            ref.capturedByMe = captured != attributes.end() && captured->second == u"true";
            ref.url = linkOf(attributes);
            out.meetings.emplace_back(std::move(ref), *notes);
        } else if (t->name == u"omitted_meetings") {
            // Set even for an empty element, since its presence alone makes a details answer well
            // formed.
            if (!out.omittedIds) out.omittedIds = QStringList();
            if (!t->selfClosing()) readOmittedMeetings(s, *out.omittedIds);
        }
    }
    return out;
}

// Takes a JSON integer or a decimal string: 30 and "30" both give 30, while 1.5, "soon" and -5
// give none. Values beyond int are capped, so 5000000000 gives 2147483647.
std::optional<int> retryOf(const Json &error) {
    if (!error.is_object()) return std::nullopt;
    const auto it = error.find("retry_after_seconds");
    if (it == error.end()) return std::nullopt;
    std::optional<qint64> value;
    if (it->is_number_integer()) {
        value = it->get<std::int64_t>();
    } else if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok, 10);
        if (ok) value = v;
    }
    if (!value || *value < 0) return std::nullopt;
    return int(std::min<qint64>(*value, INT_MAX));
}

}  // namespace

namespace granola_markup {

// Works in one pass and never rescans its output, so &amp;lt; becomes &lt; and not <.
QString unescapeXml(const QString &text) {
    QString out;
    qsizetype last = 0;
    for (const QRegularExpressionMatch &m : xmlEntity().globalMatch(text)) {
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        // Drops the ampersand and the semicolon. For &#x41; this leaves #x41, whose digits 41 read
        // as hex give 65, the letter A.
        const QStringView e = m.capturedView().mid(1, m.capturedLength() - 2);
        if (e == u"amp") out += u'&';
        else if (e == u"quot") out += u'"';
        else if (e == u"apos") out += u'\'';
        else if (e == u"lt") out += u'<';
        else if (e == u"gt") out += u'>';
        else {
            bool ok = false;
            const bool hex = e.startsWith(u"#x");
            const qlonglong value = e.mid(hex ? 2 : 1).toLongLong(&ok, hex ? 16 : 10);
            // Zero, surrogates, values past the last code point and numbers too large to parse are
            // no characters, so the entity stays as written.
            if (ok && value >= 1 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
                const char32_t c = char32_t(value);
                out += QString::fromUcs4(&c, 1);
            } else {
                out += m.capturedView();
            }
        }
    }
    out += QStringView(text).mid(last);
    return out;
}

}  // namespace granola_markup

GranolaAccountInfo parseGranolaAccountInfo(const QString &text) {
    // Named because the view passed to the parser points into this buffer.
    const QByteArray utf8 = text.toUtf8();
    const std::optional<Json> parsed = JsonVariant::parseText<Json>(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!parsed || !parsed->is_object()) throw MeetingImportParseException(QStringLiteral("granola_account_malformed"));
    GranolaAccountInfo info;
    const auto email = parsed->find("email");
    // A missing or non-string address leaves email unset and is no error.
    if (email != parsed->end() && email->is_string()) info.email = QString::fromStdString(email->get<std::string>());
    return info;
}

// The pagination must say clearly whether more pages follow, or the listing could end early
// without notice.
GranolaListPage parseGranolaListMeetings(const QString &text) {
    const Markup markup = readMarkup(text, false);
    if (!markup.pagination) throw MeetingImportParseException(QStringLiteral("granola_list_malformed"));
    const auto hasMore = markup.pagination->find(QStringLiteral("has_more"));
    const auto cursor = markup.pagination->find(QStringLiteral("next_cursor"));
    if (hasMore == markup.pagination->end() || (hasMore->second != u"true" && hasMore->second != u"false"))
        throw MeetingImportParseException(QStringLiteral("granola_list_malformed"));
    GranolaListPage page;
    page.hasMore = hasMore->second == u"true";
    if (cursor != markup.pagination->end() && !cursor->second.isEmpty()) page.nextCursor = cursor->second;
    // A further page without a cursor could not be asked for. Callers rely on this check and read
    // nextCursor unchecked when hasMore is set.
    if (page.hasMore && !page.nextCursor) throw MeetingImportParseException(QStringLiteral("granola_list_malformed"));
    for (const auto &[ref, notes] : markup.meetings) page.meetings.push_back(ref);
    return page;
}

GranolaMeetingsResult parseGranolaGetMeetings(const QString &text) {
    const Markup markup = readMarkup(text, true);
    if (!markup.sawMeetingsData && !markup.omittedIds) throw MeetingImportParseException(QStringLiteral("granola_details_malformed"));
    GranolaMeetingsResult result;
    for (const auto &[ref, notes] : markup.meetings) {
        GranolaMeetingDetail d;
        d.id = ref.id;
        d.title = ref.title;
        d.meetingAt = ref.meetingAt;
        d.url = ref.url;
        d.summary = notes.summary;
        d.privateNotes = notes.privateNotes;
        // Judged after cleaning, so it also covers a summary that was absent, unclosed or marked
        // empty.
        d.summaryMissing = notes.summary.isEmpty();
        d.summaryPending = notes.summaryPending;
        result.meetings.push_back(std::move(d));
    }
    result.omittedIds = markup.omittedIds.value_or(QStringList());
    return result;
}

// None means no error. Any error yields a code, "unknown" when the given one is missing or not a
// lower-case identifier of at most 64 characters.
std::optional<QString> granolaToolErrorCode(const Json &structuredContent, bool isError) {
    if (!isError) return std::nullopt;
    static const QRegularExpression errorCode(QStringLiteral("\\A[a-z][a-z0-9_]{0,63}\\z"));
    if (structuredContent.is_object()) {
        const auto error = structuredContent.find("error");
        if (error != structuredContent.end() && error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && code->is_string()) {
                const QString text = QString::fromStdString(code->get<std::string>());
                if (errorCode.match(text).hasMatch()) return text;
            }
        }
    }
    return QStringLiteral("unknown");
}

std::optional<int> granolaRetryAfterSeconds(const Json &structuredContent) {
    // The key is checked first because operator[] on a const JSON object requires it to exist.
    if (!structuredContent.is_object() || !structuredContent.contains("error")) return std::nullopt;
    return retryOf(structuredContent["error"]);
}

void throwForGranolaToolError(const std::optional<QString> &code, const Json &structuredContent, const QStringList &textContent) {
    if (!code) return;
    if (*code == u"rate_limit") throw MeetingSourceRateLimited(granolaRetryAfterSeconds(structuredContent));
    // Any non-null code counts here, even one granolaToolErrorCode() rejected. The message text is
    // consulted only when there is no such code.
    const bool structuredCode = structuredContent.is_object() && structuredContent.contains("error") && structuredContent["error"].is_object() &&
                                structuredContent["error"].contains("code") && !structuredContent["error"]["code"].is_null();
    if (!structuredCode)
        for (const QString &text : textContent)
            if (text.startsWith(QStringLiteral("Unauthorized: user has not created a Granola account yet."))) throw GranolaNoAccount();
    throw MeetingImportParseException(QStringLiteral("granola_tool_error"));
}

SourceMeetingRef granolaSourceRef(const GranolaMeetingRef &ref) {
    SourceMeetingRef out;
    out.source = MeetingSource::Granola;
    out.id = ref.id;
    out.title = ref.title;
    out.meetingAt = ref.meetingAt;
    out.extra = Json::object();
    // Carried in extra so that granolaImportedMeeting() can fall back on it when the details have
    // no link.
    if (ref.url) out.extra["url"] = ref.url->toString().toStdString();
    return out;
}

// Details win over the listing, field by field; a title of nothing but whitespace counts as
// missing.
ImportedMeeting granolaImportedMeeting(const SourceMeetingRef &ref, const GranolaMeetingDetail &detail) {
    ImportedMeeting m;
    m.source = MeetingSource::Granola;
    m.id = ref.id;
    m.title = trimWhitespace(detail.title).isEmpty() ? ref.title.value_or(QString()) : detail.title;
    m.meetingAt = detail.meetingAt ? detail.meetingAt : ref.meetingAt;
    m.summary = detail.summary;
    m.notes = detail.privateNotes;
    if (detail.url) m.url = detail.url;
    else if (ref.extra.is_object() && ref.extra.contains("url") && ref.extra["url"].is_string())
        m.url = QUrl(QString::fromStdString(ref.extra["url"].get<std::string>()));
    // A pending summary always waits, even with private notes present. A summary that is merely
    // missing waits only if there are no private notes either.
    const bool waiting = detail.summaryPending || (detail.summaryMissing && detail.privateNotes.isEmpty());
    m.readiness = waiting ? ImportReadiness::NotReadyYet : ImportReadiness::Ready;
    return m;
}
