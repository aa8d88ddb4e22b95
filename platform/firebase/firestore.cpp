#include "firestore.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <algorithm>

#include "auth.h"
#include "firebase_app.h"
#include "http_client.h"
#include "local_store.h"
#include "runtime/clock.h"
#include "utils/logger.h"

namespace firebase {

using http::kFormType;
using http::kGet;
using http::kJsonType;
using http::kPost;

using rest::Json;

namespace {

const QString kUnavailable = QStringLiteral("unavailable");

bool isTransient(const QString &code) {
    return code == QLatin1String("unavailable") || code == QLatin1String("deadline-exceeded") ||
           code == QLatin1String("resource-exhausted") || code == QLatin1String("internal") ||
           code == QLatin1String("unknown");
}

QString randomId() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    for (int i = 0; i < 20; ++i) id += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
    return id;
}

void checkDocumentPath(const QString &path) {
    const auto segments = path.split(QLatin1Char('/'));
    if (segments.size() % 2 != 0 || std::any_of(segments.begin(), segments.end(), [](const QString &s) { return s.isEmpty(); }))
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid document path: ") + path);
}

void checkCollectionPath(const QString &path) {
    const auto segments = path.split(QLatin1Char('/'));
    if (segments.size() % 2 != 1 || std::any_of(segments.begin(), segments.end(), [](const QString &s) { return s.isEmpty(); }))
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid collection path: ") + path);
}

// Splits sentinels out of data: plain fields, transforms by path, and the leaf paths (for merges).
struct ParsedData {
    Map fields;
    std::vector<std::pair<FieldPath, FieldTransform>> transforms;
    std::vector<FieldPath> leafPaths;  // written values and deletes, not transforms
};

void parseInto(const Map &data, const FieldPath &prefix, bool allowDelete, ParsedData &out, Map &target) {
    for (const auto &[key, value] : data) {
        const FieldPath path = prefix.child(key);
        if (const FieldTransform *t = value.transform()) {
            if (t->kind == FieldTransform::Kind::Delete) {
                if (!allowDelete)
                    throw FirestoreException(QStringLiteral("invalid-argument"),
                                             QStringLiteral("FieldValue.delete() is only allowed in update and merge writes"));
                out.leafPaths.push_back(path);
            } else {
                out.transforms.emplace_back(path, *t);
            }
            continue;
        }
        if (value.isMap() && !value.map().isEmpty()) {
            Map child;
            parseInto(value.map(), path, allowDelete, out, child);
            if (!child.isEmpty() || std::none_of(out.transforms.begin(), out.transforms.end(),
                                                 [&](const auto &t) { return path.isPrefixOf(t.first); }))
                target.set(key, Value(std::move(child)));
            continue;
        }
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
        j["appendMissingElements"] = rest::encodeValue(Value(*t.operands), root)["arrayValue"];
        break;
    case FieldTransform::Kind::ArrayRemove:
        j["removeAllFromArray"] = rest::encodeValue(Value(*t.operands), root)["arrayValue"];
        break;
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

Json maskJson(const std::vector<FieldPath> &paths) {
    Json list = Json::array();
    for (const auto &p : paths) list.push_back(p.canonical().toStdString());
    return Json{{"fieldPaths", list}};
}

}  // namespace

// ---- snapshots and references ------------------------------------------------------------------

QString DocumentSnapshot::id() const { return splitDocumentPath(path_).second; }
const Map &DocumentSnapshot::data() const {
    static const Map empty;
    return data_ ? *data_ : empty;
}
Value DocumentSnapshot::get(const QString &dottedField) const {
    if (!data_) return {};
    const Value *v = lookup(*data_, FieldPath::fromDotted(dottedField));
    return v ? *v : Value();
}
std::optional<Value> DocumentSnapshot::field(const FieldPath &path) const {
    if (!data_) return std::nullopt;
    if (const Value *v = lookup(*data_, path)) return *v;
    return std::nullopt;
}
DocumentReference DocumentSnapshot::reference() const { return DocumentReference(firestore_, path_); }

ListenerRegistration::ListenerRegistration(Firestore *firestore, quint64 id) : firestore_(firestore), id_(id) {}
ListenerRegistration::ListenerRegistration(ListenerRegistration &&o) noexcept : firestore_(o.firestore_), id_(o.id_) {
    o.firestore_.clear();
    o.id_ = 0;
}
ListenerRegistration &ListenerRegistration::operator=(ListenerRegistration &&o) noexcept {
    if (this != &o) {
        remove();
        firestore_ = o.firestore_;
        id_ = o.id_;
        o.firestore_.clear();
        o.id_ = 0;
    }
    return *this;
}
ListenerRegistration::~ListenerRegistration() { remove(); }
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
    Query q = *this;
    if ((op == Op::In || op == Op::NotIn || op == Op::ArrayContainsAny) && !value.isArray())
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("This filter needs a list of values"));
    if (field.isDocumentId()) {
        // Document ids may be given bare; the query compares full paths.
        auto toRef = [&](const Value &v) {
            if (!v.isString()) return v;
            const QString base = spec_.parentPath.isEmpty() ? spec_.collectionId : spec_.parentPath + QLatin1Char('/') + spec_.collectionId;
            const QString id = v.toString();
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
    q.spec_.limit = std::max(0, count);
    return q;
}
Query Query::startAt(std::vector<Value> values) const {
    Query q = *this;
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
    checkDocumentPath(p);
    return DocumentReference(firestore_, p);
}
DocumentReference CollectionReference::doc() const { return doc(randomId()); }
QCoro::Task<DocumentReference> CollectionReference::add(Map data) const {
    const DocumentReference ref = doc();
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
    Json writes = Json::array({firestore_->encodeSet(path_, data, options)});
    return firestore_->commitWrites(std::move(writes));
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
    writes_.push_back(firestore_->encodeSet(ref.path(), data, options));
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
    committed_ = true;
    if (writes_.empty()) co_return;
    co_await firestore_->commitWrites(writes_.json());
}

QCoro::Task<DocumentSnapshot> Transaction::get(DocumentReference ref) {
    if (!writes_.empty())
        throw FirestoreException(QStringLiteral("invalid-argument"),
                                 QStringLiteral("Transactions require all reads to be executed before all writes."));
    const QString path = ref.path();
    const DocumentSnapshot snap = co_await firestore_->transactionGet(id_, path);
    co_return snap;
}
Transaction &Transaction::set(const DocumentReference &ref, Map data, SetOptions options) {
    writes_.set(ref, data, options);
    return *this;
}
Transaction &Transaction::update(const DocumentReference &ref, Map fields) {
    writes_.update(ref, fields);
    return *this;
}
Transaction &Transaction::deleteDocument(const DocumentReference &ref) {
    writes_.deleteDocument(ref);
    return *this;
}

// ---- Firestore ---------------------------------------------------------------------------------

struct Firestore::LocalDoc {
    enum class State { Unknown, Missing, Exists };
    State state = State::Unknown;
    std::shared_ptr<const Map> fields;
    bool pending = false;
};

struct Firestore::Target {
    quint64 id = 0;
    bool isDocument = false;
    QString path;
    QueryDefinition spec;
    MetadataChanges metadataChanges = MetadataChanges::Exclude;
    DocumentSnapshotCallback onDocument;
    QuerySnapshotCallback onQuery;
    ListenerErrorCallback onError;
    bool synced = false;   // the cache holds the server's answer for this target
    bool raised = false;   // a first snapshot went out
    bool fetching = false;
    SnapshotMetadata lastMeta;
    std::vector<DocumentSnapshot> lastDocs;  // queries; documents keep one entry or none
};

Firestore::Firestore(FirebaseApp &app, QString databaseId, QObject *parent)
    : QObject(parent), app_(app), databaseId_(std::move(databaseId)),
      pollInterval_(std::max(app.options().pollInterval, std::chrono::milliseconds(100))) {
    documentsRoot_ = QStringLiteral("projects/%1/databases/%2/documents").arg(app.options().projectId, databaseId_);
    QString dir = app.options().cacheDirectory;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/firestore");
    QString name = app.options().projectId + QLatin1Char('-') + databaseId_;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    store_ = std::make_unique<LocalStore>(dir + QLatin1Char('/') + name + QStringLiteral(".sqlite"), documentsRoot_);
    rebuildPendingIndex();
    retryTimer_ = Clock::instance().createTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &ClockTimer::timeout, this, [this] { scheduleFlush(); });
    connect(&app_.auth(), &FirebaseAuth::authStateChanged, this, [this] {
        rebuildPendingIndex();
        deliverAll();
        scheduleFlush();
    });
    if (pendingWriteCount() > 0) scheduleFlush();
}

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
    spec.allDescendants = true;
    return Query(this, spec);
}
WriteBatch Firestore::batch() { return WriteBatch(this); }

int Firestore::pendingWriteCount() const { return int(store_->batchesFor(uid()).size()); }

void Firestore::clearPersistence() {
    if (!targets_.empty())
        throw FirestoreException(QStringLiteral("failed-precondition"), QStringLiteral("Persistence can be cleared only without active listeners."));
    std::vector<qint64> dropped;
    for (const auto &b : store_->batches()) dropped.push_back(b.id);
    store_->clear();
    rebuildPendingIndex();
    for (qint64 id : dropped) settle(id, FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The local cache was cleared.")));
}

void Firestore::setPollInterval(std::chrono::milliseconds interval) {
    // A zero or negative setting would poll without pause.
    pollInterval_ = std::max(interval, std::chrono::milliseconds(100));
    if (pollTimer_ && pollTimer_->isActive()) pollTimer_->start(pollInterval_);
}

void Firestore::refreshNow() {
    auto run = [](QPointer<Firestore> self) -> QCoro::Task<void> {
        if (self) co_await self->pollOnce();
    };
    run(this);
}

// ---- encoding writes ---------------------------------------------------------------------------

Json Firestore::encodeSet(const QString &path, const Map &data, const SetOptions &options) const {
    checkDocumentPath(path);
    const bool merge = options.merge || options.mergeFields.has_value();
    ParsedData parsed;
    parseInto(data, FieldPath(), merge, parsed, parsed.fields);
    Json update{{"name", (documentsRoot_ + QLatin1Char('/') + path).toStdString()},
                {"fields", rest::encodeFields(parsed.fields, documentsRoot_)}};
    Json write{{"update", update}};
    if (options.mergeFields) {
        write["updateMask"] = maskJson(*options.mergeFields);
        std::vector<std::pair<FieldPath, FieldTransform>> kept;
        for (const auto &t : parsed.transforms)
            if (std::any_of(options.mergeFields->begin(), options.mergeFields->end(), [&](const FieldPath &f) { return f.isPrefixOf(t.first); }))
                kept.push_back(t);
        parsed.transforms = kept;
    } else if (merge) {
        write["updateMask"] = maskJson(parsed.leafPaths);
    }
    if (!parsed.transforms.empty()) {
        Json list = Json::array();
        for (const auto &[p, t] : parsed.transforms) list.push_back(transformJson(p, t, documentsRoot_));
        write["updateTransforms"] = list;
    }
    return write;
}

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
            continue;
        }
        if (v.isMap()) {
            // Transforms nested in an updated map become transforms at their full path.
            ParsedData nested;
            Map plain;
            parseInto(v.map(), p, true, nested, plain);
            for (const auto &[np, nt] : nested.transforms) transforms.push_back(transformJson(np, nt, documentsRoot_));
            assign(data, p, Value(plain));
        } else {
            assign(data, p, v);
        }
        mask.push_back(p);
    }
    Json write{{"update", Json{{"name", (documentsRoot_ + QLatin1Char('/') + path).toStdString()},
                               {"fields", rest::encodeFields(data, documentsRoot_)}}},
               {"updateMask", maskJson(mask)},
               {"currentDocument", Json{{"exists", true}}}};
    if (!transforms.empty()) write["updateTransforms"] = transforms;
    return write;
}

Json Firestore::encodeDelete(const QString &path) const {
    checkDocumentPath(path);
    return Json{{"delete", (documentsRoot_ + QLatin1Char('/') + path).toStdString()}};
}

// ---- local view --------------------------------------------------------------------------------

void Firestore::rebuildPendingIndex() {
    pendingIndex_.clear();
    for (const LocalStore::Batch *b : store_->batchesFor(uid())) {
        for (const auto &w : b->writes) {
            try {
                pendingIndex_[writePath(w, documentsRoot_)].emplace_back(b->id, &w);
            } catch (const rest::DecodeError &) {
            }
        }
    }
}

Firestore::LocalDoc Firestore::localView(const QString &path) const {
    LocalDoc view;
    if (const LocalStore::Entry *e = store_->remote(path)) {
        view.state = e->exists ? LocalDoc::State::Exists : LocalDoc::State::Missing;
        if (e->exists) view.fields = e->fields;
    }
    auto it = pendingIndex_.find(path);
    if (it == pendingIndex_.end()) return view;
    view.pending = true;
    Map fields = view.fields ? *view.fields : Map();
    for (const auto &[batchId, write] : it->second) {
        try {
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
    view.fields = view.state == LocalDoc::State::Exists ? std::make_shared<const Map>(std::move(fields)) : nullptr;
    return view;
}

DocumentSnapshot Firestore::makeSnapshot(const QString &path, const LocalDoc &view, bool fromCache) const {
    DocumentSnapshot s;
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
            if (pendingIndex_.count(path)) continue;
            LocalDoc view;
            view.state = LocalDoc::State::Exists;
            view.fields = entry.fields;
            consider(std::move(path), std::move(view));
        }
    }
    for (const auto &[path, writes] : pendingIndex_)
        if (spec.inScope(path)) consider(path, localView(path));

    static const Value kNull;
    auto less = [&](const Candidate &a, const Candidate &b) {
        for (size_t i = 0; i < order.size(); ++i) {
            int c = a.keys[i] || b.keys[i] ? Value::compare(a.keys[i] ? *a.keys[i] : kNull, b.keys[i] ? *b.keys[i] : kNull)
                                           : comparePaths(a.path, b.path);
            if (order[i].descending) c = -c;
            if (c != 0) return c < 0;
        }
        return false;
    };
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

// ---- requests ----------------------------------------------------------------------------------

QString Firestore::rootUrl() const { return app_.options().firestoreBaseUrl + QStringLiteral("/v1/") + documentsRoot_; }

QString Firestore::documentUrl(const QString &path) const {
    QStringList encoded;
    for (const auto &s : path.split(QLatin1Char('/'))) encoded << QString::fromLatin1(QUrl::toPercentEncoding(s));
    return rootUrl() + QLatin1Char('/') + encoded.join(QLatin1Char('/'));
}

QCoro::Task<Json> Firestore::request(QByteArray verb, QString url, Json body, std::chrono::milliseconds timeout,
                                     bool answerNeeded) {
    QPointer self(this);
    QNetworkRequest req = http::jsonRequest(QUrl(url));
    const std::optional<QString> token = co_await app_.auth().tokenForRequest();
    if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
    if (token) req.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    const http::Response r = co_await http::send(app_.network(), req, verb, payload, timeout);
    if (r.transportFailed())
        throw FirestoreException(kUnavailable, r.timedOut ? QStringLiteral("The request timed out.")
                                                          : QStringLiteral("The service is currently unavailable."));
    auto json = rest::parse(r.body);
    if (r.status < 200 || r.status >= 300) {
        QString code = codeFromHttpStatus(r.status);
        QString message = QStringLiteral("HTTP %1").arg(r.status);
        const Json *err = nullptr;
        if (json && json->is_array() && !json->empty() && (*json)[0].is_object()) json = (*json)[0];
        if (json && json->is_object() && json->contains("error") && (*json)["error"].is_object()) err = &(*json)["error"];
        if (err) {
            if (auto s = err->find("status"); s != err->end() && s->is_string()) code = codeFromStatus(QString::fromStdString(s->get<std::string>()));
            if (auto m = err->find("message"); m != err->end() && m->is_string()) message = QString::fromStdString(m->get<std::string>());
        }
        throw FirestoreException(code, message);
    }
    if (!json) {
        if (!answerNeeded) co_return Json();
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed answer from the database service."));
    }
    co_return *json;
}

QCoro::Task<std::optional<rest::RemoteDocument>> Firestore::fetchDocument(QString path, std::chrono::milliseconds timeout) {
    try {
        const QString url = documentUrl(path);
        const Json none;
        const Json j = co_await request(kGet, url, none, timeout);
        try {
            auto doc = rest::decodeDocument(j, documentsRoot_);
            if (doc.path != path) throw rest::DecodeError("another document was returned");
            co_return doc;
        } catch (const rest::DecodeError &e) {
            throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed document from the server: ") + QString::fromUtf8(e.what()));
        }
    } catch (const FirestoreException &e) {
        if (e.code() == QLatin1String("not-found")) co_return std::nullopt;
        throw;
    }
}

QCoro::Task<std::vector<rest::RemoteDocument>> Firestore::fetchQuery(QueryDefinition spec, std::chrono::milliseconds timeout) {
    const QString url = (spec.parentPath.isEmpty() ? rootUrl() : documentUrl(spec.parentPath)) + QStringLiteral(":runQuery");
    const Json body{{"structuredQuery", spec.toJson(documentsRoot_)}};
    const Json answer = co_await request(kPost, url, body, timeout);
    std::vector<rest::RemoteDocument> docs;
    try {
        if (!answer.is_array()) throw rest::DecodeError("runQuery answers a list");
        for (const auto &item : answer) {
            if (!item.is_object()) throw rest::DecodeError("bad runQuery item");
            if (auto d = item.find("document"); d != item.end()) {
                auto doc = rest::decodeDocument(*d, documentsRoot_);
                if (!spec.inScope(doc.path)) throw rest::DecodeError("document outside the query");
                docs.push_back(std::move(doc));
            }
        }
    } catch (const rest::DecodeError &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed query answer: ") + QString::fromUtf8(e.what()));
    }
    co_return docs;
}

QCoro::Task<void> Firestore::refreshPaths(std::vector<QString> paths) {
    if (paths.empty()) co_return;
    QPointer self(this);
    Json names = Json::array();
    for (const auto &p : paths) names.push_back((documentsRoot_ + QLatin1Char('/') + p).toStdString());
    const Json body{{"documents", names}};
    const QString url = rootUrl() + QStringLiteral(":batchGet");
    const Json answer = co_await request(kPost, url, body, app_.options().requestTimeout);
    std::vector<LocalStore::RemoteChange> changes;
    try {
        if (!answer.is_array()) throw rest::DecodeError("batchGet answers a list");
        for (const auto &item : answer) {
            if (!item.is_object()) throw rest::DecodeError("bad batchGet item");
            if (auto f = item.find("found"); f != item.end())
                changes.push_back({rest::decodeDocument(*f, documentsRoot_).path, rest::decodeDocument(*f, documentsRoot_)});
            else if (auto m = item.find("missing"); m != item.end())
                changes.push_back({rest::relativePath(rest::toQString(*m), documentsRoot_), std::nullopt});
        }
    } catch (const rest::DecodeError &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed batchGet answer: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    store_->applyRemote(changes);
}

// ---- reads -------------------------------------------------------------------------------------

void Firestore::markOffline() {
    offlineSinceMs_ = Clock::instance().monotonicMs();
    online_ = false;
}

void Firestore::markOnline() { online_ = true; }

bool Firestore::recentlyOffline() const {
    return !online_ && Clock::instance().monotonicMs() - offlineSinceMs_ < app_.options().onlineReadTimeout.count();
}

QCoro::Task<DocumentSnapshot> Firestore::getDocument(QString path, Source source) {
    QPointer self(this);
    checkDocumentPath(path);
    // Shortly after the server was found unreachable, default reads answer from the cache at
    // once instead of waiting on the network again.
    if (source != Source::Cache && !(source == Source::Default && recentlyOffline())) {
        try {
            const auto timeout = source == Source::Default ? app_.options().onlineReadTimeout : app_.options().requestTimeout;
            auto doc = co_await fetchDocument(path, timeout);
            if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
            store_->applyRemote({{path, std::move(doc)}});
            markOnline();
            co_return makeSnapshot(path, localView(path), false);
        } catch (const FirestoreException &e) {
            if (source == Source::Server || e.code() != kUnavailable) throw;
            if (self) markOffline();
        }
        if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
    }
    const LocalDoc view = localView(path);
    if (view.state == LocalDoc::State::Unknown)
        throw FirestoreException(kUnavailable, QStringLiteral("Failed to get document from cache. (However, this document may exist on the "
                                                              "server. Run again without setting source to cache to attempt to retrieve "
                                                              "the document from the server.)"));
    co_return makeSnapshot(path, view, true);
}

QCoro::Task<QuerySnapshot> Firestore::runQuery(QueryDefinition spec, Source source) {
    QPointer self(this);
    bool fromCache = true;
    if (source != Source::Cache && !(source == Source::Default && recentlyOffline())) {
        try {
            const auto timeout = source == Source::Default ? app_.options().onlineReadTimeout : app_.options().requestTimeout;
            auto docs = co_await fetchQuery(spec, timeout);
            if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
            // Cached documents the answer should have held but did not: ask for their state.
            std::set<QString> returned;
            for (const auto &d : docs) returned.insert(d.path);
            std::vector<LocalStore::RemoteChange> changes;
            for (auto &d : docs) changes.push_back({d.path, std::move(d)});
            store_->applyRemote(changes);
            std::vector<QString> stale;
            const bool complete = !spec.limit || int(returned.size()) < *spec.limit;
            QueryDefinition unlimited = spec;
            unlimited.limit.reset();
            for (const auto &snap : queryView(unlimited, true)) {
                if (returned.count(snap.path()) || snap.metadata().hasPendingWrites) continue;
                if (complete) {
                    stale.push_back(snap.path());
                } else if (!changes.empty()) {
                    const auto &lastDoc = *changes.back().doc;
                    if (spec.compare(snap.path(), snap.data(), lastDoc.path, lastDoc.fields) < 0) stale.push_back(snap.path());
                }
            }
            if (!stale.empty()) co_await refreshPaths(stale);
            if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
            markOnline();
            fromCache = false;
        } catch (const FirestoreException &e) {
            if (source == Source::Server || e.code() != kUnavailable) throw;
            if (self) markOffline();
        }
        if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
    }
    QuerySnapshot snap;
    snap.docs_ = queryView(spec, fromCache);
    snap.metadata_.fromCache = fromCache;
    for (const auto &d : snap.docs_)
        if (d.metadata().hasPendingWrites) snap.metadata_.hasPendingWrites = true;
    int index = 0;
    for (const auto &d : snap.docs_) snap.changes_.push_back({DocumentChange::Type::Added, d, -1, index++});
    co_return snap;
}

QCoro::Task<qint64> Firestore::runCount(QueryDefinition spec) {
    const QString url = (spec.parentPath.isEmpty() ? rootUrl() : documentUrl(spec.parentPath)) + QStringLiteral(":runAggregationQuery");
    Json body{{"structuredAggregationQuery",
               Json{{"structuredQuery", spec.toJson(documentsRoot_)}, {"aggregations", Json::array({Json{{"alias", "count"}, {"count", Json::object()}}})}}}};
    const Json answer = co_await request(kPost, url, body, app_.options().requestTimeout);
    try {
        if (!answer.is_array()) throw rest::DecodeError("list expected");
        for (const auto &item : answer) {
            if (!item.is_object() || !item.contains("result")) continue;
            const Json &fields = item["result"].at("aggregateFields");
            const Value v = rest::decodeValue(fields.at("count"), documentsRoot_);
            if (!v.isInteger()) throw rest::DecodeError("count must be an integer");
            co_return v.toInteger();
        }
        throw rest::DecodeError("no aggregation result");
    } catch (const rest::DecodeError &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed count answer: ") + QString::fromUtf8(e.what()));
    } catch (const nlohmann::json::exception &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed count answer: ") + QString::fromUtf8(e.what()));
    }
}

// ---- writes ------------------------------------------------------------------------------------

QCoro::Task<void> Firestore::commitWrites(Json writes) {
    QPointer self(this);
    // Validate the writes before they are queued: a malformed write must never reach the cache.
    for (const auto &w : writes) applyWrite(w, true, Map(), Timestamp::now(), false, documentsRoot_);
    const qint64 id = store_->addBatch(uid(), writes, Timestamp::now());
    rebuildPendingIndex();
    deliverAll();
    scheduleFlush();
    while (self && !settled_.count(id)) co_await qCoro(this, &Firestore::batchSettled);
    if (!self) throw FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The database was closed."));
    auto error = settled_[id];
    settled_.erase(id);
    if (error) throw *error;
}

QCoro::Task<void> Firestore::waitForPendingWrites() {
    QPointer self(this);
    while (self && pendingWriteCount() > 0) co_await qCoro(this, &Firestore::batchSettled);
}

void Firestore::settle(qint64 batchId, std::optional<FirestoreException> error) {
    settled_[batchId] = std::move(error);
    emit batchSettled(batchId);
    // Nobody awaited this batch (written before a restart): drop its outcome.
    QTimer::singleShot(0, this, [this, batchId] { settled_.erase(batchId); });
}

void Firestore::scheduleFlush() {
    auto run = [](QPointer<Firestore> self) -> QCoro::Task<void> {
        if (self) co_await self->flush();
    };
    QTimer::singleShot(0, this, [this, run] { run(this); });
}

QCoro::Task<void> Firestore::flush() {
    if (flushing_) {
        flushAgain_ = true;
        co_return;
    }
    QPointer self(this);
    flushing_ = true;
    bool wrote = false;
    for (;;) {
        flushAgain_ = false;
        const auto batches = store_->batchesFor(uid());
        if (batches.empty()) break;
        const qint64 id = batches.front()->id;
        const Json writes = batches.front()->writes;
        std::vector<QString> paths;
        for (const auto &w : writes) paths.push_back(writePath(w, documentsRoot_));
        try {
            const Json body{{"writes", writes}};
            const QString url = rootUrl() + QStringLiteral(":commit");
            co_await request(kPost, url, body, app_.options().requestTimeout, false);
        } catch (const FirestoreException &e) {
            if (!self) co_return;
            if (isTransient(e.code()) || e.code() == QLatin1String("unauthenticated")) {
                markOffline();
                logger().d(QStringLiteral("[Firestore] Queued writes wait for the server (%1)").arg(e.code()));
                retryTimer_->start(retryDelay_);
                retryDelay_ = std::min(retryDelay_ * 2, std::chrono::milliseconds(60'000));
                flushing_ = false;
                deliverAll();
                co_return;
            }
            logger().w(QStringLiteral("[Firestore] Write rejected by the server: %1").arg(e.code()), e.message());
            store_->removeBatch(id);
            rebuildPendingIndex();
            settle(id, e);
            deliverAll();
            continue;
        }
        if (!self) co_return;
        markOnline();
        retryDelay_ = std::chrono::milliseconds(1000);
        try {
            co_await refreshPaths(paths);
        } catch (const FirestoreException &) {
            // The next poll brings the server's state.
        }
        if (!self) co_return;
        store_->removeBatch(id);
        rebuildPendingIndex();
        settle(id, std::nullopt);
        deliverAll();
        wrote = true;
    }
    flushing_ = false;
    if (wrote && !targets_.empty()) refreshNow();
}

QCoro::Task<DocumentSnapshot> Firestore::transactionGet(QString transactionId, QString path) {
    checkDocumentPath(path);
    const QString url = documentUrl(path) + QStringLiteral("?transaction=") + QString::fromLatin1(QUrl::toPercentEncoding(transactionId));
    DocumentSnapshot snap;
    snap.firestore_ = this;
    snap.path_ = path;
    try {
        const Json none;
        const Json j = co_await request(kGet, url, none, app_.options().requestTimeout);
        try {
            snap.data_ = std::make_shared<const Map>(rest::decodeDocument(j, documentsRoot_).fields);
        } catch (const rest::DecodeError &e) {
            throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed document: ") + QString::fromUtf8(e.what()));
        }
    } catch (const FirestoreException &e) {
        if (e.code() != QLatin1String("not-found")) throw;
    }
    co_return snap;
}

QCoro::Task<void> Firestore::runTransaction(std::function<QCoro::Task<void>(Transaction &)> body, int maxAttempts) {
    QPointer self(this);
    std::optional<FirestoreException> last;
    std::chrono::milliseconds backoff(100);
    for (int attempt = 1; attempt <= std::max(1, maxAttempts); ++attempt) {
        const Json beginBody{{"options", Json{{"readWrite", Json::object()}}}};
        const QString beginUrl = rootUrl() + QStringLiteral(":beginTransaction");
        const Json begun = co_await request(kPost, beginUrl, beginBody, app_.options().requestTimeout);
        if (!self) throw FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The database was closed."));
        if (!begun.is_object() || !begun.contains("transaction") || !begun["transaction"].is_string())
            throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed transaction answer."));
        Transaction tx(this, rest::toQString(begun["transaction"]));
        try {
            co_await body(tx);
        } catch (...) {
            auto rollback = [](QPointer<Firestore> fs, QString url, Json b) -> QCoro::Task<void> {
                try {
                    const std::chrono::milliseconds timeout(10'000);
                    if (fs) co_await fs->request(kPost, url, b, timeout);
                } catch (const std::exception &) {
                }
            };
            const Json rollbackBody{{"transaction", tx.id_.toStdString()}};
            if (self) rollback(self, rootUrl() + QStringLiteral(":rollback"), rollbackBody);
            throw;
        }
        if (!self) throw FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The database was closed."));
        std::vector<QString> paths;
        for (const auto &w : tx.writes_.json()) paths.push_back(writePath(w, documentsRoot_));
        try {
            const Json commitBody{{"writes", tx.writes_.json()}, {"transaction", tx.id_.toStdString()}};
            const QString commitUrl = rootUrl() + QStringLiteral(":commit");
            co_await request(kPost, commitUrl, commitBody, app_.options().requestTimeout, false);
        } catch (const FirestoreException &e) {
            if (e.code() != QLatin1String("aborted") && e.code() != QLatin1String("failed-precondition")) throw;
            last = e;
        }
        if (last && !self) throw *last;
        if (last && attempt < maxAttempts) {
            // Back off with jitter so contending clients spread out.
            const double jitter = 0.5 + QRandomGenerator::global()->generateDouble();
            const std::chrono::milliseconds pause(qint64(double(backoff.count()) * jitter));
            co_await Clock::instance().sleep(pause);
            backoff = std::min(backoff * 2, std::chrono::milliseconds(5'000));
            if (!self) throw *last;
            last.reset();
            continue;
        }
        if (last) break;
        if (!self) co_return;
        try {
            co_await refreshPaths(paths);
        } catch (const FirestoreException &) {
        }
        if (self) deliverAll();
        co_return;
    }
    throw last.value_or(FirestoreException(QStringLiteral("aborted"), QStringLiteral("The transaction could not be committed.")));
}

// ---- listeners ---------------------------------------------------------------------------------

ListenerRegistration Firestore::listenDocument(QString path, DocumentSnapshotCallback onNext, ListenerErrorCallback onError,
                                               MetadataChanges metadataChanges) {
    checkDocumentPath(path);
    auto t = std::make_unique<Target>();
    t->isDocument = true;
    t->path = path;
    t->onDocument = std::move(onNext);
    return addTarget(std::move(t), std::move(onError), metadataChanges);
}

ListenerRegistration Firestore::listenQuery(QueryDefinition spec, QuerySnapshotCallback onNext, ListenerErrorCallback onError,
                                            MetadataChanges metadataChanges) {
    auto t = std::make_unique<Target>();
    t->spec = std::move(spec);
    t->onQuery = std::move(onNext);
    return addTarget(std::move(t), std::move(onError), metadataChanges);
}

ListenerRegistration Firestore::addTarget(std::unique_ptr<Target> t, ListenerErrorCallback onError,
                                          MetadataChanges metadataChanges) {
    t->id = nextTargetId_++;
    t->onError = std::move(onError);
    t->metadataChanges = metadataChanges;
    const quint64 id = t->id;
    targets_[id] = std::move(t);
    QTimer::singleShot(0, this, [this, id] {
        auto it = targets_.find(id);
        if (it == targets_.end()) return;
        deliver(*it->second, false);
        auto run = [](QPointer<Firestore> self, quint64 target) -> QCoro::Task<void> {
            if (self) co_await self->refreshTarget(target);
        };
        run(this, id);
    });
    startPolling();
    return ListenerRegistration(this, id);
}

void Firestore::removeListener(quint64 id) {
    targets_.erase(id);
    if (targets_.empty() && pollTimer_) pollTimer_->stop();
}

void Firestore::startPolling() {
    if (!pollTimer_) {
        pollTimer_ = Clock::instance().createTimer(this);
        connect(pollTimer_, &ClockTimer::timeout, this, [this] { refreshNow(); });
    }
    if (!pollTimer_->isActive()) pollTimer_->start(pollInterval_);
}

QCoro::Task<void> Firestore::pollOnce() {
    if (polling_) co_return;
    QPointer self(this);
    polling_ = true;
    if (pendingWriteCount() > 0) scheduleFlush();
    std::vector<quint64> ids;
    for (const auto &[id, t] : targets_) ids.push_back(id);
    for (quint64 id : ids) {
        if (!self) co_return;
        co_await refreshTarget(id);
    }
    if (self) polling_ = false;
}

QCoro::Task<void> Firestore::refreshTarget(quint64 id) {
    QPointer self(this);
    auto it = targets_.find(id);
    if (it == targets_.end() || it->second->fetching) co_return;
    it->second->fetching = true;
    const bool isDocument = it->second->isDocument;
    const QString path = it->second->path;
    const QueryDefinition spec = it->second->spec;
    std::optional<FirestoreException> failure;
    try {
        if (isDocument) {
            auto doc = co_await fetchDocument(path, app_.options().requestTimeout);
            if (!self) co_return;
            store_->applyRemote({{path, std::move(doc)}});
        } else {
            const QuerySnapshot ignored = co_await runQuery(spec, Source::Server);
            Q_UNUSED(ignored);
        }
    } catch (const FirestoreException &e) {
        failure = e;
    } catch (const std::exception &e) {
        failure = FirestoreException(QStringLiteral("internal"), QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    it = targets_.find(id);
    if (it == targets_.end()) co_return;
    Target &t = *it->second;
    t.fetching = false;
    if (failure) {
        markOffline();
        if (!isTransient(failure->code())) {
            // The server refused this listener (rules, bad query): it ends with the error.
            auto onError = t.onError;
            targets_.erase(it);
            if (targets_.empty() && pollTimer_) pollTimer_->stop();
            logger().w(QStringLiteral("[Firestore] Listener ended: %1").arg(failure->code()), failure->message());
            if (onError) onError(*failure);
            co_return;
        }
        t.synced = false;
        deliver(t, true);
        co_return;
    }
    markOnline();
    t.synced = true;
    deliverAll();
}

void Firestore::deliverAll() {
    std::vector<quint64> ids;
    for (const auto &[id, t] : targets_) ids.push_back(id);
    for (quint64 id : ids) {
        auto it = targets_.find(id);
        if (it != targets_.end()) deliver(*it->second, !online_);
    }
}

void Firestore::deliver(Target &t, bool offline) {
    const bool fromCache = !t.synced;
    const bool includeMeta = t.metadataChanges == MetadataChanges::Include;
    if (t.isDocument) {
        const LocalDoc view = localView(t.path);
        if (!t.raised) {
            // A first snapshot from the cache only when it knows the document, or when offline.
            if (fromCache && view.state == LocalDoc::State::Unknown && !offline) return;
        }
        const DocumentSnapshot snap = makeSnapshot(t.path, view, fromCache);
        bool changed = !t.raised;
        if (t.raised) {
            const bool hadDoc = !t.lastDocs.empty();
            const bool dataChanged = hadDoc != snap.exists() || (hadDoc && !(t.lastDocs.front().data() == snap.data()));
            const bool metaChanged = !(t.lastMeta == snap.metadata());
            changed = dataChanged || (metaChanged && includeMeta);
            if (!dataChanged && !metaChanged) return;
        }
        t.lastMeta = snap.metadata();
        t.lastDocs.clear();
        if (snap.exists()) t.lastDocs.push_back(snap);
        if (!changed) return;
        t.raised = true;
        if (t.onDocument) {
            auto cb = t.onDocument;
            cb(snap);
        }
        return;
    }
    std::vector<DocumentSnapshot> docs = queryView(t.spec, fromCache);
    if (!t.raised && fromCache && docs.empty() && !offline) return;
    SnapshotMetadata meta{fromCache, false};
    for (const auto &d : docs)
        if (d.metadata().hasPendingWrites) meta.hasPendingWrites = true;

    std::vector<DocumentChange> changes;
    std::vector<QString> working;
    for (const auto &d : t.lastDocs) working.push_back(d.path());
    std::map<QString, const DocumentSnapshot *> before, after;
    for (const auto &d : t.lastDocs) before[d.path()] = &d;
    for (const auto &d : docs) after[d.path()] = &d;
    for (const auto &d : t.lastDocs) {
        if (after.count(d.path())) continue;
        const int oldIndex = int(std::find(working.begin(), working.end(), d.path()) - working.begin());
        working.erase(working.begin() + oldIndex);
        changes.push_back({DocumentChange::Type::Removed, d, oldIndex, -1});
    }
    for (int i = 0; i < int(docs.size()); ++i) {
        const auto &d = docs[size_t(i)];
        auto b = before.find(d.path());
        if (b == before.end()) {
            working.insert(working.begin() + std::min<size_t>(size_t(i), working.size()), d.path());
            changes.push_back({DocumentChange::Type::Added, d, -1, i});
            continue;
        }
        const bool dataChanged = !(b->second->data() == d.data());
        const bool pendingChanged = b->second->metadata().hasPendingWrites != d.metadata().hasPendingWrites;
        const int oldIndex = int(std::find(working.begin(), working.end(), d.path()) - working.begin());
        if (dataChanged || (pendingChanged && includeMeta)) {
            working.erase(working.begin() + oldIndex);
            working.insert(working.begin() + std::min<size_t>(size_t(i), working.size()), d.path());
            changes.push_back({DocumentChange::Type::Modified, d, oldIndex, i});
        }
    }
    const bool metaChanged = !(t.lastMeta == meta);
    bool raise = !t.raised || !changes.empty() || (metaChanged && includeMeta);
    // Pending-state changes of documents count as metadata changes of the snapshot.
    if (!raise && includeMeta) {
        for (const auto &d : docs) {
            auto b = before.find(d.path());
            if (b != before.end() && b->second->metadata().hasPendingWrites != d.metadata().hasPendingWrites) raise = true;
        }
    }
    t.lastDocs = docs;
    t.lastMeta = meta;
    if (!raise) return;
    t.raised = true;
    QuerySnapshot snap;
    snap.docs_ = std::move(docs);
    snap.changes_ = std::move(changes);
    snap.metadata_ = meta;
    if (t.onQuery) {
        auto cb = t.onQuery;
        cb(snap);
    }
}

}  // namespace firebase
