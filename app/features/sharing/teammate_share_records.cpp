/*
 * Turns answer maps into typed records and accepts them only whole: a missing required field, a
 * wrong type or a malformed entry ends in refuse(), which throws, so callers never get a partly
 * filled record. The small readers at the top each check one field's type, and the parse functions
 * build on them. Format errors from the shared topic decoders are turned into the same exception,
 * so a caller has one kind of format failure to handle.
 */
#include "features/sharing/teammate_share_records.h"

#include <QTimeZone>

#include <cmath>

namespace sharing {

using firebase::Map;
using firebase::Value;
using firebase::ValueType;

namespace {

// Being noreturn lets callers such as sessionOf end in a refusal without a return value.
[[noreturn]] void refuse() { throw TeammateShareResponseException(); }

// An absent key yields a shared null value, so absent and null look alike to the readers, and
// required fields refuse both. Otherwise the reference points into the map, which must outlive it.
const Value &field(const Map &map, QStringView key) {
    static const Value kNull;
    const Value *v = map.find(key);
    return v ? *v : kNull;
}

QString text(const Map &map, QStringView key) {
    const Value &v = field(map, key);
    if (!v.isString()) refuse();
    return v.toString();
}

bool flag(const Map &map, QStringView key) {
    const Value &v = field(map, key);
    if (v.type() != ValueType::Boolean) refuse();
    return v.toBool();
}

// Absent or null reads as false.
bool optionalFlag(const Map &map, QStringView key) {
    const Value &v = field(map, key);
    if (v.isNull()) return false;
    if (v.type() != ValueType::Boolean) refuse();
    return v.toBool();
}

// Only the integer type passes; a number held as any other type is refused, not rounded.
qint64 integer(const Map &map, QStringView key) {
    const Value &v = field(map, key);
    if (v.type() != ValueType::Integer) refuse();
    return v.toInteger();
}

const firebase::Array &list(const Map &map, QStringView key) {
    const Value &v = field(map, key);
    if (!v.isArray()) refuse();
    return v.array();
}

const Map &mapOf(const Value &v) {
    if (!v.isMap()) refuse();
    return v.map();
}

nlohmann::ordered_json json(const QString &s) { return s.toStdString(); }

// The team topics' decoders, their format error read as this answer's.
SharedTopicSession sessionOf(const Value &v) {
    // Only the format error is translated; any other exception passes through unchanged.
    try {
        return SharedTopicSession::fromJson(v);
    } catch (const SharedTopicFormatError &) {
        refuse();
    }
}

std::vector<SharedTopicPerson> people(const Map &answer, QStringView key) {
    std::vector<SharedTopicPerson> out;
    // One malformed person refuses the whole answer instead of being left out.
    for (const Value &v : list(answer, key)) {
        try {
            out.push_back(SharedTopicPerson::fromJson(v));
        } catch (const SharedTopicFormatError &) {
            refuse();
        }
    }
    return out;
}

}  // namespace

std::optional<QDateTime> parseIsoDateTime(const QString &text) {
    // Longer text is turned away before any parsing: 64 UTF-16 units still go to the parser, 65
    // give nullopt.
    if (text.size() > 64) return std::nullopt;
    return shared_topic_json::parseIso(text);
}

TeammateShareListing parseTeammateShareList(const Map &answer) {
    TeammateShareListing out;
    for (const Value &v : list(answer, u"sessions")) {
        const Map &row = mapOf(v);
        // The session's fields and sharedAt lie side by side in the same row map, so the row is
        // read twice. sharedAt gets its value below, once it has parsed.
        TeammateShare share{sessionOf(v), {}};
        const auto sharedAt = parseIsoDateTime(text(row, u"sharedAt"));
        if (!sharedAt) refuse();
        share.sharedAt = *sharedAt;
        // Repeated sessions are kept here; the controller's reload drops them.
        out.rows.push_back(std::move(share));
    }
    out.truncated = flag(answer, u"truncated");
    return out;
}

SharedSessionProjection parseSharedSessionProjection(const Map &answer, const TeammateShareLocator &requested) {
    const auto &segments = list(answer, u"transcriptSegments");
    const auto &todos = list(answer, u"user_todos");
    SharedSessionProjection p;
    for (const Value &v : segments) {
        const Map &segment = mapOf(v);
        const qint64 speaker = integer(segment, u"speakerId");
        nlohmann::ordered_json out{{"speakerId", speaker}, {"speakerLabel", json(text(segment, u"speakerLabel"))},
                                   {"text", json(text(segment, u"text"))}};
        p.transcriptSegments.push_back(std::move(out));
    }
    for (const Value &v : todos) {
        const Map &todo = mapOf(v);
        nlohmann::ordered_json out{{"id", json(text(todo, u"id"))}, {"text", json(text(todo, u"text"))},
                                   {"completed", flag(todo, u"completed")}, {"dueDate", nullptr}};
        if (const Value &due = field(todo, u"dueDate"); !due.isNull()) {
            // Only the type is checked; the text is passed on without being parsed as a date.
            if (!due.isString()) refuse();
            out["dueDate"] = json(due.toString());
        }
        p.userTodos.push_back(std::move(out));
    }
    const Value &version = field(answer, u"projectionVersion");
    // A missing version reads as null and is refused just like any number other than 1, so a
    // projection in another layout is not read as this one.
    if (version.type() != ValueType::Integer || version.toInteger() != 1) refuse();
    // The session's fields sit at the top level of the answer, next to the transcript and notes,
    // so the whole map is wrapped as a value for the decoder.
    p.session = sessionOf(Value(answer));
    p.transcript = text(answer, u"transcript");
    p.recap = text(answer, u"recap");
    p.meetingMinutes = text(answer, u"meeting_minutes");
    p.sessionNotes = text(answer, u"session_notes");
    // An answer about another session is not this one's, however well formed.
    if (p.session.ownerUid != requested.ownerUid || p.session.sessionId != requested.sessionId) refuse();
    return p;
}

TeammateSharePeople parseTeammateSharePeople(const Map &answer) {
    TeammateSharePeople out;
    out.everyone = flag(answer, u"everyone");
    out.people = people(answer, u"people");
    out.canAdd = flag(answer, u"canAdd");
    // The reason is optional: absent or null leaves the field at its default, while a value that
    // is not text refuses the answer.
    if (const Value &reason = field(answer, u"addBlockedReason"); !reason.isNull()) {
        if (!reason.isString()) refuse();
        out.addBlockedReason = reason.toString();
    }
    out.candidates = people(answer, u"candidates");
    out.emailsDisabled = flag(answer, u"emailsDisabled");
    return out;
}

TeammateShareChange parseTeammateShareChange(const Map &answer) {
    // The values are matched to the members by position. notified and peopleCount are both
    // integers, so swapping them would still compile.
    return {flag(answer, u"everyone"), integer(answer, u"notified"), integer(answer, u"peopleCount")};
}

}  // namespace sharing
