// Attachment tables, row reads and writes, the version stamp and per-parent change notification.
#include "features/attachments/attachment_store_internal.h"

#include "core/models/session_context_snapshot.h"
#include "features/attachments/org_context_store.h"

#include <stdexcept>

using namespace attachment_sql;

namespace {

// Stores attachment rows in SQLite and tells watchers when a parent's rows change. Helpers that
// are passed a database handle do the SQL alone, so several can run inside one transaction;
// insertNew and update build on them, and notify only once the transaction has committed, so a
// listener that reads again sees the new state. Row reads filter by user id, as ids are unique
// only within a user. Watchers hang on a map keyed by user and parent id, which the notify methods
// look up. The tables have to exist before any other method runs.
constexpr const char *kColumns =
    "user_id, id, owner_scope, org_id, parent_kind, parent_id, display_name, mime_type, byte_size, content_sha256, "
    "origin_device_id, origin_device_name, local_path, status, progress_done, progress_total, failure_reason, "
    "extractor_version, has_vision_text, created_at, updated_at, dirty, tombstone, visible_from, visible_to";

// The columns of a metadata page: those ContextAttachment::RowReader::readListed reads.
constexpr const char *kMetadataColumns = "user_id, id, owner_scope, parent_kind, parent_id, display_name, mime_type, status, created_at, tombstone";

// The rows of a statement over `kMetadataColumns`, parsed and checked as a whole row's would be.
QList<ContextAttachment> readMetadataRows(SQLite::Statement &q) {
    // One reader serves all rows of the statement. A row it cannot read is dropped rather than
    // failing the call, so the list can be shorter than the result set.
    ContextAttachment::RowReader reader;
    QList<ContextAttachment> out;
    while (q.executeStep())
        if (std::optional<ContextAttachment> a = reader.readListed(q)) out.push_back(std::move(*a));
    return out;
}

}  // namespace

// Counts the watches whose object still exists. Entries of destroyed watches read as null and stay
// in the list until the next watchParent for the same parent removes them.
int AttachmentParentSource::listeners() const {
    int n = 0;
    for (const auto &w : watches) n += w ? 1 : 0;
    return n;
}

AttachmentStore::AttachmentStore(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    // db() and now() dereference the surroundings without a check, so a null one is refused here,
    // before any method can run.
    if (!env_.surroundings) throw std::invalid_argument("the attachment store needs its surroundings");
}

AttachmentStore::~AttachmentStore() = default;

SQLite::Database &AttachmentStore::db() const { return env_.surroundings->database(); }

qint64 AttachmentStore::now() const { return env_.surroundings->nowMs(); }

// ---------------------------------------------------------------- schema

void AttachmentStore::createTables(SQLite::Database &db) {
    OrgContextStore::createTables(db);
    // The key is (user_id, id), so two users may hold the same id. IF NOT EXISTS leaves a table
    // that is already there as it is, even if it lacks columns named here; ensureVisibilityColumns
    // adds the two visibility columns to such a table.
    db.exec(
        "CREATE TABLE IF NOT EXISTS attachments ("
        "user_id TEXT NOT NULL, id TEXT NOT NULL, owner_scope TEXT NOT NULL DEFAULT 'user', org_id TEXT, "
        "parent_kind TEXT NOT NULL, parent_id TEXT NOT NULL, display_name TEXT NOT NULL, mime_type TEXT NOT NULL, "
        "byte_size INTEGER NOT NULL DEFAULT 0, content_sha256 TEXT NOT NULL, origin_device_id TEXT NOT NULL, "
        "origin_device_name TEXT NOT NULL, local_path TEXT, status TEXT NOT NULL, "
        "progress_done INTEGER NOT NULL DEFAULT 0, progress_total INTEGER NOT NULL DEFAULT 0, failure_reason TEXT, "
        "extractor_version INTEGER NOT NULL DEFAULT 0, has_vision_text INTEGER NOT NULL DEFAULT 0, "
        "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, dirty INTEGER NOT NULL DEFAULT 0, "
        "tombstone INTEGER NOT NULL DEFAULT 0, visible_from INTEGER, visible_to INTEGER, "
        "PRIMARY KEY (user_id, id))");
    // Matches the three equality conditions that the per-parent reads below share: user, parent
    // kind, parent id.
    db.exec("CREATE INDEX IF NOT EXISTS idx_attachments_user_parent ON attachments(user_id, parent_kind, parent_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_attachments_user_dirty ON attachments(user_id, dirty)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS attachment_chunks ("
        "user_id TEXT NOT NULL, attachment_id TEXT NOT NULL, ordinal INTEGER NOT NULL, source TEXT NOT NULL, "
        "locator TEXT NOT NULL DEFAULT '', text TEXT NOT NULL, vector BLOB, vector_scale REAL, vector_model TEXT, "
        "image_vector BLOB, PRIMARY KEY (user_id, attachment_id, ordinal))");
    ensureVectorTables(db);
}

// Can be run repeatedly, since a column is added only when missing; SQLite rejects adding one
// twice. The attachments table must exist, or ALTER TABLE fails. Rows already stored get NULL in
// both columns, and kVisible takes a NULL visible_to as every chunk being visible.
void AttachmentStore::ensureVisibilityColumns(SQLite::Database &db) {
    QStringList names;
    {
        // The inner scope finalizes this statement, so no read of the table is open when ALTER
        // TABLE runs.
        SQLite::Statement q(db, "PRAGMA table_info(attachments)");
        while (q.executeStep()) names << QString::fromStdString(q.getColumn("name").getString());
    }
    for (const char *column : {"visible_from", "visible_to"}) {
        if (!names.contains(QLatin1String(column))) db.exec(std::string("ALTER TABLE attachments ADD COLUMN ") + column + " INTEGER");
    }
}

void AttachmentStore::ensureVectorTables(SQLite::Database &db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS attachment_vectors ("
        "user_id TEXT NOT NULL, attachment_id TEXT NOT NULL, ordinal INTEGER NOT NULL, model_tag TEXT NOT NULL, "
        "input_hash TEXT NOT NULL, vector BLOB, scale REAL, failure_kind TEXT, dirty INTEGER NOT NULL DEFAULT 0, "
        "PRIMARY KEY (user_id, attachment_id, ordinal))");
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_attachment_vectors_dirty ON attachment_vectors(user_id, dirty, attachment_id, ordinal)");
}

// ---------------------------------------------------------------- rows

std::optional<ContextAttachment> AttachmentStore::getIn(SQLite::Database &db, const QString &uid, const QString &id) {
    // Returns tombstoned rows too, so callers that want live rows must check for themselves.
    // insertNew relies on this to refuse an id that was used before.
    prepared_statements::ReusedStatement q(db, std::string("SELECT ") + kColumns + " FROM attachments WHERE user_id = ? AND id = ? LIMIT 1");
    q->bind(1, std8(uid));
    q->bind(2, std8(id));
    if (!q->executeStep()) return std::nullopt;
    return ContextAttachment::fromRow(*q);
}

namespace {

// Finds a row under the same parent with the same content hash. Besides tombstones it passes over
// rows with updated_at 0 and no local path: such a row does not block an insert as a duplicate,
// while one with updated_at 0 and a local path does.
std::optional<ContextAttachment> liveBySha(SQLite::Database &db, const QString &uid, AttachmentParentKind kind, const QString &parentId,
                                           const QString &sha) {
    SQLite::Statement q(db, std::string("SELECT ") + kColumns +
                                " FROM attachments WHERE user_id = ? AND parent_kind = ? AND parent_id = ? AND content_sha256 = ? "
                                "AND tombstone = 0 AND (updated_at != 0 OR local_path IS NOT NULL) LIMIT 1");
    q.bind(1, std8(uid));
    q.bind(2, std8(ContextAttachment::parentKindToDb(kind)));
    q.bind(3, std8(parentId));
    q.bind(4, std8(sha));
    if (!q.executeStep()) return std::nullopt;
    return ContextAttachment::fromRow(q);
}

// Column names and values come from the same toRow list, walked in the same order, so the nth name
// meets the nth placeholder: three columns give "?,?,?" bound at 1, 2 and 3. The verb and the
// names go into the SQL as text, so they must be fixed strings and never input.
void insertRow(SQLite::Database &db, const ContextAttachment &row, const char *verb = "INSERT") {
    const SqlColumns columns = row.toRow();
    QStringList names;
    for (const auto &[name, value] : columns) names << QString::fromStdString(name);
    SQLite::Statement q(db, std::string(verb) + " INTO attachments (" + std8(names.join(QStringLiteral(", "))) + ") VALUES (" +
                                std8(placeholders(columns.size())) + ")");
    int i = 1;
    for (const auto &[name, value] : columns) bindSqlValue(q, i++, value);
    q.exec();
}

}  // namespace

// Opens no transaction and notifies nobody; both are left to the caller. With replace, SQLite
// deletes a row of the same key and inserts this one, so nothing of the old row is merged in.
// Without it, an existing key raises a constraint error.
void AttachmentStore::insertRowIn(SQLite::Database &db, const ContextAttachment &row, bool replace) {
    insertRow(db, row, replace ? "INSERT OR REPLACE" : "INSERT");
}

// The checks and the insert share one transaction, so the parent and duplicate checks hold for the
// state the row is written into. parentGone covers more than a missing parent: a fenced
// attachment, an id already present and a lost race for the key also return it.
QCoro::Task<AttachmentInsertResult> AttachmentStore::insertNew(ContextAttachment attachment) {
    const AttachmentInsertResult result = logged(QStringLiteral("insertNew"), [&] {
        const QString &uid = attachment.userId;
        if (attachmentFenced(uid, attachment.id)) return AttachmentInsertResult::parentGone;
        try {
            return transaction([&](SQLite::Database &d) {
                if (getIn(d, uid, attachment.id)) return AttachmentInsertResult::parentGone;
                if (!parentAliveIn(d, uid, attachment.parentKind, attachment.parentId)) return AttachmentInsertResult::parentGone;
                // Organisation contexts skip the hash check, so the same content can be stored
                // under one of them more than once.
                if (attachment.parentKind != AttachmentParentKind::orgContext &&
                    liveBySha(d, uid, attachment.parentKind, attachment.parentId, attachment.contentSha256))
                    return AttachmentInsertResult::duplicate;
                insertRow(d, attachment);
                return AttachmentInsertResult::inserted;
            });
        } catch (const SQLite::Exception &e) {
            // A concurrent insert of the same key lost the race; any other database error (a full
            // disk, an I/O failure) is a real failure and must not read as a deleted parent.
            if (!isConstraintError(e)) throw;
            // Logged here because the exception ends in this handler and the outer wrapper never
            // sees it. isConstraintError compares the low byte only, so the extended code 1555 for
            // a primary key clash counts too: 1555 & 0xff is 19, SQLITE_CONSTRAINT.
            logAttachmentFailure(QStringLiteral("insertNew"), e);
            return AttachmentInsertResult::parentGone;
        }
    });
    // Outside the transaction on purpose: a listener told earlier could read before the commit, or
    // hear of a row that was then rolled back.
    if (result == AttachmentInsertResult::inserted) notify(attachment.userId, attachment.parentId);
    co_return result;
}

// The arguments are taken by value, as in the other coroutines here, so the coroutine frame owns
// them and they outlive the caller's temporaries.
QCoro::Task<std::optional<ContextAttachment>> AttachmentStore::findLiveBySha(QString uid, AttachmentParentKind kind, QString parentId,
                                                                             QString contentSha256) {
    co_return logged(QStringLiteral("findLiveBySha"), [&] { return liveBySha(db(), uid, kind, parentId, contentSha256); });
}

QCoro::Task<std::optional<ContextAttachment>> AttachmentStore::get(QString uid, QString id) {
    co_return logged(QStringLiteral("get"), [&] { return getIn(db(), uid, id); });
}

QCoro::Task<QList<ContextAttachment>> AttachmentStore::forParent(QString uid, AttachmentParentKind kind, QString parentId,
                                                                 bool includeTombstones) {
    co_return logged(QStringLiteral("forParent"), [&] {
        // Newest first; the id breaks ties, so rows created in the same millisecond keep a stable
        // order. No fence is checked here, unlike in parentMetadataPage.
        SQLite::Statement q(db(), std::string("SELECT ") + kColumns + " FROM attachments WHERE user_id = ? AND parent_kind = ? AND parent_id = ?" +
                                      (includeTombstones ? "" : " AND tombstone = 0") + " ORDER BY created_at DESC, id ASC");
        q.bind(1, std8(uid));
        q.bind(2, std8(ContextAttachment::parentKindToDb(kind)));
        q.bind(3, std8(parentId));
        return readRows(q);
    });
}

QCoro::Task<QList<ContextAttachment>> AttachmentStore::parentMetadataPage(QString uid, AttachmentParentKind kind, QString parentId,
                                                                          std::optional<PageCursor> after) {
    co_return logged(QStringLiteral("parentMetadataPage"), [&]() -> QList<ContextAttachment> {
        // A fenced parent gives an empty page, which the caller cannot tell from a parent without
        // attachments.
        if (isParentFenced(uid, kind, parentId)) return {};
        std::string sql = std::string("SELECT ") + kMetadataColumns +
                          " FROM attachments WHERE user_id = ? AND parent_kind = ? AND parent_id = ? AND tombstone = 0";
        // Continues after the cursor row in the order of the ORDER BY below, so the two must
        // change together. After createdAt 50 and id "b" come rows at 50 with id "c" or later,
        // then rows at 49 and below. Unlike an offset, this is not shifted when newer rows are
        // added between pages.
        if (after) sql += " AND (created_at < ? OR (created_at = ? AND id > ?))";
        // The limit counts rows before readMetadataRows drops unreadable ones, so a page of fewer
        // than 100 does not prove that it is the last.
        sql += " ORDER BY created_at DESC, id ASC LIMIT 100";
        prepared_statements::ReusedStatement q(db(), sql);
        q->bind(1, std8(uid));
        q->bind(2, std8(ContextAttachment::parentKindToDb(kind)));
        q->bind(3, std8(parentId));
        if (after) {
            q->bind(4, static_cast<int64_t>(after->createdAt));
            q->bind(5, static_cast<int64_t>(after->createdAt));
            q->bind(6, std8(after->id));
        }
        return readMetadataRows(*q);
    });
}

QCoro::Task<bool> AttachmentStore::hasUsableAttachments(QString uid, AttachmentParentKind kind, QString parentId) {
    co_return logged(QStringLiteral("hasUsableAttachments"), [&] {
        if (isParentFenced(uid, kind, parentId)) return false;
        // A session needs an image to be ready, while other files already count when partial or
        // extracting. An image/png still extracting is therefore not usable in a session but is
        // usable in a saved context.
        const char *usable = kind == AttachmentParentKind::session
                                 ? "(status = 'ready' OR (mime_type NOT GLOB 'image/*' AND status IN ('partial','extracting')))"
                                 : "status IN ('ready','partial','extracting')";
        prepared_statements::ReusedStatement q(db(), std::string("SELECT 1 FROM attachments WHERE user_id = ? AND parent_kind = ? AND parent_id = ? "
                                                                  "AND tombstone = 0 AND ") +
                                                          usable + " LIMIT 1");
        q->bind(1, std8(uid));
        q->bind(2, std8(ContextAttachment::parentKindToDb(kind)));
        q->bind(3, std8(parentId));
        const bool found = q->executeStep();
        // The fence is checked again because it may have gone up while the query ran; a row found
        // by then must no longer count.
        return found && !isParentFenced(uid, kind, parentId);
    });
}

QCoro::Task<bool> AttachmentStore::hasSessionRestoreMark(QString uid, QString sessionId) {
    // A missing session and a session without the mark both give false.
    SQLite::Statement q(db(), "SELECT 1 FROM sessions WHERE user_id = ? AND firestore_id = ? AND restored_without_deletion_check = 1 LIMIT 1");
    q.bind(1, std8(uid));
    q.bind(2, std8(sessionId));
    co_return q.executeStep();
}

QCoro::Task<std::optional<QString>> AttachmentStore::contextIdForSession(QString uid, QString sessionId) {
    SQLite::Statement q(db(), "SELECT session_context_snapshot FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
    q.bind(1, std8(uid));
    q.bind(2, std8(sessionId));
    // No such session, no stored snapshot and a snapshot that does not parse all end in nullopt,
    // so callers cannot tell them apart.
    if (!q.executeStep() || q.getColumn(0).isNull()) co_return std::nullopt;
    const std::optional<SessionContextSnapshot> snapshot =
        SessionContextSnapshot::fromJsonStringOrNull(QString::fromStdString(q.getColumn(0).getString()));
    if (!snapshot) co_return std::nullopt;
    co_return snapshot->referenceContextId();
}

// Returns true only if the row exists and also meets the condition; otherwise nothing is written
// and nobody is notified. Both values and condition must be non-empty, or the SQL does not parse.
// The condition's placeholders are filled from args in order. Values equal to the stored ones
// still count as a change.
bool AttachmentStore::update(const QString &operation, const QString &uid, const QString &id, SqlColumns values, const QString &condition,
                             std::vector<SqlValue> args) {
    std::optional<QString> parentId;
    const bool changed = logged(operation, [&] {
        return transaction([&](SQLite::Database &d) {
            const std::optional<ContextAttachment> row = getIn(d, uid, id);
            if (!row) return false;
            parentId = row->parentId;
            QStringList sets;
            for (auto &[name, value] : values) {
                // The version is worked out from the stored updated_at, read in this same
                // transaction, and the requested time. The loop holds a reference, so the result
                // replaces the entry in values and is what gets bound below.
                if (name == "updated_at") {
                    if (const auto *t = std::get_if<qint64>(&value)) value = nextVersion(row->updatedAt, *t);
                }
                sets << QString::fromStdString(name) + QStringLiteral(" = ?");
            }
            // The parentheses keep an OR inside the condition from reaching past the user and id
            // match to other rows.
            SQLite::Statement q(d, "UPDATE attachments SET " + std8(sets.join(QStringLiteral(", "))) +
                                       " WHERE user_id = ? AND id = ? AND (" + std8(condition) + ")");
            // Binding follows the order of the text: new values, user, id, then args. With two
            // values the user is 3, the id 4 and the first argument 5.
            int i = 1;
            for (const auto &[name, value] : values) bindSqlValue(q, i++, value);
            q.bind(i++, std8(uid));
            q.bind(i++, std8(id));
            bindAll(q, args, i);
            return q.exec() == 1;
        });
    });
    // Goes to the parent the row had before the update.
    if (changed && parentId) notify(uid, *parentId);
    return changed;
}

// ---------------------------------------------------------------- change notification

std::unique_ptr<AttachmentParentWatch> AttachmentStore::watchParent(const QString &uid, const QString &parentId) {
    // The key has no parent kind, so parents of different kinds with the same id share a source
    // and wake each other's watchers. The entry stays when its last watch goes and is used again
    // by the next one.
    auto &source = sources_[{uid, parentId}];
    if (!source) source = std::make_unique<AttachmentParentSource>();
    auto watch = std::make_unique<AttachmentParentWatch>();
    // Forwards signal to signal. Qt drops the connection when either object is destroyed, so the
    // caller, who owns the watch, stops listening by letting it go.
    connect(source.get(), &AttachmentParentSource::changed, watch.get(), &AttachmentParentWatch::changed);
    auto &watches = source->watches;
    // Clears out destroyed watches before adding one, so opening and closing the same parent
    // repeatedly does not grow the list.
    watches.erase(std::remove_if(watches.begin(), watches.end(), [](const auto &w) { return w.isNull(); }), watches.end());
    watches.emplace_back(watch.get());
    return watch;
}

void AttachmentStore::notify(const QString &uid, const QString &parentId) {
    // Uses find rather than the index operator, so a change to a parent nobody watched adds no
    // entry.
    const auto found = sources_.find({uid, parentId});
    if (found != sources_.end()) emit found->second->changed();
}

void AttachmentStore::notifyUser(const QString &uid) {
    // The sources are collected first because a slot may call watchParent, which can insert into
    // the map while it is being walked. The pointers stay valid through that, as each source is a
    // heap object of its own held by the map.
    std::vector<AttachmentParentSource *> listening;
    for (const auto &[key, source] : sources_)
        if (key.first == uid && source->listeners() > 0) listening.push_back(source.get());
    for (AttachmentParentSource *source : listening) emit source->changed();
}
