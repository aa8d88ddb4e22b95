/*
 * Turns what happens to attached files into attribute maps and hands them to one log sink, as a
 * warning for a failure and as info for the rest. The event methods reduce their raw arguments to
 * allow-listed words, buckets or clamped numbers, then call sendEvent, which adds the prefix and
 * picks the level. Failures, repeated uses and live searches first consult counts in one
 * process-wide State, so a busy loop can't flood the log. That State has no lock, so calls must
 * not overlap between threads. The event methods swallow whatever is thrown, so trouble in logging
 * does not reach the feature that reports.
 */
#include "features/attachments/file_context_telemetry.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace {

using Attributes = std::map<QString, CrashLogAttribute>;
using Field = std::pair<QString, CrashLogAttribute>;

// What outlives a single call: the sink, and the three memories that limit how often an event is
// sent.
struct State {
    std::shared_ptr<LogSink> sink;
    QHash<QString, int> failures;  // "operation\nerror key" → events sent
    // One entry per session key, in order of first search; no key at all is an entry of its own.
    // The pair holds the searches sent from the opening allowance of three, then the overruns sent
    // after it.
    std::vector<std::pair<std::optional<QString>, std::pair<int, int>>> liveSearchCounts;
    // The keys of at most 200 distinct uses, the earliest sent at the front.
    std::deque<QString> repeatedUses;
};

// Built on the first call, so it doesn't depend on the order in which other statics are
// initialised.
State &state() {
    static State s;
    return s;
}

// The real sink is made at the first event and not before, so a test that sets its own sink first
// never creates it.
LogSink &sink() {
    State &s = state();
    if (!s.sink) s.sink = std::make_shared<RealSentryLogSink>();
    return *s.sink;
}

// The match is exact and case-sensitive: with the list {"photo", "file"}, "Photo" becomes "other".
QString allowed(const QString &value, const QStringList &list) { return list.contains(value) ? value : QStringLiteral("other"); }

// A new operation name has to be added here before its failures can be told apart. Names that are
// missing are all reported as "other" and share the limit of five per error.
const QStringList &operations() {
    static const QStringList list{
        "OCR", "ackVectors", "addFile", "addPhoto", "addPhotoControl", "appendRemoteStage", "appendUnitChunks", "applyRemote",
        "applyVectors", "attachContextFilesControl", "attachmentCardLoad", "attachmentCardRoot", "attachmentsAccountReady",
        "beginExtraction", "beginExtractionCleanup", "beginRemoteStage", "captureCurrentSources", "chunksFor",
        "cleanupTombstonedOriginal", "clearDirtyCas", "closeDocument", "commitUnit", "commitVector", "contextConvergence",
        "contextDeleted", "currentDirtyVectors", "deleteAbandonedStageOwners", "deleteAttachment", "deleteAttachmentOriginal",
        "deleteContextOriginal", "deleteCopiedOriginal", "deleteForUser", "deleteSessionOriginal", "deleteUserOriginals",
        "deleteUserVectors", "dirtyRows", "dirtyVectorPages", "discoverContextMarker", "discoverContextMarkers",
        "embeddingCandidates", "embeddingCoverage", "embeddingQueue", "enqueueAttachment", "eraseLocalAttachments",
        "evidenceStillCurrent", "fenceAndTombstoneParent", "findLiveBySha", "finishExtraction", "firstUsableEmbeddingParent",
        "flipRemote", "forParent", "ftsCandidates", "ftsDrop", "ftsInit", "ftsTermStatistics", "ftsWrite", "get",
        "hasUsableAttachments", "hydrateAttachment", "hydrateParent", "indexAttachment", "indexDocument", "indexOCR", "insertNew",
        "loadContextFiles", "markExtracting", "markTombstone", "originDeviceModel", "parentAlive", "parentMetadataPage", "pickPhoto",
        "prepareContext", "prepareContextEditor", "prepareEmbeddingAccount", "prepareLiveSession", "prepareSession",
        "publishIndexResult", "purge", "purgeOrphanVectors", "purgeParent", "pushAttachment", "pushPending", "pushVectors",
        "queryAttachmentTail", "rankForPrompt", "rankQueryVector", "referenceDocumentsPromptForSession", "refineChunkForEmbedding",
        "refinementBase", "releasePastedPhoto", "releaseRemoteStage", "removeContextFileControl", "removePhotoControl",
        "resetForRetry", "resumable", "retryAttachment", "retryContextFileControl", "retryPhotoControl", "rollbackOriginal",
        "saveContextEditor", "sessionDeletedPurge", "sessionPhotoAdmission", "sessionPhotoControlLoad", "sessionPhotoDelta",
        "sessionPhotoMarker", "sessionPhotoProof", "sessionPhotoRemovedProof", "sessionPhotoTexts", "sessionPhotosPromptForSession",
        "stopAttachments", "stopSessionPhotos", "suggestionDocumentsPromptForSession", "syncAttachment", "syncEmbeddedAttachments",
        "trimOutsideWindow", "vectorBatchSource", "visibleChunkKeys", "watchSessionPhotos", "webResetFlagRead", "webResetFlagWrite",
        "webStorage", "webStorageCleanup", "yieldRefinementToRemote"};
    return list;
}

// A negative value, such as an elapsed time after the clock went back, becomes 0. `high` must not
// be below 0, as std::clamp needs ordered bounds.
qint64 clamped(qint64 value, qint64 high) { return std::clamp<qint64>(value, 0, high); }

// The event "added" with a field "kind" gives "file_context.event" = "file_context.added" and
// "file_context.kind". emplace keeps the first value of a name, so a field called "event" would
// not replace the event name. `message` goes unused for a warning, which has a fixed text.
void sendEvent(const QString &event, const QString &message, bool warning, const std::vector<Field> &fields) {
    try {
        Attributes attributes;
        attributes.emplace(QStringLiteral("file_context.event"), QStringLiteral("file_context.") + event);
        for (const auto &[name, value] : fields) attributes.emplace(QStringLiteral("file_context.") + name, value);
        if (warning) sink().warn(QStringLiteral("File context failure"), attributes);
        else sink().info(message, attributes);
    } catch (...) {
    }
}

// Counts and sends one failure. The counter key is made of the reduced values, for example
// "addFile\nSomeError:ocr_busy", so two host codes of one error type each have their own five
// events.
void reportFailure(const QString &operation, const QString &typeName, const std::optional<QString> &hostCode) {
    const QString op = allowed(operation, operations());
    // The type name is not checked against a list, only cut. Two names that agree in their first
    // 60 characters share a counter.
    const QString type = typeName.left(60);
    std::optional<QString> code;
    if (hostCode)
        code = allowed(*hostCode, {"unsupported_format", "decode_failed", "ocr_unavailable", "ocr_busy", "ocr_failed"});
    const QString key = op + QLatin1Char('\n') + type + (code ? QLatin1Char(':') + *code : QString());
    // A new key starts at 0. The count goes up before the event is sent, so a sink that throws
    // still uses up one of the five.
    int &sent = state().failures[key];
    if (sent >= 5) return;
    ++sent;
    std::vector<Field> fields{{"operation", op}, {"error_type", type}};
    if (code) fields.emplace_back("error_code", *code);
    sendEvent(QStringLiteral("failure"), QStringLiteral("File context failure"), true, fields);
}

// An exception_ptr can't be inspected directly, so it is rethrown here and caught by type. A null
// pointer and an exception of another type both give no code.
std::optional<QString> hostCodeOf(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PlatformException &e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

// Setting null makes the next event create the real sink again.
void FileContextTelemetry::setSinkForTesting(std::shared_ptr<LogSink> sink) { state().sink = std::move(sink); }

// Clears the counts but keeps the sink, so a test can start a new run and go on reading from the
// same one.
void FileContextTelemetry::resetForTesting() {
    State &s = state();
    s.failures.clear();
    s.liveSearchCounts.clear();
    s.repeatedUses.clear();
}

// The guard is needed although sendEvent has its own: the arguments and the counter key are worked
// out before sendEvent is reached.
void FileContextTelemetry::failure(const QString &operation, const std::exception_ptr &error) {
    try {
        reportFailure(operation, attachmentErrorType(error), hostCodeOf(error));
    } catch (...) {
    }
}

// With the exception itself at hand, a dynamic_cast finds the host code and no rethrow is needed.
void FileContextTelemetry::failure(const QString &operation, const std::exception &error) {
    try {
        const auto *platform = dynamic_cast<const PlatformException *>(&error);
        reportFailure(operation, attachmentErrorTypeOf(error), platform ? std::optional<QString>(platform->code()) : std::nullopt);
    } catch (...) {
    }
}

// The first bound is exclusive and the others inclusive: 1,048,576 bytes is "1_10mb", 10,485,760
// still is, and one byte more is "10_50mb". An empty file counts as "lt_1mb"; a missing or
// negative size is "unknown".
QString FileContextTelemetry::sizeBucket(std::optional<qint64> bytes) {
    if (!bytes || *bytes < 0) return QStringLiteral("unknown");
    if (*bytes < 1'048'576) return QStringLiteral("lt_1mb");
    if (*bytes <= 10'485'760) return QStringLiteral("1_10mb");
    if (*bytes <= 52'428'800) return QStringLiteral("10_50mb");
    return QStringLiteral("gt_50mb");
}

// Upper bounds are inclusive: 10 gives "1_10" and 11 gives "11_100". A negative count falls in
// with 0.
QString FileContextTelemetry::passageCountBucket(qint64 count) {
    if (count <= 0) return QStringLiteral("0");
    if (count <= 10) return QStringLiteral("1_10");
    if (count <= 100) return QStringLiteral("11_100");
    if (count <= 1000) return QStringLiteral("101_1000");
    return QStringLiteral("gt_1000");
}

// A given MIME type wins, even an empty one; the path's extension is used only when there is none.
// The comparison is exact, so "text/plain; charset=utf-8" would be "other", as is an extension
// without a known type.
QString FileContextTelemetry::typeLabel(const std::optional<QString> &mimeType, const QString &path) {
    const QString mime = mimeType ? *mimeType : AttachmentFileTypes::mimeForExtension(AttachmentFileTypes::extension(path)).value_or(QString());
    if (mime == "image/jpeg" || mime == "image/png" || mime == "image/heic" || mime == "image/webp") return QStringLiteral("image");
    if (mime == "application/pdf") return QStringLiteral("pdf");
    if (mime == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") return QStringLiteral("docx");
    if (mime == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") return QStringLiteral("xlsx");
    if (mime == "application/vnd.openxmlformats-officedocument.presentationml.presentation") return QStringLiteral("pptx");
    if (mime == "text/plain" || mime == "text/csv" || mime == "text/markdown") return QStringLiteral("text");
    return QStringLiteral("other");
}

// The path serves only to find the type label and is not sent itself.
void FileContextTelemetry::added(const QString &kind, const QString &outcome, const QString &path, const QString &surface,
                                 const std::optional<QString> &mimeType, std::optional<qint64> byteSize) {
    try {
        // A stopped addition sends nothing. Without this return it would be sent as "other", since
        // the word is not in the outcome list.
        if (outcome == QLatin1String("stopped")) return;
        sendEvent(QStringLiteral("added"), QStringLiteral("File context added"), false,
             {{"kind", allowed(kind, {"photo", "file"})},
              {"surface", allowed(surface, {"live_session", "context", "session_notes"})},
              {"type", typeLabel(mimeType, path)},
              {"outcome", allowed(outcome, {"added", "duplicate", "notSignedIn", "unsupportedPlatform", "sessionGone", "contextGone",
                                            "legacyFormat", "iworkPackage", "unsupportedType", "failed"})},
              {"size_bucket", sizeBucket(byteSize)}});
    } catch (...) {
    }
}

// The path given to typeLabel can be empty because the MIME type is present and decides alone.
// "none" means no failure reason was given, while "other" means one that is not in the list. The
// elapsed time is capped at 86,400,000 ms, which is one day.
void FileContextTelemetry::extracted(qint64 elapsedMs, const std::optional<QString> &failureReason, const QString &mimeType, bool ocrUsed,
                                     qint64 passageCount, const QString &result) {
    try {
        static const QStringList reasons{"unsupportedFormat", "decodeFailed", "ocrFailed", "ocrTimeout", "ocrUnavailable",
                                         "originalMissing", "passwordProtected", "extractFailed", "iworkNoPreview", "webStorageFull"};
        sendEvent(QStringLiteral("extracted"), QStringLiteral("File context extracted"), false,
             {{"type", typeLabel(mimeType, QString())},
              {"result", allowed(result, {"ready", "partial", "failed"})},
              {"failure_reason", failureReason ? allowed(*failureReason, reasons) : QStringLiteral("none")},
              {"passage_count_bucket", passageCountBucket(passageCount)},
              {"ocr_used", ocrUsed},
              {"elapsed_ms", clamped(elapsedMs, 86'400'000)}});
    } catch (...) {
    }
}

// Suggestions and reference answers are sent once per key; the other purposes are sent on each
// call.
void FileContextTelemetry::used(qint64 elapsedMs, qint64 passages, const QString &path, qint64 photos, const QString &purpose,
                                bool semantic, const std::optional<QString> &sessionKey, const QString &source) {
    try {
        // The spelling with a space is mapped before the check. Otherwise it would turn into
        // "other" and slip past the repeat test below.
        const QString p = allowed(purpose == QLatin1String("reference answer") ? QStringLiteral("reference_answer") : purpose,
                                  {"chat", "recap", "minutes", "reference_answer", "suggestions"});
        const QString s = allowed(source, {"photos", "documents"});
        const QString route = allowed(path, {"whole", "retrieved", "empty", "semantic_unavailable", "none_ready"});
        if (p == QLatin1String("suggestions") || p == QLatin1String("reference_answer")) {
            // The leading digit tells an empty session key ("1") from none ("0"). Session "abc"
            // gives "1abc\ndocuments\nwhole\nsuggestions". The reduced values are used, so two
            // unknown paths count as the same use.
            const QString key = (sessionKey ? QStringLiteral("1") + *sessionKey : QStringLiteral("0")) + QLatin1Char('\n') + s +
                                QLatin1Char('\n') + route + QLatin1Char('\n') + p;
            auto &uses = state().repeatedUses;
            // A repeat does not move its key to the back. A key therefore leaves after 200 newer
            // ones however often it recurs, and its next use is sent again.
            if (std::find(uses.begin(), uses.end(), key) != uses.end()) return;
            uses.push_back(key);
            if (uses.size() > 200) uses.pop_front();
        }
        sendEvent(QStringLiteral("used"), QStringLiteral("File context used"), false,
             {{"purpose", p},
              {"source", s},
              {"path", route},
              {"semantic", semantic},
              {"passages", clamped(passages, 50)},
              {"photos", clamped(photos, 20)},
              {"elapsed_ms", clamped(elapsedMs, 86'400'000)}});
    } catch (...) {
    }
}

// The first three searches of a session are sent whatever their speed, then up to five that
// overran, so eight at most. Three quick ones, two overruns and a quick one send five events and
// leave the pair at (3, 2).
void FileContextTelemetry::liveSearch(qint64 elapsedMs, const QString &fallback, const std::optional<QString> &sessionKey, bool withinLimit) {
    try {
        auto &counts = state().liveSearchCounts;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &entry) { return entry.first == sessionKey; });
        // A copy is changed because the session may not have an entry yet; it is stored below.
        std::pair<int, int> pair = it == counts.end() ? std::pair<int, int>{0, 0} : it->second;
        bool send = false;
        if (pair.first < 3) {
            ++pair.first;
            send = true;
        } else if (!withinLimit && pair.second < 5) {
            ++pair.second;
            send = true;
        }
        // Stored before sending, so a failing sink doesn't give the allowance back. At 201 entries
        // the session that searched first is dropped, and its counts start again at zero if it
        // returns. `it` must not be used after emplace_back, which may move the entries.
        if (it == counts.end()) {
            counts.emplace_back(sessionKey, pair);
            if (counts.size() > 200) counts.erase(counts.begin());
        } else {
            it->second = pair;
        }
        if (!send) return;
        sendEvent(QStringLiteral("live_search"), QStringLiteral("File context live search"), false,
             {{"elapsed_ms", clamped(elapsedMs, 86'400'000)},
              {"within_limit", withinLimit},
              {"fallback", allowed(fallback, {"none", "nothing_attached"})}});
    } catch (...) {
    }
}
