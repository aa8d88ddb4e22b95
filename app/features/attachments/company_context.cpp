/*
 * Turns untyped input, cloud JSON and rows of a local table, into typed company context values,
 * and throws CompanyContextFormatError where a value is missing or has the wrong type. The small
 * readers at the top check one field each; the fromMap functions are built from them and nest,
 * context over files over search index, so one bad field in a file fails the whole context.
 * fromRow applies the same strictness to SQLite columns. The two page functions read downloaded
 * passages and vectors, and companyChunkPage also carries a running ordinal from one page to the
 * next through its count argument.
 */
#include "features/attachments/company_context.h"

#include "features/attachments/attachment_cloud_forms.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// The returned reference points into `map`, so the map must outlive it. A key that is present with
// null passes here and is refused by the type check of the caller.
const Json &field(const Json &map, const char *key) {
    if (!map.is_object()) throw CompanyContextFormatError("Invalid company context value");
    const auto it = map.find(key);
    if (it == map.end()) throw CompanyContextFormatError(std::string("Missing company context field ") + key);
    return *it;
}

// An empty string is accepted, which CompanyContextFile::revision relies on to mean that nothing
// is published.
QString textField(const Json &map, const char *key) {
    const Json &value = field(map, key);
    if (!value.is_string()) throw CompanyContextFormatError(std::string("Invalid company context field ") + key);
    return QString::fromStdString(value.get<std::string>());
}

// A number truncated towards zero; one beyond the 64-bit range is no count.
qint64 truncated(const Json &value, const char *key) {
    // `key` only names the field in the error, so array elements can pass the name of their array.
    if (!value.is_number()) throw CompanyContextFormatError(std::string("Invalid company context field ") + key);
    if (value.is_number_integer()) {
        // An unsigned value above the qint64 maximum would come out of the conversion below as a
        // negative number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw CompanyContextFormatError(std::string("Invalid company context field ") + key);
        return value.get<qint64>();
    }
    // The fraction goes towards zero: 2.9 gives 2 and -2.9 gives -2. NaN and infinity pass through
    // trunc unchanged and are caught by the next line.
    const double d = std::trunc(value.get<double>());
    // The limit of 9.2e18 lies just inside the 64-bit range (about 9.223e18), so the cast that
    // follows is defined. A double of 9.3e18 is refused.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) throw CompanyContextFormatError(std::string("Invalid company context field ") + key);
    return qint64(d);
}

qint64 number(const Json &map, const char *key) { return truncated(field(map, key), key); }

QDateTime utcMs(const Json &map, const char *key) { return QDateTime::fromMSecsSinceEpoch(number(map, key), Qt::UTC); }

// Lenient where the other readers are strict: a missing key, null, or a value such as 1 or "true"
// reads as false instead of throwing.
bool onlyTrue(const Json &map, const char *key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

// A key that need not be there but, when it is, has its type (or null).
void optionalOf(const Json &map, const char *key, bool (Json::*is)() const noexcept) {
    // Only the type is checked and the value is not returned, so a field read this way can fail
    // the parse without appearing in the result.
    const auto it = map.find(key);
    if (it != map.end() && !it->is_null() && !((*it).*is)()) throw CompanyContextFormatError(std::string("Invalid company context field ") + key);
}

}  // namespace

CompanyContextSearchIndex CompanyContextSearchIndex::fromMap(const Json &map) {
    CompanyContextSearchIndex index;
    index.status = textField(map, "status");
    index.modelTag = textField(map, "modelTag");
    index.vectorCount = number(map, "vectorCount");
    optionalOf(map, "reason", &Json::is_string);
    return index;
}

CompanyContextFile CompanyContextFile::fromMap(const Json &map) {
    CompanyContextFile file;
    file.id = textField(map, "id");
    file.kind = textField(map, "kind");
    file.displayName = textField(map, "displayName");
    file.mimeType = textField(map, "mimeType");
    file.revision = textField(map, "revision");
    file.pageCount = number(map, "pageCount");
    file.chunkCount = number(map, "chunkCount");
    file.unitCount = number(map, "unitCount");
    const Json &unread = field(map, "unreadUnits");
    if (!unread.is_array()) throw CompanyContextFormatError("Invalid company context field unreadUnits");
    // Each element goes through the same number rules as a plain field, so 3.7 is stored as 3 and
    // a string in the array fails the file.
    for (const Json &unit : unread) file.unreadUnits << truncated(unit, "unreadUnits");
    file.hasOcr = onlyTrue(map, "hasOcr");
    file.uploading = onlyTrue(map, "uploading");
    file.updatedAt = utcMs(map, "updatedAtMs");
    optionalOf(map, "draftStartedAtMs", &Json::is_number);
    optionalOf(map, "draftByMe", &Json::is_boolean);
    const auto index = map.find("searchIndex");
    // Absent and null both leave searchIndex empty, but an index that is present and malformed
    // fails the whole file.
    if (index != map.end() && !index->is_null()) file.searchIndex = CompanyContextSearchIndex::fromMap(*index);
    return file;
}

CompanyContext CompanyContext::fromMap(const Json &map) {
    CompanyContext context;
    context.id = textField(map, "id");
    context.name = textField(map, "name");
    context.text = textField(map, "text");
    context.revision = number(map, "revision");
    context.updatedBy = textField(map, "updatedBy");
    const auto published = map.find("textPublished");
    // Three states are kept: absent or null stays nullopt, which differs from a stated false.
    // Unlike the flags read with onlyTrue, another type throws here.
    if (published != map.end() && !published->is_null()) {
        if (!published->is_boolean()) throw CompanyContextFormatError("Invalid company context field textPublished");
        context.textPublished = published->get<bool>();
    }
    context.updatedAt = utcMs(map, "updatedAtMs");
    const Json &files = field(map, "files");
    if (!files.is_array()) throw CompanyContextFormatError("Invalid company context field files");
    // Files keep the order of the answer, and the first bad one ends the parse of the whole
    // context.
    for (const Json &file : files) context.files << CompanyContextFile::fromMap(file);
    return context;
}

// Columns are found by name, so their order in the SELECT does not matter, but the statement must
// already be on a row.
OrgContextRecord OrgContextRecord::fromRow(SQLite::Statement &row) {
    const auto column = [&row](const char *name, int type) -> SQLite::Column {
        int index = -1;
        try {
            index = row.getColumnIndex(name);
        } catch (const SQLite::Exception &) {
            // SQLiteCpp reports an unknown column name with its own exception; it is translated so
            // that callers see one error type for bad rows.
            throw CompanyContextFormatError(std::string("Missing company context column ") + name);
        }
        SQLite::Column c = row.getColumn(index);
        // The stored type is compared before any conversion, because SQLite would otherwise turn
        // NULL into an empty string or text into 0 without an error.
        if (c.getType() != type) throw CompanyContextFormatError(std::string("Invalid company context column ") + name);
        return c;
    };
    OrgContextRecord r;
    r.userId = QString::fromStdString(column("user_id", SQLite::TEXT).getString());
    r.orgId = QString::fromStdString(column("org_id", SQLite::TEXT).getString());
    r.contextId = QString::fromStdString(column("context_id", SQLite::TEXT).getString());
    r.name = QString::fromStdString(column("name", SQLite::TEXT).getString());
    r.body = QString::fromStdString(column("body", SQLite::TEXT).getString());
    r.revision = column("revision", SQLite::INTEGER).getInt64();
    r.updatedAt = QDateTime::fromMSecsSinceEpoch(column("updated_at", SQLite::INTEGER).getInt64(), Qt::UTC);
    return r;
}

qint64 OrgContextRecord::updatedAtMs() const { return updatedAt.toMSecsSinceEpoch(); }

// textPublished stays nullopt, since the row does not record it. A placeholder row comes out with
// empty text and revision 0.
CompanyContext OrgContextRecord::toContext() const {
    CompanyContext c;
    c.id = contextId;
    c.name = name;
    c.text = body;
    c.revision = revision;
    c.updatedAt = updatedAt;
    return c;
}

// `count` is both the expected ordinal and the running total. Starting at 40, a page of three must
// carry 40, 41 and 42 and leaves 43 for the next page. When a later chunk throws, `count` has
// already moved past the earlier ones, so it must not be reused after a failure.
QList<AttachmentChunk> companyChunkPage(const nlohmann::ordered_json &response, const QString &uid, const QString &fileId, qint64 *count) {
    const auto bad = [] { return CompanyContextFormatError("Invalid company attachment chunk"); };
    if (!response.is_object() || !response.contains("chunks") || !response["chunks"].is_array()) throw bad();
    QList<AttachmentChunk> chunks;
    for (const nlohmann::ordered_json &m : response["chunks"]) {
        if (!m.is_object()) throw bad();
        const auto text = [&m, &bad](const char *key) {
            if (!m.contains(key) || !m[key].is_string()) throw bad();
            return QString::fromStdString(m[key].get<std::string>());
        };
        // Compared as doubles, so 7 and 7.0 both match 7 while 7.5 does not. A gap, a duplicate or
        // a reordered chunk fails here.
        if (!m.contains("ordinal") || !m["ordinal"].is_number() || m["ordinal"].get<double>() != double(*count)) throw bad();
        // Naming the user or file is optional, but once the key is present it has to be a string
        // and equal.
        if (m.contains("userId") && text("userId") != uid) throw bad();
        if (m.contains("attachmentId") && text("attachmentId") != fileId) throw bad();
        const QString source = text("source");
        ChunkSource kind = ChunkSource::text;
        if (source == "ocr") kind = ChunkSource::ocr;
        else if (source == "vision") kind = ChunkSource::vision;
        else if (source != "text") throw bad();
        // The ids come from the arguments and not from the answer, so a chunk that names no user
        // or file is still filed under the requested one.
        chunks << AttachmentChunk{uid, fileId, *count, kind, text("locator"), text("text")};
        ++*count;
    }
    return chunks;
}

AttachmentStore::VectorEntries companyVectorPage(const firebase::Map &response, const EmbeddingProfile &profile) {
    const firebase::Value status = response.value(u"status");
    // Tested before the other fields, because an answer with this status need not have
    // firstOrdinal or entries.
    if (status == firebase::Value(QStringLiteral("missing"))) return {};
    const firebase::Value first = response.value(u"firstOrdinal");
    const firebase::Value entries = response.value(u"entries");
    // The upper bound leaves room for a full page of 100 entries above firstOrdinal within qint64.
    // Exactly 100 entries pass and 101 throw.
    if (status != firebase::Value(QStringLiteral("ready")) || !first.isInteger() || first.toInteger() < 0 ||
        first.toInteger() > std::numeric_limits<qint64>::max() - 100 || !entries.isMap() ||
        entries.map().size() > 100)
        throw CompanyContextFormatError("Invalid company vector page");
    return AttachmentVectorWire::parseEntries(entries.map(), first.toInteger(), profile);
}
