/*
 * Keeps a session's speaker names in step between its local database row, the records held in
 * memory and the user's cloud document. An update is checked against the labels of the stored
 * transcript, written locally through State::persist, and only then merged into the cloud document
 * inside a transaction; the cloud's answer goes back through persist as a snapshot. The transport
 * functions hold the merge and conversion rules and keep no state. The signed-in account can
 * change during a wait, so the update path captures the uid at its start and compares it again
 * after each one. Reconciliation uses that same path later to bring user names to a cloud document
 * that lacks them.
 */
#include "features/history/session_speaker_map_store.h"

#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"
#include "features/history/session_list_projection_mapper.h"
#include "runtime/logger.h"
#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_label_preservation.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Bounds the recursion of canonicalJson, which starts at depth 0: a value at depth 64 is still
// accepted, one at depth 65 makes the whole conversion fail.
constexpr int kMaxCanonicalDepth = 64;

// A field under its local name, else (only when that key is absent) its cloud name; null when
// neither is there.
const Json *recordField(const Json &record, const char *local, const char *cloud) {
    // The result points into `record`, so it is valid only while that object lives unchanged. A
    // local key that holds null still counts as present and hides the cloud name.
    if (!record.is_object()) return nullptr;
    if (const auto it = record.find(local); it != record.end()) return &*it;
    if (const auto it = record.find(cloud); it != record.end()) return &*it;
    return nullptr;
}

// A stored JSON value: text is decoded leniently (as every reader of stored turns does).
std::optional<Json> decodedValue(const Json &value) {
    if (!value.is_string()) return value;
    return decodeStoredTranscriptJson(value.get<std::string>());
}

// Brings equal contents to one form by sorting object keys and turning whole floats into integers;
// the order of arrays is kept, since it carries meaning. A failure at any depth fails the whole
// value, so a partly converted value is never compared.
std::optional<Json> canonicalJson(const Json &value, int depth) {
    if (depth > kMaxCanonicalDepth) return std::nullopt;
    if (value.is_object()) {
        // The Json type here keeps insertion order, so the keys are inserted sorted: {"b":1,"a":2}
        // and {"a":2,"b":1} both come out as {"a":2,"b":1}.
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        for (const std::string &key : keys) {
            auto inner = canonicalJson(value[key], depth + 1);
            if (!inner) return std::nullopt;
            out[key] = std::move(*inner);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value) {
            auto inner = canonicalJson(item, depth + 1);
            if (!inner) return std::nullopt;
            out.push_back(std::move(*inner));
        }
        return out;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // JSON has no NaN or infinity and dump() would write them as null, which would make them
        // equal to a real null.
        if (!std::isfinite(d)) return std::nullopt;
        // 12.0 becomes 12 and so dumps like the integer 12, while 12.5 stays as it is. The bound
        // keeps the cast inside qint64, whose maximum is about 9.22e18; larger whole numbers stay
        // floats.
        if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return Json(qint64(d));
        return value;
    }
    return value;
}

// Text is decoded first, so a transcript stored as JSON text and the same transcript as parsed
// JSON give the same result. None means that the value could not be decoded or has no canonical
// form.
std::optional<std::string> canonicalText(const Json &value) {
    const auto decoded = decodedValue(value);
    if (!decoded) return std::nullopt;
    const auto canonical = canonicalJson(*decoded, 0);
    if (!canonical) return std::nullopt;
    return canonical->dump();
}

// Missing, null, blank and undecodable values all answer none, which lets callers tell "no map"
// from a map that is there but empty.
std::optional<SessionSpeakerMap> readableMap(const Json *value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string() && QString::fromStdString(value->get<std::string>()).trimmed().isEmpty()) return std::nullopt;
    return SessionSpeakerMap::tryDecode(*value);
}

std::optional<SpeakerLabelSet> labelsOfStoredTurns(const Json &turns) {
    const auto decoded = decodedValue(turns);
    if (!decoded) return std::nullopt;
    return SessionSpeakerMap::tryExtractLabelNumbers(*decoded);
}

// The verdicts that can stop an inference. Callers still have to look at whether a transcript
// exists, because the two label verdicts only count against one that does.
bool isDroppingValidation(SpeakerMapInferenceValidation v) {
    return v == SpeakerMapInferenceValidation::Malformed || v == SpeakerMapInferenceValidation::CurrentLabelsUnavailable ||
           v == SpeakerMapInferenceValidation::LabelMismatch;
}

void logDroppedInference(SpeakerMapInferenceValidation validation, const SpeakerMapUpdate &update, int currentLabels) {
    logger().w(QStringLiteral("Speaker map inference update dropped (reason=%1, inferredLabels=%2, currentLabels=%3)")
                   .arg(QString::fromLatin1(speakerMapInferenceValidationName(validation).data(),
                                            qsizetype(speakerMapInferenceValidationName(validation).size())))
                   .arg(update.inferenceLabelCount())
                   .arg(currentLabels));
}

// What persist did. When applied, `map` is what the row now holds and `before` is what `map` was
// built on; when not applied, `map` is what the caller reports instead.
struct LocalPersist {
    bool applied = false;
    SessionSpeakerMap before;
    SessionSpeakerMap map;
};

// Carries the result out of the transaction body. The body may run again, so each run assigns the
// whole struct and no `dropped` flag survives from an earlier attempt.
struct CloudOutcome {
    int currentLabelCount = 0;
    bool dropped = false;
    SessionSpeakerMap map;
    SpeakerMapInferenceValidation validation = SpeakerMapInferenceValidation::NotInference;
};

// The local id may be held as a number or as text, so 42 and "42" both match row 42. A local id
// that differs does not settle it: the cloud id is still tried when there is one.
bool recordMatches(const Json &record, qint64 localId, const std::optional<QString> &firestoreId) {
    const Json *id = recordField(record, "id", "id");
    if (id && id->is_number_integer() && id->get<qint64>() == localId) return true;
    if (id && id->is_string() && id->get<std::string>() == std::to_string(localId)) return true;
    if (!firestoreId) return false;
    const Json *cloudId = recordField(record, "firestore_id", "firestore_id");
    return cloudId && cloudId->is_string() && QString::fromStdString(cloudId->get<std::string>()) == *firestoreId;
}

// The cloud side of an update, run inside the document's transaction (possibly more than once):
// reads only the document and computes from the values captured before the transaction began.
QCoro::Task<void> mergeInCloud(firebase::Transaction &transaction, firebase::DocumentReference ref, SessionSpeakerMap current,
                               SessionSpeakerMap next, SpeakerMapUpdate update, std::shared_ptr<CloudOutcome> outcome) {
    const firebase::DocumentSnapshot document = co_await transaction.get(ref);
    // `segments` and the map value found below point into this data, so `document` has to stay
    // alive until the body ends.
    const firebase::Map &data = document.data();
    std::optional<SpeakerLabelSet> cloudLabels;
    // The labels stay unset both when the document has no transcript and when it has one that
    // cannot be read; the `segments` pointer tells the two apart further down.
    const firebase::Value *segments = data.find(u"transcriptSegments");
    if (segments) cloudLabels = SessionSpeakerMap::tryExtractLabelNumbers(session_list_projection::cloudValueToJson(*segments));
    const SpeakerMapInferenceValidation validation = update.validateInferenceForCurrentLabels(cloudLabels);
    std::optional<SpeakerMapUpdate> snapshot;
    if (const firebase::Value *map = data.find(u"speakerMap"))
        snapshot = SpeakerMapUpdate::cloudSnapshot(SessionSpeakerMapTransport::cloudValueJson(*map));
    const SessionSpeakerMap merged = snapshot ? current.apply(*snapshot) : current;
    *outcome = CloudOutcome{cloudLabels ? int(cloudLabels->size()) : 0, false, merged, validation};
    // A document without a transcript has no labels that could contradict the inference, so the
    // verdict is ignored there. With one, the body ends before the update: the document stays
    // untouched and the outcome keeps the cloud's names merged onto `current`, without the
    // inference.
    if (segments && isDroppingValidation(validation)) {
        outcome->dropped = true;
        co_return;
    }
    SessionSpeakerMap result = next;
    if (snapshot) {
        const bool validInference = update.kind() == SpeakerMapUpdate::Kind::Inference &&
                                    update.inputState() == SpeakerMapUpdate::InputState::Valid;
        // An inference goes on top of the cloud's names; any other change is merged with them by
        // the snapshot rule (newer user names win, equal times go to the cloud).
        result = validInference ? current.apply(*snapshot).apply(update) : next.apply(*snapshot);
    }
    // Only the speakerMap field is named, so the document's other fields are left alone, while the
    // map itself is replaced as a whole. That is why `result` must already contain the cloud's
    // names.
    transaction.update(ref, firebase::Map{{QStringLiteral("speakerMap"), firebase::Value(SessionSpeakerMapTransport::toCloudMap(result))}});
    outcome->map = result;
}

}  // namespace

// ---------------------------------------------------------------- transport

bool SessionSpeakerMapTransport::segmentsAreEquivalent(const Json &a, const Json &b) {
    // The direct comparison is the cheap case, and it also lets identical values count as equal
    // when they are nested too deeply for the canonical form.
    if (a == b) return true;
    const auto left = canonicalText(a);
    // Without this exit two values that both lack a canonical form would compare as equal, none
    // against none. If only `b` lacks one, the comparison below is false by itself.
    if (!left) return false;
    return left == canonicalText(b);
}

// Keeps the map when the turns have the same content or the edit preserved their labels. Otherwise
// a label number may now stand for another speaker, so the invalidation update is applied.
SessionSpeakerMap SessionSpeakerMapTransport::afterSegmentWrite(const SessionSpeakerMap &map, const Json &newSegments,
                                                                const Json &previousSegments) {
    // The label check takes the previous turns first, the reverse of this function's own parameter
    // order.
    if (segmentsAreEquivalent(newSegments, previousSegments) || isLabelPreservingEdit(previousSegments, newSegments)) return map;
    return map.apply(SpeakerMapUpdate::invalidateLabels());
}

SessionSpeakerMap SessionSpeakerMapTransport::afterExistingSessionSegmentWrite(const Json &newSegments, const Json &previousSegments,
                                                                               const Json &storedMap) {
    // A stored map that is missing or cannot be decoded counts as empty.
    const SessionSpeakerMap stored = SessionSpeakerMap::tryDecode(storedMap).value_or(SessionSpeakerMap::empty());
    return afterSegmentWrite(stored, newSegments, previousSegments);
}

// Lays the incoming fields over the previous ones, but works out the speaker map separately so
// that the incoming value does not simply replace local names. The result carries the map only
// under its local key, as JSON text.
Json SessionSpeakerMapTransport::mergeCloudAppliedSession(const Json &previous, const Json &incoming, bool segmentsTakeEffect,
                                                          bool preservePreviousFields) {
    Json result = preservePreviousFields && previous.is_object() ? previous : Json::object();
    if (incoming.is_object()) {
        // This may also copy a speaker map under either key; that copy is provisional and is
        // erased or overwritten below.
        for (auto it = incoming.begin(); it != incoming.end(); ++it) result[it.key()] = it.value();
    }
    const auto previousMap = readableMap(recordField(previous, "speaker_map", "speakerMap"));
    const Json *incomingValue = recordField(incoming, "speaker_map", "speakerMap");
    const auto incomingMap = readableMap(incomingValue);
    SessionSpeakerMap base = previousMap.value_or(SessionSpeakerMap::empty());
    // The snapshot is built from the raw value, but only after readableMap has shown that it
    // decodes.
    if (incomingMap) base = base.apply(SpeakerMapUpdate::cloudSnapshot(*incomingValue));
    const Json *incomingSegments = recordField(incoming, "transcript_segments", "transcriptSegments");
    const Json *previousSegments = recordField(previous, "transcript_segments", "transcriptSegments");
    // Runs after the snapshot is merged, so names that came with the incoming record are subject
    // to the invalidation too. With a transcript on one side only there is nothing to compare, and
    // the map stays.
    if (segmentsTakeEffect && incomingSegments && previousSegments) base = afterSegmentWrite(base, *incomingSegments, *previousSegments);
    result.erase("speakerMap");
    // With no readable map on either side the key is left out rather than stored as an empty map,
    // so a null or blank value copied above does not remain.
    if (!previousMap && !incomingMap && base.isEmpty()) {
        result.erase("speaker_map");
    } else {
        result["speaker_map"] = base.toJsonString();
    }
    return result;
}

std::optional<std::string> SessionSpeakerMapTransport::encodeCloudValue(const Json &value) {
    const auto map = readableMap(&value);
    if (!map) return std::nullopt;
    return map->toJsonString();
}

// Walks maps and arrays itself, because a timestamp can sit inside an entry and has to become the
// same time text that SessionSpeakerMap writes. Other types go to the general mapper.
nlohmann::ordered_json SessionSpeakerMapTransport::cloudValueJson(const firebase::Value &value) {
    switch (value.type()) {
    case firebase::ValueType::Timestamp: {
        const firebase::Timestamp time = *value.toTimestamp();
        return SessionSpeakerMap::formatTime(SpeakerMapTime(std::chrono::microseconds(time.toMicroseconds()))).toStdString();
    }
    case firebase::ValueType::Map: {
        Json out = Json::object();
        for (const auto &[key, item] : value.map()) out[key.toStdString()] = cloudValueJson(item);
        return out;
    }
    case firebase::ValueType::Array: {
        Json out = Json::array();
        for (const firebase::Value &item : value.array()) out.push_back(cloudValueJson(item));
        return out;
    }
    default: return session_list_projection::cloudValueToJson(value);
    }
}

// Uses the label numbers as text keys and leaves out optional fields instead of writing null or
// false: label 2 with no name, alias or quarantine becomes "2" with just its source.
firebase::Map SessionSpeakerMapTransport::toCloudMap(const SessionSpeakerMap &map) {
    firebase::Map out;
    for (const auto &[label, entry] : map.entries()) {
        firebase::Map e;
        if (entry.name) e.set(QStringLiteral("name"), *entry.name);
        e.set(QStringLiteral("source"), QString::fromLatin1(sessionSpeakerSourceText(entry.source).data(),
                                                            qsizetype(sessionSpeakerSourceText(entry.source).size())));
        // The time is written for user entries only, as formatted text and not as a cloud
        // timestamp.
        if (entry.source == SessionSpeakerSource::User && entry.updatedAt)
            e.set(QStringLiteral("updatedAt"), SessionSpeakerMap::formatTime(*entry.updatedAt));
        if (entry.quarantined) e.set(QStringLiteral("quarantined"), true);
        if (entry.aliasOf) e.set(QStringLiteral("aliasOf"), firebase::Value(*entry.aliasOf));
        out.set(QString::number(label), firebase::Value(std::move(e)));
    }
    return out;
}

// ---------------------------------------------------------------- the store

struct SessionSpeakerMapStore::State {
    // Gives access to the database, the account, the held records and the cloud. The constructor
    // rejects null, so it is used without checks elsewhere.
    std::shared_ptr<Neighbours> c;
    // Raised when a reconciliation is scheduled and lowered by the Pending guard in
    // reconcileLater.
    int pendingReconciliations = 0;

    // Writes the map to the row (with a basis: only while the row's transcript still has it), then
    // to the bound records and the sink. `reapply` (an inference, or the cloud's answer as a
    // snapshot) goes onto what the row holds at that moment instead of `map`.
    LocalPersist persist(const std::optional<QString> &basis, const std::optional<QString> &firestoreId, qint64 localId,
                         const SessionSpeakerMap &map, const std::optional<SpeakerMapUpdate> &reapply) {
        LocalPersist result{true, map, map};
        SQLite::Database &db = c->database();
        // Nothing here depends on what the row holds now, so a single UPDATE is enough; exec()
        // answers the number of changed rows, and 0 means the row is gone for this user.
        if (!basis && !reapply) {
            SQLite::Statement q(db, "UPDATE sessions SET speaker_map = ? WHERE id = ? AND user_id = ?");
            q.bind(1, map.toJsonString());
            q.bind(2, static_cast<int64_t>(localId));
            q.bind(3, c->currentUid().toStdString());
            // A row deleted (or an account switched) meanwhile: nothing stored, nothing to announce.
            if (q.exec() == 0) return LocalPersist{false, map, map};
        } else {
            // The basis check, the merge and the write have to see the same row. The early returns
            // below leave without a commit, and the transaction's destructor then rolls back.
            SQLite::Transaction transaction(db);
            SQLite::Statement read(db, "SELECT transcript, transcript_segments, speaker_map FROM sessions WHERE id = ? AND user_id = ?");
            read.bind(1, static_cast<int64_t>(localId));
            read.bind(2, c->currentUid().toStdString());
            if (!read.executeStep()) return LocalPersist{false, SessionSpeakerMap::empty(), SessionSpeakerMap::empty()};
            const auto text = [&read](int i) { return read.getColumn(i).isNull() ? Json(nullptr) : Json(read.getColumn(i).getString()); };
            const Json transcript = text(0);
            const Json segments = text(1);
            const SessionSpeakerMap stored = SessionSpeakerMap::tryDecode(text(2)).value_or(SessionSpeakerMap::empty());
            read.reset();
            const QString flat = transcript.is_string() ? QString::fromStdString(transcript.get<std::string>()) : QString();
            // The names belong to one particular transcript. If the row has received another one
            // since, the same label numbers could mean other speakers, so nothing is written and
            // the stored map is reported.
            if (basis && speakerTranscriptBasis(flat, segments) != basis) {
                logger().i(QStringLiteral("Speaker source evidence dropped: transcript basis changed"));
                return LocalPersist{false, stored, stored};
            }
            result.before = stored;
            // With `reapply` the argument `map` is ignored: a name stored after the caller read
            // the row is already in `stored` and takes part in the merge.
            result.map = reapply ? stored.apply(*reapply) : map;
            SQLite::Statement write(db, "UPDATE sessions SET speaker_map = ? WHERE id = ? AND user_id = ?");
            write.bind(1, result.map.toJsonString());
            write.bind(2, static_cast<int64_t>(localId));
            write.bind(3, c->currentUid().toStdString());
            write.exec();
            transaction.commit();
        }
        // From here on the row is written, so the held records and the sink are not told of a map
        // that the database refused.
        const std::string text = result.map.toJsonString();
        // Each record is a copy, so it has to be set back to take effect. The loop does not stop
        // at the first match, because the same session may be held more than once.
        for (std::size_t i = 0, n = c->heldRecordCount(); i < n; ++i) {
            std::optional<Json> record = c->heldRecord(i);
            if (!record || !recordMatches(*record, localId, firestoreId)) continue;
            (*record)["speaker_map"] = text;
            c->setHeldRecord(i, std::move(*record));
        }
        if (firestoreId) c->explicitUpdate(*firestoreId, Json{{"speaker_map", text}});
        return result;
    }
};

namespace {

// Answers the map the session ends up with. A missing user, an unusable id or an unknown session
// throws, while a failure on the cloud side is logged and the local result is returned. The state
// is held by shared pointer for the whole run, so it outlives the waits even if the store is
// destroyed.
QCoro::Task<SessionSpeakerMap> applyUpdateOn(std::shared_ptr<SessionSpeakerMapStore::State> s, QVariant sessionId,
                                             SpeakerMapUpdate update) {
    const QString uid = s->c->currentUid();
    if (uid.isEmpty()) throw std::logic_error("No authenticated user for speaker map update");
    std::optional<SQLite::Statement> q;
    const char *columns = "SELECT id, firestore_id, speaker_map, transcript_segments FROM sessions WHERE ";
    if (JsonVariant::isInteger(sessionId)) {
        q.emplace(s->c->database(), std::string(columns) + "id = ? AND user_id = ? LIMIT 1");
        q->bind(1, static_cast<int64_t>(sessionId.toLongLong()));
    } else if (sessionId.typeId() == QMetaType::QString && !sessionId.toString().isEmpty()) {
        q.emplace(s->c->database(), std::string(columns) + "firestore_id = ? AND user_id = ? LIMIT 1");
        q->bind(1, sessionId.toString().toStdString());
    } else {
        throw std::invalid_argument("sessionId");
    }
    // Both queries have the user as their second parameter, so a session of another account is not
    // found even when its id matches.
    q->bind(2, uid.toStdString());
    if (!q->executeStep()) throw std::logic_error("Session not found for speaker map update");
    const qint64 localId = q->getColumn(0).getInt64();
    std::optional<QString> firestoreId;
    if (!q->getColumn(1).isNull()) firestoreId = QString::fromStdString(q->getColumn(1).getString());
    if (firestoreId && firestoreId->isEmpty()) firestoreId.reset();
    SessionSpeakerMap current = SessionSpeakerMap::tryDecode(q->getColumn(2).isNull() ? Json(nullptr) : Json(q->getColumn(2).getString()))
                                    .value_or(SessionSpeakerMap::empty());
    std::optional<SpeakerLabelSet> currentLabels;
    // Separates a session without a transcript from one whose transcript cannot be read. Both
    // leave `currentLabels` unset, but only the second can make the label verdicts below drop an
    // inference.
    const bool hasSegments = !q->getColumn(3).isNull() && !QString::fromStdString(q->getColumn(3).getString()).trimmed().isEmpty();
    if (hasSegments) currentLabels = labelsOfStoredTurns(Json(q->getColumn(3).getString()));
    // Ends the read statement before persist writes to the same table and before the coroutine
    // waits.
    q.reset();

    const SpeakerMapInferenceValidation validation = update.validateInferenceForCurrentLabels(currentLabels);
    if (validation == SpeakerMapInferenceValidation::Malformed ||
        (hasSegments && (validation == SpeakerMapInferenceValidation::CurrentLabelsUnavailable ||
                         validation == SpeakerMapInferenceValidation::LabelMismatch))) {
        logDroppedInference(validation, update, currentLabels ? int(currentLabels->size()) : 0);
        co_return current;
    }
    SessionSpeakerMap next = current.apply(update);
    const std::optional<QString> basis = update.transcriptBasis();
    // An update with a basis is passed along to be applied again to the row as persist finds it;
    // any other update stores `next` as computed from the row read above.
    const LocalPersist local = s->persist(basis, firestoreId, localId, next, basis ? std::optional(update) : std::nullopt);
    if (!local.applied) co_return local.map;
    next = local.map;
    // persist may have worked on a newer row than the one read above. The cloud merge needs
    // `current` and `next` from the same moment, so both are taken from its result.
    if (basis) current = local.before;

    if (!firestoreId || !s->c->cloudSyncEnabled()) co_return next;
    // A stored cloud id that is not one path segment would name another document of the account.
    if (firestoreId->contains(QLatin1Char('/')) || *firestoreId == QLatin1String(".") || *firestoreId == QLatin1String("..")) {
        logger().w(QStringLiteral("Speaker map cloud write failed for Session %1 (not a document id)").arg(*firestoreId));
        co_return next;
    }
    try {
        auto permission = s->c->mayUpload(uid, localId, *firestoreId);
        const bool allowed = co_await std::move(permission);
        // The account may have been switched during the wait; the session then belongs to someone
        // who is no longer signed in, so the cloud is left alone.
        if (s->c->currentUid() != uid) co_return next;
        if (!allowed) {
            logger().i(QStringLiteral("Speaker names stay local user_id=%1 local_id=%2 firestore_id=%3").arg(uid).arg(localId).arg(*firestoreId));
            co_return next;
        }
        firebase::Firestore *cloud = s->c->cloudDatabase();
        if (!cloud) throw std::runtime_error("No cloud database");
        const firebase::DocumentReference ref = cloud->doc(QStringLiteral("users/%1/sessions/%2").arg(uid, *firestoreId));
        auto outcome = std::make_shared<CloudOutcome>();
        // Everything is captured by value and handed on as coroutine parameters, so a repeated run
        // starts from the same values and does not depend on this function's locals.
        auto running = cloud->runTransaction([ref, current, next, update, outcome](firebase::Transaction &transaction) {
            return mergeInCloud(transaction, ref, current, next, update, outcome);
        });
        co_await std::move(running);
        if (s->c->currentUid() != uid) co_return next;
        if (outcome->dropped) {
            logDroppedInference(outcome->validation, update, outcome->currentLabelCount);
            // The inference fits the local transcript and is already stored, so it stays there
            // although the cloud has different turns. Without a basis the merged map, which leaves
            // the inference out, still goes on to the row below.
            if (basis) co_return next;
        }
        // The cloud ended up with exactly what is stored locally, so a second write and
        // announcement would change nothing.
        if (outcome->map == next) co_return next;
        // The cloud's answer is merged into the row as it is now, not written over it: a later
        // rename stored while this write was on its way keeps its newer name.
        const SpeakerMapUpdate answer = SpeakerMapUpdate::cloudSnapshot(outcome->map.toFirestoreMap());
        // The basis is checked once more, so an answer that arrives after the transcript has
        // changed is dropped and the row's own map is returned.
        co_return s->persist(basis, firestoreId, localId, outcome->map, answer).map;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Speaker map cloud write failed for Session %1").arg(*firestoreId), e);
        co_return next;
    }
}

// Holds only a weak pointer while it waits, so a scheduled run does not keep a destroyed store's
// state alive.
QCoro::Task<void> reconcileLater(std::weak_ptr<SessionSpeakerMapStore::State> weak, QString firestoreId, QString uid) {
    // Lowers the counter on every way out, including the early return and an exception. If the
    // state is already gone there is no counter left to lower.
    struct Pending {
        std::weak_ptr<SessionSpeakerMapStore::State> state;
        ~Pending() {
            if (auto s = state.lock()) --s->pendingReconciliations;
        }
    } pending{weak};
    // Gives control back before the session row is read, so the caller that scheduled this can
    // carry on first.
    co_await Clock::instance().sleep(Clock::Duration(0));
    auto s = weak.lock();
    if (!s || s->c->currentUid() != uid) co_return;
    try {
        // The snapshot is built without a cloud value: the transaction reads the document's own
        // map, merges it with the local names and writes the result back.
        auto applying = applyUpdateOn(s, QVariant(firestoreId), SpeakerMapUpdate::cloudSnapshot());
        co_await std::move(applying);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Speaker map reconciliation failed for Session %1").arg(firestoreId), e);
    }
}

}  // namespace

SessionSpeakerMapStore::SessionSpeakerMapStore(std::shared_ptr<Neighbours> neighbours)
    : state_(std::make_shared<State>(State{std::move(neighbours), 0})) {
    if (!state_->c) throw std::invalid_argument("The speaker map store needs its neighbours");
}

SessionSpeakerMapStore::~SessionSpeakerMapStore() = default;

QCoro::Task<SessionSpeakerMap> SessionSpeakerMapStore::applyUpdate(QVariant sessionId, SpeakerMapUpdate update) {
    // Passes the shared state and not `this`, so the running update does not depend on the store
    // object.
    return applyUpdateOn(state_, std::move(sessionId), std::move(update));
}

// Schedules an upload only when the merged map has a user entry that the cloud lacks or holds
// differently. A user name on label 1 that is missing in the cloud is enough; a difference in
// entries from other sources is not.
void SessionSpeakerMapStore::scheduleReconciliationAfterCloudMerge(Json cloudRecord, QString firestoreId, Json mergedRecord, QString uid) {
    const auto merged = readableMap(recordField(mergedRecord, "speaker_map", "speakerMap"));
    if (!merged) return;
    const Json *cloudValue = recordField(cloudRecord, "speaker_map", "speakerMap");
    // A cloud map that is missing or unreadable counts as empty, so any user entry in the merged
    // map then makes a reconciliation necessary.
    SessionSpeakerMap cloud = SessionSpeakerMap::empty();
    if (cloudValue) {
        if (const auto text = SessionSpeakerMapTransport::encodeCloudValue(*cloudValue))
            cloud = SessionSpeakerMap::tryDecode(Json(*text)).value_or(SessionSpeakerMap::empty());
    }
    const bool needed = std::any_of(merged->entries().begin(), merged->entries().end(), [&cloud](const auto &item) {
        if (item.second.source != SessionSpeakerSource::User) return false;
        const auto it = cloud.entries().find(item.first);
        return it == cloud.entries().end() || !(it->second == item.second);
    });
    if (!needed) return;
    // Has to come before the coroutine is started, since its guard lowers the counter again when
    // it ends.
    ++state_->pendingReconciliations;
    fireAndForget(reconcileLater(state_, std::move(firestoreId), std::move(uid)), QStringLiteral("Speaker map reconciliation failed"),
                  FailureLogLevel::Warning);
}

int SessionSpeakerMapStore::pendingReconciliationCount() const { return state_->pendingReconciliations; }
