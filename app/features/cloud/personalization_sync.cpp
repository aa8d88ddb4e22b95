/*
 * Carries one account's personalization records between a local store and its regional Firestore
 * database. A start first drains dirty local rows to the cloud, then attaches listeners that hand
 * cloud snapshots to the store, and from then on local changes request further drains. Long work
 * runs in coroutines that share a generation counter and the current uid: a start, a stop or a
 * recovery raises the counter, and suspended work compares its own number after resuming and gives
 * up when it is stale. When sync is off for an account known to be personal, a separate recovery
 * pass reads the cloud once from the server instead of listening. Regional Firestore must already
 * be initialized for the uid before either path does anything.
 */
#include "features/cloud/personalization_sync.h"

#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/rest_codec.h>

#include <QTimer>

#include <stdexcept>

using firebase::DocumentSnapshot;
using firebase::FirestoreException;
using firebase::Map;
using firebase::QuerySnapshot;
using firebase::Value;
using Json = nlohmann::ordered_json;

namespace {

void info(const QString &m) { logger().i("[PersonalizationSync] " + m); }
void warn(const QString &m, const LogError &e = {}) { logger().w("[PersonalizationSync] " + m, e); }

QString collectionOf(PersonalizationKind kind) {
    switch (kind) {
    case PersonalizationKind::Context: return QStringLiteral("contexts");
    case PersonalizationKind::CustomSessionType: return QStringLiteral("customSessionTypes");
    case PersonalizationKind::CustomPrompt: return QStringLiteral("customPrompts");
    case PersonalizationKind::PlannedSession: return QStringLiteral("plannedSessions");
    case PersonalizationKind::Vocabulary: return QStringLiteral("settings");
    }
    // Reached only for a value outside the enum. The switch has no default, so a compiler with
    // switch warnings on can point out a newly added kind.
    return {};
}

// Vocabulary is one fixed document, so recordId is ignored there and callers may pass an empty
// one. Other kinds get a document per record: uid "u1", kind Context and record "c7" give
// users/u1/contexts/c7. The multi-argument arg() substitutes in one pass, so a percent sign inside
// an id is not expanded again.
QString documentPathOf(const QString &uid, PersonalizationKind kind, const QString &recordId) {
    if (kind == PersonalizationKind::Vocabulary) return QStringLiteral("users/%1/settings/vocabulary").arg(uid);
    return QStringLiteral("users/%1/%2/%3").arg(uid, collectionOf(kind), recordId);
}

QString markerPath(const QString &uid, const QString &contextId) {
    return QStringLiteral("users/%1/attachments/context_%2").arg(uid, contextId);
}

// contextMarkerState() accepts exactly these six fields with these values, so a field added,
// dropped or renamed here must change there too, or markers written by this code will read back as
// Invalid.
Map contextMarker(const QString &contextId) {
    return Map{{"id", Value(QStringLiteral("context_") + contextId)},
               {"parentKind", Value("context")},
               {"parentId", Value(contextId)},
               {"deleted", Value(true)},
               {"deletedAt", firebase::FieldValue::serverTimestamp()},
               {"scope", Value("context")}};
}

// The cloud form of a record's payload.
Map firestorePayload(const PersonalizationRecord &record) {
    const Value decoded = firebase::rest::decodePlain(record.payload);
    // A payload that does not decode to a map becomes an empty one, so the code below can edit it
    // without further checks.
    Map payload = decoded.isMap() ? decoded.map() : Map();
    switch (record.kind) {
    case PersonalizationKind::Context:
    case PersonalizationKind::CustomSessionType:
    case PersonalizationKind::PlannedSession:
        // These kinds hold their times as text locally and as timestamps in the cloud. Text that
        // does not parse, and values that are not text, stay as they are rather than being
        // dropped.
        for (const QString key : {QStringLiteral("createdAt"), QStringLiteral("updatedAt")}) {
            if (const Value *v = payload.find(key); v && v->isString()) {
                if (auto t = parsePersonalizationTime(v->toString())) payload.set(key, Value(*t));
            }
        }
        break;
    // The server's clock replaces whatever updatedAt the local payload carried.
    case PersonalizationKind::Vocabulary: payload.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp()); break;
    // Custom prompts keep their times as text, which personalizationPayloadDecodes() demands when
    // the document comes back.
    case PersonalizationKind::CustomPrompt: break;
    }
    return payload;
}

// A null value counts as absent, so only a present value of another type, such as a number, fails.
bool isTextOrAbsent(const Map &m, const char *key) {
    const Value *v = m.find(QString::fromLatin1(key));
    return !v || v->isNull() || v->isString();
}

// Takes both the cloud's timestamp and the text form, since a document may hold either. Text must
// also parse as a time, so an empty or garbled string fails unless the parser accepts it.
bool isTimeOrAbsent(const Map &m, const char *key) {
    const Value *v = m.find(QString::fromLatin1(key));
    if (!v || v->isNull() || v->toTimestamp()) return true;
    return v->isString() && parsePersonalizationTime(v->toString()).has_value();
}

// A snapshot from the cache holding nothing and no pending writes only says the cache is empty.
bool isEmptyNonAuthoritative(bool isEmpty, const firebase::SnapshotMetadata &metadata) {
    // An empty result from the server is believed, and so is an empty cached one with pending
    // writes, because local changes not yet sent may have emptied it.
    return isEmpty && metadata.fromCache && !metadata.hasPendingWrites;
}

}  // namespace

// For context "c7" a valid marker has id "context_c7", parentId "c7", deleted true and a real
// timestamp in deletedAt. The field count is tested first, so a seventh field makes the marker
// Invalid even when the expected six are right.
ContextMarkerState contextMarkerState(const QString &contextId, const std::optional<Map> &data) {
    if (!data) return ContextMarkerState::Absent;
    if (data->size() != 6) return ContextMarkerState::Invalid;
    // Missing and non-text fields both come back as a null string, which cannot equal the fixed
    // texts compared below.
    auto text = [&](const char *key) { const Value *v = data->find(QString::fromLatin1(key)); return v && v->isString() ? v->toString() : QString(); };
    const Value *deleted = data->find(u"deleted");
    const Value *deletedAt = data->find(u"deletedAt");
    const bool valid = text("id") == QStringLiteral("context_") + contextId && text("parentKind") == QLatin1String("context") &&
                       text("parentId") == contextId && deleted && deleted->type() == firebase::ValueType::Boolean &&
                       deleted->toBool() && deletedAt && deletedAt->toTimestamp() && text("scope") == QLatin1String("context");
    return valid ? ContextMarkerState::Valid : ContextMarkerState::Invalid;
}

// Checks types, not content: an empty title passes. The error text is written only on failure and
// the pointer may be null. The rules differ by kind, from Vocabulary, which accepts any map, to
// CustomPrompt, which requires its fields.
bool personalizationPayloadDecodes(PersonalizationKind kind, const Map &p, QString *error) {
    auto fail = [&](const QString &why) {
        if (error) *error = why;
        return false;
    };
    switch (kind) {
    case PersonalizationKind::Context: {
        if (!isTextOrAbsent(p, "title") || !isTextOrAbsent(p, "content")) return fail(QStringLiteral("title and content must be text"));
        const Value *isDefault = p.find(u"isDefault");
        if (isDefault && !isDefault->isNull() && isDefault->type() != firebase::ValueType::Boolean)
            return fail(QStringLiteral("isDefault must be a bool"));
        if (!isTimeOrAbsent(p, "createdAt") || !isTimeOrAbsent(p, "updatedAt")) return fail(QStringLiteral("bad time"));
        return true;
    }
    case PersonalizationKind::CustomSessionType:
        for (const char *key : {"name", "iconKey", "baseSessionType", "conversationDescription", "notesRequest"})
            if (!isTextOrAbsent(p, key)) return fail(QStringLiteral("%1 must be text").arg(QString::fromLatin1(key)));
        for (const char *key : {"notesOutline", "quickPrompts"})
            if (const Value *list = p.find(QString::fromLatin1(key)); list && !list->isNull() && !list->isArray())
                return fail(QStringLiteral("%1 must be a list").arg(QString::fromLatin1(key)));
        if (!isTimeOrAbsent(p, "createdAt") || !isTimeOrAbsent(p, "updatedAt")) return fail(QStringLiteral("bad time"));
        return true;
    // Stricter than the kinds above: prompt and both times must be present as text, so a timestamp
    // value in createdAt fails here although it passes for a context. Only order may be absent or
    // null.
    case PersonalizationKind::CustomPrompt: {
        for (const char *key : {"prompt", "createdAt", "updatedAt"}) {
            const Value *v = p.find(QString::fromLatin1(key));
            if (!v || !v->isString()) return fail(QStringLiteral("%1 must be text").arg(QString::fromLatin1(key)));
        }
        if (!parsePersonalizationTime(p.value(u"createdAt").toString()) || !parsePersonalizationTime(p.value(u"updatedAt").toString()))
            return fail(QStringLiteral("bad time"));
        if (const Value *order = p.find(u"order"); order && !order->isNull() && !order->isInteger())
            return fail(QStringLiteral("order must be an integer"));
        return true;
    }
    case PersonalizationKind::Vocabulary: return true;
    // Title and notes are required, while the times are not looked at.
    case PersonalizationKind::PlannedSession:
        for (const char *key : {"title", "notes"}) {
            const Value *v = p.find(QString::fromLatin1(key));
            if (!v || !v->isString()) return fail(QStringLiteral("%1 must be text").arg(QString::fromLatin1(key)));
        }
        return true;
    }
    return fail(QStringLiteral("unknown kind"));
}

namespace {

// One malformed document is logged and left out instead of failing the whole snapshot it came in.
bool validRecord(PersonalizationKind kind, const QString &recordId, const Map &data) {
    QString error;
    if (personalizationPayloadDecodes(kind, data, &error)) return true;
    warn(QStringLiteral("Skipping malformed %1 %2").arg(personalizationKindName(kind), recordId), error);
    return false;
}

}  // namespace

PersonalizationSync::PersonalizationSync(PersonalizationStore *store, HydrationSource hydration,
                                         std::shared_ptr<const AccountDeletion> deletion, QObject *parent)
    : QObject(parent), store_(store), hydration_(std::move(hydration)), deletion_(std::move(deletion)) {
    // Tested on the member, because the parameter has already been moved from. canRecover()
    // dereferences it without a check of its own.
    if (!deletion_) throw std::invalid_argument("PersonalizationSync needs the account deletion state");
}

PersonalizationSync::~PersonalizationSync() {
    // Makes the generation held by outstanding callbacks stale. Suspended coroutines also hold a
    // QPointer to this object and test it before touching members again.
    ++generation_;
    cloudSubscriptions_.clear();
    for (const auto &c : localSubscriptions_) disconnect(c);
}

// The store is not owned here and the QPointer turns null when it is destroyed, so the work in
// progress ends with an exception instead of using a dead object.
PersonalizationStore &PersonalizationSync::store() {
    if (!store_) throw std::runtime_error("The personalization store is gone");
    return *store_;
}

QString PersonalizationSync::signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

// Being initialized is not enough: after an account switch the regional database may still belong
// to the previous uid, and using it would mix two accounts' data.
bool PersonalizationSync::regionalReadyFor(const QString &uid) {
    return !uid.isEmpty() && RegionalFirestoreService::isInitialized() && RegionalFirestoreService::initializedForUid() == uid;
}

void PersonalizationSync::onInit() {
    fireAndForget(startIfEnabled(), QStringLiteral("[PersonalizationSync] Start failed"), FailureLogLevel::Warning);
}

void PersonalizationSync::onClose() {
    fireAndForget(stop(), QStringLiteral("[PersonalizationSync] Stop failed"), FailureLogLevel::Warning);
}

// Picks one of three paths from the hydrated state: sync on starts, sync off with a known personal
// account recovers, and sync off with an organization or still unknown account stops.
QCoro::Task<void> PersonalizationSync::startIfEnabled() {
    QPointer self(this);
    const QString uid = signedInUid();
    if (!regionalReadyFor(uid)) co_return;
    const Hydration state = co_await hydration_();
    if (!self) co_return;
    cloudSyncEnabled_ = state.enabled;
    isOrgAccount_ = state.isOrgAccount;
    // The account can change while hydration is awaited, so both tests are repeated before acting
    // on the uid read earlier.
    if (signedInUid() != uid || !regionalReadyFor(uid)) co_return;
    if (state.enabled) {
        co_await start(uid);
    } else if (state.isOrgAccount == false) {
        co_await recoverStrandedIfNeeded(uid);
    } else {
        co_await stop();
    }
}

// Calls for the same uid share one start: a finished one returns at once and a pending one is
// joined, so listeners are not installed twice. The task is also held in a local, because a start
// for another uid may replace the member while this call waits.
QCoro::Task<void> PersonalizationSync::start(QString uid) {
    if (running_ && uid_ == uid && !(startTask_.isValid() && !startTask_.isReady())) co_return;
    if (startTask_.isValid() && !startTask_.isReady() && startUid_ == uid) {
        co_await startTask_.get();
        co_return;
    }
    SharedTask<void> task(runStart(uid));
    startTask_ = task;
    startUid_ = uid;
    co_await task.get();
}

QCoro::Task<void> PersonalizationSync::runStart(QString uid) {
    QPointer self(this);
    if (!regionalReadyFor(uid)) throw std::logic_error(("Regional Firestore is not initialized for " + uid).toStdString());
    // Recovery and sync must not run side by side on the store. stop() makes the recovery's token
    // stale and waits for it to end, and since that wait can be long, readiness is tested again
    // afterwards.
    if (recoveryTask_.isValid() && !recoveryTask_.isReady()) {
        co_await stop();
        if (!self) co_return;
        if (!regionalReadyFor(uid)) throw std::logic_error(("Regional Firestore is not initialized for " + uid).toStdString());
    }
    if (running_ && uid_ != uid) {
        co_await stop();
        if (!self) co_return;
    }
    // From here this start owns the current generation. It is taken after the stops above, since
    // each of them raises the counter as well.
    const quint64 g = ++generation_;
    uid_ = uid;
    running_ = true;
    std::exception_ptr failure;
    try {
        // Changes made while sync was off or offline reach the cloud before any snapshot applies.
        co_await requestDrain(g, uid);
        // A stop or another start may have taken over during the drain, and attaching listeners
        // then would leave them running for a generation that is no longer current.
        if (self && isCurrent(g, uid)) {
            installListeners(g, uid);
            // Every local change of the account's records asks for a drain (not awaited).
            localSubscriptions_.push_back(connect(&store(), &PersonalizationStore::changed, this,
                                                  [this, g, uid](const QString &changedUid, PersonalizationKind) {
                                                      // The signal reports changes for any uid, so changes
                                                      // to another account's records are dropped here.
                                                      if (changedUid != uid || !isCurrent(g, uid)) return;
                                                      fireAndForget(requestDrain(g, uid),
                                                                    QStringLiteral("[PersonalizationSync] Drain failed"),
                                                                    FailureLogLevel::Warning);
                                                  }));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A coroutine cannot co_await inside a catch block, so the exception is kept and the cleanup
    // runs here. A failed start thus leaves sync stopped before its caller sees the error.
    if (failure) {
        if (self) co_await stop();
        std::rethrow_exception(failure);
    }
}

// Invalidates first and waits second: once the generation and uid are changed, handlers and drains
// that resume see that they are stale and return early, and the waits below let them finish. A
// caller that gets past this can start again without old work overlapping.
QCoro::Task<void> PersonalizationSync::stop() {
    QPointer self(this);
    ++generation_;
    running_ = false;
    uid_.reset();
    drainAgain_ = false;
    for (auto &registration : cloudSubscriptions_) {
        registration.remove();
        --cloudListenerCount_;
    }
    cloudSubscriptions_.clear();
    for (const auto &c : localSubscriptions_) disconnect(c);
    localSubscriptions_.clear();
    // Moved out because the loop suspends at each task, and a change to the member's vector during
    // that time would invalidate the iteration.
    auto tasks = std::move(listenerTasks_);
    listenerTasks_.clear();
    std::exception_ptr handlerFailure;
    for (auto &task : tasks) {
        try {
            co_await task.get();
        } catch (...) {
            // Only the first handler failure is kept, and it is rethrown at the very end so that
            // the drain and the recovery are still waited for.
            if (!handlerFailure) handlerFailure = std::current_exception();
        }
        if (!self) co_return;
    }
    if (drainDone_ && !drainDone_->isSet()) {
        // requestDrain() resets the member before setting the event, so a copy keeps the event
        // alive during the wait.
        auto done = drainDone_;
        co_await *done;
        if (!self) co_return;
    }
    if (recoveryTask_.isValid() && !recoveryTask_.isReady()) {
        SharedTask<void> recovery = recoveryTask_;
        try {
            co_await recovery.get();
        } catch (...) {
        }
    }
    if (handlerFailure) std::rethrow_exception(handlerFailure);
}

// Forgets which uid has used up its listener restart, so the next session may restart once again,
// even for the same account.
QCoro::Task<void> PersonalizationSync::resetUserData() {
    restartedForUid_.reset();
    co_await stop();
}

// Metadata changes are included because the handlers ignore an empty cached snapshot. If the
// server then confirms that the collection really is empty, only the metadata differs, and without
// this option that confirmation would not arrive.
void PersonalizationSync::installListeners(quint64 g, QString uid) {
    firebase::Firestore &db = FirestoreService::instance();
    auto onError = [this](const FirestoreException &e) { logListenerError(e); };
    for (const auto &[kind, name] : kPersonalizationKindText) {
        Q_UNUSED(name);
        const PersonalizationKind k = kind;
        if (k == PersonalizationKind::Vocabulary) {
            cloudSubscriptions_.push_back(db.doc(documentPathOf(uid, k, {})).addSnapshotListener(
                [this, g, uid](const DocumentSnapshot &snap) {
                    if (!isCurrent(g, uid)) return;
                    runListener(handleVocabulary(g, uid, snap));
                },
                onError, firebase::MetadataChanges::Include));
        } else {
            cloudSubscriptions_.push_back(db.collection(QStringLiteral("users/%1/%2").arg(uid, collectionOf(k)))
                                              .addSnapshotListener(
                                                  [this, g, uid, k](const QuerySnapshot &snap) {
                                                      if (!isCurrent(g, uid)) return;
                                                      runListener(handleQuery(g, uid, k, snap));
                                                  },
                                                  onError, firebase::MetadataChanges::Include));
        }
        ++cloudListenerCount_;
    }
}

// Keeps each handler's task so that stop() can wait for it. Failed tasks are not dropped, which is
// how their error reaches stop() and is rethrown there.
void PersonalizationSync::runListener(QCoro::Task<void> task) {
    // Finished handlers are dropped as new ones arrive.
    std::erase_if(listenerTasks_, [](const SharedTask<void> &t) { return t.isReady() && !t.hasFailed(); });
    listenerTasks_.emplace_back(std::move(task));
}

// Ids of malformed documents go into presentIds but not into records, so the store can tell a
// document it cannot read from one that is gone. With three documents of which one is malformed,
// it gets two records and three ids. An empty snapshot that is authoritative passes through and is
// applied as empty.
QCoro::Task<void> PersonalizationSync::handleQuery(quint64 g, QString uid, PersonalizationKind kind, QuerySnapshot snapshot) {
    if (isEmptyNonAuthoritative(snapshot.empty(), snapshot.metadata())) co_return;
    PersonalizationStore::Snapshot records;
    std::set<QString> presentIds;
    for (const auto &doc : snapshot.docs()) {
        presentIds.insert(doc.id());
        if (validRecord(kind, doc.id(), doc.data())) records.emplace_back(doc.id(), doc.data());
    }
    if (!snapshot.empty() && records.empty()) co_return;  // every document failed: nothing changes
    if (!isCurrent(g, uid)) co_return;
    store().applySnapshot(uid, kind, records, presentIds);
}

// The single document is turned into a list of one record, or none when the cloud says it does not
// exist. It needs no decoding test, since every map is accepted for this kind.
QCoro::Task<void> PersonalizationSync::handleVocabulary(quint64 g, QString uid, DocumentSnapshot snapshot) {
    if (isEmptyNonAuthoritative(!snapshot.exists(), snapshot.metadata())) co_return;
    PersonalizationStore::Snapshot records;
    if (snapshot.exists()) records.emplace_back(QStringLiteral("vocabulary"), snapshot.data());
    if (!isCurrent(g, uid)) co_return;
    store().applySnapshot(uid, PersonalizationKind::Vocabulary, records);
}

// A Firestore listener gets no more events after an error, so sync is restarted to attach new
// ones. That happens once per uid until resetUserData(): a second error for the same account is
// only logged, which prevents an endless restart loop.
void PersonalizationSync::logListenerError(const FirestoreException &error) {
    if (!running_) return;
    logger().e("[PersonalizationSync] Personalization sync listener failed", error);
    if (!uid_ || uid_ == restartedForUid_) return;
    restartedForUid_ = uid_;
    const quint64 generation = generation_;
    // On a later turn: the failing listener's callback is still on the stack here.
    QTimer::singleShot(0, this, [this, generation] {
        // A stop or a start that ran before this timer fired has already replaced the failed
        // listeners' generation, so there is nothing left to restart.
        if (generation_ != generation) return;
        fireAndForget(restart(), QStringLiteral("[PersonalizationSync] Personalization sync restart failed"),
                      FailureLogLevel::Warning);
    });
}

QCoro::Task<void> PersonalizationSync::restart() {
    QPointer self(this);
    co_await stop();
    if (!self) co_return;
    co_await startIfEnabled();
}

// Lets one drain run at a time. A call made during a drain asks the running one for another pass
// and waits for it. It then drains again itself, unless another waiter has begun to, because the
// earlier drain may have belonged to an older generation and ended early.
QCoro::Task<void> PersonalizationSync::requestDrain(quint64 g, QString uid) {
    QPointer self(this);
    if (!isCurrent(g, uid)) co_return;
    if (draining_) {
        drainAgain_ = true;
        if (drainDone_) {
            auto done = drainDone_;
            co_await *done;
        }
        if (self && isCurrent(g, uid) && !draining_) co_await requestDrain(g, uid);
        co_return;
    }
    draining_ = true;
    auto done = std::make_shared<AsyncEvent>();
    drainDone_ = done;
    std::exception_ptr failure;
    try {
        co_await drainPasses(g, uid);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared before the event is set, so waiters that resume find draining_ false and
    // can begin their own drain. The event is set even on failure or after this object is gone,
    // otherwise they would wait forever.
    if (self) {
        draining_ = false;
        if (drainDone_ == done) drainDone_.reset();
        emit drainFinished();
    }
    done->set();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> PersonalizationSync::drainPasses(quint64 g, QString uid) {
    QPointer self(this);
    do {
        // Cleared before the rows are read, so a change reported during the pass sets it again and
        // leads to another pass.
        drainAgain_ = false;
        const std::vector<PersonalizationRecord> rows = store().dirtyRows(uid);
        for (const auto &row : rows) {
            if (!self || !isCurrent(g, uid)) co_return;
            const bool tombstone = row.deletedAt.has_value();
            bool refused = false;
            std::exception_ptr writeError;
            try {
                // Only a deleted context leaves a marker behind; other kinds are simply deleted.
                co_await writeRow(uid, row, tombstone && row.kind == PersonalizationKind::Context);
            } catch (const firebase::FirebaseException &e) {
                // A refusal is followed up for contexts alone, since no other kind has a marker
                // that could explain it. Any other Firebase error is rethrown below and ends the
                // drain with this row and the later ones still dirty.
                if (e.code() == QLatin1String("permission-denied") && row.kind == PersonalizationKind::Context)
                    refused = true;
                writeError = std::current_exception();
            }
            if (!self) co_return;
            if (refused) {
                // The security rules refuse writes to a context deleted elsewhere; its marker says so.
                QCoro::Task<ContextMarkerState> read =
                    withTimeout(readContextMarker(uid, row.recordId), std::chrono::milliseconds(kMarkerReadLimitMs));
                const ContextMarkerState marker = co_await std::move(read);
                if (!self || !isCurrent(g, uid)) co_return;
                // Without a valid marker the refusal has some other cause, so the original write
                // error is reported.
                if (marker != ContextMarkerState::Valid) std::rethrow_exception(writeError);
                // A local edit to a context deleted elsewhere loses: the local row is discarded
                // rather than retried in each drain.
                if (!tombstone) {
                    store().discardLocal(uid, row.kind, row.recordId);
                    continue;
                }
                // Both sides deleted the context and the marker already exists, so only the
                // document is deleted, without writing the marker again.
                co_await FirestoreService::instance().doc(documentPathOf(uid, row.kind, row.recordId)).deleteDocument();
                if (!self) co_return;
            } else if (writeError) {
                std::rethrow_exception(writeError);
            }
            // When stopped in the meantime, the row stays dirty and is written again by a later
            // drain. That is harmless, as setting or deleting the same document twice ends in the
            // same state.
            if (!isCurrent(g, uid)) co_return;
            // If the row was edited while its write was in flight, the compare-and-set fails, the
            // flag stays and another pass sends the newer version.
            if (!store().clearDirtyCas(row)) drainAgain_ = true;
        }
    } while (self && drainAgain_ && isCurrent(g, uid));
}

// set() without merge replaces the whole document, so fields missing from the local payload
// disappear from the cloud. A deleted context goes out as a batch, which commits as a unit, so its
// document cannot vanish without the marker being written.
QCoro::Task<void> PersonalizationSync::writeRow(QString uid, PersonalizationRecord row, bool withMarker) {
    firebase::Firestore &db = FirestoreService::instance();
    const auto ref = db.doc(documentPathOf(uid, row.kind, row.recordId));
    if (!row.deletedAt) {
        co_await ref.set(firestorePayload(row));
    } else if (!withMarker) {
        co_await ref.deleteDocument();
    } else {
        firebase::WriteBatch batch = db.batch();
        batch.deleteDocument(ref);
        batch.set(db.doc(markerPath(uid, row.recordId)), contextMarker(row.recordId));
        co_await batch.commit();
    }
}

QCoro::Task<ContextMarkerState> PersonalizationSync::readContextMarker(QString uid, QString contextId) {
    // Read from the server, because a cached copy may not yet show a marker written by another
    // device.
    const DocumentSnapshot snap = co_await FirestoreService::instance().doc(markerPath(uid, contextId)).get(firebase::Source::Server);
    co_return contextMarkerState(contextId, snap.exists() ? std::optional<Map>(snap.data()) : std::nullopt);
}

// ---- stranded-data recovery (sync off, personal account)

bool PersonalizationSync::canRecover(const QString &uid, std::optional<quint64> token, bool useSyncOffCheck) const {
    // With a token, recovery is tied to one generation; callers that have not begun a recovery
    // pass none.
    if (token && *token != generation_) return false;
    // Comparing the optional with false also rejects an unknown account type, so recovery waits
    // until the account is known to be personal.
    if (running_ || isOrgAccount_ != false) return false;
    if (useSyncOffCheck) {
        const std::optional<bool> on = syncOffCheck_ ? syncOffCheck_(isOrgAccount_, cloudSyncEnabled_) : cloudSyncEnabled_;
        // An empty answer means the switch's state is unknown, and that does not count as off.
        if (on != false) return false;
    } else if (cloudSyncEnabled_) {
        return false;
    }
    if (signedInUid() != uid || !regionalReadyFor(uid)) return false;
    if (deletion_->inProgress()) return false;
    return true;
}

QCoro::Task<void> PersonalizationSync::recoverStrandedIfNeeded(QString uid) {
    QPointer self(this);
    const Hydration state = co_await hydration_();
    if (!self) co_return;
    cloudSyncEnabled_ = state.enabled;
    isOrgAccount_ = state.isOrgAccount;
    if (isOrgAccount_ != false || !canRecover(uid, std::nullopt, false)) co_return;
    // Three cases: no recovery is running and one begins, one for this uid is running and is
    // joined, or one for another uid is running and is waited for first.
    if (!(recoveryTask_.isValid() && !recoveryTask_.isReady())) {
        co_await beginRecovery(uid);
    } else if (recoveryUid_ == uid) {
        SharedTask<void> running = recoveryTask_;
        co_await running.get();
    } else {
        co_await recoverAfter(recoveryTask_, uid);
    }
}

QCoro::Task<void> PersonalizationSync::beginRecovery(QString uid) {
    // The raised counter is this recovery's token. If it becomes 8, a later stop or start moves it
    // to 9 or beyond, and canRecover() then refuses token 8.
    const quint64 token = ++generation_;
    SharedTask<void> task(recoverStranded(token, uid));
    recoveryTask_ = task;
    recoveryUid_ = uid;
    co_await task.get();
}

QCoro::Task<void> PersonalizationSync::recoverAfter(SharedTask<void> previous, QString uid) {
    QPointer self(this);
    try {
        co_await previous.get();
    } catch (...) {
    }
    // The wait can outlast the conditions that allowed recovery, and another waiter may have begun
    // one by now, so both are examined afresh. How the previous recovery ended does not matter
    // here.
    if (!self || !canRecover(uid, std::nullopt, false)) co_return;
    if (!(recoveryTask_.isValid() && !recoveryTask_.isReady())) {
        co_await beginRecovery(uid);
    } else if (recoveryUid_ == uid) {
        SharedTask<void> running = recoveryTask_;
        co_await running.get();
    }
}

QCoro::Task<void> PersonalizationSync::recoverStranded(quint64 token, QString uid) {
    QPointer self(this);
    // Run again after each await and before the store is changed, since sign-out, a sync start or
    // an account deletion can happen while a read is pending.
    auto check = [&] { return self && canRecover(uid, token, true); };
    if (!check()) co_return;
    for (const auto &[kind, name] : kPersonalizationKindText) {
        Q_UNUSED(name);
        const PersonalizationKind k = kind;
        if (k == PersonalizationKind::PlannedSession) continue;  // planned sessions are never recovered
        if (!check()) co_return;
        QString failure;
        try {
            // Kinds already pulled are passed over, so a repeated recovery reads only what is
            // still outstanding.
            if (store().isHydrated(uid, k)) continue;
            firebase::Firestore &db = FirestoreService::instance();
            PersonalizationStore::Snapshot records;
            bool usable = true;
            if (k == PersonalizationKind::Vocabulary) {
                const QString path = documentPathOf(uid, k, {});
                auto reading = db.doc(path).get(firebase::Source::Server);
                const DocumentSnapshot snap = co_await std::move(reading);
                if (!check()) co_return;
                // A missing document or empty collection reported from cache proves nothing, so it
                // must not count as a completed pull. The server's word that nothing exists does
                // count and goes on with no records.
                if (!snap.exists() && snap.metadata().fromCache) usable = false;
                else if (snap.exists()) {
                    if (validRecord(k, QStringLiteral("vocabulary"), snap.data())) records.emplace_back(QStringLiteral("vocabulary"), snap.data());
                    else usable = false;
                }
            } else {
                const QuerySnapshot snap =
                    co_await db.collection(QStringLiteral("users/%1/%2").arg(uid, collectionOf(k))).get(firebase::Source::Server);
                if (!check()) co_return;
                if (snap.empty() && snap.metadata().fromCache) usable = false;
                for (const auto &doc : snap.docs())
                    if (validRecord(k, doc.id(), doc.data())) records.emplace_back(doc.id(), doc.data());
                // If documents exist but none decodes, the kind is not treated as empty.
                if (!snap.empty() && records.empty()) usable = false;
            }
            if (!usable) continue;  // stays un-pulled; the next recovery tries again
            // This block only logs the term counts, and does not alter what is handed to
            // recoverMissing(). With 3 local and 5 cloud terms it reports localTerms=3 and
            // cloudTerms=5; a missing or non-array local list counts as 0.
            if (k == PersonalizationKind::Vocabulary && !records.empty()) {
                const Value cloudTerms = records.front().second.value(u"terms");
                if (cloudTerms.isArray() && !cloudTerms.array().empty()) {
                    if (const auto local = store().readOne(uid, k, QStringLiteral("vocabulary"))) {
                        const auto it = local->payload.find("terms");
                        const int localTerms = it != local->payload.end() && it->is_array() ? int(it->size()) : 0;
                        info(QStringLiteral("Skipped stranded vocabulary recovery (localTerms=%1, cloudTerms=%2)")
                                 .arg(localTerms)
                                 .arg(cloudTerms.array().size()));
                    }
                }
            }
            if (!check()) co_return;
            store().recoverMissing(uid, k, records);
        } catch (const std::exception &e) {
            // A failure is held per kind, so one that cannot be read does not keep the remaining
            // kinds from being recovered.
            failure = exceptionText(e);
        }
        if (!failure.isNull()) warn(QStringLiteral("Stranded %1 recovery failed").arg(personalizationKindName(k)), failure);
    }
}
