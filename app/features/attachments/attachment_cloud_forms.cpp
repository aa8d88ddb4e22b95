/*
 * Converts attachments, their text chunks and their embedding vectors to Firestore maps and back,
 * without doing any reading or writing itself. The attachment document names a chunk revision and
 * a page count; the page ids follow from that revision, so document and text pages have to be
 * built with the same one. On reading, the document's identity and page fields can be checked
 * first, then its pages taken in order with a running chunk count. Faults in an attachment or its
 * text throw, since partial text would pass for whole, while unusable vector pages or entries are
 * dropped without an exception.
 */
#include "features/attachments/attachment_cloud_forms.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

using firebase::Map;
using firebase::Timestamp;
using firebase::Value;

namespace attachment_cloud {
namespace {

Value optionalText(const std::optional<QString> &text) { return text ? Value(*text) : Value(nullptr); }

// Finds a field and tests its type with `is` before any conversion, so a mistyped value throws
// instead of being converted. The returned reference points into `data` and must not outlive it.
const Value &required(const Map &data, const char *field, bool (Value::*is)() const) {
    const Value *v = data.find(QString::fromLatin1(field));
    if (!v || !((*v).*is)()) throw AttachmentFormatError(std::string("Attachment field ") + field + " is missing or mistyped");
    return *v;
}

// An empty string passes: presence and type are what is tested.
QString requiredText(const Map &data, const char *field) { return required(data, field, &Value::isString).toString(); }
qint64 requiredInteger(const Map &data, const char *field) { return required(data, field, &Value::isInteger).toInteger(); }

// Timestamps go through `toTimestamp`, whose empty result covers a mistyped value, so this can't
// share `required`. The result is in milliseconds, the unit `attachmentToFirestore` writes from.
qint64 requiredTime(const Map &data, const char *field) {
    const Value *v = data.find(QString::fromLatin1(field));
    const std::optional<Timestamp> t = v ? v->toTimestamp() : std::nullopt;
    if (!t) throw AttachmentFormatError(std::string("Attachment field ") + field + " is missing or mistyped");
    return t->toMilliseconds();
}

// Absent and null both read as no value, matching the explicit null that `optionalText` writes;
// another type still throws.
std::optional<QString> optionalTextField(const Map &data, const char *field) {
    const Value *v = data.find(QString::fromLatin1(field));
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isString()) throw AttachmentFormatError(std::string("Attachment field ") + field + " is mistyped");
    return v->toString();
}

// Recursive JSON form of a value, used here to measure a page's size. Timestamps become RFC 3339
// text, and a type without a case of its own becomes null, so the result can't be turned back into
// the same value.
nlohmann::ordered_json plainJson(const Value &value) {
    switch (value.type()) {
    case firebase::ValueType::Null: return nullptr;
    case firebase::ValueType::Boolean: return value.toBool();
    case firebase::ValueType::Integer: return value.toInteger();
    case firebase::ValueType::Double: return value.toDouble();
    case firebase::ValueType::String: return value.toString().toStdString();
    case firebase::ValueType::Timestamp: return value.toTimestamp()->toRfc3339().toStdString();
    case firebase::ValueType::Array: {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const Value &v : value.array()) out.push_back(plainJson(v));
        return out;
    }
    case firebase::ValueType::Map: {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto &[k, v] : value.map()) out[k.toStdString()] = plainJson(v);
        return out;
    }
    default: return nullptr;
    }
}

}  // namespace

// Neither `userId` nor `visibleFrom` is written: the reader gets the uid as an argument, and
// `textPage` has already subtracted `visibleFrom` from the ordinals. Missing optional values are
// stored as null, not left out. The page count is taken as given and has to match the pages stored
// with the document.
Map attachmentToFirestore(const ContextAttachment &a, qint64 chunkPageCount) {
    return Map{{"id", a.id},
               {"ownerScope", attachmentOwnerScopeName(a.ownerScope)},
               {"orgId", optionalText(a.orgId)},
               {"parentKind", ContextAttachment::parentKindToDb(a.parentKind)},
               {"parentId", a.parentId},
               {"displayName", a.displayName},
               {"mimeType", a.mimeType},
               {"byteSize", a.byteSize},
               {"contentSha256", a.contentSha256},
               {"originDeviceId", a.originDeviceId},
               {"originDeviceName", a.originDeviceName},
               {"status", attachmentStatusName(a.status)},
               {"progressDone", a.progressDone},
               {"progressTotal", a.progressTotal},
               {"failureReason", a.failureReason ? Value(attachmentFailureStoredForm(*a.failureReason)) : Value(nullptr)},
               {"extractorVersion", a.extractorVersion},
               {"hasVisionText", a.hasVisionText},
               {"chunkPageCount", chunkPageCount},
               {"createdAt", Timestamp::fromMilliseconds(a.createdAt)},
               {"updatedAt", Timestamp::fromMilliseconds(a.updatedAt)}};
}

// Marks the document as having revision-named pages, which switches `textPageId` and
// `readTextPage` to that form. `chunkRevision` must not be empty: `checkPageFields` refuses an
// empty one on reading.
Map attachmentDocument(const ContextAttachment &attachment, qint64 chunkPageCount, const QString &chunkRevision) {
    Map document = attachmentToFirestore(attachment, chunkPageCount);
    document.set(QStringLiteral("chunkRevision"), chunkRevision);
    document.set(QStringLiteral("chunkPageFormat"), QStringLiteral("revision"));
    return document;
}

ContextAttachment attachmentFromFirestore(const QString &uid, const Map &data) {
    // Tested first because a marker carries an id and a parent but no content, and would otherwise
    // be reported as an attachment with missing fields.
    if (isDeletionMarker(data)) throw AttachmentFormatError("Deletion marker is not content");
    const std::optional<AttachmentParentKind> kind = ContextAttachment::parentKindFromDb(data.value(u"parentKind").toString());
    if (!data.value(u"parentKind").isString() || !kind) throw AttachmentFormatError("Unknown attachment parent");
    ContextAttachment a;
    // Read before the scope and status, whose errors quote it. The value is the document's own
    // field; `checkIdentity` is what compares it with the document id.
    a.id = requiredText(data, "id");
    a.userId = uid;
    const std::optional<AttachmentOwnerScope> scope = attachmentOwnerScopeFromName(requiredText(data, "ownerScope"));
    // A well-typed but unknown scope or status name throws `AttachmentRowError`, whereas a missing
    // or mistyped field throws `AttachmentFormatError`, so callers can tell the two apart.
    if (!scope) throw AttachmentRowError("Unknown attachment owner scope (id " + a.id.toStdString() + ")");
    a.ownerScope = *scope;
    a.orgId = optionalTextField(data, "orgId");
    a.parentKind = *kind;
    a.parentId = requiredText(data, "parentId");
    a.displayName = requiredText(data, "displayName");
    a.mimeType = requiredText(data, "mimeType");
    a.byteSize = requiredInteger(data, "byteSize");
    a.contentSha256 = requiredText(data, "contentSha256");
    a.originDeviceId = requiredText(data, "originDeviceId");
    a.originDeviceName = requiredText(data, "originDeviceName");
    const std::optional<AttachmentStatus> status = attachmentStatusFromName(requiredText(data, "status"));
    if (!status) throw AttachmentRowError("Unknown attachment status (id " + a.id.toStdString() + ")");
    a.status = *status;
    a.progressDone = requiredInteger(data, "progressDone");
    a.progressTotal = requiredInteger(data, "progressTotal");
    a.failureReason = ContextAttachment::failureFromDb(optionalTextField(data, "failureReason"));
    a.extractorVersion = requiredInteger(data, "extractorVersion");
    const Value *vision = data.find(u"hasVisionText");
    if (!vision || vision->type() != firebase::ValueType::Boolean) throw AttachmentFormatError("Attachment field hasVisionText is missing or mistyped");
    a.hasVisionText = vision->toBool();
    a.createdAt = requiredTime(data, "createdAt");
    a.updatedAt = requiredTime(data, "updatedAt");
    return a;
}

// Keeps the id and parent, the three fields `checkIdentity` compares, so a marker can pass that
// check too. It has no `scope` and five fields in all, so it never counts as a context marker.
Map deletionMarker(const ContextAttachment &a, qint64 deletedAtMs) {
    return Map{{"id", a.id},
               {"parentKind", ContextAttachment::parentKindToDb(a.parentKind)},
               {"parentId", a.parentId},
               {"deleted", true},
               {"deletedAt", Timestamp::fromMilliseconds(deletedAtMs)}};
}

// Needs a real boolean true; a missing field, false or the text "true" is no marker. A valid
// context marker also answers true here.
bool isDeletionMarker(const Map &data) {
    const Value *deleted = data.find(u"deleted");
    return deleted && deleted->type() == firebase::ValueType::Boolean && deleted->toBool();
}

ContextMarkerState contextMarkerState(const QString &contextId, const Map *data) {
    if (!data) return ContextMarkerState::absent;
    const Map &d = *data;
    // Six fields and each of the six named ones matching leaves no room for an extra field. For
    // the context "c1" the `id` must be "context_c1" and `parentId` "c1". Anything present but
    // different is `invalid`, kept apart from `absent`.
    const bool valid = d.size() == 6 && d.value(u"id") == Value(QStringLiteral("context_") + contextId) &&
                       d.value(u"parentKind") == Value(QStringLiteral("context")) && d.value(u"parentId") == Value(contextId) &&
                       d.value(u"deleted") == Value(true) && d.value(u"deletedAt").type() == firebase::ValueType::Timestamp &&
                       d.value(u"scope") == Value(QStringLiteral("context"));
    return valid ? ContextMarkerState::valid : ContextMarkerState::invalid;
}

// The context id comes from the data itself, so the document id has to be compared as well:
// `contextMarkerState` sees the `id` field but not where the document is stored. The empty parent
// is refused first, or a document named just "context_" could pass.
bool isContextMarker(const QString &documentId, const Map &data) {
    const Value parent = data.value(u"parentId");
    if (!parent.isString() || parent.toString().isEmpty()) return false;
    return documentId == QStringLiteral("context_") + parent.toString() && contextMarkerState(parent.toString(), &data) == ContextMarkerState::valid;
}

SourcePointer sourcePointer(const Map *data) {
    SourcePointer p;
    if (!data) return p;
    p.missing = false;
    // An absent field gives no value, while a stored null gives a null `Value`, so the two stay
    // distinguishable.
    const auto field = [&](const char16_t *name) -> std::optional<Value> {
        const Value *v = data->find(name);
        return v ? std::optional<Value>(*v) : std::nullopt;
    };
    p.chunkRevision = field(u"chunkRevision");
    p.chunkPageFormat = field(u"chunkPageFormat");
    p.chunkPageCount = field(u"chunkPageCount");
    p.updatedAt = field(u"updatedAt");
    return p;
}

// For attachment "a1", page 0 is "text_a1_r2_0" under revision "r2" and "a1_0" without the
// revision format. With the revision in the id, pages of a new revision are stored beside those of
// the previous one instead of overwriting them.
QString textPageId(const QString &attachmentId, const Map &attachmentData, qint64 page) {
    if (attachmentData.value(u"chunkPageFormat") == Value(QStringLiteral("revision")))
        return QStringLiteral("text_%1_%2_%3").arg(attachmentId, attachmentData.value(u"chunkRevision").toString()).arg(page);
    return QStringLiteral("%1_%2").arg(attachmentId).arg(page);
}

QString vectorPageId(const QString &attachmentId, const QString &modelTag, qint64 page) {
    // Hashing gives 64 hex digits whatever the tag holds, including a slash, which a Firestore
    // document id can't contain. The tag can't be recovered from the id, so the page also stores
    // it in plain form.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(modelTag.toUtf8(), QCryptographicHash::Sha256).toHex());
    return QStringLiteral("vectors_%1_%2_%3").arg(attachmentId, digest).arg(page);
}

std::pair<QString, Map> textPage(const ContextAttachment &a, const QList<AttachmentChunk> &chunks, const QString &revision, qint64 page) {
    const Map document{{"chunkPageFormat", QStringLiteral("revision")}, {"chunkRevision", revision}};
    // Ordinals are stored relative to the first visible chunk: with `visibleFrom` 200, chunk 305
    // is stored as 105. `readTextPage` expects them to run from 0 without gaps, so the chunks
    // passed in must be consecutive.
    const qint64 base = a.visibleFrom.value_or(0);
    firebase::Array entries;
    entries.reserve(std::size_t(chunks.size()));
    for (const AttachmentChunk &c : chunks)
        entries.push_back(Map{{"ordinal", c.ordinal - base}, {"source", chunkSourceName(c.source)}, {"locator", c.locator}, {"text", c.text}});
    return {textPageId(a.id, document, page), Map{{"attachmentId", a.id},
                                                  {"parentKind", ContextAttachment::parentKindToDb(a.parentKind)},
                                                  {"parentId", a.parentId},
                                                  {"textPage", page},
                                                  {"revision", revision},
                                                  {"chunks", entries}}};
}

std::vector<std::pair<QString, Map>> textPages(const ContextAttachment &a, const QList<AttachmentChunk> &visibleChunks, const QString &revision) {
    std::vector<std::pair<QString, Map>> out;
    // `start` moves by whole pages, so the division is exact and pages number from 0 without gaps;
    // the last may be shorter. No chunks give no pages.
    for (qsizetype start = 0; start < visibleChunks.size(); start += kChunksPerPage)
        out.push_back(textPage(a, visibleChunks.mid(start, kChunksPerPage), revision, start / kChunksPerPage));
    return out;
}

// Size in UTF-8 bytes of the compact JSON form, a measure for the page limit rather than
// Firestore's own count.
qint64 vectorPageJsonBytes(const Map &page) { return qint64(plainJson(Value(page)).dump().size()); }

// Callers may pass records of several pages, as those of other pages are skipped. No matching
// record still gives a page, with empty `entries`; a tag too long, a page out of range or a result
// too large gives none.
std::optional<Map> vectorPage(const ContextAttachment &a, const QString &modelTag, qint64 page, const std::vector<AttachmentVectorRecord> &records) {
    if (modelTag.size() > kMaxModelTagLength || page < 0 || page > kMaxVectorPage) return std::nullopt;
    Map entries;
    for (const AttachmentVectorRecord &r : records) {
        // The negative test is needed because integer division rounds towards zero: ordinal -1
        // would otherwise land on page 0.
        if (r.relativeOrdinal < 0 || r.relativeOrdinal / kChunksPerPage != page) continue;
        // The key is the position within the page; `parseEntries` adds the page's base ordinal
        // back.
        entries.set(QString::number(r.relativeOrdinal % kChunksPerPage),
                    Map{{"inputHash", r.inputHash}, {"vector", QString::fromLatin1(r.vector.vector().toBase64())}, {"scale", r.vector.scale()}});
    }
    Map out{{"kind", QStringLiteral("vectors")},
            {"attachmentId", a.id},
            {"parentKind", ContextAttachment::parentKindToDb(a.parentKind)},
            {"parentId", a.parentId},
            {"modelTag", modelTag},
            {"vectorPage", page},
            {"entries", entries}};
    if (vectorPageJsonBytes(out) > kMaxVectorPageBytes) return std::nullopt;
    return out;
}

// Ids starting with "context_" are refused even when all fields match, since they belong to
// context markers.
void checkIdentity(const QString &documentId, const Map &data, AttachmentParentKind parentKind, const QString &parentId) {
    if (data.value(u"id") != Value(documentId) || data.value(u"parentKind") != Value(ContextAttachment::parentKindToDb(parentKind)) ||
        data.value(u"parentId") != Value(parentId) || documentId.startsWith(QStringLiteral("context_")))
        throw AttachmentFormatError("Attachment identity mismatch");
}

// A revision may be absent, null or non-empty text, and the format absent, null or "revision". The
// revision format needs a text revision, as the page ids are built from it; a revision without the
// format is accepted.
qint64 checkPageFields(const Map &data) {
    const Value count = data.value(u"chunkPageCount");
    const Value *revision = data.find(u"chunkRevision");
    const Value *format = data.find(u"chunkPageFormat");
    const bool revisionOk = !revision || revision->isNull() || (revision->isString() && !revision->toString().isEmpty());
    const bool formatOk = !format || format->isNull() || *format == Value(QStringLiteral("revision"));
    const bool revisionFormat = format && *format == Value(QStringLiteral("revision"));
    if (!count.isInteger() || count.toInteger() < 0 || !revisionOk || !formatOk || (revisionFormat && (!revision || !revision->isString())))
        throw AttachmentFormatError("Invalid attachment pages");
    return count.toInteger();
}

// `taken` is the number of chunks read from the pages before this one, so pages must be read in
// order from 0. A null page throws instead of leaving a gap in the text.
QList<AttachmentChunk> readTextPage(const QString &uid, const QString &attachmentId, const Map &attachmentData, qint64 pageIndex,
                                    const Map *page, qint64 taken) {
    const bool revisionFormat = attachmentData.value(u"chunkPageFormat") == Value(QStringLiteral("revision"));
    const auto optionalField = [](const Map &m, const char16_t *name) {
        const Value *v = m.find(name);
        return v && !v->isNull() ? std::optional<Value>(*v) : std::nullopt;
    };
    if (!page || page->value(u"attachmentId") != Value(attachmentId) || page->value(u"parentKind") != attachmentData.value(u"parentKind") ||
        page->value(u"parentId") != attachmentData.value(u"parentId") ||
        page->value(revisionFormat ? u"textPage" : u"page") != Value(pageIndex) ||
        optionalField(*page, u"revision") != optionalField(attachmentData, u"chunkRevision") || !page->value(u"chunks").isArray() ||
        page->value(u"chunks").array().size() > std::size_t(kChunksPerPage))
        throw AttachmentFormatError("Incomplete attachment page");
    QList<AttachmentChunk> out;
    for (const Value &entry : page->value(u"chunks").array()) {
        if (!entry.isMap()) throw AttachmentFormatError("Invalid attachment chunk");
        const Map &c = entry.map();
        const Value *user = c.find(u"userId");
        const Value *owner = c.find(u"attachmentId");
        // With 100 chunks taken, the third entry must have ordinal 102; a gap, duplicate or swap
        // throws. `userId` and `attachmentId` are optional in an entry but must match when
        // present.
        if (c.value(u"ordinal") != Value(taken + out.size()) || (user && *user != Value(uid)) || (owner && *owner != Value(attachmentId)))
            throw AttachmentFormatError("Invalid attachment chunk");
        const std::optional<ChunkSource> source = chunkSourceFromName(c.value(u"source").toString());
        if (!c.value(u"source").isString() || !source || !c.value(u"locator").isString() || !c.value(u"text").isString())
            throw AttachmentFormatError("Invalid attachment chunk");
        out.push_back(AttachmentChunk{uid, attachmentId, taken + out.size(), *source, c.value(u"locator").toString(), c.value(u"text").toString()});
    }
    return out;
}

// Gives the page number if the page belongs to this attachment and model, otherwise nothing. The
// contents of `entries` are left to `parseEntries`.
std::optional<qint64> vectorPageNumber(const QString &documentId, const Map &page, const ContextAttachment &attachment, const QString &modelTag) {
    static const QStringList allowed{"kind", "attachmentId", "parentKind", "parentId", "modelTag", "vectorPage", "entries"};
    for (const QString &key : page.keys())
        if (!allowed.contains(key)) return std::nullopt;
    const Value number = page.value(u"vectorPage");
    if (page.value(u"kind") != Value(QStringLiteral("vectors")) || page.value(u"attachmentId") != Value(attachment.id) ||
        page.value(u"parentKind") != Value(ContextAttachment::parentKindToDb(attachment.parentKind)) ||
        page.value(u"parentId") != Value(attachment.parentId) || page.value(u"modelTag") != Value(modelTag) || !number.isInteger() ||
        number.toInteger() < 0 || number.toInteger() > kMaxVectorPage || documentId != vectorPageId(attachment.id, modelTag, number.toInteger()) ||
        !page.value(u"entries").isMap() || page.value(u"entries").map().size() > kChunksPerPage)
        return std::nullopt;
    return number.toInteger();
}

}  // namespace attachment_cloud

// Each entry is judged alone, and a bad one is skipped without losing the rest. The page's model
// tag isn't seen here: `profile` must be the one the page was matched against.
AttachmentStore::VectorEntries AttachmentVectorWire::parseEntries(const Map &entries, qint64 baseOrdinal, const EmbeddingProfile &profile) {
    // `\z` matches at the very end, whereas `$` would also accept a trailing newline.
    static const QRegularExpression hash(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    AttachmentStore::VectorEntries out;
    for (const auto &[key, value] : entries) {
        if (!value.isMap()) continue;
        bool ok = false;
        const int n = key.toInt(&ok);
        // Comparing the number's text with the key admits one spelling per position, so "07" and
        // "+7" are skipped and two keys can't claim the same ordinal. With `baseOrdinal` 200, key
        // "7" becomes ordinal 207.
        if (!ok || n < 0 || n > 99 || QString::number(n) != key) continue;
        const Map &v = value.map();
        bool known = true;
        for (const auto &[field, fieldValue] : v)
            known = known && (field == u"inputHash" || field == u"vector" || field == u"scale");
        if (!known) continue;
        const Value vector = v.value(u"vector");
        const Value inputHash = v.value(u"inputHash");
        // The length is tested on the base64 text, before any decoding: 1024 characters carry at
        // most 768 bytes.
        if (!vector.isString() || vector.toString().size() != 1024 || !inputHash.isString() || !hash.match(inputHash.toString()).hasMatch())
            continue;
        const Value scale = v.value(u"scale");
        nlohmann::ordered_json wire{{"modelTag", profile.tag().toStdString()}, {"vector", vector.toString().toStdString()}};
        // The number keeps its stored kind, and anything else is passed on as null, leaving the
        // verdict on the scale to `fromWire`.
        if (scale.isInteger()) wire["scale"] = scale.toInteger();
        else if (scale.isDouble()) wire["scale"] = scale.toDouble();
        else wire["scale"] = nullptr;
        try {
            out.emplace(baseOrdinal + n, std::pair{inputHash.toString(), QuantizedEmbedding::fromWire(wire, profile)});
        } catch (const EmbeddingFormatError &) {
        }
    }
    return out;
}
