// Post-session processing of a finalized session: title, recap and to-dos from the meeting AI,
// saved to the session row, then the background chain that finishes the session's follow-up work.
#include "features/live_session/session_controller.h"

#include "features/live_session/finalize_stage_telemetry.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/meeting_ai/recap_draft_registry.h"
#include "features/local_ai/llm_exception.h"
#include "runtime/logger.h"
#include "core/session/session_title.h"
#include "runtime/json_variant.h"

#include <QUuid>

using Json = nlohmann::ordered_json;

struct SessionController::BackgroundChainInput {
    std::optional<QString> audioFilePath;
    std::optional<QString> calendarContextJson;
    std::optional<QString> customSessionTypeId;
    std::optional<Json> customSessionTypeSnapshot;
    int duration = 0;
    std::optional<QString> firestoreId;
    std::optional<QString> sessionType;
    Json userTodos = Json::array();
    std::optional<Json> sessionContextSnapshot;
    qint64 sessionId = 0;
    QDateTime date;
    std::optional<QString> topicFirestoreId;
    std::optional<qint64> topicId;
    Json structuredConversations = Json::array();
    QString recap;
    QString title;
    QString transcript;
};

namespace {

AppLocalizations catalogue() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

std::optional<QString> textColumn(const std::optional<Json> &row, const char *key) {
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::optional<qint64> integerColumn(const std::optional<Json> &row, const char *key) {
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// A JSON column as stored: an object or its JSON text; blank or undecodable gives none.
std::optional<Json> objectColumn(const std::optional<Json> &row, const char *key) {
    if (!row || !row->is_object() || !row->contains(key)) return std::nullopt;
    const Json &value = (*row)[key];
    if (value.is_object()) return value;
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (QString::fromStdString(text).trimmed().isEmpty()) return std::nullopt;
    Json parsed = JsonVariant::parseText(text).value_or(Json(Json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<QString> nonEmpty(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

live_session::MeetingSummary &SessionController::meetingSummary() {
    if (auto *summary = services_.meetingSummary ? services_.meetingSummary() : nullptr) return *summary;
    const QString text = QStringLiteral("MeetingSummaryService not found in getter");
    logger().e(text);
    throw std::runtime_error(text.toStdString());
}

bool SessionController::isAiProcessingOff() const { return services_.aiProcessingOff && services_.aiProcessingOff(); }

QCoro::Task<QString> SessionController::responseLanguage() {
    if (!services_.userLanguage) co_return QStringLiteral("en");
    try {
        QCoro::Task<QString> reading = services_.userLanguage();
        QString code = co_await std::move(reading);
        if (code.trimmed().isEmpty()) co_return QStringLiteral("en");
        co_return code;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[PostSession] The user's language could not be read; using English"), e);
    }
    co_return QStringLiteral("en");
}

void SessionController::showIdentifyingSpeakers(const QString &processingId) {
    if (processingId.isEmpty()) return;
    backgroundProcessingStatus_.insert(processingId, catalogue().identifyingSpeakers());
    emit processingChanged();
}

QCoro::Task<void> SessionController::performPostSessionProcessing(PostSessionInput input) {
    QPointer self(this);
    const bool isRetry = input.structuredConversationsOverride.has_value();
    const std::shared_ptr<FinalizeJob> job = input.job;
    std::optional<RecapDraftLease> lease;
    std::exception_ptr failure;
    const qint64 sessionId = input.sessionId;
    const QString processingId = input.processingId;
    auto showStep = [this, processingId](const QString &step) {
        setEndSessionStep(step);
        if (processingId.isEmpty()) return;
        backgroundProcessingStatus_.insert(processingId, step);
        emit processingChanged();
    };
    try {
        const AppLocalizations texts = catalogue();
        showStep(texts.sessionEndProgressDialogGeneratingSummary());

        // Topic and calendar context: the live session's, replaced by the stored row's.
        std::optional<QString> topicFirestoreId = input.topicFirestoreId ? input.topicFirestoreId : currentTopicFirestoreId_;
        const std::optional<live_session::SessionRow> current = sessionStore().currentSession();
        std::optional<QString> calendarContextJson = textColumn(current, "calendar_context_json");
        std::optional<qint64> localTopicId;
        std::optional<Json> persisted;
        try {
            QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().readSessionColumns(
                sessionId, {QStringLiteral("topic_id"), QStringLiteral("topic_firestore_id"), QStringLiteral("topic_org_id"),
                            QStringLiteral("calendar_context_json"), QStringLiteral("session_type"), QStringLiteral("custom_session_type_id"),
                            QStringLiteral("custom_session_type_snapshot"), QStringLiteral("session_context_snapshot")});
            persisted = co_await std::move(reading);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[PostProcessing] Could not read topic identifiers for session %1").arg(sessionId), e);
        }
        if (!self) co_return;
        if (persisted) {
            localTopicId = integerColumn(persisted, "topic_id");
            if (auto stored = textColumn(persisted, "topic_firestore_id")) topicFirestoreId = stored;
            if (auto stored = textColumn(persisted, "calendar_context_json")) calendarContextJson = stored;
        }

        // The custom session type and context snapshot: the live session's own, else the stored row's.
        const bool currentIsThisSession = integerColumn(current, "id") == sessionId;
        const std::optional<Json> liveMap = currentIsThisSession ? current : std::optional<Json>();
        std::optional<Json> customSnapshot = objectColumn(liveMap, "custom_session_type_snapshot");
        if (!customSnapshot) customSnapshot = objectColumn(persisted, "custom_session_type_snapshot");
        std::optional<QString> customTypeId = nonEmpty(textColumn(liveMap, "custom_session_type_id"));
        if (!customTypeId) customTypeId = nonEmpty(textColumn(persisted, "custom_session_type_id"));
        if (!customTypeId && customSnapshot) {
            if (auto id = textColumn(customSnapshot, "customSessionTypeId")) customTypeId = nonEmpty(id);
        }
        std::optional<Json> contextSnapshot = input.sessionContextSnapshot;
        if (!contextSnapshot) contextSnapshot = objectColumn(current, "session_context_snapshot");
        if (!contextSnapshot) contextSnapshot = objectColumn(persisted, "session_context_snapshot");

        lease = recapDrafts_->beginResolved(input.firestoreId, processingId, sessionId);

        // The stored transcript wins over the one handed over (an edit made meanwhile).
        QString transcript = input.transcript;
        std::optional<QString> transcriptSegments = input.transcriptSegments;
        {
            QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().getSession(sessionId);
            const std::optional<live_session::SessionRow> stored = co_await std::move(reading);
            if (!self) co_return;
            if (stored) {
                if (auto text = textColumn(stored, "transcript")) transcript = *text;
                transcriptSegments = textColumn(stored, "transcript_segments");
            }
        }

        const bool aiOff = isAiProcessingOff();
        // Speaker naming is not offered on this build: the summary reads the transcript as it is.
        const QString summaryInput = transcript;
        const bool identityResolutionAttempted = false;

        Json result;
        if (aiOff) {
            result = Json::object();
            result["title"] = "";
            result["recap"] = "";
            result["user_todos"] = Json::array();
        } else {
            QCoro::Task<QString> reading = responseLanguage();
            const QString languageCode = co_await std::move(reading);
            if (!self) co_return;
            MeetingSummaryRequest request;
            request.languageCode = languageCode;
            request.transcript = summaryInput;
            request.customSessionTypeSnapshot = customSnapshot;
            request.durationMinutes = input.duration;
            request.firestoreId = input.firestoreId;
            request.meetingTypeId = input.sessionType;
            request.sessionContextSnapshot = contextSnapshot;
            request.date = input.date;
            request.sessionId = sessionId;
            request.calendarContextJson = calendarContextJson;
            request.identityResolutionAttempted = identityResolutionAttempted;
            if (lease) {
                QPointer<RecapDraftRegistry> drafts(recapDrafts_);
                const RecapDraftLease held = *lease;
                request.onPartial = [drafts, held](const QString &text) {
                    if (drafts) drafts->update(held, text);
                };
            }
            QCoro::Task<Json> generating = meetingSummary().generateSummary(std::move(request));
            result = co_await std::move(generating);
            if (!self) co_return;
        }

        const bool promptTooLarge = result.value("error_code", Json()) == Json("prompt_too_large");
        const bool generationFailed = result.value("generation_failed", false) == true;
        if (generationFailed && job && job->telemetry()) {
            const std::optional<QString> kind = textColumn(result, "error_kind");
            job->setErrorKind(kind && !kind->isEmpty() ? *kind : QStringLiteral("generic"));
        }

        QString generatedTitle = textColumn(result, "title").value_or(QString());
        if (input.originalFilename && !input.originalFilename->isEmpty() && !generatedTitle.trimmed().isEmpty())
            generatedTitle = generatedTitle.trimmed() + QStringLiteral(" (") + *input.originalFilename + QLatin1Char(')');

        // To-dos: only maps are kept, each under a new id of its own.
        Json todos = Json::array();
        try {
            if (result.contains("user_todos") && result["user_todos"].is_array()) {
                for (const Json &item : result["user_todos"]) {
                    if (!item.is_object()) {
                        logger().w(QStringLiteral("[PostProcessing] Dropping a to-do that is not a map"));
                        continue;
                    }
                    Json todo = item;
                    todo["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
                    todos.push_back(std::move(todo));
                }
            } else if (result.contains("user_todos") && !result["user_todos"].is_null()) {
                logger().w(QStringLiteral("[PostProcessing] user_todos is not a list; no to-dos saved"));
            }
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[PostProcessing] Could not read the generated to-dos"), e);
            todos = Json::array();
        }

        if (job && job->telemetry()) job->telemetry()->markStage(QStringLiteral("persist"));
        showStep(texts.sessionEndProgressDialogSavingSession());
        const std::optional<QString> sessionType = input.sessionType && !input.sessionType->trimmed().isEmpty()
                                                       ? std::optional<QString>(input.sessionType->trimmed())
                                                       : std::nullopt;

        std::optional<QString> rowTitle;
        std::optional<QString> rowCalendar;
        try {
            QCoro::Task<std::optional<live_session::SessionRow>> reading =
                sessionStore().readSessionColumns(sessionId, {QStringLiteral("title"), QStringLiteral("calendar_context_json")});
            const std::optional<live_session::SessionRow> row = co_await std::move(reading);
            rowTitle = textColumn(row, "title");
            rowCalendar = textColumn(row, "calendar_context_json");
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[PostProcessing] Could not read the existing title of session %1").arg(sessionId), e);
        }
        if (!self) co_return;

        // The title: a real title the session already has is kept, the calendar invite's title
        // gives way to a real generated one; a retry never rewrites an unchanged title.
        const std::optional<QString> resolvedTitle =
            session_title::resolveSessionTitleForFinalize(rowCalendar, generatedTitle, rowTitle);
        std::optional<QString> titleToWrite;
        if (resolvedTitle != rowTitle) {
            titleToWrite = resolvedTitle;
        } else if (!session_title::isCalendarInviteTitle(resolvedTitle, rowCalendar) && !isRetry) {
            titleToWrite = resolvedTitle;
        }

        live_session::SavedSessionUpdate update;
        update.conversations = input.conversations;
        update.persistConversationsLocally = false;
        update.title = titleToWrite;
        update.recap = textColumn(result, "recap").value_or(QString());
        update.duration = input.duration;
        update.audioFilePath = input.audioFilePath;
        update.userTodosData = todos;
        update.sessionType = sessionType;
        {
            QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
            co_await std::move(writing);
            if (!self) co_return;
        }

        if (!processingId.isEmpty()) {
            backgroundProcessingStatus_.remove(processingId);
            if (formerActiveSessionId_ == processingId) formerActiveSessionId_.reset();
            emit processingChanged();
        }
        // From here the session looks complete to the user.
        if (job) settleFinalizeTelemetryAtUiBoundary(*job);
        // Not offered on this build: speaker naming, topic suggestion, the to-do export to
        // webhooks and the attribution milestone (their services are not registered).

        if (promptTooLarge) {
            logger().w(QStringLiteral("[PostProcessing] Prompt too large for session %1; background chain not started").arg(sessionId));
        } else {
            BackgroundChainInput chain;
            chain.audioFilePath = input.audioFilePath;
            chain.calendarContextJson = calendarContextJson;
            chain.customSessionTypeId = customTypeId;
            chain.customSessionTypeSnapshot = customSnapshot;
            chain.duration = input.duration;
            chain.firestoreId = input.firestoreId;
            chain.sessionType = input.sessionType;
            chain.userTodos = todos;
            chain.sessionContextSnapshot = contextSnapshot;
            chain.sessionId = sessionId;
            chain.date = input.date;
            chain.topicFirestoreId = topicFirestoreId;
            chain.topicId = localTopicId;
            chain.structuredConversations = input.structuredConversationsOverride.value_or(Json::array());
            chain.recap = textColumn(result, "recap").value_or(QString());
            const bool keptInviteTitle = generationFailed && session_title::isCalendarInviteTitle(resolvedTitle, rowCalendar);
            chain.title = resolvedTitle && !keptInviteTitle ? *resolvedTitle : QString();
            chain.transcript = transcript;
            ++backgroundChainsInFlight_;
            fireAndForget(completeBackgroundMinutesAndNotifications(std::move(chain)),
                          QStringLiteral("[BackgroundChain] Background chain failed"), FailureLogLevel::Warning);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (lease && self) recapDrafts_->finish(*lease);
    if (failure) {
        if (LlmErrorMessageResolver::isCancellation(failure))
            logger().i(QStringLiteral("[PostProcessing] Post-processing cancelled by lifecycle cleanup for session %1").arg(sessionId));
        else
            logger().e(QStringLiteral("[PostProcessing] Critical error in post-processing for session %1").arg(sessionId));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SessionController::completeBackgroundMinutesAndNotifications(BackgroundChainInput input) {
    QPointer self(this);
    const qint64 sessionId = input.sessionId;
    try {
        std::optional<QString> minutes;
        bool wantMinutes = false;
        if (services_.autoMinutesEnabled) {
            QCoro::Task<bool> asking = services_.autoMinutesEnabled();
            wantMinutes = co_await std::move(asking);
            if (!self) co_return;
        }
        const bool minutesOffered = services_.meetingMinutes && services_.meetingMinutes();
        if (wantMinutes && !minutesOffered) logger().i(QStringLiteral("[BackgroundChain] No minutes service registered; minutes skipped"));
        if (wantMinutes && minutesOffered) {
            minutesGenerationSessionIds_.insert(sessionId);
            emit processingChanged();
            QString minutesInput = input.transcript;
            QCoro::Task<std::optional<live_session::SessionRow>> stored = sessionStore().getSession(sessionId);
            const std::optional<live_session::SessionRow> storedRow = co_await std::move(stored);
            if (!self) co_return;
            if (auto text = textColumn(storedRow, "transcript")) minutesInput = *text;
            input.transcript = minutesInput;
            QCoro::Task<QString> reading = responseLanguage();
            const QString languageCode = co_await std::move(reading);
            if (!self) co_return;
            // Speaker naming is not offered on this build: the minutes read the plain transcript.
            MeetingMinutesRequest request;
            request.languageCode = languageCode;
            request.transcript = minutesInput;
            request.date = input.date;
            request.customSessionTypeSnapshot = input.customSessionTypeSnapshot;
            request.firestoreId = input.firestoreId;
            request.meetingTypeId = input.sessionType;
            request.sessionContextSnapshot = input.sessionContextSnapshot;
            request.sessionId = sessionId;
            request.calendarContextJson = input.calendarContextJson;
            std::exception_ptr minutesFailure;
            try {
                // Looked up again after the wait: the registered service may have changed.
                live_session::MeetingMinutes *minutesService = services_.meetingMinutes ? services_.meetingMinutes() : nullptr;
                if (!minutesService) throw std::runtime_error("MeetingMinutesService not found in getter");
                QCoro::Task<QString> generating = minutesService->generateMinutes(std::move(request));
                minutes = co_await std::move(generating);
            } catch (...) {
                minutesFailure = std::current_exception();
            }
            if (!self) co_return;
            if (minutesFailure) {
                const QString kind = LlmErrorMessageResolver::kindFor(minutesFailure);
                if (LlmErrorMessageResolver::isCancellationKind(kind))
                    logger().i(QStringLiteral("[BackgroundChain] Minutes generation cancelled by lifecycle cleanup for session %1").arg(sessionId));
                else
                    logger().w(QStringLiteral("[BackgroundChain] Minutes generation failed (non-fatal, kind=%1) for session %2").arg(kind).arg(sessionId));
            }
        }
        QCoro::Task<std::optional<live_session::SessionRow>> reading = sessionStore().readSessionColumns(
            sessionId, {QStringLiteral("id"), QStringLiteral("session_notes"), QStringLiteral("session_type"),
                        QStringLiteral("custom_session_type_id"), QStringLiteral("custom_session_type_snapshot")});
        const std::optional<live_session::SessionRow> row = co_await std::move(reading);
        if (!self) co_return;
        if (!row) {
            logger().i(QStringLiteral("[BackgroundChain] Session %1 was deleted; stopping the background chain").arg(sessionId));
            finishBackgroundChain(sessionId);
            co_return;
        }
        if (!input.sessionType) input.sessionType = nonEmpty(textColumn(row, "session_type"));
        if (!input.customSessionTypeSnapshot) input.customSessionTypeSnapshot = objectColumn(row, "custom_session_type_snapshot");
        if (!input.customSessionTypeId) input.customSessionTypeId = nonEmpty(textColumn(row, "custom_session_type_id"));
        const std::optional<QString> sessionNotes = textColumn(row, "session_notes");
        if (minutes) {
            live_session::SavedSessionUpdate update;
            update.meetingMinutes = *minutes;
            QCoro::Task<void> writing = sessionStore().updateSession(sessionId, std::move(update));
            co_await std::move(writing);
            if (!self) co_return;
        }
        if (minutesGenerationSessionIds_.remove(sessionId)) emit processingChanged();

        QString transcript = input.transcript;
        {
            QCoro::Task<std::optional<live_session::SessionRow>> rereading = sessionStore().getSession(sessionId);
            const std::optional<live_session::SessionRow> stored = co_await std::move(rereading);
            if (!self) co_return;
            if (auto text = textColumn(stored, "transcript")) transcript = *text;
        }
        Json completed = Json::object();
        completed["id"] = sessionId;
        completed["firestore_id"] = input.firestoreId ? Json(input.firestoreId->toStdString()) : Json(nullptr);
        completed["date"] = input.date.toString(Qt::ISODate).toStdString();
        completed["duration"] = input.duration;
        completed["title"] = input.title.toStdString();
        completed["recap"] = input.recap.toStdString();
        completed["transcript"] = transcript.toStdString();
        completed["audio_file_path"] = input.audioFilePath ? Json(input.audioFilePath->toStdString()) : Json(nullptr);
        completed["meeting_minutes"] = minutes ? Json(minutes->toStdString()) : Json(nullptr);
        completed["session_notes"] = sessionNotes ? Json(sessionNotes->toStdString()) : Json(nullptr);
        const QString uid = currentUid();
        completed["user_id"] = uid.isEmpty() ? Json(nullptr) : Json(uid.toStdString());
        completed["ended_at"] = Clock::instance().now().toLocalTime().toString(Qt::ISODate).toStdString();
        const QString typeId = input.sessionType.value_or(QString::fromLatin1(kDefaultSessionType));
        for (const char *key : {"customSessionTypeId", "custom_session_type_id"})
            completed[key] = input.customSessionTypeId ? Json(input.customSessionTypeId->toStdString()) : Json(nullptr);
        for (const char *key : {"sessionType", "session_type"}) completed[key] = typeId.toStdString();
        if (services_.cloudSyncEnabled && services_.cloudSyncEnabled()) lastCompletedSession_ = completed;
        // The recap e-mail and the session-ended webhook are not offered on this build (their
        // services are not registered).
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[BackgroundChain] Non-fatal failure of the background chain for session %1").arg(sessionId), e);
    } catch (...) {
        if (!self) co_return;
        logger().w(QStringLiteral("[BackgroundChain] Non-fatal failure of the background chain for session %1").arg(sessionId));
    }
    if (!self) co_return;
    finishBackgroundChain(sessionId);
}

void SessionController::finishBackgroundChain(qint64 sessionId) {
    if (minutesGenerationSessionIds_.remove(sessionId)) emit processingChanged();
    if (backgroundChainsInFlight_ > 0) --backgroundChainsInFlight_;
    // The local engine's hold belongs to a live session: a chain ending during a newer session
    // must not take it away.
    if (!active_ && !paused_ && !initializing_ && services_.releaseLocalAiSessionHold) services_.releaseLocalAiSessionHold();
}
