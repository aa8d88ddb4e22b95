/*
 * Remembers which session fields were edited and not yet settled with the cloud, and later settles
 * each one against the cloud document. Per user and field, a preference holds a JSON object from
 * session id to the digests of the values the edit was based on. Recording adds an entry; upload
 * runs a compare-and-set transaction per entry, in which a cloud value outside those digests wins
 * over the local one. Changes pass through one process-wide queue and wait for a running erasure
 * of the user, whose generation number makes older steps stop. Transcript edits use the same
 * storage with bare marks.
 */
#include "features/cloud/sync_off_notes_edits.h"

#include "runtime/preferences_store.h"
#include "runtime/serial_queue.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QCryptographicHash>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

using Json = SyncOffNotesEdits::Json;
using namespace std::chrono_literals;

namespace {

// recordBody waits for this read while its mutation holds the single queue, so the limit also
// bounds how long one edit can hold up the mutations and queued reads behind it.
constexpr auto kCachedParentLimit = 3s;
// Bounds only how long upload waits for one session; the session's own work goes on after it.
constexpr auto kSessionUploadLimit = 10s;

// ---------------------------------------------------------------- process-wide state

struct State {
    // Raised when an erasure of the user starts. A step keeps the number it began with and stops
    // once the two differ; a user never erased counts as 0.
    std::map<QString, int> generations;
    std::map<QString, SharedTask<void>> erasures;
    std::map<std::pair<QString, QString>, int> transcriptEditCounters;
    SerialQueue *chain = nullptr;  // never destroyed: it outlives every caller
};

State &state() {
    static State s;
    return s;
}

SerialQueue &chain() {
    State &s = state();
    if (!s.chain) s.chain = new SerialQueue();
    return *s.chain;
}

int generationOf(const QString &uid) {
    const auto &g = state().generations;
    const auto it = g.find(uid);
    return it == g.end() ? 0 : it->second;
}

// Parents are stored as the 64 hex characters of a SHA-256, not as text: equality is all the
// upload has to test, and an entry's size does not depend on the length of the notes.
QString digestOf(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The stored object of `key`; anything other than an object of string arrays reads as empty.
Json readObject(const QString &key) {
    const std::optional<QString> text = PreferencesStore::instance().getString(key);
    return text ? SyncOffNotesEdits::parseStored(*text) : Json::object();
}

bool contains(const Json &parents, const QString &digest) {
    const std::string d = digest.toStdString();
    return std::any_of(parents.begin(), parents.end(), [&](const Json &p) { return p.get<std::string>() == d; });
}

void addParent(Json &object, const QString &id, const QString &digest) {
    Json &parents = object[id.toStdString()];
    // Indexing creates a missing member as null, which becomes an array here. Adding a digest
    // twice changes nothing, so a repeated upload of the same value leaves the entry equal to what
    // it was.
    if (!parents.is_array()) parents = Json::array();
    if (!contains(parents, digest)) parents.push_back(digest.toStdString());
}

QCoro::Task<void> awaitErasureOf(QString uid) {
    const auto &erasures = state().erasures;
    const auto it = erasures.find(uid);
    if (it == erasures.end()) co_return;
    // Copied before the wait, since the map entry may be replaced or erased while this coroutine
    // is suspended.
    SharedTask<void> erasure = it->second;
    try {
        co_await erasure.get();
    } catch (...) {
        // The erasure logs its own failures.
    }
}

// ---------------------------------------------------------------- the mutation chain

using Persist = std::function<void()>;
// Changes the stored object in place; may call `persist` to store it before the change ends.
// Answers a result for the caller (null for none).
using Change = std::function<QCoro::Task<Json>(Json &object, const Persist &persist)>;

// What `persist` of one mutation works on; lives in the mutation's frame.
struct PersistState {
    QString uid;
    QString key;
    int generation = 0;
    Json object;
    std::optional<std::string> lastText;
    bool current() const { return generationOf(uid) == generation; }
};

// Stores the object unless the step is no longer current or nothing changed; an empty object
// removes the key. Made outside the coroutine that owns the state.
Persist persistFor(PersistState *state) {
    // The closure holds a bare pointer into the mutation's frame, so a change may call it only
    // until the mutation ends and must not keep it.
    return [state] {
        if (!state->current()) return;
        const std::optional<std::string> text = state->object.empty() ? std::nullopt : std::optional<std::string>(state->object.dump());
        if (text == state->lastText) return;
        PreferencesStore &prefs = PreferencesStore::instance();
        const bool written = text ? prefs.setString(state->key, QString::fromStdString(*text)) : prefs.remove(state->key);
        // An erasure that began meanwhile must not find the key again.
        if (!state->current()) (void)PreferencesStore::instance().remove(state->key);
        if (!written) throw std::logic_error("Pending edit preference write failed");
        state->lastText = text;
    };
}

// Runs one queued read, change and write. The generation is checked before and after the wait for
// an erasure: a change queued before the user was erased ends there without touching the key,
// while one queued afterwards waits for the removal before it reads. If the change throws, only
// what it persisted itself stays. A null result means either that the change had no answer or that
// the step is no longer current.
QCoro::Task<Json> mutateBody(QString uid, QString key, Change change, int generation) {
    PersistState state{uid, key, generation, Json::object(), std::nullopt};
    if (!state.current()) co_return Json();
    co_await awaitErasureOf(uid);
    if (!state.current()) co_return Json();
    state.object = readObject(key);
    // Taken from the parsed object, not the raw text: unreadable text counts as nothing stored,
    // and stays as it is until a change adds an entry.
    state.lastText = state.object.empty() ? std::nullopt : std::optional<std::string>(state.object.dump());
    const Persist persist = persistFor(&state);
    Json result = co_await change(state.object, persist);
    persist();
    co_return state.current() ? result : Json();
}

// Queues a change of `key` behind every earlier mutation; fenced by the user's generation. A plain
// function: the job's closure is made outside any coroutine.
QCoro::Task<Json> mutate(QString uid, QString key, Change change, std::optional<int> generation = std::nullopt) {
    // Read when the change is queued, not when it runs, so an erasure in between makes it stale.
    // Uploads pass the number they started with instead, which also covers the time before
    // queueing.
    const int g = generation.value_or(generationOf(uid));
    return chain().run([uid, key, change, g]() { return mutateBody(uid, key, change, g); });
}

QCoro::Task<Json> readBody(QString uid, QString key) {
    co_await awaitErasureOf(uid);
    co_return readObject(key);
}

// The stored object of `key` once every mutation queued so far has ended.
QCoro::Task<Json> readQueued(QString uid, QString key) {
    return chain().run([uid, key]() { return readBody(uid, key); });
}

// ---------------------------------------------------------------- local and cloud reads

struct LocalField {
    bool blocked = false;
    bool deviceOnly = false;
    std::optional<QString> value;
    bool operator==(const LocalField &) const = default;
};

// Reads one session's field and its upload permission. A row owned by the user is preferred to an
// ownerless one, because IS NULL sorts 0 before 1. With cloud_upload_allowed at 0, an ownerless
// row is both blocked and deviceOnly, an owned row only deviceOnly; with NULL neither flag is set.
// No database or no matching row gives the default state.
LocalField localField(SQLite::Database *db, const QString &uid, const QString &id, SyncOffSessionField field) {
    LocalField state;
    if (!db) return state;
    const std::string column = syncOffSessionFieldInfo(field).localColumn;
    SQLite::Statement q(*db, "SELECT " + column +
                                 ", user_id, cloud_upload_allowed FROM sessions WHERE (user_id = ? OR user_id IS NULL) "
                                 "AND firestore_id = ? ORDER BY user_id IS NULL, id LIMIT 1");
    q.bind(1, uid.toStdString());
    q.bind(2, id.toStdString());
    if (!q.executeStep()) return state;
    if (!q.getColumn(0).isNull()) state.value = QString::fromStdString(q.getColumn(0).getString());
    const bool ownerless = q.getColumn(1).isNull();
    const SQLite::Column allowed = q.getColumn(2);
    state.blocked = ownerless && !allowed.isNull() && allowed.getInt64() != 1;
    state.deviceOnly = !allowed.isNull() && allowed.getInt64() == 0;
    return state;
}

// The session document from the cloud database's local cache only; none on a miss or failure.
QCoro::Task<std::optional<firebase::Map>> cachedParentBody(firebase::Firestore *cloud, QString uid, QString id) {
    if (!cloud) co_return std::nullopt;
    auto reading = cloud->doc("users/" + uid + "/sessions/" + id).get(firebase::Source::Cache);
    const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
    if (!snapshot.exists()) co_return std::nullopt;
    co_return snapshot.data();
}

QCoro::Task<std::optional<firebase::Map>> cachedParent(firebase::Firestore *cloud, QString uid, QString id) {
    try {
        co_return co_await withTimeout(cachedParentBody(cloud, uid, id), kCachedParentLimit);
    } catch (...) {
        co_return std::nullopt;
    }
}

bool isStub(const firebase::Map &document) {
    const firebase::Value *flag = document.find(u"cloudSyncEnabled");
    return flag && flag->type() == firebase::ValueType::Boolean && !flag->toBool();
}

bool isBlank(SyncOffSessionField field, const std::optional<QString> &value) {
    // For fields other than Notes an empty text is neither uploaded nor accepted as a local
    // parent, whereas empty Notes are a real edit that clears the cloud's. A null value is not
    // blank; the upload tests for it separately.
    return field != SyncOffSessionField::Notes && value && value->isEmpty();
}

// ---------------------------------------------------------------- upload of one session

struct Outcome {
    // Set when the user was erased, the store is no longer current or the cloud document is a
    // stub; nothing is written or settled then.
    bool blocked = false;
    std::optional<QString> winner;
};

// The settling step: the entry goes (after a winner is applied) unless anything it was based on
// changed meanwhile. Closures are made in plain functions and call free coroutines with copies.
QCoro::Task<Json> settleBody(Json &object, std::shared_ptr<const SyncOffNotesEdits::Upload> request, QString id, int generation,
                             Json acceptedJson, LocalField before, std::optional<QString> winner) {
    const SyncOffNotesEdits::Upload &r = *request;
    const std::string member = id.toStdString();
    // A failed check leaves the entry for a later upload. The local comparison is what catches a
    // further edit made during the transaction: recordBody keeps the first edit's parents, so the
    // entry alone would look unchanged, and erasing it would leave the newer text without an
    // upload.
    if (!object.contains(member) || object[member] != acceptedJson) co_return Json();
    if (!(localField(r.local, r.uid, id, r.field) == before)) co_return Json();
    if (generationOf(r.uid) != generation || !r.store->isCurrent()) co_return Json();
    if (winner) {
        // The winner is applied before the entry goes; if applying throws, the mutation ends
        // without storing the removal and a later upload can try again.
        auto applying = r.store->applyWinner(id, *winner);
        co_await std::move(applying);
        if (r.field == SyncOffSessionField::Notes) {
            emit SyncOffNotesEdits::conflictLosses().conflictLoss(SyncOffConflictLoss{id, before.value.value_or(QString()), r.uid, *winner});
        }
    }
    object.erase(member);
    co_return Json();
}

Change settleChange(std::shared_ptr<const SyncOffNotesEdits::Upload> request, QString id, int generation, Json acceptedJson,
                    LocalField before, std::optional<QString> winner) {
    return [request, id, generation, acceptedJson, before, winner](Json &object, const Persist &) {
        return settleBody(object, request, id, generation, acceptedJson, before, winner);
    };
}

QCoro::Task<void> settleSession(std::shared_ptr<const SyncOffNotesEdits::Upload> request, QString id, QString key, int generation,
                                Json acceptedJson, LocalField before, std::optional<QString> winner) {
    auto settling = mutate(request->uid, key, settleChange(request, id, generation, acceptedJson, before, winner), generation);
    co_await std::move(settling);
}

std::function<QCoro::Task<void>()> settleStep(std::shared_ptr<const SyncOffNotesEdits::Upload> request, QString id, QString key,
                                              int generation, Json acceptedJson, LocalField before, std::optional<QString> winner) {
    return [=]() { return settleSession(request, id, key, generation, acceptedJson, before, winner); };
}

// Step one of an upload: the local value joins the accepted parents; answers them (null: no entry).
QCoro::Task<Json> acceptBody(Json &object, QString id, std::optional<QString> localValue, bool blank) {
    const std::string member = id.toStdString();
    if (!object.contains(member)) co_return Json();
    // Stored before the transaction, so that the device's own upload is recognised later. With A
    // as parent and B as local value, the entry becomes A, B. If B reaches the cloud but the user
    // has typed C meanwhile, the next upload finds B among the parents and writes C instead of
    // taking B for a conflict.
    if (localValue && !blank) addParent(object, id, digestOf(*localValue));
    co_return Json(object[member]);
}

Change acceptChange(QString id, std::optional<QString> localValue, bool blank) {
    return [id, localValue, blank](Json &object, const Persist &) { return acceptBody(object, id, localValue, blank); };
}

// The compare-and-set against the cloud document, one attempt.
QCoro::Task<void> compareAndSetBody(firebase::Transaction &t, std::shared_ptr<Outcome> outcome, firebase::DocumentReference ref,
                                    QString uid, int generation, std::function<bool()> isCurrent, std::optional<QString> localValue,
                                    bool blank, SyncOffSessionField field, QString cloudKey, Json acceptedJson) {
    *outcome = Outcome();
    // Firestore may run a transaction function again after a conflict, which is why each attempt
    // starts from a fresh outcome and reads the document anew.
    const firebase::DocumentSnapshot snapshot = co_await t.get(ref);
    if (generationOf(uid) != generation || !isCurrent() || (snapshot.exists() && isStub(snapshot.data()))) {
        outcome->blocked = true;
        co_return;
    }
    if (!localValue || !snapshot.exists() || blank) co_return;
    const firebase::Map &document = snapshot.data();
    bool write = true;
    // A field missing from the document has nothing to conflict with and is written outright.
    // Otherwise, with the digests of A and B accepted and B as local value: cloud B needs no
    // write, cloud A is overwritten with B, and cloud X becomes the winner and is left alone. A
    // field present without a value compares as empty text.
    if (syncOffSessionFieldIsPresentIn(field, document)) {
        const QString cloudValue = syncOffSessionFieldCloudValue(field, document).value_or(QString());
        if (cloudValue == *localValue) {
            write = false;
        } else if (!contains(acceptedJson, digestOf(cloudValue))) {
            outcome->winner = cloudValue;
            write = false;
        }
    }
    if (write) {
        firebase::Map fields;
        fields.set(cloudKey, *localValue);
        fields.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
        t.update(ref, std::move(fields));
    }
}

std::function<QCoro::Task<void>(firebase::Transaction &)> compareAndSet(std::shared_ptr<Outcome> outcome, firebase::DocumentReference ref,
                                                                        QString uid, int generation, std::function<bool()> isCurrent,
                                                                        std::optional<QString> localValue, bool blank,
                                                                        SyncOffSessionField field, QString cloudKey, Json acceptedJson) {
    return [=](firebase::Transaction &t) {
        return compareAndSetBody(t, outcome, ref, uid, generation, isCurrent, localValue, blank, field, cloudKey, acceptedJson);
    };
}

// Lambdas below capture locals, never this coroutine's parameters (which the compiler may not
// have copied into the frame by then).
QCoro::Task<void> resolveSession(std::shared_ptr<const SyncOffNotesEdits::Upload> sharedRequest, QString sessionId) {
    const std::shared_ptr<const SyncOffNotesEdits::Upload> request = sharedRequest;
    const QString id = sessionId;
    const SyncOffNotesEdits::Upload &r = *request;
    const QString uid = r.uid;
    const SyncOffSessionField field = r.field;
    const auto &info = syncOffSessionFieldInfo(field);
    const QString cloudKey = QString::fromLatin1(info.cloudKey);
    const QString key = SyncOffNotesEdits::keyFor(uid, field);
    try {
        // Taken before the first wait, because the queued changes and the transaction compare
        // against it; an erasure that starts during mayUpload is noticed that way too.
        const int generation = generationOf(uid);
        bool allowed = r.store->isCurrent();
        if (allowed) {
            auto asking = r.store->mayUpload(uid, id);
            allowed = co_await std::move(asking);
        }
        if (!allowed) {
            logger().i("Pending Notes stay local user_id=" + uid + " firestore_id=" + id);
            co_return;
        }
        const LocalField before = localField(r.local, uid, id, field);
        if (before.blocked) co_return;
        const std::optional<QString> localValue = before.value;
        const bool blank = isBlank(field, localValue);

        const Json acceptedJson = co_await mutate(uid, key, acceptChange(id, localValue, blank), generation);
        // Null when the entry is already gone or the user was erased since; there is nothing left
        // to upload.
        if (acceptedJson.is_null()) co_return;
        if (!r.cloud) throw std::logic_error("No cloud database");

        // The compare-and-set against the cloud document.
        auto outcome = std::make_shared<Outcome>();
        const firebase::DocumentReference ref = r.cloud->doc("users/" + uid + "/sessions/" + id);
        auto transaction =
            r.cloud->runTransaction(compareAndSet(outcome, ref, uid, generation, [store = r.store] { return store->isCurrent(); }, localValue,
                                                 blank, field, cloudKey, acceptedJson));
        co_await std::move(transaction);
        if (outcome->blocked) co_return;
        // The document may be written by now, yet the entry stays. The local digest was stored
        // above, so the next upload recognises the value as its own.
        if (!r.store->isCurrent()) co_return;

        const std::optional<QString> winner = outcome->winner;
        const std::function<QCoro::Task<void>()> settle = settleStep(request, id, key, generation, acceptedJson, before, winner);
        if (winner) {
            // Applying a winner changes the session store, so that settling goes through the
            // store's serialize; without a winner only the preference entry changes, and the
            // mutation queue alone orders it.
            auto serialized = r.store->serialize(settle);
            co_await std::move(serialized);
        } else {
            co_await settle();
        }
    } catch (const std::exception &e) {
        // Failures end here: the entry stays in the preference for a later upload, and one
        // session's failure does not reach the others.
        logger().w("Pending " + cloudKey + " upload deferred for " + id, e);
    } catch (...) {
        logger().w("Pending " + cloudKey + " upload deferred for " + id, LogError::fromCurrentException());
    }
}

QCoro::Task<void> eraseBody(QString uid, std::optional<SharedTask<void>> previous) {
    if (previous) {
        try {
            co_await previous->get();
        } catch (...) {
        }
    }
    // Preference writes are synchronous here, so no write of this user is ever in flight now.
    QStringList keys;
    for (SyncOffSessionField f : kSyncOffSessionFields) keys << SyncOffNotesEdits::keyFor(uid, f);
    keys << SyncOffNotesEdits::transcriptKeyFor(uid);
    PreferencesStore &prefs = PreferencesStore::instance();
    for (const QString &key : keys) {
        try {
            if (!prefs.remove(key)) logger().w(QStringLiteral("Pending edit preference removal returned false (type=bool)"));
        } catch (const std::exception &e) {
            logger().w("Pending edit preference removal failed (type=" + LogError::typeNameOf(e) + ")");
        }
    }
    co_return;
}

// A first edit: its base and the cached cloud value become the entry's parents.
QCoro::Task<Json> recordBody(Json &object, const Persist &persist, SharedTask<std::optional<firebase::Map>> parent, QString uid,
                             QString cloudId, SQLite::Database *local, SyncOffSessionField field, std::optional<QString> base) {
    const std::string member = cloudId.toStdString();
    // A second edit's base is the first edit's local text, which need not have reached the cloud:
    // going from A to B to C keeps A as the parent.
    if (object.contains(member)) co_return Json();  // the first edit's parents stay
    if (base) {
        object[member] = Json::array({digestOf(*base).toStdString()});
        // Stored before the wait below, which can take seconds: if the process ends meanwhile, the
        // edit is still known, with its base as parent.
        persist();
    }
    const std::optional<firebase::Map> document = co_await parent.get();
    if (!document) co_return Json();
    const std::optional<QString> value = syncOffSessionFieldCloudValue(field, *document);
    if (!value && isStub(*document) && local) {
        // The cloud has only a stub without this field and the local row is marked as staying on
        // the device, so there is nothing to settle; an entry persisted above is taken back.
        if (localField(local, uid, cloudId, field).deviceOnly) {
            object.erase(member);
            co_return Json();
        }
    }
    // A missing value counts as empty text, the same reading compareAndSetBody gives to a field
    // present without one. When base and cached value are equal, the entry keeps a single digest.
    addParent(object, cloudId, digestOf(value.value_or(QString())));
    co_return Json();
}

Change recordChange(SharedTask<std::optional<firebase::Map>> parent, QString uid, QString cloudId, SQLite::Database *local,
                    SyncOffSessionField field, std::optional<QString> base) {
    return [=](Json &object, const Persist &persist) { return recordBody(object, persist, parent, uid, cloudId, local, field, base); };
}

// A transcript mark is a member with an empty array: its presence is what counts, and the array
// keeps it readable by parseStored. The expected counter of a clear is compared when the change
// runs, not when it is queued. If the caller saw 2 and an edit has raised the counter to 3, the
// mark stays; without an expected counter the clear is unconditional.
QCoro::Task<Json> transcriptBody(Json &object, QString uid, QString cloudId, bool clear, std::optional<int> expectedEditCounter) {
    const std::string member = cloudId.toStdString();
    if (!clear) {
        if (!object.contains(member)) object[member] = Json::array();
    } else if (!expectedEditCounter || *expectedEditCounter == SyncOffNotesEdits::transcriptEditCounter(uid, cloudId)) {
        object.erase(member);
    }
    co_return Json();
}

Change transcriptChange(QString uid, QString cloudId, bool clear, std::optional<int> expectedEditCounter) {
    return [=](Json &object, const Persist &) { return transcriptBody(object, uid, cloudId, clear, expectedEditCounter); };
}

}  // namespace

// ---------------------------------------------------------------- public operations

Json SyncOffNotesEdits::parseStored(const QString &text) {
    Json parsed = JsonVariant::parseText(text.toStdString()).value_or(Json(Json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    // One malformed member empties the whole result, as in {"s1":["ab"],"s2":[7]}, so callers can
    // rely on arrays of strings throughout.
    for (const Json &parents : parsed) {
        if (!parents.is_array()) return Json::object();
        for (const Json &p : parents)
            if (!p.is_string()) return Json::object();
    }
    return parsed;
}

QString SyncOffNotesEdits::keyFor(const QString &uid, SyncOffSessionField field) {
    return QString::fromLatin1(syncOffSessionFieldInfo(field).preferencePrefix) + uid;
}

QString SyncOffNotesEdits::transcriptKeyFor(const QString &uid) { return QStringLiteral("sync_off_transcript_edits_") + uid; }

SyncOffConflictLosses &SyncOffNotesEdits::conflictLosses() {
    static auto *losses = new SyncOffConflictLosses();  // lives for the process
    return *losses;
}

QCoro::Task<void> SyncOffNotesEdits::record(firebase::Firestore *cloudDatabase, QString user, QString session, SQLite::Database *localDatabase,
                                            SyncOffSessionField editedField, std::optional<QString> baseValue) {
    firebase::Firestore *const cloud = cloudDatabase;
    const QString uid = user, cloudId = session;
    SQLite::Database *const local = localDatabase;
    const SyncOffSessionField field = editedField;
    const std::optional<QString> base = baseValue;
    if (uid.isEmpty() || cloudId.isEmpty()) co_return;
    try {
        // The cached cloud copy is read at once, beside the queue.
        SharedTask<std::optional<firebase::Map>> parent(cachedParent(cloud, uid, cloudId));
        auto recording = mutate(uid, keyFor(uid, field), recordChange(parent, uid, cloudId, local, field, base));
        co_await std::move(recording);
    } catch (const std::exception &e) {
        logger().w("Could not record pending " + QString::fromLatin1(syncOffSessionFieldInfo(field).cloudKey) + " edit for " + cloudId, e);
    }
}

QCoro::Task<void> SyncOffNotesEdits::recordTranscript(QString user, QString session, bool clearMark, std::optional<int> expected) {
    const QString uid = user, cloudId = session;
    const bool clear = clearMark;
    const std::optional<int> expectedEditCounter = expected;
    if (uid.isEmpty() || cloudId.isEmpty()) co_return;
    try {
        auto recording = mutate(uid, transcriptKeyFor(uid), transcriptChange(uid, cloudId, clear, expectedEditCounter));
        co_await std::move(recording);
    } catch (const std::exception &e) {
        logger().w("Pending transcript preference update failed (type=" + LogError::typeNameOf(e) + ")");
    }
}

// Waits its turn in the queue once per field, so edits recorded earlier are included. A failure on
// one field discards the fields already found and answers an empty set, which looks the same as
// nothing pending.
QCoro::Task<std::set<SyncOffSessionField>> SyncOffNotesEdits::pendingFields(QString uid, QString cloudId) {
    std::set<SyncOffSessionField> fields;
    try {
        for (SyncOffSessionField f : kSyncOffSessionFields) {
            const Json object = co_await readQueued(uid, keyFor(uid, f));
            if (object.contains(cloudId.toStdString())) fields.insert(f);
        }
    } catch (...) {
        co_return std::set<SyncOffSessionField>();
    }
    co_return fields;
}

QCoro::Task<bool> SyncOffNotesEdits::hasPendingTranscript(QString uid, QString cloudId) {
    try {
        const Json object = co_await readQueued(uid, transcriptKeyFor(uid));
        co_return object.contains(cloudId.toStdString());
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QStringList> SyncOffNotesEdits::pendingTranscriptIds(QString uid) {
    QStringList ids;
    try {
        const Json object = co_await readQueued(uid, transcriptKeyFor(uid));
        for (auto it = object.begin(); it != object.end(); ++it) ids << QString::fromStdString(it.key());
    } catch (...) {
        co_return QStringList();
    }
    co_return ids;
}

// Reads the preferences directly, without the queue or a wait for an erasure, so a change still
// queued is not seen. pendingFields is the form that waits.
std::set<SyncOffSessionField> SyncOffNotesEdits::storedPendingFields(const QString &uid, const QString &cloudId) {
    std::set<SyncOffSessionField> fields;
    for (SyncOffSessionField f : kSyncOffSessionFields)
        if (readObject(keyFor(uid, f)).contains(cloudId.toStdString())) fields.insert(f);
    return fields;
}

bool SyncOffNotesEdits::storedPendingTranscript(const QString &uid, const QString &cloudId) {
    return readObject(transcriptKeyFor(uid)).contains(cloudId.toStdString());
}

int SyncOffNotesEdits::transcriptEditCounter(const QString &uid, const QString &cloudId) {
    const auto &counters = state().transcriptEditCounters;
    const auto it = counters.find({uid, cloudId});
    return it == counters.end() ? 0 : it->second;
}

void SyncOffNotesEdits::bumpTranscriptEditCounter(const QString &uid, const QString &cloudId) {
    ++state().transcriptEditCounters[{uid, cloudId}];
}

QCoro::Task<void> SyncOffNotesEdits::upload(Upload request) {
    const QString uid = request.uid;
    if (uid.isEmpty() || !request.store) co_return;
    Json pending;
    try {
        pending = co_await readQueued(uid, keyFor(uid, request.field));
    } catch (const std::exception &e) {
        logger().w("Pending " + QString::fromLatin1(syncOffSessionFieldInfo(request.field).cloudKey) + " upload deferred", e);
        co_return;
    }
    if (pending.empty()) co_return;
    // Shared because a session can outlive this coroutine once its limit has passed, and it still
    // needs the request then.
    auto shared = std::make_shared<const Upload>(std::move(request));
    std::vector<SharedTask<void>> sessions;
    // All are started before the first wait, so a slow session does not hold back the start of the
    // others.
    for (auto it = pending.begin(); it != pending.end(); ++it) sessions.emplace_back(resolveSession(shared, QString::fromStdString(it.key())));
    for (const SharedTask<void> &session : sessions) {
        try {
            co_await session.get(kSessionUploadLimit);
        } catch (...) {
            // Past its limit the session settles in the background; failures were logged.
        }
    }
}

QCoro::Task<void> SyncOffNotesEdits::eraseUser(QString uid) {
    State &s = state();
    // Raised before the removal, so that steps already under way turn stale at once and no longer
    // store their objects.
    ++s.generations[uid];
    std::optional<SharedTask<void>> previous;
    if (const auto it = s.erasures.find(uid); it != s.erasures.end()) previous = it->second;
    SharedTask<void> erasure(eraseBody(uid, previous));
    // Published so that mutations and queued reads that run from here on wait for it. Since it
    // waits for the previous erasure itself, this is the one task they need.
    s.erasures[uid] = erasure;
    co_await erasure.get();  // never fails: each removal logs its own failure
    // The latest erasure of the user is forgotten once it has ended.
    if (const auto it = s.erasures.find(uid); it != s.erasures.end() && it->second.isReady()) s.erasures.erase(it);
}

void SyncOffNotesEdits::resetForTesting() {
    State &s = state();
    s.generations.clear();
    s.erasures.clear();
    s.transcriptEditCounters.clear();
}
