#pragma once

// The company contexts an organisation's admin publishes, as the team functions answer them, and
// the local row each member keeps of one.
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachment.h"
#include "features/attachments/embedding_profile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace SQLite {
class Statement;
}

// A team answer or a stored row whose field is missing or of the wrong type.
class CompanyContextFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's vector index in the cloud; "ready" is the only status acted on.
struct CompanyContextSearchIndex {
    QString status;
    QString modelTag;
    qint64 vectorCount = 0;

    static CompanyContextSearchIndex fromMap(const nlohmann::ordered_json &map);
};

// One file of a company context; its id is also the id of the org-scope attachment that holds its passages.
struct CompanyContextFile {
    // Files of this type carry the context's own text and are never shown or used as files.
    static inline const QString kContextTextMimeType = QStringLiteral("text/x-rozi-company-context");

    QString id;
    QString kind;
    QString displayName;
    QString mimeType;
    QString revision;  // empty: nothing published
    qint64 pageCount = 0;
    qint64 chunkCount = 0;
    qint64 unitCount = 0;
    QList<qint64> unreadUnits;
    bool hasOcr = false;
    bool uploading = false;
    QDateTime updatedAt;
    std::optional<CompanyContextSearchIndex> searchIndex;

    static CompanyContextFile fromMap(const nlohmann::ordered_json &map);
};

struct CompanyContext {
    QString id;
    QString name;
    QString text;
    qint64 revision = 0;
    QString updatedBy;
    std::optional<bool> textPublished;
    QDateTime updatedAt;
    QList<CompanyContextFile> files;

    static CompanyContext fromMap(const nlohmann::ordered_json &map);
};

// One row of org_context_records: a member's local copy of a context.
struct OrgContextRecord {
    QString userId;
    QString orgId;
    QString contextId;
    QString name;
    QString body;  // empty in a placeholder row
    qint64 revision = 0;
    QDateTime updatedAt;

    // The seven columns by name; CompanyContextFormatError when one is missing or of the wrong type.
    static OrgContextRecord fromRow(SQLite::Statement &row);
    qint64 updatedAtMs() const;
    // The context as known before the cloud answered: no files, no author.
    CompanyContext toContext() const;
};

// One page of a company file's passages as teamGetOrgContextChunks answers it: ordinals run on
// from `*count` across the file's pages (advanced past this page), a named user or file must be
// this one; otherwise "Invalid company attachment chunk".
QList<AttachmentChunk> companyChunkPage(const nlohmann::ordered_json &response, const QString &uid, const QString &fileId, qint64 *count);

// One page of a company file's vectors as teamGetOrgContextVectors answers it: "missing" gives no
// vectors; "ready" with an integer `firstOrdinal` ≥ 0 and at most 100 `entries` gives those that
// read as vectors of `profile`, keyed by file-relative ordinal; anything else is
// "Invalid company vector page".
AttachmentStore::VectorEntries companyVectorPage(const firebase::Map &response, const EmbeddingProfile &profile);
