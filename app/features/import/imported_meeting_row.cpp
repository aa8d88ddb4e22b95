/*
 * Maps an imported meeting into two matching records: a local row of JSON values and a map of
 * cloud fields. The speakers are numbered first, since the flat transcript, the segments and the
 * speaker map are all built from those numbers. The session id is a hash of user, source and
 * meeting id, so mapping the same meeting again gives the same id, while its to-do items get new
 * random ids. Nothing is stored here; the caller receives both records in one struct.
 */
#include "features/import/imported_meeting_row.h"

#include "core/text/text_whitespace.h"

#include "core/models/transcript_turn.h"
#include "core/session/session_custom_type_helpers.h"
#include "runtime/whitespace_sets.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QUuid>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

Json text(const QString &value) { return value.toStdString(); }

// Converts recursively, so the to-dos, segments and speaker map reach the cloud as nested values
// and not as JSON text. Null and the remaining kinds, such as binary, become a null value.
firebase::Value cloudValue(const Json &json) {
    switch (json.type()) {
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return qint64(json.get<std::int64_t>());
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return QString::fromStdString(json.get<std::string>());
    case Json::value_t::array: {
        firebase::Array out;
        for (const Json &item : json) out.push_back(cloudValue(item));
        return out;
    }
    case Json::value_t::object: {
        firebase::Map out;
        for (auto it = json.begin(); it != json.end(); ++it) out.set(QString::fromStdString(it.key()), cloudValue(it.value()));
        return out;
    }
    default: return nullptr;
    }
}

// Local time without zone: milliseconds always.
QString localDateText(const QDateTime &at) { return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

// A display name: controls and line separators read as spaces, at most 80 grapheme clusters.
QString displayName(const QString &name, qint64 id) {
    QString cleaned = name;
    for (QChar &c : cleaned) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) c = u' ';
    }
    // Counting clusters and not UTF-16 units keeps an emoji or an accented letter built from
    // several units whole at the cut. A name of 80 clusters or fewer keeps its full length.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, cleaned);
    int clusters = 0;
    qsizetype cut = cleaned.size();
    while (finder.toNextBoundary() >= 0) {
        if (++clusters == 80) {
            cut = finder.position();
            break;
        }
    }
    // Trimmed after the cut, which can end in a space. A name of nothing but controls is empty by
    // now and falls back to its number: id 4 gives "Speaker 5".
    const QString result = trimWhitespace(cleaned.left(cut));
    return result.isEmpty() ? QStringLiteral("Speaker %1").arg(id + 1) : result;
}

struct MappedTurns {
    TranscriptTurnList turns;
    Json speakerMap = Json::object();
};

// Two passes: the first collects the numbers of speakers called "Speaker N", the second gives the
// other names the lowest free ids in order of appearance. For "Speaker 0", "Ann", "Speaker 2",
// "Ben" the taken numbers are 0 and 2, so Ann gets 1 and Ben 3. A single pass could give Ann an id
// that a later numbered speaker brings along.
MappedTurns mapTurns(const std::vector<ImportedTurn> &turns, std::optional<qint64> durationSeconds) {
    static const QRegularExpression numbered(QStringLiteral("\\ASpeaker ([0-9]+)\\z"));
    std::set<qint64> numberedIds;
    std::vector<QString> names;
    names.reserve(turns.size());
    for (const ImportedTurn &turn : turns) {
        names.push_back(trimWhitespace(turn.speaker));
        const QRegularExpressionMatch m = numbered.match(names.back());
        bool ok = false;
        const qint64 n = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        // A number too large for qint64 leaves ok false; the second pass then treats the speaker
        // as an ordinary name.
        if (ok) numberedIds.insert(n);
    }
    MappedTurns out;
    std::map<QString, std::pair<qint64, QString>> named;  // trimmed name → (id, display name)
    std::set<qint64> handedOut;
    qint64 nextCandidate = 0;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        TranscriptTurn t;
        t.text = turns[i].text;
        t.startTime = double(turns[i].offset.count()) / 1000.0;
        if (i + 1 < turns.size()) {
            t.endTime = double(turns[i + 1].offset.count()) / 1000.0;
        } else {
            // The last turn has no successor to end it, so it ends at the meeting's duration, but
            // not before its own start: a start of 90.5 s with a duration of 60 s ends at 90.5.
            t.endTime = durationSeconds ? std::max(t.startTime, double(*durationSeconds)) : t.startTime;
        }
        const QString &name = names[i];
        const QRegularExpressionMatch m = numbered.match(name);
        bool ok = false;
        const qint64 n = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        if (name.isEmpty()) {
            // The id -1 marks a turn without a speaker, which flatTranscript() prints without a
            // name line.
            t.speakerId = -1;
        } else if (ok) {
            t.speakerId = n;
            t.speakerName = name;
        } else {
            // Keyed by the trimmed name and not the display name, so two long names that look
            // alike after the cut stay two speakers.
            auto found = named.find(name);
            if (found == named.end()) {
                while (numberedIds.count(nextCandidate) || handedOut.count(nextCandidate)) ++nextCandidate;
                const qint64 id = nextCandidate;
                handedOut.insert(id);
                found = named.emplace(name, std::make_pair(id, displayName(name, id))).first;
            }
            t.speakerId = found->second.first;
            t.speakerName = found->second.second;
            Json entry = Json::object();
            entry["name"] = text(t.speakerName);
            entry["source"] = "inferred";
            // The keys are one higher than the ids, so id 1 is stored under "2"; flatTranscript()
            // looks names up with the same shift.
            out.speakerMap[std::to_string(t.speakerId + 1)] = std::move(entry);
        }
        out.turns.append(t);
    }
    return out;
}

// A turn with a speaker becomes the name with a colon, a line break and the text, and an empty
// line parts the turns. A name in the speaker map takes precedence over the turn's own.
QString flatTranscript(const TranscriptTurnList &turns, const Json &speakerMap) {
    QStringList parts;
    for (const TranscriptTurn &t : turns) {
        if (t.speakerId < 0) {
            parts << t.text;
            continue;
        }
        QString name = t.speakerName;
        const auto entry = speakerMap.find(std::to_string(t.speakerId + 1));
        if (entry != speakerMap.end()) name = QString::fromStdString(entry->value("name", std::string()));
        parts << name + QStringLiteral(":\n") + t.text;
    }
    return parts.join(QStringLiteral("\n\n"));
}

}  // namespace

QString importedMeetingSessionId(const QString &meetingId, MeetingSource source, const QString &userId) {
    const QString tool = meeting_source::name(source);
    // The order, the colons and the length all shape the id: change one and a repeated import gets
    // a different id. Of the 64 hex digits 32 are kept, that is 128 bits. With the user id in the
    // hash, two users importing one meeting get different ids.
    const QByteArray digest =
        QCryptographicHash::hash((userId + u':' + tool + u':' + meetingId).toUtf8(), QCryptographicHash::Sha256).toHex();
    return tool + u'-' + QString::fromLatin1(digest.left(32));
}

ImportedMeetingRow mapImportedMeeting(bool cloudAdmission, const std::optional<QString> &customBaseType,
                                      const std::optional<CustomSessionTypeSnapshot> &customSnapshot,
                                      const std::optional<QString> &sessionTypeValue, const QString &deviceId,
                                      const QString &fallbackTitle, const ImportedMeeting &meeting, const QString &userId) {
    QString title = trimWhitespace(meeting.title);
    if (title.isEmpty()) title = trimWhitespace(fallbackTitle);
    if (title.isEmpty()) throw std::invalid_argument("A meeting title fallback is required");

    const QString id = importedMeetingSessionId(meeting.id, meeting.source, userId);
    // Without a meeting time both records carry the start of 1970 UTC, the row as local time text
    // and the cloud map as a timestamp.
    const QDateTime at = meeting.meetingAt.value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    const QString date = localDateText(at);

    // Without a duration the start of the last turn stands in for it. The minutes are rounded up
    // and at least 1: 61 s gives 2, and 0 s gives 1.
    double seconds = 0;
    if (meeting.durationSeconds) seconds = double(*meeting.durationSeconds);
    else if (!meeting.turns.empty()) seconds = double(meeting.turns.back().offset.count()) / 1000.0;
    const qint64 durationMinutes = std::max<qint64>(1, qint64(std::ceil(seconds / 60.0)));

    // The session type: a custom selection takes its type's base (or the default), and its
    // columns only with a snapshot of that very type.
    const std::optional<QString> customId = SessionCustomTypeHelpers::customIdFromSelectionValue(sessionTypeValue);
    QString sessionType;
    std::optional<CustomSessionTypeSnapshot> snapshot;
    if (customId) {
        sessionType = customBaseType.value_or(QStringLiteral("business_meetings"));
        if (customSnapshot && customSnapshot->customSessionTypeId == *customId) snapshot = customSnapshot;
    } else {
        sessionType = sessionTypeValue && !sessionTypeValue->isEmpty() ? *sessionTypeValue : QStringLiteral("business_meetings");
    }

    Json todos = Json::array();
    for (const ImportedActionItem &item : meeting.actionItems) {
        Json todo = Json::object();
        todo["id"] = text(QUuid::createUuid().toString(QUuid::WithoutBraces));
        todo["text"] = text(item.text);
        todo["completed"] = item.completed;
        todo["is_exported"] = false;
        todo["created_at"] = text(date);
        if (item.dueDate) todo["dueDate"] = text(*item.dueDate);
        todos.push_back(std::move(todo));
    }

    const MappedTurns mapped = mapTurns(meeting.turns, meeting.durationSeconds);
    const QString transcript = flatTranscript(mapped.turns, mapped.speakerMap);
    const Json segments = transcriptTurnsToJson(mapped.turns);
    const bool hasTurns = !mapped.turns.isEmpty();
    const std::optional<QString> url = meeting.url ? std::optional(meeting.url->toString()) : std::nullopt;

    ImportedMeetingRow row;
    row.source = meeting.source;
    Json &v = row.values;
    v = Json::object();
    v["firestore_id"] = text(id);
    v["user_id"] = text(userId);
    v["device_id"] = text(deviceId);
    v["cloud_upload_allowed"] = cloudAdmission ? 1 : 0;
    v["date"] = text(date);
    v["duration"] = durationMinutes;
    v["title"] = text(title);
    v["recap"] = text(meeting.summary);
    v["session_notes"] = text(meeting.notes);
    // Nested data goes into the row as JSON text in one column, and an empty list as null instead
    // of "[]".
    v["user_todos"] = todos.empty() ? Json(nullptr) : Json(todos.dump());
    v["transcript"] = text(transcript);
    v["transcript_segments"] = hasTurns ? Json(segments.dump()) : Json(nullptr);
    v["speaker_map"] = hasTurns ? Json(mapped.speakerMap.dump()) : Json(nullptr);
    v["source_url"] = url ? text(*url) : Json(nullptr);
    v["session_type"] = text(sessionType);
    if (snapshot) {
        v["custom_session_type_id"] = text(snapshot->customSessionTypeId);
        v["custom_session_type_snapshot"] = text(snapshot->toJsonString());
    }
    v["audio_file_path"] = nullptr;
    v["topic_id"] = nullptr;
    v["topic_firestore_id"] = nullptr;
    v["topic_org_id"] = nullptr;
    v["meeting_minutes"] = "";
    v["conversations"] = "";

    // The same data under other conventions: nested values in place of JSON text, and no field at
    // all where the row has null for to-dos, segments, speaker map or link. The key spelling mixes
    // two styles, so take each key as written.
    firebase::Map &c = row.cloudFields;
    c.set(QStringLiteral("firestoreId"), id);
    c.set(QStringLiteral("userId"), userId);
    c.set(QStringLiteral("deviceId"), deviceId);
    c.set(QStringLiteral("cloudSyncEnabled"), cloudAdmission);
    c.set(QStringLiteral("startTime"), firebase::Timestamp::fromDateTime(at));
    c.set(QStringLiteral("createdAt"), nullptr);
    c.set(QStringLiteral("duration"), durationMinutes);
    c.set(QStringLiteral("title"), title);
    c.set(QStringLiteral("recap"), meeting.summary);
    c.set(QStringLiteral("session_notes"), meeting.notes);
    if (!todos.empty()) c.set(QStringLiteral("user_todos"), cloudValue(todos));
    c.set(QStringLiteral("transcript"), transcript);
    if (hasTurns) {
        c.set(QStringLiteral("transcriptSegments"), cloudValue(segments));
        c.set(QStringLiteral("speakerMap"), cloudValue(mapped.speakerMap));
    }
    if (url) c.set(QStringLiteral("sourceUrl"), *url);
    c.set(QStringLiteral("sessionType"), sessionType);
    if (snapshot) {
        c.set(QStringLiteral("customSessionTypeId"), snapshot->customSessionTypeId);
        c.set(QStringLiteral("customSessionTypeSnapshot"), snapshot->toFirestoreMap());
    }
    c.set(QStringLiteral("meeting_minutes"), QString());
    c.set(QStringLiteral("conversations"), QString());
    // The same name starts the session id, so the two agree for an imported meeting.
    c.set(QStringLiteral("importType"), meeting_source::name(meeting.source));
    return row;
}
