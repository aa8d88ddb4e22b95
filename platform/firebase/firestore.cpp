/*
 * Implements the document database client's references, queries, write encoding and local view.
 * References and queries are light values that hold a database pointer and pass their work to it.
 * The encode functions turn writes into JSON, with sentinels such as server timestamps split from
 * plain fields, and commitWrites() takes them singly or as a batch. The local view lays the
 * current user's queued writes, found through pendingIndex_, over the cached server documents.
 * That index points into the store's batches, so rebuildPendingIndex() must follow a change of
 * batches or user before the view is read.
 */
#include "firestore.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include "auth.h"
#include "firebase_app.h"
#include "firestore_internal.h"
#include "local_store.h"
#include "runtime/clock.h"

namespace firebase {

using rest::Json;

namespace firestore_detail {

// Separates errors that may pass by themselves from lasting ones. A code not listed here, such as
// invalid-argument or permission-denied, counts as lasting.
bool isTransient(const QString &code) {
    return code == QLatin1String("unavailable") || code == QLatin1String("deadline-exceeded") ||
           code == QLatin1String("resource-exhausted") || code == QLatin1String("internal") ||
           code == QLatin1String("unknown");
}

FirestoreException closedError() {
    return FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The database was closed."));
}

// A path segment no document or collection may have: empty, "." or ".." (which a URL would
// resolve to another document's path).
bool isInvalidSegment(const QString &s) { return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."); }

// Collection and document ids alternate, so a document path has an even number of segments:
// users/u1 has two and passes, users has one and throws. An empty path splits into one empty
// segment and throws too, as does a path with a leading, trailing or doubled slash.
void checkDocumentPath(const QString &path) {
    const auto segments = path.split(QLatin1Char('/'));
    if (segments.size() % 2 != 0 || std::any_of(segments.begin(), segments.end(), isInvalidSegment))
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid document path: ") + path);
}

// The odd counterpart of checkDocumentPath(): users/u1/orders has three segments and passes.
void checkCollectionPath(const QString &path) {
    const auto segments = path.split(QLatin1Char('/'));
    if (segments.size() % 2 != 1 || std::any_of(segments.begin(), segments.end(), isInvalidSegment))
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid collection path: ") + path);
}

}  // namespace firestore_detail

using namespace firestore_detail;

namespace {

// Twenty characters out of 62 give about 119 bits (20 times 5.95), enough for clients to choose
// ids independently without asking the server first. bounded(62) excludes 62, so the array's
// closing zero is never picked.
QString randomId() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    for (int i = 0; i < 20; ++i) id += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
    return id;
}

// Splits sentinels out of data: plain fields, transforms by path, and the leaf paths (for merges).
struct ParsedData {
    // Filled only when the caller passes it as parseInto()'s target, as encodeSet() does;
    // encodeUpdate() collects into a map of its own.
    Map fields;
    std::vector<std::pair<FieldPath, FieldTransform>> transforms;
    std::vector<FieldPath> leafPaths;  // written values and deletes, not transforms
};

// Walks the data depth first. out gathers full paths from every level, while target changes with
// the depth, because each nested map fills its own child. With an empty prefix, {a: {b: 1, c:
// server timestamp}} gives the target {a: {b: 1}}, the leaf path a.b and a transform at a.c.
void parseInto(const Map &data, const FieldPath &prefix, bool allowDelete, ParsedData &out, Map &target) {
    for (const auto &[key, value] : data) {
        const FieldPath path = prefix.child(key);
        if (const FieldTransform *t = value.transform()) {
            if (t->kind == FieldTransform::Kind::Delete) {
                // A replacing write has no update mask in which a deleted field could be named,
                // and it drops the fields it doesn't mention anyway.
                if (!allowDelete)
                    throw FirestoreException(QStringLiteral("invalid-argument"),
                                             QStringLiteral("FieldValue.delete() is only allowed in update and merge writes"));
                // The path goes into the mask while target gets no value; a masked field without a
                // value is what tells the server to remove it.
                out.leafPaths.push_back(path);
            } else {
                out.transforms.emplace_back(path, *t);
            }
            continue;
        }
        // An empty map is a value of its own and falls through to the leaf case. Treated as a
        // nested map, it would add no leaf path, and a merge would lose it.
        if (value.isMap() && !value.map().isEmpty()) {
            Map child;
            parseInto(value.map(), path, allowDelete, out, child);
            // A map whose entries all became transforms is left out: {a: {t: server timestamp}}
            // sends no plain value for a, only the transform at a.t. A map left empty with no
            // transform below it, for example one that held just deletes, is still written as an
            // empty map.
            if (!child.isEmpty() || std::none_of(out.transforms.begin(), out.transforms.end(),
                                                 [&](const auto &t) { return path.isPrefixOf(t.first); }))
                target.set(key, Value(std::move(child)));
            continue;
        }
        // A transform is addressed by field path, and an array element has none.
        if (value.isArray())
            for (const auto &e : value.array())
                if (e.isTransform())
                    throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Field values cannot be used inside arrays"));
        target.set(key, value);
        out.leafPaths.push_back(path);
    }
}

Json transformJson(const FieldPath &path, const FieldTransform &t, const QString &root) {
    Json j{{"fieldPath", path.canonical().toStdString()}};
    switch (t.kind) {
    case FieldTransform::Kind::ServerTimestamp: j["setToServerValue"] = "REQUEST_TIME"; break;
    case FieldTransform::Kind::Increment: j["increment"] = rest::encodeValue(t.operands->front(), root); break;
    case FieldTransform::Kind::ArrayUnion:
        // Encoding the operands as an array value and taking its inner object gives the bare list
        // form that the transform fields expect.
        j["appendMissingElements"] = rest::encodeValue(Value(*t.operands), root)["arrayValue"];
        break;
    case FieldTransform::Kind::ArrayRemove:
        j["removeAllFromArray"] = rest::encodeValue(Value(*t.operands), root)["arrayValue"];
        break;
    // Deletes don't arrive here: parseInto() and encodeUpdate() turn them into mask entries first.
    case FieldTransform::Kind::Delete: break;
    }
    return j;
}

// Update fields keyed by dotted field paths, as (path, value) pairs.
std::vector<std::pair<FieldPath, Value>> dottedFields(const Map &fields) {
    std::vector<std::pair<FieldPath, Value>> pairs;
    for (const auto &[k, v] : fields) pairs.emplace_back(FieldPath::fromDotted(k), v);
    return pairs;
}

// An empty path list still gives a mask object. That matters because localView() tells a replacing
// set from a merge by the presence of the mask, not by its length.
Json maskJson(const std::vector<FieldPath> &paths) {
    Json list = Json::array();
    for (const auto &p : paths) list.push_back(p.canonical().toStdString());
    return Json{{"fieldPaths", list}};
}

}  // namespace

// ---- snapshots and references ------------------------------------------------------------------

QString DocumentSnapshot::id() const { return splitDocumentPath(path_).second; }
const Map &DocumentSnapshot::data() const {
    // Static, so that the returned reference stays valid for a document that doesn't exist.
    static const Map empty;
    return data_ ? *data_ : empty;
}
Value DocumentSnapshot::get(const QString &dottedField) const {
    if (!data_) return {};
    const Value *v = lookup(*data_, FieldPath::fromDotted(dottedField));
    return v ? *v : Value();
}
// Returns nullopt for an absent field and a value for one that is stored as null; get() returns a
// default Value for both a missing document and a missing field.
std::optional<Value> DocumentSnapshot::field(const FieldPath &path) const {
    if (!data_) return std::nullopt;
    if (const Value *v = lookup(*data_, path)) return *v;
    return std::nullopt;
}
DocumentReference DocumentSnapshot::reference() const { return DocumentReference(firestore_, path_); }

ListenerRegistration::ListenerRegistration(Firestore *firestore, quint64 id) : firestore_(firestore), id_(id) {}
ListenerRegistration::ListenerRegistration(ListenerRegistration &&o) noexcept : firestore_(o.firestore_), id_(o.id_) {
    // The source is emptied so that its destructor doesn't remove the listener that has just moved
    // here.
    o.firestore_.clear();
    o.id_ = 0;
}
ListenerRegistration &ListenerRegistration::operator=(ListenerRegistration &&o) noexcept {
    if (this != &o) {
        // The listener held so far has to end first; once its id is overwritten, nothing could
        // remove it through this object.
        remove();
        firestore_ = o.firestore_;
        id_ = o.id_;
        o.firestore_.clear();
        o.id_ = 0;
    }
    return *this;
}
ListenerRegistration::~ListenerRegistration() { remove(); }
// Also runs from the destructor, so a listener lasts no longer than its registration. The cleared
// pointer and zero id make a second call do nothing.
void ListenerRegistration::remove() {
    if (firestore_ && id_) firestore_->removeListener(id_);
    firestore_.clear();
    id_ = 0;
}
bool ListenerRegistration::isActive() const { return firestore_ && id_ && firestore_->hasListener(id_); }

Query Query::where(const QString &dottedField, Op op, Value value) const {
    return where(FieldPath::fromDotted(dottedField), op, std::move(value));
}
Query Query::where(const FieldPath &field, Op op, Value value) const {
    // Like the other builder methods, this changes a copy, so one base query can be refined in
    // several ways without the results affecting each other.
    Query q = *this;
    if ((op == Op::In || op == Op::NotIn || op == Op::ArrayContainsAny) && !value.isArray())
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("This filter needs a list of values"));
    if (field.isDocumentId()) {
        // Document ids may be given bare; the query compares full paths.
        auto toRef = [&](const Value &v) {
            // Values that aren't strings, such as a ready Reference, pass through unchanged.
            if (!v.isString()) return v;
            const QString base = spec_.parentPath.isEmpty() ? spec_.collectionId : spec_.parentPath + QLatin1Char('/') + spec_.collectionId;
            const QString id = v.toString();
            // In the collection users, the id u1 becomes users/u1. A string that contains a slash
            // is taken as a full path already.
            return Value(Reference{id.contains(QLatin1Char('/')) ? id : base + QLatin1Char('/') + id});
        };
        if (value.isArray()) {
            Array a;
            for (const auto &e : value.array()) a.push_back(toRef(e));
            value = Value(std::move(a));
        } else {
            value = toRef(value);
        }
    }
    q.spec_.filters.push_back({field, op, std::move(value)});
    return q;
}
Query Query::orderBy(const QString &dottedField, bool descending) const {
    return orderBy(FieldPath::fromDotted(dottedField), descending);
}
Query Query::orderBy(const FieldPath &field, bool descending) const {
    Query q = *this;
    q.spec_.orderBy.push_back({field, descending});
    return q;
}
Query Query::limit(int count) const {
    Query q = *this;
    // A negative count becomes 0, and 0 is still a limit: queryView() then returns no documents
    // rather than all of them.
    q.spec_.limit = std::max(0, count);
    return q;
}
Query Query::startAt(std::vector<Value> values) const {
    Query q = *this;
    // The flag places the cursor just before the given values (true) or just after them (false). A
    // start before them includes equal documents and a start after them skips them. For an end it
    // is the other way round, which is why endAt() passes false and endBefore() true.
    q.spec_.startAt = QueryDefinition::Cursor{std::move(values), true};
    return q;
}
Query Query::startAfter(std::vector<Value> values) const {
    Query q = *this;
    q.spec_.startAt = QueryDefinition::Cursor{std::move(values), false};
    return q;
}
Query Query::endAt(std::vector<Value> values) const {
    Query q = *this;
    q.spec_.endAt = QueryDefinition::Cursor{std::move(values), false};
    return q;
}
Query Query::endBefore(std::vector<Value> values) const {
    Query q = *this;
    q.spec_.endAt = QueryDefinition::Cursor{std::move(values), true};
    return q;
}
Query Query::startAfterDocument(const DocumentSnapshot &doc) const {
    if (!doc.exists())
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("A cursor document must exist"));
    std::vector<Value> values;
    // The values follow normalizedOrder(), the order queryView() sorts by, and not just the
    // orderBy() calls, so that they line up with the sort fields one by one. A field the document
    // lacks contributes a default Value to keep the positions aligned.
    for (const auto &o : spec_.normalizedOrder()) values.push_back(fieldValue(doc.path(), doc.data(), o.field).value_or(Value()));
    Query q = *this;
    q.spec_.startAt = QueryDefinition::Cursor{std::move(values), false};
    return q;
}
QCoro::Task<QuerySnapshot> Query::get(Source source) const { return firestore_->runQuery(spec_, source); }
QCoro::Task<qint64> Query::count() const { return firestore_->runCount(spec_); }
ListenerRegistration Query::addSnapshotListener(QuerySnapshotCallback onNext, ListenerErrorCallback onError,
                                                MetadataChanges metadataChanges) const {
    return firestore_->listenQuery(spec_, std::move(onNext), std::move(onError), metadataChanges);
}

// Splits at the last id: users/u1/orders gives the parent users/u1 and the id orders, and a
// top-level collection has an empty parent. path() joins the two again. The path isn't checked
// here, so callers pass one that is already valid.
CollectionReference::CollectionReference(Firestore *firestore, const QString &path) {
    firestore_ = firestore;
    const auto [parent, id] = splitDocumentPath(path);
    spec_.parentPath = parent;
    spec_.collectionId = id;
}
QString CollectionReference::path() const {
    return spec_.parentPath.isEmpty() ? spec_.collectionId : spec_.parentPath + QLatin1Char('/') + spec_.collectionId;
}
DocumentReference CollectionReference::doc(const QString &id) const {
    const QString p = path() + QLatin1Char('/') + id;
    // The whole path is checked, not the id alone. In the collection users, the id a/b makes three
    // segments and throws, while a/b/c makes four and names a document in a nested collection.
    checkDocumentPath(p);
    return DocumentReference(firestore_, p);
}
DocumentReference CollectionReference::doc() const { return doc(randomId()); }
QCoro::Task<DocumentReference> CollectionReference::add(Map data) const {
    const DocumentReference ref = doc();
    // The id exists before the write, but the caller gets the reference only after set() has
    // finished; if that throws, so does add().
    co_await ref.set(std::move(data));
    co_return ref;
}

QString DocumentReference::id() const { return splitDocumentPath(path_).second; }
CollectionReference DocumentReference::parent() const { return CollectionReference(firestore_, splitDocumentPath(path_).first); }
CollectionReference DocumentReference::collection(const QString &relativePath) const {
    const QString p = path_ + QLatin1Char('/') + relativePath;
    checkCollectionPath(p);
    return CollectionReference(firestore_, p);
}
QCoro::Task<DocumentSnapshot> DocumentReference::get(Source source) const { return firestore_->getDocument(path_, source); }
QCoro::Task<void> DocumentReference::set(Map data, SetOptions options) const {
    // This is a plain function, not a coroutine, so encoding happens during the call: invalid data
    // throws here and not when the task is awaited. The same holds for create(), update() and
    // deleteDocument().
    Json writes = Json::array({firestore_->encodeSet(path_, data, options)});
    return firestore_->commitWrites(std::move(writes));
}
QCoro::Task<void> DocumentReference::create(Map data) const {
    return firestore_->commitWrites(Json::array({firestore_->encodeCreate(path_, data)}));
}
QCoro::Task<void> DocumentReference::update(Map fields) const { return update(dottedFields(fields)); }
QCoro::Task<void> DocumentReference::update(std::vector<std::pair<FieldPath, Value>> fields) const {
    Json writes = Json::array({firestore_->encodeUpdate(path_, fields)});
    return firestore_->commitWrites(std::move(writes));
}
QCoro::Task<void> DocumentReference::deleteDocument() const {
    return firestore_->commitWrites(Json::array({firestore_->encodeDelete(path_)}));
}
ListenerRegistration DocumentReference::addSnapshotListener(DocumentSnapshotCallback onNext, ListenerErrorCallback onError,
                                                            MetadataChanges metadataChanges) const {
    return firestore_->listenDocument(path_, std::move(onNext), std::move(onError), metadataChanges);
}

void WriteList::set(const DocumentReference &ref, const Map &data, const SetOptions &options) {
    // Encoding on adding reports bad data at the call that brought it. If it throws, nothing has
    // been appended and the earlier writes stay as they were.
    writes_.push_back(firestore_->encodeSet(ref.path(), data, options));
}
void WriteList::create(const DocumentReference &ref, const Map &data) {
    writes_.push_back(firestore_->encodeCreate(ref.path(), data));
}
void WriteList::update(const DocumentReference &ref, const Map &fields) {
    writes_.push_back(firestore_->encodeUpdate(ref.path(), dottedFields(fields)));
}
void WriteList::deleteDocument(const DocumentReference &ref) { writes_.push_back(firestore_->encodeDelete(ref.path())); }

namespace {
// A write added after the commit could never be sent; refusing it keeps the caller from losing it silently.
void requireOpen(bool committed) {
    if (committed)
        throw FirestoreException(QStringLiteral("failed-precondition"),
                                 QStringLiteral("A write batch can no longer be used after commit() has been called."));
}
}  // namespace

WriteBatch &WriteBatch::set(const DocumentReference &ref, Map data, SetOptions options) {
    requireOpen(committed_);
    writes_.set(ref, data, options);
    return *this;
}
WriteBatch &WriteBatch::create(const DocumentReference &ref, Map data) {
    requireOpen(committed_);
    writes_.create(ref, data);
    return *this;
}
WriteBatch &WriteBatch::update(const DocumentReference &ref, Map fields) {
    requireOpen(committed_);
    writes_.update(ref, fields);
    return *this;
}
WriteBatch &WriteBatch::deleteDocument(const DocumentReference &ref) {
    requireOpen(committed_);
    writes_.deleteDocument(ref);
    return *this;
}
QCoro::Task<void> WriteBatch::commit() {
    if (committed_) throw FirestoreException(QStringLiteral("failed-precondition"), QStringLiteral("A batch can be committed once"));
    // Set before the first suspension, so that additions or a second commit() during the wait are
    // refused. It isn't reset on failure; a failed batch has to be built again.
    committed_ = true;
    // An empty batch finishes without a commit, but it is used up all the same.
    if (writes_.empty()) co_return;
    co_await firestore_->commitWrites(writes_.json());
}

// ---- Firestore ---------------------------------------------------------------------------------

Firestore::Firestore(FirebaseApp &app, QString databaseId, QObject *parent)
    : QObject(parent), app_(app), databaseId_(std::move(databaseId)),
      pollInterval_(std::max(app.options().pollInterval, std::chrono::milliseconds(100))) {
    // The two-argument arg() fills both places in one pass, so a percent sign in the project id
    // isn't taken for a placeholder. The encode functions put this root before each document path.
    documentsRoot_ = QStringLiteral("projects/%1/databases/%2/documents").arg(app.options().projectId, databaseId_);
    QString dir = app.options().cacheDirectory;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/firestore");
    QString name = app.options().projectId + QLatin1Char('-') + databaseId_;
    // Keeps the file name to plain characters: project rozi-dev with the database (default) gives
    // rozi-dev-_default_.sqlite.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    store_ = std::make_unique<LocalStore>(dir + QLatin1Char('/') + name + QStringLiteral(".sqlite"), documentsRoot_);
    rebuildPendingIndex();
    retryTimer_ = Clock::instance().createTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &ClockTimer::timeout, this, [this] { scheduleFlush(); });
    // Pending writes are looked up by user. The index has to be rebuilt first, because
    // deliverAll() would otherwise work with the previous user's writes.
    connect(&app_.auth(), &FirebaseAuth::authStateChanged, this, [this] {
        rebuildPendingIndex();
        deliverAll();
        scheduleFlush();
    });
    // The store may already hold writes for this user when it is opened; without this call they
    // would wait for some other event to send them.
    if (pendingWriteCount() > 0) scheduleFlush();
}

// Defined here, where LocalStore is a complete type, as std::unique_ptr needs in order to delete
// it.
Firestore::~Firestore() = default;

LocalStore &Firestore::store() { return *store_; }
QString Firestore::uid() const { return app_.auth().currentUid(); }

CollectionReference Firestore::collection(const QString &path) {
    checkCollectionPath(path);
    return CollectionReference(this, path);
}
DocumentReference Firestore::doc(const QString &path) {
    checkDocumentPath(path);
    return DocumentReference(this, path);
}
Query Firestore::collectionGroup(const QString &collectionId) {
    QueryDefinition spec;
    spec.collectionId = collectionId;
    // With no parent path and this flag set, the query covers collections of that id at any depth,
    // not just the top-level one.
    spec.allDescendants = true;
    return Query(this, spec);
}
WriteBatch Firestore::batch() { return WriteBatch(this); }

int Firestore::pendingWriteCount() const { return int(store_->batchesFor(uid()).size()); }

void Firestore::clearPersistence() {
    if (!targets_.empty())
        throw FirestoreException(QStringLiteral("failed-precondition"), QStringLiteral("Persistence can be cleared only without active listeners."));
    std::vector<qint64> dropped;
    // The ids are collected first because clear() takes the batches away. This goes through
    // batches() and not batchesFor(uid()), so it isn't limited to the current user.
    for (const auto &b : store_->batches()) dropped.push_back(b.id);
    store_->clear();
    // clear() leaves the index pointing at writes that are gone, so it is rebuilt before settle()
    // reports the dropped batches as cancelled.
    rebuildPendingIndex();
    for (qint64 id : dropped) settle(id, FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The local cache was cleared.")));
}

void Firestore::setPollInterval(std::chrono::milliseconds interval) {
    // A zero or negative setting would poll without pause.
    pollInterval_ = std::max(interval, std::chrono::milliseconds(100));
    // A running timer is restarted with the new interval; a stopped one stays stopped.
    if (pollTimer_ && pollTimer_->isActive()) pollTimer_->start(pollInterval_);
}

void Firestore::refreshNow() {
    // The database comes in as a parameter, not a capture: parameters are kept in the coroutine's
    // own frame, while captures would die with the lambda when refreshNow() returns, before the
    // poll has finished.
    auto run = [](QPointer<Firestore> self) -> QCoro::Task<void> {
        if (self) co_await self->pollOnce();
    };
    run(this);
}

// ---- encoding writes ---------------------------------------------------------------------------

Json Firestore::encodeSet(const QString &path, const Map &data, const SetOptions &options) const {
    // Gives one of three forms. Without merge there is no mask and the document is replaced; with
    // mergeFields the caller's list is the mask; with plain merge the mask comes from the data
    // itself.
    checkDocumentPath(path);
    const bool merge = options.merge || options.mergeFields.has_value();
    ParsedData parsed;
    parseInto(data, FieldPath(), merge, parsed, parsed.fields);
    Json update{{"name", (documentsRoot_ + QLatin1Char('/') + path).toStdString()},
                {"fields", rest::encodeFields(parsed.fields, documentsRoot_)}};
    Json write{{"update", update}};
    if (options.mergeFields) {
        write["updateMask"] = maskJson(*options.mergeFields);
        // The mask doesn't restrict transforms, so those outside mergeFields are dropped by hand.
        // With mergeFields holding just a, a transform at a.t stays and one at b goes.
        std::vector<std::pair<FieldPath, FieldTransform>> kept;
        for (const auto &t : parsed.transforms)
            if (std::any_of(options.mergeFields->begin(), options.mergeFields->end(), [&](const FieldPath &f) { return f.isPrefixOf(t.first); }))
                kept.push_back(t);
        parsed.transforms = kept;
    } else if (merge) {
        // Leaf paths, not top-level keys, make the merge deep: {a: {b: 1}} masks a.b, so a stored
        // a.c survives.
        write["updateMask"] = maskJson(parsed.leafPaths);
    }
    if (!parsed.transforms.empty()) {
        Json list = Json::array();
        for (const auto &[p, t] : parsed.transforms) list.push_back(transformJson(p, t, documentsRoot_));
        write["updateTransforms"] = list;
    }
    return write;
}

// Changes only the named fields. A map given as a value replaces the whole field, because its own
// path goes into the mask and not its leaves: updating a with {b: 1} removes a stored a.c, unlike
// a merging set.
Json Firestore::encodeUpdate(const QString &path, const std::vector<std::pair<FieldPath, Value>> &fields) const {
    checkDocumentPath(path);
    if (fields.empty()) throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("An update needs fields"));
    Map data;
    std::vector<FieldPath> mask;
    Json transforms = Json::array();
    for (const auto &[p, v] : fields) {
        if (const FieldTransform *t = v.transform()) {
            if (t->kind == FieldTransform::Kind::Delete)
                mask.push_back(p);
            else
                transforms.push_back(transformJson(p, *t, documentsRoot_));
            // A transformed field must stay out of the mask, where a path without a value means
            // delete.
            continue;
        }
        if (v.isMap()) {
            // Transforms nested in an updated map become transforms at their full path.
            ParsedData nested;
            Map plain;
            // Deletes are accepted inside the map, but their leaf paths aren't needed: the key is
            // simply missing from plain, and the mask replaces p as a whole.
            parseInto(v.map(), p, true, nested, plain);
            for (const auto &[np, nt] : nested.transforms) transforms.push_back(transformJson(np, nt, documentsRoot_));
            assign(data, p, Value(plain));
        } else {
            assign(data, p, v);
        }
        mask.push_back(p);
    }
    // The precondition makes the write fail on a missing document, where a merging set would
    // create it.
    Json write{{"update", Json{{"name", (documentsRoot_ + QLatin1Char('/') + path).toStdString()},
                               {"fields", rest::encodeFields(data, documentsRoot_)}}},
               {"updateMask", maskJson(mask)},
               {"currentDocument", Json{{"exists", true}}}};
    if (!transforms.empty()) write["updateTransforms"] = transforms;
    return write;
}

// A replacing write with the precondition that the document is missing.
Json Firestore::encodeCreate(const QString &path, const Map &data) const {
    Json write = encodeSet(path, data, SetOptions());
    write["currentDocument"] = Json{{"exists", false}};
    return write;
}

Json Firestore::encodeDelete(const QString &path) const {
    checkDocumentPath(path);
    return Json{{"delete", (documentsRoot_ + QLatin1Char('/') + path).toStdString()}};
}

// ---- local view --------------------------------------------------------------------------------

void Firestore::rebuildPendingIndex() {
    // Writes are indexed in the order the store returns the batches and each batch lists them;
    // localView() replays them in that order. The entries are pointers to the stored writes, not
    // copies.
    pendingIndex_.clear();
    for (const LocalStore::Batch *b : store_->batchesFor(uid())) {
        for (const auto &w : b->writes) {
            try {
                // A write whose path can't be decoded is left out of the local view only; its
                // batch stays in the store.
                pendingIndex_[writePath(w, documentsRoot_)].emplace_back(b->id, &w);
            } catch (const rest::DecodeError &) {
            }
        }
    }
}

// Computes what this client should see for one document: the cached server copy, with each pending
// write applied on top in turn. With no cache entry it starts from LocalDoc's default state.
// Nothing is stored, so a write that leaves the index leaves the view as well.
Firestore::LocalDoc Firestore::localView(const QString &path) const {
    LocalDoc view;
    if (const LocalStore::Entry *e = store_->remote(path)) {
        view.state = e->exists ? LocalDoc::State::Exists : LocalDoc::State::Missing;
        if (e->exists) view.fields = e->fields;
    }
    auto it = pendingIndex_.find(path);
    if (it == pendingIndex_.end()) return view;
    view.pending = true;
    // A copy, because the cached map is shared and must not change under its other holders.
    Map fields = view.fields ? *view.fields : Map();
    for (const auto &[batchId, write] : it->second) {
        try {
            // These flags matter when applyWrite() reports no document. A delete or a write
            // without a mask settles that the document is missing. An update with a precondition
            // settles nothing, so one queued for a document that isn't cached leaves its state
            // Unknown instead of claiming it is missing.
            const bool isSetOrDelete = write->contains("delete") || !write->contains("updateMask");
            const bool mustExist = write->contains("currentDocument");
            const auto out = applyWrite(*write, view.state == LocalDoc::State::Exists, fields, Timestamp::now(), false, documentsRoot_);
            if (out.exists) {
                view.state = LocalDoc::State::Exists;
                fields = out.fields;
            } else if (isSetOrDelete || (!mustExist && view.state != LocalDoc::State::Unknown)) {
                view.state = LocalDoc::State::Missing;
                fields = Map();
            }
        } catch (const rest::DecodeError &) {
        }
    }
    // Fields are set exactly when the state is Exists; queryView() relies on this when it
    // dereferences them.
    view.fields = view.state == LocalDoc::State::Exists ? std::make_shared<const Map>(std::move(fields)) : nullptr;
    return view;
}

DocumentSnapshot Firestore::makeSnapshot(const QString &path, const LocalDoc &view, bool fromCache) const {
    DocumentSnapshot s;
    // The snapshot needs a non-const pointer, since reference() hands out references that can
    // write.
    s.firestore_ = const_cast<Firestore *>(this);
    s.path_ = path;
    if (view.state == LocalDoc::State::Exists) s.data_ = view.fields;
    s.metadata_ = {fromCache, view.pending};
    return s;
}

std::vector<DocumentSnapshot> Firestore::queryView(const QueryDefinition &spec, bool fromCache) const {
    const auto order = spec.normalizedOrder();
    struct Candidate {
        QString path;
        LocalDoc view;
        // These point into the map that view.fields shares, not into the Candidate, so they stay
        // valid when sorting moves candidates around.
        std::vector<const Value *> keys;  // per order field; nullptr for the document id
    };
    std::vector<Candidate> matches;
    auto consider = [&](QString path, LocalDoc view) {
        if (view.state != LocalDoc::State::Exists) return;
        if (!spec.matchesInScope(path, *view.fields, order)) return;
        Candidate c{std::move(path), std::move(view), {}};
        c.keys.reserve(order.size());
        for (const auto &o : order) c.keys.push_back(o.field.isDocumentId() ? nullptr : lookup(*c.view.fields, o.field));
        matches.push_back(std::move(c));
    };
    std::vector<QString> collections;
    if (spec.allDescendants) {
        // inScope() takes a document path, so a made-up id is appended to test the collection.
        for (const auto &c : store_->collectionsNamed(spec.collectionId))
            if (spec.inScope(c + QStringLiteral("/x"))) collections.push_back(c);
    } else {
        collections.push_back(spec.parentPath.isEmpty() ? spec.collectionId : spec.parentPath + QLatin1Char('/') + spec.collectionId);
    }
    for (const auto &c : collections) {
        const auto *docs = store_->collection(c);
        if (!docs) continue;
        for (const auto &[id, entry] : *docs) {
            if (!entry.exists) continue;
            QString path = c + QLatin1Char('/') + id;
            // Documents with pending writes are left to the loop over pendingIndex_ below. Taken
            // here too, they would appear twice, once without the local changes.
            if (pendingIndex_.count(path)) continue;
            LocalDoc view;
            view.state = LocalDoc::State::Exists;
            view.fields = entry.fields;
            consider(std::move(path), std::move(view));
        }
    }
    // Also finds documents that exist only through a pending write, even in a collection with
    // nothing cached yet.
    for (const auto &[path, writes] : pendingIndex_)
        if (spec.inScope(path)) consider(path, localView(path));

    static const Value kNull;
    auto less = [&](const Candidate &a, const Candidate &b) {
        // The first order field that differs decides. When both keys are null, as they are for the
        // document id, the paths are compared; a single missing key counts as null. Negating the
        // result reverses a descending field, and a full tie returns false, as std::sort requires.
        for (size_t i = 0; i < order.size(); ++i) {
            int c = a.keys[i] || b.keys[i] ? Value::compare(a.keys[i] ? *a.keys[i] : kNull, b.keys[i] ? *b.keys[i] : kNull)
                                           : comparePaths(a.path, b.path);
            if (order[i].descending) c = -c;
            if (c != 0) return c < 0;
        }
        return false;
    };
    // With a limit of 10 and 500 matches, only the first 10 places need sorting; the rest is cut
    // off.
    if (spec.limit && size_t(*spec.limit) < matches.size()) {
        std::partial_sort(matches.begin(), matches.begin() + *spec.limit, matches.end(), less);
        matches.resize(size_t(*spec.limit));
    } else {
        std::sort(matches.begin(), matches.end(), less);
    }
    std::vector<DocumentSnapshot> out;
    out.reserve(matches.size());
    for (const auto &m : matches) out.push_back(makeSnapshot(m.path, m.view, fromCache));
    return out;
}

}  // namespace firebase
