#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "errors.h"
#include "query_definition.h"
#include "rest_codec.h"
#include "value.h"

class ClockTimer;

namespace firebase {

class FirebaseApp;
class Firestore;
class LocalStore;
class DocumentReference;

// Where a read is answered from: the server with the cache as fallback when the server cannot
// be reached, the server only, or the cache only.
enum class Source { Default, Server, Cache };
enum class MetadataChanges { Exclude, Include };

struct SnapshotMetadata {
    bool fromCache = false;
    bool hasPendingWrites = false;
    bool operator==(const SnapshotMetadata &) const = default;
};

class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    QString id() const;
    const QString &path() const { return path_; }
    bool exists() const { return data_ != nullptr; }
    // The fields; empty when the document does not exist.
    const Map &data() const;
    // The value at a dotted field path; null when absent.
    Value get(const QString &dottedField) const;
    std::optional<Value> field(const FieldPath &path) const;
    const SnapshotMetadata &metadata() const { return metadata_; }
    DocumentReference reference() const;

private:
    friend class Firestore;
    friend class Transaction;
    Firestore *firestore_ = nullptr;
    QString path_;
    std::shared_ptr<const Map> data_;
    SnapshotMetadata metadata_;
};

struct DocumentChange {
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    DocumentSnapshot doc;
    int oldIndex = -1;  // -1 for added
    int newIndex = -1;  // -1 for removed
};

class QuerySnapshot {
public:
    const std::vector<DocumentSnapshot> &docs() const { return docs_; }
    const std::vector<DocumentChange> &docChanges() const { return changes_; }
    const SnapshotMetadata &metadata() const { return metadata_; }
    int size() const { return int(docs_.size()); }
    bool empty() const { return docs_.empty(); }

private:
    friend class Firestore;
    std::vector<DocumentSnapshot> docs_;
    std::vector<DocumentChange> changes_;
    SnapshotMetadata metadata_;
};

struct SetOptions {
    bool merge = false;
    // Only these fields are written (implies merge).
    std::optional<std::vector<FieldPath>> mergeFields;
    static SetOptions mergeAll() { return {true, std::nullopt}; }
};

// Keeps a snapshot listener alive; removing it (or destroying it) stops the listener.
class ListenerRegistration {
public:
    ListenerRegistration() = default;
    ListenerRegistration(ListenerRegistration &&other) noexcept;
    ListenerRegistration &operator=(ListenerRegistration &&other) noexcept;
    ListenerRegistration(const ListenerRegistration &) = delete;
    ListenerRegistration &operator=(const ListenerRegistration &) = delete;
    ~ListenerRegistration();
    void remove();
    bool isActive() const;

private:
    friend class Firestore;
    ListenerRegistration(Firestore *firestore, quint64 id);
    QPointer<Firestore> firestore_;
    quint64 id_ = 0;
};

using QuerySnapshotCallback = std::function<void(const QuerySnapshot &)>;
using DocumentSnapshotCallback = std::function<void(const DocumentSnapshot &)>;
using ListenerErrorCallback = std::function<void(const FirestoreException &)>;

class Query {
public:
    using Op = QueryDefinition::Op;
    Query() = default;

    Query where(const QString &dottedField, Op op, Value value) const;
    Query where(const FieldPath &field, Op op, Value value) const;
    Query orderBy(const QString &dottedField, bool descending = false) const;
    Query orderBy(const FieldPath &field, bool descending = false) const;
    Query limit(int count) const;
    Query startAt(std::vector<Value> values) const;
    Query startAfter(std::vector<Value> values) const;
    Query endAt(std::vector<Value> values) const;
    Query endBefore(std::vector<Value> values) const;
    // Cursor at a document: the values of its order fields, then its id.
    Query startAfterDocument(const DocumentSnapshot &doc) const;

    QCoro::Task<QuerySnapshot> get(Source source = Source::Default) const;
    // Number of matching documents, counted by the server.
    QCoro::Task<qint64> count() const;
    ListenerRegistration addSnapshotListener(QuerySnapshotCallback onNext, ListenerErrorCallback onError = {},
                                             MetadataChanges metadataChanges = MetadataChanges::Exclude) const;

    const QueryDefinition &spec() const { return spec_; }
    Firestore *firestore() const { return firestore_; }

protected:
    friend class Firestore;
    Query(Firestore *firestore, QueryDefinition spec) : firestore_(firestore), spec_(std::move(spec)) {}
    Firestore *firestore_ = nullptr;
    QueryDefinition spec_;
};

class CollectionReference : public Query {
public:
    CollectionReference() = default;
    QString id() const { return spec_.collectionId; }
    QString path() const;
    DocumentReference doc(const QString &id) const;
    // A new document with a random 20-character id.
    DocumentReference doc() const;
    QCoro::Task<DocumentReference> add(Map data) const;

private:
    friend class Firestore;
    friend class DocumentReference;
    CollectionReference(Firestore *firestore, const QString &path);
};

class DocumentReference {
public:
    DocumentReference() = default;
    QString id() const;
    const QString &path() const { return path_; }
    CollectionReference parent() const;
    CollectionReference collection(const QString &relativePath) const;
    Firestore *firestore() const { return firestore_; }

    QCoro::Task<DocumentSnapshot> get(Source source = Source::Default) const;
    // Writes complete when the server acknowledged them; the local view changes at once.
    QCoro::Task<void> set(Map data, SetOptions options = {}) const;
    // Writes the document only when it does not exist yet; fails with "already-exists" otherwise,
    // and the stored document stays as it was.
    QCoro::Task<void> create(Map data) const;
    // Keys are dotted field paths; fails with "not-found" when the document does not exist.
    QCoro::Task<void> update(Map fields) const;
    QCoro::Task<void> update(std::vector<std::pair<FieldPath, Value>> fields) const;
    QCoro::Task<void> deleteDocument() const;
    ListenerRegistration addSnapshotListener(DocumentSnapshotCallback onNext, ListenerErrorCallback onError = {},
                                             MetadataChanges metadataChanges = MetadataChanges::Exclude) const;

    bool operator==(const DocumentReference &o) const { return firestore_ == o.firestore_ && path_ == o.path_; }

private:
    friend class Firestore;
    friend class CollectionReference;
    friend class DocumentSnapshot;
    DocumentReference(Firestore *firestore, QString path) : firestore_(firestore), path_(std::move(path)) {}
    Firestore *firestore_ = nullptr;
    QString path_;
};

// The writes a batch or a transaction collects, each encoded as the commit request carries it.
// Bad input fails when the write is added, and nothing is added then.
class WriteList {
public:
    explicit WriteList(Firestore *firestore) : firestore_(firestore), writes_(rest::Json::array()) {}
    void set(const DocumentReference &ref, const Map &data, const SetOptions &options);
    // Only when the document does not exist ("already-exists" at commit otherwise).
    void create(const DocumentReference &ref, const Map &data);
    // Keys are dotted field paths.
    void update(const DocumentReference &ref, const Map &fields);
    void deleteDocument(const DocumentReference &ref);
    const rest::Json &json() const { return writes_; }
    int size() const { return int(writes_.size()); }
    bool empty() const { return writes_.empty(); }

private:
    Firestore *firestore_;
    rest::Json writes_;
};

// Several writes committed together: all or none.
class WriteBatch {
public:
    WriteBatch &set(const DocumentReference &ref, Map data, SetOptions options = {});
    // The whole batch fails with "already-exists" when the document exists at commit.
    WriteBatch &create(const DocumentReference &ref, Map data);
    WriteBatch &update(const DocumentReference &ref, Map fields);
    WriteBatch &deleteDocument(const DocumentReference &ref);
    QCoro::Task<void> commit();
    int size() const { return writes_.size(); }

private:
    friend class Firestore;
    explicit WriteBatch(Firestore *firestore) : firestore_(firestore), writes_(firestore) {}
    Firestore *firestore_ = nullptr;
    WriteList writes_;
    bool committed_ = false;
};

// Reads then writes, committed atomically; the whole function runs again on contention.
class Transaction {
public:
    // Reads from the server; all reads must come before the first write.
    QCoro::Task<DocumentSnapshot> get(DocumentReference ref);
    Transaction &set(const DocumentReference &ref, Map data, SetOptions options = {});
    // The commit fails with "already-exists" when the document exists by then.
    Transaction &create(const DocumentReference &ref, Map data);
    Transaction &update(const DocumentReference &ref, Map fields);
    Transaction &deleteDocument(const DocumentReference &ref);

private:
    friend class Firestore;
    Transaction(Firestore *firestore, QString id) : firestore_(firestore), id_(std::move(id)), writes_(firestore) {}
    Firestore *firestore_;
    QString id_;
    WriteList writes_;
};

// One document database ("(default)" or a named one): reads, writes, queries, listeners by
// polling, a persisted cache with writes queued while the server cannot be reached.
class Firestore : public QObject {
    Q_OBJECT
public:
    Firestore(FirebaseApp &app, QString databaseId, QObject *parent = nullptr);
    ~Firestore() override;

    const QString &databaseId() const { return databaseId_; }
    CollectionReference collection(const QString &path);
    DocumentReference doc(const QString &path);
    Query collectionGroup(const QString &collectionId);
    WriteBatch batch();
    QCoro::Task<void> runTransaction(std::function<QCoro::Task<void>(Transaction &)> body, int maxAttempts = 5);

    // Writes of the signed-in user not yet acknowledged by the server.
    int pendingWriteCount() const;
    // Erases the local cache and the write queue (per-account reset, account deletion); fails with
    // "failed-precondition" while listeners are active.
    void clearPersistence();
    // Completes once every write queued so far is acknowledged (or rejected).
    QCoro::Task<void> waitForPendingWrites();
    // Polling interval of listeners (starts from the app's options).
    void setPollInterval(std::chrono::milliseconds interval);
    // Asks the server for changes now and retries queued writes (also done every interval).
    void refreshNow();

    // Wire helpers (internal to the layer).
    const QString &documentsRoot() const { return documentsRoot_; }
    rest::Json encodeSet(const QString &path, const Map &data, const SetOptions &options) const;
    rest::Json encodeUpdate(const QString &path, const std::vector<std::pair<FieldPath, Value>> &fields) const;
    rest::Json encodeCreate(const QString &path, const Map &data) const;
    rest::Json encodeDelete(const QString &path) const;
    QCoro::Task<void> commitWrites(rest::Json writes);
    QCoro::Task<DocumentSnapshot> getDocument(QString path, Source source);
    QCoro::Task<QuerySnapshot> runQuery(QueryDefinition spec, Source source);
    QCoro::Task<qint64> runCount(QueryDefinition spec);
    ListenerRegistration listenDocument(QString path, DocumentSnapshotCallback onNext, ListenerErrorCallback onError,
                                        MetadataChanges metadataChanges);
    ListenerRegistration listenQuery(QueryDefinition spec, QuerySnapshotCallback onNext, ListenerErrorCallback onError,
                                     MetadataChanges metadataChanges);
    void removeListener(quint64 id);
    bool hasListener(quint64 id) const { return targets_.count(id) != 0; }
    QCoro::Task<DocumentSnapshot> transactionGet(QString transactionId, QString path);

signals:
    void batchSettled(qint64 batchId);

private:
    struct Target;
    struct LocalDoc;
    struct ServerResult;

    LocalStore &store();
    QString uid() const;
    LocalDoc localView(const QString &path) const;
    void rebuildPendingIndex();
    std::vector<DocumentSnapshot> queryView(const QueryDefinition &spec, bool fromCache) const;
    DocumentSnapshot makeSnapshot(const QString &path, const LocalDoc &view, bool fromCache) const;

    // `answerNeeded` false: a successful status is enough (commits: the write happened even when
    // the answer's body is unreadable, so it must not be sent again). `forAccount`: the account the
    // request is made for (the signed-in one when unset); a request of a signed-in account is sent
    // only with its token: when none can be had it fails "unavailable" (transient), and
    // "unauthenticated" when that account is no longer the signed-in one.
    QCoro::Task<rest::Json> request(QByteArray verb, QString url, rest::Json body, std::chrono::milliseconds timeout,
                                    bool answerNeeded = true, std::optional<QString> forAccount = std::nullopt);
    QString documentUrl(const QString &path) const;
    QString rootUrl() const;
    QCoro::Task<std::optional<rest::RemoteDocument>> fetchDocument(QString path, std::chrono::milliseconds timeout);
    QCoro::Task<std::vector<rest::RemoteDocument>> fetchQuery(QueryDefinition spec, std::chrono::milliseconds timeout);
    QCoro::Task<void> refreshPaths(std::vector<QString> paths);

    void scheduleFlush();
    QCoro::Task<void> flush();
    // Starts the retry timer with the current back-off (and doubles it).
    void retryFlushLater(const QString &reason, bool serverUnreachable);
    // Removes a settled batch from the queue; false (and a retry planned) on a storage failure.
    bool forgetBatch(qint64 id);
    void settle(qint64 batchId, std::optional<FirestoreException> error);

    void markOffline();
    void markOnline();
    bool recentlyOffline() const;
    // Registers a listener target, delivers its first snapshot on the next turn and keeps polling.
    ListenerRegistration addTarget(std::unique_ptr<Target> target, ListenerErrorCallback onError,
                                   MetadataChanges metadataChanges);
    void startPolling();
    QCoro::Task<void> pollOnce();
    QCoro::Task<void> refreshTarget(quint64 id);
    void deliverAll();
    void deliver(Target &target, bool offline);

    FirebaseApp &app_;
    QString databaseId_;
    QString documentsRoot_;
    std::unique_ptr<LocalStore> store_;
    std::map<QString, std::vector<std::pair<qint64, const rest::Json *>>> pendingIndex_;
    std::map<qint64, std::optional<FirestoreException>> settled_;
    std::map<quint64, std::unique_ptr<Target>> targets_;
    quint64 nextTargetId_ = 1;
    ClockTimer *pollTimer_ = nullptr;
    ClockTimer *retryTimer_ = nullptr;
    std::chrono::milliseconds pollInterval_;
    std::chrono::milliseconds retryDelay_{1000};
    bool flushing_ = false;
    bool flushAgain_ = false;
    bool polling_ = false;
    bool online_ = true;
    qint64 offlineSinceMs_ = 0;  // App clock, monotonic
};

}  // namespace firebase
