#pragma once

// The cloud form of the user's attachments: the attachment document, its text pages and vector
// pages, deletion markers and context markers, as pure functions without I/O.
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachment.h"

#include <firebase/value.h>

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

// Cloud data that is not the attachment form it claims to be.
class AttachmentFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ContextMarkerState { absent, invalid, valid };

namespace attachment_cloud {

inline constexpr int kChunksPerPage = 100;
inline constexpr qint64 kMaxVectorPageBytes = 196'608;
inline constexpr qsizetype kMaxModelTagLength = 2048;
inline constexpr qint64 kMaxVectorPage = 21'474'836;

// The first 20 fields of the attachment document, in document order (the writer adds
// `chunkRevision` and `chunkPageFormat`).
firebase::Map attachmentToFirestore(const ContextAttachment &attachment, qint64 chunkPageCount);
// The whole 22-field document of a revision.
firebase::Map attachmentDocument(const ContextAttachment &attachment, qint64 chunkPageCount, const QString &chunkRevision);
// The row an attachment document describes, for `uid`: no local path, clean, not a tombstone, no
// window. AttachmentFormatError "Deletion marker is not content", "Unknown attachment parent", or
// one naming the missing or mistyped field; AttachmentRowError for an unknown scope or status.
ContextAttachment attachmentFromFirestore(const QString &uid, const firebase::Map &data);

firebase::Map deletionMarker(const ContextAttachment &attachment, qint64 deletedAtMs);
bool isDeletionMarker(const firebase::Map &data);
// Absent without data; valid only for exactly the six fields of a context marker of `contextId`.
ContextMarkerState contextMarkerState(const QString &contextId, const firebase::Map *data);
bool isContextMarker(const QString &documentId, const firebase::Map &data);

// The version identity of an attachment document; two reads show the same version exactly when
// their pointers are equal.
struct SourcePointer {
    bool missing = true;
    std::optional<firebase::Value> chunkRevision;
    std::optional<firebase::Value> chunkPageFormat;
    std::optional<firebase::Value> chunkPageCount;
    std::optional<firebase::Value> updatedAt;
    bool operator==(const SourcePointer &) const = default;
};
SourcePointer sourcePointer(const firebase::Map *data);

// "text_<id>_<revision>_<page>" for a document of the revision format, else "<id>_<page>".
QString textPageId(const QString &attachmentId, const firebase::Map &attachmentData, qint64 page);
// "vectors_<id>_<sha256 of the tag>_<page>".
QString vectorPageId(const QString &attachmentId, const QString &modelTag, qint64 page);

// Page `page` of a revision, holding `chunks` (at most 100 visible chunks in ordinal order).
std::pair<QString, firebase::Map> textPage(const ContextAttachment &attachment, const QList<AttachmentChunk> &chunks, const QString &chunkRevision,
                                           qint64 page);
// The text pages of a revision: the visible chunks in ordinal order, 100 a page, with relative
// ordinals from the row's window start.
std::vector<std::pair<QString, firebase::Map>> textPages(const ContextAttachment &attachment, const QList<AttachmentChunk> &visibleChunks,
                                                         const QString &chunkRevision);

// One vector page of records of one attachment and tag, or none when it may not be written (a tag
// over 2048 characters, a page out of range, or a JSON encoding over 196,608 bytes).
std::optional<firebase::Map> vectorPage(const ContextAttachment &attachment, const QString &modelTag, qint64 page,
                                        const std::vector<AttachmentVectorRecord> &records);
// The UTF-8 size of a page's JSON encoding.
qint64 vectorPageJsonBytes(const firebase::Map &page);

// The identity check of a document applied for a parent: its id is the document id (never a
// context marker's) and it names that parent. AttachmentFormatError "Attachment identity mismatch".
void checkIdentity(const QString &documentId, const firebase::Map &data, AttachmentParentKind parentKind, const QString &parentId);
// The page fields of an attachment document; AttachmentFormatError "Invalid attachment pages". Answers
// `chunkPageCount`.
qint64 checkPageFields(const firebase::Map &data);
// One text page of the document read back: `page` the page document (none when missing), `taken`
// the number of chunks read from the pages before it. AttachmentFormatError "Incomplete attachment
// page" for a missing or foreign page, "Invalid attachment chunk" for a chunk out of sequence or of
// another user or attachment or of an unknown form.
QList<AttachmentChunk> readTextPage(const QString &uid, const QString &attachmentId, const firebase::Map &attachmentData, qint64 pageIndex,
                                    const firebase::Map *page, qint64 taken);
// Whether a vector page document may be applied to the attachment under `modelTag`; answers its page
// number.
std::optional<qint64> vectorPageNumber(const QString &documentId, const firebase::Map &page, const ContextAttachment &attachment,
                                       const QString &modelTag);

}  // namespace attachment_cloud

class AttachmentVectorWire {
public:
    // The entries of a vector page that read as vectors of `profile`, keyed baseOrdinal + n; every
    // other entry is skipped without a message.
    static AttachmentStore::VectorEntries parseEntries(const firebase::Map &entries, qint64 baseOrdinal, const EmbeddingProfile &profile);
};
