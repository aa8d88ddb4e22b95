#pragma once

#include "features/attachments/attachment_failure_reason.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace SQLite {
class Statement;
}

// The states of an attachment row. "embedding" is a valid stored value that nothing here writes.
enum class AttachmentStatus { queued, extracting, embedding, ready, partial, failed, deleted };
enum class AttachmentOwnerScope { user, org };
enum class AttachmentParentKind { context, session, topic, orgContext };
enum class ChunkSource { text, ocr, vision };
enum class AttachmentInsertResult { inserted, duplicate, parentGone };

QString attachmentStatusName(AttachmentStatus status);
std::optional<AttachmentStatus> attachmentStatusFromName(const QString &name);
QString attachmentOwnerScopeName(AttachmentOwnerScope scope);
std::optional<AttachmentOwnerScope> attachmentOwnerScopeFromName(const QString &name);
QString chunkSourceName(ChunkSource source);
std::optional<ChunkSource> chunkSourceFromName(const QString &name);
// The stored form of a failure reason ("decode_failed").
QString attachmentFailureStoredForm(AttachmentFailureReason reason);
std::optional<AttachmentFailureReason> attachmentFailureFromStoredForm(const QString &text);

// A stored row that cannot be read: an unknown status, owner scope or chunk source.
class AttachmentRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value bound to or read from SQLite.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;
using SqlColumns = std::vector<std::pair<std::string, SqlValue>>;

// One `attachments` row.
struct ContextAttachment {
    QString id;
    QString userId;
    AttachmentOwnerScope ownerScope = AttachmentOwnerScope::user;
    std::optional<QString> orgId;
    AttachmentParentKind parentKind = AttachmentParentKind::session;
    QString parentId;
    QString displayName;
    QString mimeType;
    qint64 byteSize = 0;
    QString contentSha256;
    QString originDeviceId;
    QString originDeviceName;
    std::optional<QString> localPath;
    AttachmentStatus status = AttachmentStatus::queued;
    qint64 progressDone = 0;
    qint64 progressTotal = 0;
    std::optional<AttachmentFailureReason> failureReason;
    qint64 extractorVersion = 0;
    bool hasVisionText = false;
    qint64 createdAt = 0;  // milliseconds since the epoch
    qint64 updatedAt = 0;  // the row's version stamp
    bool dirty = false;
    bool refinementDirty = false;
    bool tombstone = false;
    std::optional<qint64> visibleFrom;
    std::optional<qint64> visibleTo;

    bool operator==(const ContextAttachment &) const = default;

    bool isSessionPhoto() const;
    // May feed prompts.
    bool isUsableSource() const;

    static QString parentKindToDb(AttachmentParentKind kind);
    static std::optional<AttachmentParentKind> parentKindFromDb(const QString &text);
    // NULL gives none; a text that is no stored form reads as ocrFailed.
    static std::optional<AttachmentFailureReason> failureFromDb(const std::optional<QString> &text);

    // Where a statement holds each of the 25 columns, found by name once (SQLite::Exception when
    // one is missing), so that the rows of one statement are read by position. `listed`: only the
    // columns a listing reads (see RowReader::readListed), the others -1.
    struct Columns {
        enum class Set { all, listed };
        explicit Columns(const SQLite::Statement &statement, Set set = Set::all);
        int userId, id, ownerScope, orgId, parentKind, parentId, displayName, mimeType, byteSize, contentSha256, originDeviceId,
            originDeviceName, localPath, status, progressDone, progressTotal, failureReason, extractorVersion, hasVisionText, createdAt,
            updatedAt, dirty, tombstone, visibleFrom, visibleTo;
    };
    // None for an unknown parent kind; AttachmentRowError for an unknown status or owner scope.
    static std::optional<ContextAttachment> fromRow(SQLite::Statement &row);
    static std::optional<ContextAttachment> fromRow(SQLite::Statement &row, const Columns &columns);
    // Reads the rows of one statement as fromRow does: the columns are found at the first row, and
    // the texts that repeat from row to row (user, owner, parent, type, status, device) are decoded
    // and parsed once per distinct value and shared by the rows that carry it.
    class RowReader {
    public:
        RowReader() = default;
        explicit RowReader(const Columns &columns) : columns_(columns) {}
        std::optional<ContextAttachment> read(SQLite::Statement &row);
        // Only what a listing reads: the user, id, owner scope, parent, display name, type, status,
        // creation time and tombstone, checked as `read` checks them; the other fields keep their
        // defaults. Without columns given, those of Set::listed are found at the first row.
        std::optional<ContextAttachment> readListed(SQLite::Statement &row);

    private:
        struct Last;
        std::optional<ContextAttachment> readListed(SQLite::Statement &row, const Columns &at);
        // A repeating text: the bool says whether it changed since the last row.
        static std::pair<const QString &, bool> shared(SQLite::Statement &row, int column, Last &last);
        struct Last {
            std::string bytes;
            QString text;
            bool set = false;
            bool null = false;
        };
        std::optional<Columns> columns_;
        Last userId_, ownerScope_, orgId_, parentKind_, parentId_, mimeType_, originDeviceId_, originDeviceName_, status_, failure_;
        std::optional<AttachmentParentKind> kind_;
        std::optional<AttachmentOwnerScope> scope_;
        std::optional<AttachmentStatus> statusValue_;
        std::optional<AttachmentFailureReason> failureValue_;
    };
    // All 25 columns by name, in table order.
    SqlColumns toRow() const;
    int dirtyCode() const;

    struct Changes {
        std::optional<QString> localPath;
        bool clearLocalPath = false;
        std::optional<AttachmentStatus> status;
        std::optional<bool> tombstone;
        std::optional<qint64> updatedAt;
        std::optional<qint64> visibleFrom;
        std::optional<qint64> visibleTo;
    };
    // `dirty` always replaces the flag; the refinement mark survives only while dirty.
    ContextAttachment copyWith(bool dirty, const Changes &changes) const;
    ContextAttachment copyWith(bool dirty) const;
};

// One `attachment_chunks` row.
struct AttachmentChunk {
    QString userId;
    QString attachmentId;
    qint64 ordinal = 0;
    ChunkSource source = ChunkSource::text;
    QString locator;
    QString text;
    bool operator==(const AttachmentChunk &) const = default;

    // The six chunk columns (others ignored); AttachmentRowError for an unknown source.
    static AttachmentChunk fromRow(SQLite::Statement &row);
};

// Binds `value` at 1-based `index`.
void bindSqlValue(SQLite::Statement &statement, int index, const SqlValue &value);
