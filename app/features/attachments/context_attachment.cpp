#include "features/attachments/context_attachment.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <string_view>

namespace {

template <class E, std::size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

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

template <class E, std::size_t N>
QString nameOf(const Table<E, N> &table, E value) {
    for (const auto &[v, text] : table)
        if (v == value) return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return {};
}

template <class E, std::size_t N>
std::optional<E> valueOf(const Table<E, N> &table, const QString &name) {
    const QByteArray latin = name.toLatin1();
    for (const auto &[v, text] : table)
        if (name.size() == qsizetype(text.size()) && std::string_view(latin.constData(), latin.size()) == text) return v;
    return std::nullopt;
}

// The column's stored bytes decoded straight into the QString (no std::string between).
QString utf8Text(const SQLite::Column &c) {
    const char *bytes = c.getText();
    return QString::fromUtf8(bytes, c.getBytes());
}

QString textOf(SQLite::Statement &row, const char *column) { return utf8Text(row.getColumn(column)); }

std::optional<QString> optionalText(SQLite::Statement &row, const char *column) {
    SQLite::Column c = row.getColumn(column);
    if (c.isNull()) return std::nullopt;
    return utf8Text(c);
}

std::optional<qint64> optionalInt(SQLite::Statement &row, const char *column) {
    SQLite::Column c = row.getColumn(column);
    if (c.isNull()) return std::nullopt;
    return c.getInt64();
}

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

bool ContextAttachment::isUsableSource() const {
    if (tombstone) return false;
    if (isSessionPhoto()) return status == AttachmentStatus::ready;
    return status == AttachmentStatus::ready || status == AttachmentStatus::partial || status == AttachmentStatus::extracting;
}

QString ContextAttachment::parentKindToDb(AttachmentParentKind kind) { return nameOf(kParentText, kind); }
std::optional<AttachmentParentKind> ContextAttachment::parentKindFromDb(const QString &text) { return valueOf(kParentText, text); }

std::optional<AttachmentFailureReason> ContextAttachment::failureFromDb(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    return attachmentFailureFromStoredForm(*text).value_or(AttachmentFailureReason::ocrFailed);
}

std::optional<ContextAttachment> ContextAttachment::fromRow(SQLite::Statement &row) {
    const std::optional<AttachmentParentKind> kind = parentKindFromDb(textOf(row, "parent_kind"));
    if (!kind) return std::nullopt;
    ContextAttachment a;
    a.id = textOf(row, "id");
    a.userId = textOf(row, "user_id");
    const std::optional<AttachmentOwnerScope> scope = attachmentOwnerScopeFromName(textOf(row, "owner_scope"));
    if (!scope) throw AttachmentRowError("Unknown attachment owner scope (id " + a.id.toStdString() + ")");
    a.ownerScope = *scope;
    a.orgId = optionalText(row, "org_id");
    a.parentKind = *kind;
    a.parentId = textOf(row, "parent_id");
    a.displayName = textOf(row, "display_name");
    a.mimeType = textOf(row, "mime_type");
    a.byteSize = row.getColumn("byte_size").getInt64();
    a.contentSha256 = textOf(row, "content_sha256");
    a.originDeviceId = textOf(row, "origin_device_id");
    a.originDeviceName = textOf(row, "origin_device_name");
    a.localPath = optionalText(row, "local_path");
    const std::optional<AttachmentStatus> status = attachmentStatusFromName(textOf(row, "status"));
    if (!status) throw AttachmentRowError("Unknown attachment status (id " + a.id.toStdString() + ")");
    a.status = *status;
    a.progressDone = row.getColumn("progress_done").getInt64();
    a.progressTotal = row.getColumn("progress_total").getInt64();
    a.failureReason = failureFromDb(optionalText(row, "failure_reason"));
    a.extractorVersion = row.getColumn("extractor_version").getInt64();
    a.hasVisionText = row.getColumn("has_vision_text").getInt64() == 1;
    a.createdAt = row.getColumn("created_at").getInt64();
    a.updatedAt = row.getColumn("updated_at").getInt64();
    const qint64 dirty = row.getColumn("dirty").getInt64();
    a.dirty = dirty != 0;
    a.refinementDirty = dirty == 2;
    a.tombstone = row.getColumn("tombstone").getInt64() == 1;
    a.visibleFrom = optionalInt(row, "visible_from");
    a.visibleTo = optionalInt(row, "visible_to");
    return a;
}

int ContextAttachment::dirtyCode() const {
    if (!dirty) return 0;
    return refinementDirty && !tombstone ? 2 : 1;
}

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

ContextAttachment ContextAttachment::copyWith(bool newDirty, const Changes &c) const {
    ContextAttachment out = *this;
    out.dirty = newDirty;
    out.refinementDirty = newDirty && refinementDirty;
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
    if (!source) throw AttachmentRowError("Unknown chunk source (attachment " + c.attachmentId.toStdString() + ")");
    c.source = *source;
    c.locator = textOf(row, "locator");
    c.text = textOf(row, "text");
    return c;
}

void bindSqlValue(SQLite::Statement &statement, int index, const SqlValue &value) {
    if (std::holds_alternative<std::monostate>(value)) statement.bind(index);
    else if (const auto *i = std::get_if<qint64>(&value)) statement.bind(index, static_cast<int64_t>(*i));
    else if (const auto *d = std::get_if<double>(&value)) statement.bind(index, *d);
    else if (const auto *s = std::get_if<QString>(&value)) statement.bind(index, s->toStdString());
    else if (const auto *b = std::get_if<QByteArray>(&value)) statement.bind(index, b->constData(), int(b->size()));
}
