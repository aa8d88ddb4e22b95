/*
 * Converts attachments and chunks between their SQLite rows and the C++ structs, and the enums
 * between their values and stored texts. One table per enum serves both directions, so a text that
 * is written can be read back. RowReader takes a row in two steps: readListed fills and checks the
 * fields a listing needs, then read adds the rest. Between rows it keeps the last bytes and the
 * parsed value of repeating columns, so a reader belongs to one statement. For writing, toRow
 * gives the column values and bindSqlValue binds one of them.
 */
#include "features/attachments/context_attachment.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <string_view>

namespace {

// N must equal the number of entries. Too many do not compile, but too few leave pairs with the
// enum's zero value and an empty text, and valueOf would then accept an empty name.
template <class E, std::size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

// These texts are what rows hold, so changing one makes existing rows unreadable: readListed
// throws on a status that is not in this table.
constexpr Table<AttachmentStatus, 7> kStatusText{{{AttachmentStatus::queued, "queued"},
                                                  {AttachmentStatus::extracting, "extracting"},
                                                  {AttachmentStatus::embedding, "embedding"},
                                                  {AttachmentStatus::ready, "ready"},
                                                  {AttachmentStatus::partial, "partial"},
                                                  {AttachmentStatus::failed, "failed"},
                                                  {AttachmentStatus::deleted, "deleted"}}};
constexpr Table<AttachmentOwnerScope, 2> kScopeText{{{AttachmentOwnerScope::user, "user"}, {AttachmentOwnerScope::org, "org"}}};
constexpr Table<AttachmentParentKind, 4> kParentText{{{AttachmentParentKind::context, "context"},
                                                      {AttachmentParentKind::session, "session"},
                                                      {AttachmentParentKind::topic, "topic"},
                                                      {AttachmentParentKind::orgContext, "org_context"}}};
constexpr Table<ChunkSource, 3> kSourceText{{{ChunkSource::text, "text"}, {ChunkSource::ocr, "ocr"}, {ChunkSource::vision, "vision"}}};
constexpr Table<AttachmentFailureReason, 10> kFailureText{{{AttachmentFailureReason::unsupportedFormat, "unsupported_format"},
                                                           {AttachmentFailureReason::decodeFailed, "decode_failed"},
                                                           {AttachmentFailureReason::ocrFailed, "ocr_failed"},
                                                           {AttachmentFailureReason::ocrTimeout, "ocr_timeout"},
                                                           {AttachmentFailureReason::ocrUnavailable, "ocr_unavailable"},
                                                           {AttachmentFailureReason::originalMissing, "original_missing"},
                                                           {AttachmentFailureReason::passwordProtected, "password_protected"},
                                                           {AttachmentFailureReason::extractFailed, "extract_failed"},
                                                           {AttachmentFailureReason::iworkNoPreview, "iwork_no_preview"},
                                                           {AttachmentFailureReason::webStorageFull, "web_storage_full"}}};

// Gives a null QString for a value that has no entry, so a new enumerator needs its table entry
// before it is stored.
template <class E, std::size_t N>
QString nameOf(const Table<E, N> &table, E value) {
    for (const auto &[v, text] : table)
        if (v == value) return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return {};
}

// Matches the whole text and its case: "ready" gives AttachmentStatus::ready, while "Ready" and
// "ready " give none.
template <class E, std::size_t N>
std::optional<E> valueOf(const Table<E, N> &table, const QString &name) {
    const QByteArray latin = name.toLatin1();
    for (const auto &[v, text] : table)
        if (name.size() == qsizetype(text.size()) && std::string_view(latin.constData(), latin.size()) == text) return v;
    return std::nullopt;
}

// The column's stored bytes decoded straight into the QString (no std::string between).
QString utf8Text(const SQLite::Column &c) {
    // getText must come before getBytes: SQLite may convert the value to text on the first call,
    // and the byte count then belongs to that converted text. A NULL column reads as an empty
    // string here, so columns where NULL has its own meaning need an isNull test first.
    const char *bytes = c.getText();
    return QString::fromUtf8(bytes, c.getBytes());
}

QString textOf(SQLite::Statement &row, const char *column) { return utf8Text(row.getColumn(column)); }

// A default SqlValue holds std::monostate, which bindSqlValue writes as NULL. An empty but present
// string stays an empty string.
SqlValue optionalValue(const std::optional<QString> &v) { return v ? SqlValue(*v) : SqlValue(); }
SqlValue optionalValue(const std::optional<qint64> &v) { return v ? SqlValue(*v) : SqlValue(); }

}  // namespace

QString attachmentStatusName(AttachmentStatus status) { return nameOf(kStatusText, status); }
std::optional<AttachmentStatus> attachmentStatusFromName(const QString &name) { return valueOf(kStatusText, name); }
QString attachmentOwnerScopeName(AttachmentOwnerScope scope) { return nameOf(kScopeText, scope); }
std::optional<AttachmentOwnerScope> attachmentOwnerScopeFromName(const QString &name) { return valueOf(kScopeText, name); }
QString chunkSourceName(ChunkSource source) { return nameOf(kSourceText, source); }
std::optional<ChunkSource> chunkSourceFromName(const QString &name) { return valueOf(kSourceText, name); }
QString attachmentFailureStoredForm(AttachmentFailureReason reason) { return nameOf(kFailureText, reason); }
std::optional<AttachmentFailureReason> attachmentFailureFromStoredForm(const QString &text) { return valueOf(kFailureText, text); }

bool ContextAttachment::isSessionPhoto() const {
    return parentKind == AttachmentParentKind::session && mimeType.startsWith(QStringLiteral("image/"));
}

// A session photo counts only when ready, while other attachments also count with partial or still
// growing text. For example, an "image/png" in a session with status partial is refused, but a PDF
// with the same status is accepted. A tombstone overrules every status.
bool ContextAttachment::isUsableSource() const {
    if (tombstone) return false;
    if (isSessionPhoto()) return status == AttachmentStatus::ready;
    return status == AttachmentStatus::ready || status == AttachmentStatus::partial || status == AttachmentStatus::extracting;
}

QString ContextAttachment::parentKindToDb(AttachmentParentKind kind) { return nameOf(kParentText, kind); }
std::optional<AttachmentParentKind> ContextAttachment::parentKindFromDb(const QString &text) { return valueOf(kParentText, text); }

// Unlike an unknown status or owner scope, an unknown failure text does not make the row
// unreadable.
std::optional<AttachmentFailureReason> ContextAttachment::failureFromDb(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    return attachmentFailureFromStoredForm(*text).value_or(AttachmentFailureReason::ocrFailed);
}

ContextAttachment::Columns::Columns(const SQLite::Statement &q, Set set) {
    const bool all = set == Set::all;
    const auto at = [&q](const char *name) { return q.getColumnIndex(name); };
    // Skipping the lookup lets a listing's SELECT leave these columns out, since getColumnIndex
    // throws for a missing name. A column that readListed starts to read must therefore move from
    // maybe to at.
    const auto maybe = [&](const char *name) { return all ? at(name) : -1; };
    userId = at("user_id");
    id = at("id");
    ownerScope = at("owner_scope");
    orgId = maybe("org_id");
    parentKind = at("parent_kind");
    parentId = at("parent_id");
    displayName = at("display_name");
    mimeType = at("mime_type");
    byteSize = maybe("byte_size");
    contentSha256 = maybe("content_sha256");
    originDeviceId = maybe("origin_device_id");
    originDeviceName = maybe("origin_device_name");
    localPath = maybe("local_path");
    status = at("status");
    progressDone = maybe("progress_done");
    progressTotal = maybe("progress_total");
    failureReason = maybe("failure_reason");
    extractorVersion = maybe("extractor_version");
    hasVisionText = maybe("has_vision_text");
    createdAt = at("created_at");
    updatedAt = maybe("updated_at");
    dirty = maybe("dirty");
    tombstone = at("tombstone");
    visibleFrom = maybe("visible_from");
    visibleTo = maybe("visible_to");
}

// Looks up all the columns by name on each call. For many rows, pass Columns or keep one
// RowReader.
std::optional<ContextAttachment> ContextAttachment::fromRow(SQLite::Statement &row) { return fromRow(row, Columns(row)); }

std::optional<ContextAttachment> ContextAttachment::fromRow(SQLite::Statement &row, const Columns &at) { return RowReader(at).read(row); }

namespace {

// The column's text, decoded only when its bytes differ from the last row's (true then).
bool sharedText(const SQLite::Column &c, std::string &bytes, QString &text, bool &set) {
    const char *data = c.getText();
    // The view points into memory owned by SQLite that the next step may invalidate, so the bytes
    // are copied below for the comparison with the next row.
    const std::string_view now(data, std::size_t(c.getBytes()));
    // The set flag is needed for an empty first value: it equals the initially empty bytes, and
    // without the flag it would be reported as unchanged and never parsed.
    if (set && now == bytes) return false;
    bytes.assign(now);
    text = QString::fromUtf8(now.data(), qsizetype(now.size()));
    set = true;
    return true;
}

}  // namespace

// The reference points into `last` and changes with the next differing row. Callers copy the
// QString, which shares its data instead of duplicating the characters.
std::pair<const QString &, bool> ContextAttachment::RowReader::shared(SQLite::Statement &row, int column, Last &last) {
    const bool changed = sharedText(row.getColumn(column), last.bytes, last.text, last.set);
    return {last.text, changed};
}

std::optional<ContextAttachment> ContextAttachment::RowReader::readListed(SQLite::Statement &row) {
    // The columns found at the first call stay for the reader's life. A reader that starts here
    // holds -1 for the unlisted ones, so it must not be used for read afterwards.
    if (!columns_) columns_.emplace(row, Columns::Set::listed);
    return readListed(row, *columns_);
}

std::optional<ContextAttachment> ContextAttachment::RowReader::readListed(SQLite::Statement &row, const Columns &at) {
    // The parse runs only on a change, but its result is kept even when it is none. With two rows
    // of the same unknown kind, the second is not parsed again, yet kind_ is still empty and that
    // row is skipped too.
    if (const auto [name, changed] = shared(row, at.parentKind, parentKind_); changed) kind_ = parentKindFromDb(name);
    if (!kind_) return std::nullopt;
    ContextAttachment a;
    a.id = utf8Text(row.getColumn(at.id));
    a.userId = shared(row, at.userId, userId_).first;
    if (const auto [name, changed] = shared(row, at.ownerScope, ownerScope_); changed) scope_ = attachmentOwnerScopeFromName(name);
    // The id is read before this check so that the error can name the row. The empty scope_ stays
    // cached, so a following row with the same text throws as well.
    if (!scope_) throw AttachmentRowError("Unknown attachment owner scope (id " + a.id.toStdString() + ")");
    a.ownerScope = *scope_;
    a.parentKind = *kind_;
    a.parentId = shared(row, at.parentId, parentId_).first;
    a.displayName = utf8Text(row.getColumn(at.displayName));
    a.mimeType = shared(row, at.mimeType, mimeType_).first;
    if (const auto [name, changed] = shared(row, at.status, status_); changed) statusValue_ = attachmentStatusFromName(name);
    if (!statusValue_) throw AttachmentRowError("Unknown attachment status (id " + a.id.toStdString() + ")");
    a.status = *statusValue_;
    a.createdAt = row.getColumn(at.createdAt).getInt64();
    a.tombstone = row.getColumn(at.tombstone).getInt64() == 1;
    return a;
}

std::optional<ContextAttachment> ContextAttachment::RowReader::read(SQLite::Statement &row) {
    if (!columns_) columns_.emplace(row);
    const Columns &at = *columns_;
    // The listed fields come first, so a row of unknown kind returns before its other columns are
    // touched. The caches skipped that way stay valid, as they compare with the last value they
    // read, not with the previous row.
    std::optional<ContextAttachment> listed = readListed(row, at);
    if (!listed) return listed;
    ContextAttachment &a = *listed;
    const auto text = [&row](int i) { return utf8Text(row.getColumn(i)); };
    const auto optional = [&row](int i) -> std::optional<QString> {
        const SQLite::Column c = row.getColumn(i);
        if (c.isNull()) return std::nullopt;
        return utf8Text(c);
    };
    // Works like shared, but keeps NULL apart from an empty text. For the rows NULL, NULL, "", "x"
    // the change flag is true, false, true, true: the first row always counts as a change, and so
    // does each step into or out of NULL.
    const auto sharedOptional = [&row](int i, Last &last) -> std::pair<std::optional<QString>, bool> {
        const SQLite::Column c = row.getColumn(i);
        if (c.isNull()) {
            const bool changed = !last.set || !last.null;
            last.set = true;
            last.null = true;
            last.bytes.clear();
            last.text = QString();
            return {std::nullopt, changed};
        }
        const bool wasNull = last.null;
        // Leaving NULL forces a new decode. The bytes were cleared for NULL, so an empty text
        // would otherwise look equal to them.
        if (wasNull) last.set = false;
        last.null = false;
        const bool changed = sharedText(c, last.bytes, last.text, last.set);
        return {last.text, changed || wasNull};
    };
    const auto integer = [&row](int i) -> qint64 { return row.getColumn(i).getInt64(); };
    const auto optionalInteger = [&row](int i) -> std::optional<qint64> {
        const SQLite::Column c = row.getColumn(i);
        if (c.isNull()) return std::nullopt;
        return c.getInt64();
    };
    a.orgId = sharedOptional(at.orgId, orgId_).first;
    a.byteSize = integer(at.byteSize);
    a.contentSha256 = text(at.contentSha256);
    a.originDeviceId = shared(row, at.originDeviceId, originDeviceId_).first;
    a.originDeviceName = shared(row, at.originDeviceName, originDeviceName_).first;
    a.localPath = optional(at.localPath);
    a.progressDone = integer(at.progressDone);
    a.progressTotal = integer(at.progressTotal);
    // failureValue_ outlives the row, so an unchanged text reuses the earlier parse; a change to
    // NULL resets it to none.
    if (auto [reason, changed] = sharedOptional(at.failureReason, failure_); changed) failureValue_ = failureFromDb(reason);
    a.failureReason = failureValue_;
    a.extractorVersion = integer(at.extractorVersion);
    a.hasVisionText = integer(at.hasVisionText) == 1;
    a.updatedAt = integer(at.updatedAt);
    // One column carries two flags: 0 is clean, 2 is dirty with the refinement mark, and any other
    // value is plainly dirty. dirtyCode is the inverse and must change together with this.
    const qint64 dirty = integer(at.dirty);
    a.dirty = dirty != 0;
    a.refinementDirty = dirty == 2;
    a.visibleFrom = optionalInteger(at.visibleFrom);
    a.visibleTo = optionalInteger(at.visibleTo);
    return listed;
}

// A tombstone drops the refinement mark: a dirty, refined row gives 2, but once tombstoned it
// gives 1 and reads back without the mark.
int ContextAttachment::dirtyCode() const {
    if (!dirty) return 0;
    return refinementDirty && !tombstone ? 2 : 1;
}

// The names must match those looked up in Columns, or a written row cannot be read back.
SqlColumns ContextAttachment::toRow() const {
    return {{"user_id", userId},
            {"id", id},
            {"owner_scope", attachmentOwnerScopeName(ownerScope)},
            {"org_id", optionalValue(orgId)},
            {"parent_kind", parentKindToDb(parentKind)},
            {"parent_id", parentId},
            {"display_name", displayName},
            {"mime_type", mimeType},
            {"byte_size", byteSize},
            {"content_sha256", contentSha256},
            {"origin_device_id", originDeviceId},
            {"origin_device_name", originDeviceName},
            {"local_path", optionalValue(localPath)},
            {"status", attachmentStatusName(status)},
            {"progress_done", progressDone},
            {"progress_total", progressTotal},
            {"failure_reason", failureReason ? SqlValue(attachmentFailureStoredForm(*failureReason)) : SqlValue()},
            {"extractor_version", extractorVersion},
            {"has_vision_text", qint64(hasVisionText ? 1 : 0)},
            {"created_at", createdAt},
            {"updated_at", updatedAt},
            {"dirty", qint64(dirtyCode())},
            {"tombstone", qint64(tombstone ? 1 : 0)},
            {"visible_from", optionalValue(visibleFrom)},
            {"visible_to", optionalValue(visibleTo)}};
}

ContextAttachment ContextAttachment::copyWith(bool newDirty) const { return copyWith(newDirty, Changes()); }

// An empty optional in the changes means "keep", so visibleFrom and visibleTo can be set here but
// not cleared. The version stamp also stays as it was unless the caller passes updatedAt.
ContextAttachment ContextAttachment::copyWith(bool newDirty, const Changes &c) const {
    ContextAttachment out = *this;
    out.dirty = newDirty;
    out.refinementDirty = newDirty && refinementDirty;
    // clearLocalPath exists because an empty localPath already means "keep"; when both are given,
    // clearing wins.
    if (c.clearLocalPath) out.localPath = std::nullopt;
    else if (c.localPath) out.localPath = c.localPath;
    if (c.status) out.status = *c.status;
    if (c.tombstone) out.tombstone = *c.tombstone;
    if (c.updatedAt) out.updatedAt = *c.updatedAt;
    if (c.visibleFrom) out.visibleFrom = c.visibleFrom;
    if (c.visibleTo) out.visibleTo = c.visibleTo;
    return out;
}

AttachmentChunk AttachmentChunk::fromRow(SQLite::Statement &row) {
    AttachmentChunk c;
    c.userId = textOf(row, "user_id");
    c.attachmentId = textOf(row, "attachment_id");
    c.ordinal = row.getColumn("ordinal").getInt64();
    const std::optional<ChunkSource> source = chunkSourceFromName(textOf(row, "source"));
    // Reading attachmentId earlier lets the error name the attachment. No chunk is returned with a
    // guessed source.
    if (!source) throw AttachmentRowError("Unknown chunk source (attachment " + c.attachmentId.toStdString() + ")");
    c.source = *source;
    c.locator = textOf(row, "locator");
    c.text = textOf(row, "text");
    return c;
}

void bindSqlValue(SQLite::Statement &statement, int index, const SqlValue &value) {
    // Binding an index alone writes NULL. The integer cast picks the 64-bit overload where qint64
    // and int64_t are different types. These bind overloads copy their data, which the text branch
    // relies on, as its std::string is gone when the statement ends.
    if (std::holds_alternative<std::monostate>(value)) statement.bind(index);
    else if (const auto *i = std::get_if<qint64>(&value)) statement.bind(index, static_cast<int64_t>(*i));
    else if (const auto *d = std::get_if<double>(&value)) statement.bind(index, *d);
    else if (const auto *s = std::get_if<QString>(&value)) statement.bind(index, s->toStdString());
    else if (const auto *b = std::get_if<QByteArray>(&value)) statement.bind(index, b->constData(), int(b->size()));
}
