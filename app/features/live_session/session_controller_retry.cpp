// Retries on a stored, finished session: the whole post-processing again, new to-dos only, and the
// recap e-mail again.
#include "features/live_session/session_controller.h"

#include <QFileInfo>

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/live_session/finalize_stage_telemetry.h"
#include "features/live_session/session_row_values.h"
#include "core/ai/llm_exception.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "core/transcript/transcript_normalizer.h"
#include "runtime/json_variant.h"

#include <QUuid>

namespace {

using Json = nlohmann::ordered_json;

// Reruns stored-session work through three coroutines that read their input differently: the full
// retry loads the row by its local id, the to-do run goes through getSessionSnapshot, and the
// e-mail is built from the map its caller passes in. The controller can be destroyed during any
// wait, so after a co_await the QPointer self is tested before members are touched again. The full
// retry and the e-mail also note the account at the start and stop if it has changed after a read.
// Small helpers turn loosely typed JSON into optionals, so a missing or mistyped value becomes
// nullopt instead of an exception.
constexpr qsizetype kRetryTranscriptLimit = 750000;
const QString kUnexpected = QStringLiteral("An unexpected error occurred. Please try again.");
const QString kRegenerateFailed = QStringLiteral("Failed to regenerate to-dos. Please try again.");

void showError(const QString &text) { ToastService::showError(QStringLiteral("Error"), ToastService::described(text)); }

// Gives nullopt for a non-object, a missing key and a value that is not a string. The contains
// test has to come before the index, because operator[] on a const nlohmann object requires the
// key to exist.
std::optional<QString> textOf(const Json &map, const char *key) {
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return std::nullopt;
    return QString::fromStdString(map[key].get<std::string>());
}

// Accepts ISO dates with or without milliseconds. Unreadable text gives nullopt, just like absent
// text, so callers can chain fallbacks without testing isValid themselves.
std::optional<QDateTime> dateOf(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// The stored transcript in either of its forms: text, or the parts an older copy holds.
Json storedTranscript(const SessionRecord &session) {
    // Text wins whenever it is set, and the parts are looked at only without it. With neither, the
    // result is a JSON null, which goes to normalizeTranscript like any other form.
    if (session.transcriptText) return Json(session.transcriptText->toStdString());
    return session.transcriptParts.value_or(Json());
}

// Tests the JSON type, not the content: 42 gives 42, while the string "42" and the float 42.0 give
// nullopt. Callers use this to tell a local row id from a cloud id, which is text.
std::optional<qint64> integerIdOf(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    return std::nullopt;
}

// Names the JSON type, such as "array" or "number", so that log lines can describe an unexpected
// value without printing session content.
QString typeName(const Json &value) { return QString::fromLatin1(value.type_name()); }

// The text the local AI worker's refusal is shown with.
QString localWorkerText(const QString &kind) {
    // The keys must match the kinds that LlmErrorMessageResolver::kindFor returns for a refusal by
    // the local worker. kUnexpected is passed along as the text for a kind that has no entry here.
    QMap<QString, QString> texts;
    texts.insert(QStringLiteral("local_worker_temporarily_unavailable"),
                 QStringLiteral("Local AI is temporarily unavailable. Rozi will restore it automatically if the current operation "
                                "returns, but a stuck operation cannot recover in this build. This request was not retried."));
    texts.insert(QStringLiteral("local_capacity_evidence_unavailable"),
                 QStringLiteral("Rozi couldn't determine how much memory is currently available. Model fit can't be estimated right now."));
    texts.insert(QStringLiteral("local_capacity_insufficient"),
                 QStringLiteral("This Local AI model needs more memory than your device currently has available. Choose a smaller "
                                "model in Settings and try again."));
    texts.insert(QStringLiteral("local_android_memory_insufficient"),
                 QStringLiteral("There isn't enough memory to analyse this conversation with Local AI right now. Choose a smaller "
                                "Local AI model in Settings, close other apps, or start a new session, then try again. Rozi did not "
                                "send this to the cloud."));
    return LlmErrorMessageResolver::descriptionTextForKind(texts, kind, kUnexpected);
}

}  // namespace

// ---- reading stored values

Json SessionControllerRules::parseUserTodos(const Json &value) {
    // The result is an array on every path, so callers can put it straight into a payload. The
    // stored value may be a list or a JSON string holding a list. For example, the string
    // [{"text":"a"},3] yields one item: the object is kept, and the 3 is logged by type and
    // skipped.
    Json out = Json::array();
    auto fromList = [&out](const Json &list) {
        for (const Json &item : list) {
            if (item.is_object()) out.push_back(item);
            else logger().w(QStringLiteral("[ResendRecap] Non-map item found in user_todos list: %1. Skipping item.").arg(typeName(item)));
        }
    };
    if (value.is_null()) {
        logger().w(QStringLiteral("[ResendRecap] user_todos is null. Defaulting to empty list."));
    } else if (value.is_array()) {
        fromList(value);
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // Handled before parsing because empty text is not valid JSON and would otherwise be
        // logged as a decoding error.
        if (text.empty()) {
            logger().w(QStringLiteral("[ResendRecap] user_todos is an empty string. Defaulting to empty list."));
            return out;
        }
        try {
            const Json decoded = JsonVariant::parseTextOrThrow(text);
            // Only one level of encoding is undone. Text that decodes to another string, an object
            // or a number leaves the list empty.
            if (decoded.is_array()) fromList(decoded);
            else logger().w(QStringLiteral("[ResendRecap] user_todos string decoded to non-list type: %1. Defaulting to empty list.")
                                .arg(typeName(decoded)));
        } catch (const std::exception &) {
            // Only the length is logged, which keeps the to-do text itself out of the log.
            logger().e(QStringLiteral("[ResendRecap] Error decoding user_todos JSON string (%1 chars)").arg(text.size()));
            out = Json::array();
        }
    } else {
        logger().w(QStringLiteral("[ResendRecap] user_todos is of unexpected type: %1. Defaulting to empty list.").arg(typeName(value)));
    }
    return out;
}

// Takes either a timestamp map or ISO text and returns ISO text with milliseconds. The result is
// never empty: null, another type or unreadable text falls through to the validity test below and
// becomes the current time.
QString SessionControllerRules::normalizeSessionDate(const Json &value) {
    QDateTime date;
    if (value.is_object() && value.contains("seconds") && value["seconds"].is_number_integer()) {
        // A cloud timestamp as it is stored in a session map.
        const qint64 seconds = value["seconds"].get<qint64>();
        const qint64 nanos = value.contains("nanoseconds") && value["nanoseconds"].is_number_integer() ? value["nanoseconds"].get<qint64>() : 0;
        // Nanoseconds are cut down to whole milliseconds by integer division. With seconds
        // 1700000000 and nanoseconds 250999999, the sum is 1700000000000 + 250 = 1700000000250 ms.
        date = QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanos / 1000000).toLocalTime();
    } else if (value.is_string() && !value.get<std::string>().empty()) {
        date = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    }
    if (!date.isValid()) {
        logger().w(QStringLiteral("[ResendRecap] Session date missing or unreadable; using the current time."));
        date = Clock::instance().now();
    }
    return date.toString(Qt::ISODateWithMs);
}

// Tries an integer id as the local row id first and then falls back to the cloud id, so a missing
// local row or a failed local read does not end the search. Errors from the store are not passed
// on: the caller gets nullopt and the log gets the reason. The arguments are taken by value
// because a coroutine keeps using them after it has suspended.
QCoro::Task<std::optional<live_session::SessionRow>> SessionController::getSessionSnapshot(Json idOrFirestoreId,
                                                                                         std::optional<QString> firestoreId) {
    QPointer self(this);
    QString failure;
    // A string id is used raw, since dump() would wrap it in JSON quotes. Other types are dumped,
    // so 42 reads as 42 in the log.
    const QString argument = idOrFirestoreId.is_string() ? QString::fromStdString(idOrFirestoreId.get<std::string>())
                                                         : QString::fromStdString(idOrFirestoreId.dump());
    if (const auto localId = integerIdOf(idOrFirestoreId)) {
        try {
            QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSession(*localId);
            std::optional<live_session::SessionRow> row = co_await std::move(reading);
            if (row) co_return row;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self) co_return std::nullopt;
    }
    // An explicit non-empty cloud id takes precedence. Otherwise the first argument serves as one,
    // but only if it is text: a number is never tried as a cloud id.
    std::optional<QString> cloudId = firestoreId && !firestoreId->isEmpty() ? firestoreId : std::nullopt;
    if (!cloudId && idOrFirestoreId.is_string() && !argument.isEmpty()) cloudId = argument;
    // Captures failure by reference, so the message carries the error known at the time of the
    // call. A local read error is therefore still reported when the cloud lookup afterwards finds
    // no row without throwing.
    auto warn = [&](const QString &what) {
        logger().w(QStringLiteral("[SessionController] Unable to hydrate session %1 for snapshot; returning null to preserve stored "
                                  "Session fields%2").arg(what, failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
    };
    if (!cloudId) {
        warn(argument);
        co_return std::nullopt;
    }
    try {
        QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSessionByCloudId(*cloudId);
        std::optional<live_session::SessionRow> row = co_await std::move(reading);
        if (row) co_return row;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return std::nullopt;
    warn(*cloudId);
    co_return std::nullopt;
}

// ---- retry of the whole post-processing

void SessionController::retryPostProcessingFor(qint64 sessionId) {
    // The caller does not wait. An exception that retryPostProcessing rethrows after its clean-up
    // ends up with fireAndForget, together with this label.
    fireAndForget(retryPostProcessing(sessionId), QStringLiteral("[RetryPostProcessing] Retry failed"));
}

// Works in three phases: checks and reads that change no shared state, then the marks and the job,
// then one clean-up for success and failure alike. Up to the marks an early co_return needs no
// undoing. After them, every exit with a living controller has to pass through the clean-up at the
// end, or the session would stay marked as in progress.
QCoro::Task<void> SessionController::retryPostProcessing(qint64 sessionId) {
    QPointer self(this);
    // The account that asked: the session read below is its own, and a reset meanwhile ends the retry.
    const quint64 account = accountGeneration_;
    try {
        QCoro::Task<void> checking = services_.engines->requireSelectedAiReady();
        co_await std::move(checking);
    } catch (const LLMException &e) {
        logger().w(QStringLiteral("[RetryPostProcessing] Blocked: selected AI not ready (code=%1)").arg(e.code().value_or(QStringLiteral("unknown"))));
        co_return;
    }
    if (!self) co_return;
    // Applies to the local provider only. This check is synchronous, so the controller cannot go
    // away in between and no new test of self is needed.
    if (services_.settings->selectedAiProvider() == QLatin1String("local")) {
        try {
            services_.engines->requireLocalAiProcessReady();
        } catch (const LLMException &e) {
            const QString kind = LlmErrorMessageResolver::kindFor(e);
            logger().w(QStringLiteral("[RetryPostProcessing] Blocked by local worker health (kind=%1)").arg(kind));
            showError(localWorkerText(kind));
            co_return;
        }
    }

    std::optional<live_session::SessionRow> stored;
    try {
        QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSession(sessionId);
        stored = co_await std::move(reading);
    } catch (const std::exception &) {
        // A failed read is treated like a missing row, so both end in the same log line and toast
        // below.
        stored.reset();
    }
    if (!self) co_return;
    // The row was read across a wait, during which accountGeneration_ may have moved on. Going
    // further could process a session under an account that did not ask for it.
    if (account != accountGeneration_) {
        logger().i(QStringLiteral("[RetryPostProcessing] The account changed while session %1 was read; not processed").arg(sessionId));
        co_return;
    }
    if (!stored) {
        logger().w(QStringLiteral("[RetryPostProcessing] Could not load session %1").arg(sessionId));
        showError(kUnexpected);
        co_return;
    }
    const SessionRecord session = session_record::recordOf(*stored);
    const QString transcript = normalizeTranscript(storedTranscript(session));
    // Measured after normalizing, in QString's UTF-16 units. Exactly 750000 is still accepted and
    // 750001 is rejected. The test comes before any mark or dialog, so a rejection leaves nothing
    // to clean up.
    if (transcript.size() > kRetryTranscriptLimit) {
        logger().w(QStringLiteral("[RetryPostProcessing] Rejected (code=prompt_too_large, transcriptChars=%1, limit=%2)")
                       .arg(transcript.size())
                       .arg(kRetryTranscriptLimit));
        showError(QStringLiteral("Something went wrong with this session's transcript, so it can't be processed. Get in touch and "
                                 "we'll help sort it out."));
        co_return;
    }
    // Whole minutes. A session without a stored number goes on with 0 instead of being refused.
    const int duration = session.durationNumber ? static_cast<int>(*session.durationNumber) : 0;
    const std::optional<QString> firestoreId = live_session::nonEmpty(session.firestoreIdIsText ? session.firestoreId : std::nullopt);
    const std::optional<QString> audioPath = live_session::nonEmpty(session.audioFilePathText);
    QString conversations;
    // Not wrapped in a try, unlike the structured history further down: an error here ends the
    // retry. No mark has been set yet, so it can leave the coroutine directly.
    QCoro::Task<QString> reading = services_.followUps->chatHistoryAsQa(firestoreId, sessionId);
    conversations = co_await std::move(reading);
    if (!self) co_return;
    // Repeated because reading the chat history was another wait in which the account could
    // change.
    if (account != accountGeneration_) {
        logger().i(QStringLiteral("[RetryPostProcessing] The account changed while session %1 was read; not processed").arg(sessionId));
        co_return;
    }
    // The start time falls back in steps: the session's date, then its recorded start time, then
    // now. FinalizeRequest therefore always gets a value, and dereferencing startTime below is
    // valid.
    std::optional<QDateTime> startTime = dateOf(session.dateText);
    if (!startTime) startTime = dateOf(session.sessionStartTimeText);
    if (!startTime) startTime = Clock::instance().now();

    // One run per session: the test and the marks follow each other with no wait in between.
    const QString key = firestoreId.value_or(QString::number(sessionId));
    if (formerActiveSessionId_ == key || backgroundProcessingStatus_.contains(key)) {
        logger().w(QStringLiteral("[RetryPostProcessing] Rejected: processing already in progress for session %1 (key=%2).")
                       .arg(sessionId)
                       .arg(key));
        co_return;
    }
    // Shared with the job through its extras: this coroutine starts and settles it, while the job
    // holds the same object in between.
    auto telemetry = std::make_shared<FinalizeStageTelemetry>(true);
    formerActiveSessionId_ = key;
    emit processingChanged();

    // Declared outside the try because the clean-up asks the job for its error kind. It stays null
    // if something throws before the job is built.
    std::shared_ptr<FinalizeJob> job;
    // Holds the exception until the clean-up is done, so that success and failure run through the
    // same lines.
    std::exception_ptr failure;
    try {
        Json structured = Json::array();
        try {
            QCoro::Task<Json> reading = services_.followUps->structuredChatHistory(firestoreId, sessionId);
            // The structured history is optional for the recap. A read error or a result that is
            // not an array becomes an empty list, and the retry goes on.
            structured = co_await std::move(reading);
            if (!structured.is_array()) structured = Json::array();
        } catch (const std::exception &) {
            logger().w(QStringLiteral("[RetryPostProcessing] Could not load structured chat history for session %1; proceeding "
                                      "with empty chat in recap.").arg(sessionId));
            structured = Json::array();
        }
        if (!self) co_return;
        // Checks the account again after the last read and before the job is built. It stands
        // inside the try, so anything it throws still goes through the clean-up.
        ensureSameAccount(account, sessionId);
        FinalizeStageTelemetry::StartInput start;
        // The stored duration is in minutes and telemetry takes seconds: 45 minutes become 2700.
        start.audioDurationSeconds = duration * 60;
        start.sessionKey = key;
        start.transcriptChars = int(transcript.size());
        telemetry->start(start);

        progressDialogTitle_ = QStringLiteral("Ending Session");
        progressDialogMessage_ = QStringLiteral("Please wait while we save your session...");
        emit progressDialogChanged();

        FinalizeRequest::Required required;
        required.sessionId = sessionId;
        required.transcript = transcript;
        required.durationMinutes = duration;
        required.firestoreId = firestoreId;
        required.sessionStartTime = *startTime;
        required.audioFilePath = audioPath;
        required.conversations = conversations;
        required.sessionType = live_session::nonEmpty(session.sessionTypeColumnText);
        required.topicFirestoreId = live_session::nonEmpty(session.topicFirestoreIdText);
        required.processingId = key;
        required.transcriptSegments = session.transcriptSegmentsText;
        FinalizeRequest::Optional optional;
        // structured is certain to be an array here, so the iterators copy its elements in their
        // stored order.
        optional.structuredConversationsOverride = std::vector<Json>(structured.begin(), structured.end());
        FinalizeJob::Extras extras;
        extras.telemetry = telemetry;
        job = std::make_shared<FinalizeJob>(FinalizeRequest(std::move(required), std::move(optional)), std::move(extras));
        QCoro::Task<void> running = executeFinalizeJob(job);
        co_await std::move(running);
        // The marks and dialog texts are members and went with the controller, so the clean-up is
        // skipped on purpose.
        if (!self) co_return;
        // With iCloud audio sync on, the kept recording is compressed and queued for upload.
        if (services_.followUps->icloudAudioSyncEnabled() && audioPath && QFileInfo::exists(*audioPath)) {
            QCoro::Task<void> compressing = compressAndQueueICloudAudio(audioPath, firestoreId, sessionId, false);
            co_await std::move(compressing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A run can fail in two ways: by an exception, or by a job that finishes and reports an error
    // kind itself. The exception takes precedence, and nullopt from both means success.
    const std::optional<QString> errorKind = failure ? std::optional<QString>(LlmErrorMessageResolver::kindFor(failure))
                                                     : (job ? job->errorKind() : std::nullopt);
    telemetry->settle(errorKind, finalizeTelemetryOutcome(errorKind));
    clearFormerActiveIf(key);
    setProcessingMark(key, std::nullopt);
    progressDialogTitle_.clear();
    progressDialogMessage_.clear();
    emit progressDialogChanged();
    // Comes last, so that marks and dialog are already cleared when the exception leaves.
    // Rethrowing any earlier would leave the progress dialog texts in place.
    if (failure) std::rethrow_exception(failure);
}

// ---- to-dos again

QCoro::Task<std::optional<Json>> SessionController::regenerateTodosForSession(int durationMinutes, std::optional<QString> firestoreId,
                                                                              std::optional<Json> sessionContextSnapshot, Json sessionId,
                                                                              QString transcript) {
    QPointer self(this);
    const QString idText = sessionId.is_string() ? QString::fromStdString(sessionId.get<std::string>()) : QString::fromStdString(sessionId.dump());
    try {
        QCoro::Task<void> checking = services_.engines->requireSelectedAiReady();
        co_await std::move(checking);
    } catch (const LLMException &e) {
        logger().w(QStringLiteral("[TodoRegen] Blocked: selected AI not ready (code=%1)").arg(e.code().value_or(QStringLiteral("unknown"))));
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    logger().i(QStringLiteral("[SessionController] Attempting to regenerate To-Dos for session ID: %1, Firestore ID: %2")
                   .arg(idText, firestoreId.value_or(QStringLiteral("null"))));
    // Tested on trimmed text, so a transcript of only spaces or line breaks counts as missing and
    // no generation is started.
    if (transcript.trimmed().isEmpty()) {
        logger().w(QStringLiteral("[SessionController] Cannot regenerate To-Dos: Transcript is empty."));
        showError(QStringLiteral("Cannot regenerate to-dos: Transcript is missing."));
        co_return std::nullopt;
    }
    try {
        QCoro::Task<std::optional<live_session::SessionRow>> reading = getSessionSnapshot(sessionId, firestoreId);
        const std::optional<live_session::SessionRow> stored = co_await std::move(reading);
        // No message is needed for a missing row, because getSessionSnapshot has already logged
        // it.
        if (!self || !stored) co_return std::nullopt;

        MeetingSummaryRequest request;
        request.transcript = transcript;
        const SessionRecord record = session_record::recordOf(*stored);
        request.date = dateOf(record.dateText);
        // The session's own type column goes first, and the type from the cloud copy fills in only
        // when that column is empty.
        request.meetingTypeId = live_session::nonEmpty(record.sessionTypeColumnText);
        if (!request.meetingTypeId) request.meetingTypeId = live_session::nonEmpty(record.cloudSessionTypeText);
        request.customSessionTypeSnapshot = record.customSessionTypeSnapshotMap;
        // A context passed in by the caller replaces the stored one as a whole; the two are not
        // merged.
        request.sessionContextSnapshot = sessionContextSnapshot ? sessionContextSnapshot : record.sessionContextSnapshotMap;
        request.calendarContextJson = record.calendarContextJsonText;
        request.durationMinutes = durationMinutes;
        request.firestoreId = firestoreId;
        // Stays nullopt for a text id. The request then identifies the session by firestoreId
        // alone.
        request.sessionId = integerIdOf(sessionId);
        request.retryThinRecap = false;
        QCoro::Task<QString> language = responseLanguage();
        request.languageCode = co_await std::move(language);
        if (!self) co_return std::nullopt;
        QCoro::Task<Json> generating = meetingSummary().generateSummary(std::move(request));
        const Json summary = co_await std::move(generating);
        if (!self) co_return std::nullopt;
        // A missing key counts as false. A value that is not a boolean, or a summary that is not
        // an object, makes value() throw, which ends in the handler below before anything is
        // written.
        if (summary.value("generation_failed", false) == true) {
            logger().w(QStringLiteral("[SessionController] To-Do regeneration failed; preserving existing To-Dos."));
            showError(kRegenerateFailed);
            co_return std::nullopt;
        }

        Json todos = Json::array();
        // The default makes an absent key and an explicit null look the same. Both are accepted
        // without a warning.
        const Json given = summary.value("user_todos", Json());
        if (given.is_array()) {
            try {
                for (const Json &item : given) {
                    if (!item.is_object()) continue;
                    Json todo = item;
                    // Every stored to-do gets a text id. A string is kept, the number 7 becomes
                    // "7", and a missing or null id gets a fresh UUID, so later code can rely on
                    // one type.
                    if (item.contains("id") && !item["id"].is_null())
                        todo["id"] = item["id"].is_string() ? item["id"] : Json(item["id"].dump());
                    else
                        todo["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                    // Forces a boolean: a stored true or false is kept, while a missing value or
                    // one such as "yes" becomes false.
                    if (!item.contains("is_exported") || !item["is_exported"].is_boolean()) todo["is_exported"] = false;
                    todos.push_back(std::move(todo));
                }
            } catch (const std::exception &) {
                logger().e(QStringLiteral("[SessionController] Error processing regenerated user_todos list items"));
                todos = Json::array();
            }
        } else if (!given.is_null()) {
            logger().w(QStringLiteral("[SessionController] Expected regenerated user_todos to be a List, but got %1").arg(typeName(given)));
        }
        logger().i(QStringLiteral("[SessionController] Regenerated %1 To-Dos.").arg(todos.size()));

        SessionPatch update;
        // The only field filled in the patch. The recap and other parts of the fresh summary are
        // dropped here.
        update.userTodosData = todos;
        // An integer id writes to the local row. Otherwise the cloud key is chosen in the same
        // order as in getSessionSnapshot: the explicit firestoreId first, then the session id if
        // it is text.
        if (const auto localId = integerIdOf(sessionId)) {
            QCoro::Task<void> writing = sessionStore().updateSession(*localId, std::move(update));
            co_await std::move(writing);
        } else {
            std::optional<QString> cloudKey = firestoreId && !firestoreId->isEmpty() ? firestoreId : std::nullopt;
            if (!cloudKey && sessionId.is_string() && !idText.isEmpty()) cloudKey = idText;
            if (!cloudKey) {
                logger().e(QStringLiteral("[SessionController] No valid ID (local or Firestore) to update session with regenerated to-dos."));
                showError(QStringLiteral("Could not update session: Invalid session identifier."));
                co_return std::nullopt;
            }
            QCoro::Task<void> writing = sessionStore().updateSessionByCloudId(*cloudKey, std::move(update));
            co_await std::move(writing);
        }
        // The write has already happened by now. Only the return value is given up when the
        // controller is gone.
        if (!self) co_return std::nullopt;
        logger().i(QStringLiteral("[SessionController] Session %1 updated with regenerated To-Dos.").arg(idText));
        co_return todos;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A cancelled run is logged without a toast, since nothing went wrong for the user. This
        // handler touches only locals and free helpers, so it needs no test of self.
        if (LlmErrorMessageResolver::isCancellation(failure)) {
            logger().i(QStringLiteral("[SessionController] To-Do regeneration cancelled for Session %1").arg(idText));
        } else {
            logger().e(QStringLiteral("[SessionController] Error regenerating To-Dos for Session %1").arg(idText));
            showError(kRegenerateFailed);
        }
    }
    co_return std::nullopt;
}

// ---- the recap e-mail again

QCoro::Task<void> SessionController::resendRecapEmail(Json session) {
    QPointer self(this);
    // session must be a JSON object, because value() throws on other types, and this line stands
    // before the try that turns errors into a toast.
    const Json id = session.value("id", Json());
    const QString idText = id.is_null() ? QStringLiteral("unknown") : (id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString::fromStdString(id.dump()));
    logger().i(QStringLiteral("[ResendRecap] Attempting to resend recap email for session ID: %1").arg(idText));
    // The account that asked: after a sign-out or a switch meanwhile nothing goes out.
    const QString uid = currentUid();
    try {
        const QString date = normalizeSessionDate(session.value("date", Json()));
        std::optional<qint64> localId = integerIdOf(id);
        // The map may hold the local id as text. "42" is read as 42, while letters or a number too
        // large for 64 bits leave localId empty, and the history is then looked up by the cloud id
        // alone.
        if (!localId && id.is_string()) {
            bool ok = false;
            const qint64 parsed = QString::fromStdString(id.get<std::string>()).toLongLong(&ok);
            if (ok) localId = parsed;
        }
        const Json cloudValue = session.value("firestore_id", Json());
        // Missing or null is fine and means the session has no cloud copy. Any other type that is
        // not text would be lost silently in textOf, so it is turned into an error that the
        // handler below reports.
        if (!cloudValue.is_null() && !cloudValue.is_string()) throw std::invalid_argument("firestore_id is not text");
        const std::optional<QString> firestoreId = textOf(session, "firestore_id");
        Json structured = Json::array();
        // Unlike in retryPostProcessing, a read error is not replaced by an empty list here: it
        // goes to the handler, and no e-mail is sent.
        QCoro::Task<Json> reading = services_.followUps->structuredChatHistory(firestoreId, localId);
        structured = co_await std::move(reading);
        if (!self) co_return;
        // Has to stand between the read and the send, because the payload holds the transcript and
        // recap of the account that asked.
        if (currentUid() != uid) {
            logger().i(QStringLiteral("[ResendRecap] The account changed before the recap email for session %1 went out; not sent")
                           .arg(idText));
            co_return;
        }
        Json payload = Json::object();
        payload["title"] = session.value("title", Json());
        payload["date"] = date.toStdString();
        payload["duration"] = session.value("duration", Json());
        payload["recap"] = session.value("recap", Json());
        payload["transcript"] = session.value("transcript", Json());
        const Json minutes = session.value("meeting_minutes", Json());
        // Missing minutes are sent as text instead of null. The other fields copied from the
        // session, such as title and recap, stay null when they are missing.
        payload["meeting_minutes"] = minutes.is_null() ? Json("") : minutes;
        // The stored to-dos may be a list or encoded text. Parsing them here means the payload
        // always carries an array.
        payload["user_todos"] = parseUserTodos(session.value("user_todos", Json()));
        payload["session_firebase_id"] = cloudValue;
        payload["structured_conversations"] = structured;

        // A skipped send is no success: the toast says it was not sent and why.
        live_session::Services::RecapEmailOutcome outcome;
        if (services_.followUps->sendsRecapEmails()) {
            QCoro::Task<live_session::Services::RecapEmailOutcome> sending = services_.followUps->sendRecapEmail(std::move(payload));
            outcome = co_await std::move(sending);
            if (!self) co_return;
        } else {
            // No send is attempted in this case. The reason set here is the text that the warning
            // branch logs and shows.
            outcome.skippedReason = QStringLiteral("Recap emails cannot be sent from this version of Rozi.");
        }
        if (outcome.sent) {
            logger().i(QStringLiteral("[ResendRecap] Recap email resent for session %1").arg(idText));
            ToastService::showSuccess(QStringLiteral("Success"), ToastService::described(QStringLiteral("Recap email is being resent.")));
        } else {
            logger().w(QStringLiteral("[ResendRecap] Recap email for session %1 was not sent: %2").arg(idText, outcome.skippedReason));
            ToastService::showWarning(QStringLiteral("Recap email not sent"), ToastService::described(outcome.skippedReason));
        }
    } catch (const std::exception &e) {
        // The exception may arrive after a wait that the controller did not survive. In that case
        // nothing is logged or shown.
        if (!self) co_return;
        logger().e(QStringLiteral("[ResendRecap] Error while resending recap email for session %1").arg(idText), e);
        showError(QStringLiteral("Failed to resend recap email. Please try again."));
    }
}
