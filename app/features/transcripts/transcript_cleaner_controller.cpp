/*
 * Runs one cleanup at a time as a coroutine that reads a session, may wait for the user's answer
 * about cleaning again, hands the session to the cleaner and stores the result. A run takes its
 * number from runGeneration_ and, after each of these waits, checks that number and the signed-in
 * user before it goes on. Cancelling raises the number, sets the run's withdrawn event and settles
 * an open question as no, so a suspended run can wake and leave quietly. The visible state is put
 * back by cancelCleanup, or by the tail of cleanTranscript while the run is still current.
 */
#include "features/transcripts/transcript_cleaner_controller.h"

#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "features/local_ai/ports.h"
#include "runtime/logger.h"

#include <stdexcept>


namespace {

using Json = nlohmann::ordered_json;

// A JSON string gives its bare text and other values their JSON form, so both 42 and "42" become
// 42. The replace handler keeps the dump from throwing on invalid UTF-8.
QString jsonText(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Not blank, and not the text "null" in any case.
bool hasText(const QString &text) {
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed.toLower() != QLatin1String("null");
}

// The local id: a whole number, or its text.
std::optional<qint64> localIdOf(const SessionRecord &session) {
    // A set localId wins; otherwise the whole listId has to parse, so "17" gives 17 and "17a"
    // gives none.
    if (session.localId) return session.localId;
    if (session.listId.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 parsed = session.listId.toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// Trimmed here so that isCleaningSession compares ids without stray outer spaces.
std::optional<QString> cloudIdOf(const SessionRecord &session) {
    if (!session.firestoreId || !hasText(*session.firestoreId)) return std::nullopt;
    return session.firestoreId->trimmed();
}

}  // namespace

namespace TranscriptCleanupGuard {

bool hasValue(const Json &value) {
    if (value.is_null()) return false;
    const QString text = jsonText(value).trimmed();
    return !text.isEmpty() && text.toLower() != QLatin1String("null");
}

// Whole JSON numbers are taken directly and everything else through its text: the string "12"
// gives 12, while 12.0 is dumped as "12.0" and gives none.
std::optional<qint64> parseLocalId(const Json &value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number_integer()) return value.get<qint64>();
    bool ok = false;
    const qint64 parsed = jsonText(value).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return parsed;
}

std::optional<QString> firestoreIdOrNull(const Json &value) {
    if (!hasValue(value)) return std::nullopt;
    return jsonText(value).trimmed();
}

bool hasExistingCleanedTranscript(const Json &session) {
    const SessionRecord r = session_record::recordOf(session);
    // A cleaned transcript that exists but can't be read counts too, so cleanTranscript asks
    // before replacing it.
    return (r.cleanedTranscript && !r.cleanedTranscript->trimmed().isEmpty()) || r.cleanedTranscriptUnreadable;
}

bool canClean(const Json &session, bool sharedNotOwned) {
    if (sharedNotOwned) return false;
    const SessionRecord r = session_record::recordOf(session);
    if (!hasText(r.transcript)) return false;
    // Either id is enough, because resolveSessionForCleanup can find the session by the local id
    // or by the cloud id.
    return localIdOf(r) || cloudIdOf(r);
}

}  // namespace TranscriptCleanupGuard

TranscriptCleanerController::TranscriptCleanerController(std::shared_ptr<transcripts::CleanupSessionStore> sessions,
                                                         TranscriptCleanerService &cleaner, std::shared_ptr<Neighbours> neighbours,
                                                         QObject *parent)
    : QObject(parent), sessions_(std::move(sessions)), cleaner_(&cleaner), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("TranscriptCleanerController needs its neighbours");
}

// A run's QPointer still points here until ~QObject, so the raised number is what tells it that
// the controller is going. It is raised before the events are set, since setting one may resume
// the run.
TranscriptCleanerController::~TranscriptCleanerController() {
    ++runGeneration_;  // a run resumed from here sees itself abandoned
    if (withdrawn_) withdrawn_->set();
    settleCleanAgain(false);
}

void TranscriptCleanerController::setTranslationLanguage(std::optional<QString> code) {
    if (translationLanguage_ == code) return;
    translationLanguage_ = std::move(code);
    emit translationLanguageChanged();
}

void TranscriptCleanerController::setTranslationLanguageText(const QString &code) {
    // The property is a plain string for the screens, so an empty one stands for no translation;
    // translationLanguageText maps it back the same way.
    setTranslationLanguage(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
}

void TranscriptCleanerController::setCleaning(bool value) {
    if (isCleaning_ == value) return;
    isCleaning_ = value;
    emit isCleaningChanged();
}

void TranscriptCleanerController::setStarting(bool value) {
    if (isStarting_ == value) return;
    isStarting_ = value;
    emit isStartingChanged();
}

void TranscriptCleanerController::setLastPreviewText(const QString &text) {
    if (lastPreviewText_ == text) return;
    lastPreviewText_ = text;
    emit lastPreviewTextChanged();
}

void TranscriptCleanerController::closeDialog() {
    if (!progressDialogOpen_) return;
    progressDialogOpen_ = false;
    emit progressDialogOpenChanged();
}

void TranscriptCleanerController::showProgress() {
    // The dialog opens only during a cleaning run, which is why cleanTranscript calls
    // setCleaning(true) before it calls this.
    if (!isCleaning_ || progressDialogOpen_) return;
    progressDialogOpen_ = true;
    emit progressDialogOpenChanged();
}

// Only hides the dialog: the run keeps its number and goes on, and showProgress or another start
// brings the dialog back.
void TranscriptCleanerController::runInBackground() { closeDialog(); }

// Both callers raise runGeneration_ first, so a run woken by the event or by the settled question
// already finds itself abandoned. The run holds its own reference to the event, so dropping this
// one doesn't take the event away from it.
void TranscriptCleanerController::withdrawRun() {
    if (withdrawn_) withdrawn_->set();
    withdrawn_.reset();
    settleCleanAgain(false);
}

void TranscriptCleanerController::cancelCleanup() {
    closeDialog();
    // Read before the reset below. A run that is still resolving its session or waiting for the
    // answer has isCleaning_ false and has asked the model for nothing, so there is no local
    // generation to stop.
    const bool wasRunning = isCleaning_;
    ++runGeneration_;
    withdrawRun();
    setStarting(false);
    if (wasRunning) neighbours_->cancelLocalGeneration();
    // The raised number makes the run's own tail skip its reset, so the state has to be put back
    // here.
    setTranslationLanguage(std::nullopt);
    setCleaning(false);
    sessionBeingCleaned_.reset();
    setLastPreviewText(QString());
}

void TranscriptCleanerController::onClose() {
    ++runGeneration_;
    withdrawRun();
    closeDialog();
}

QCoro::Task<bool> TranscriptCleanerController::askCleanAgain() {
    // A question still open is answered with no first, which releases the run waiting on it.
    settleCleanAgain(false);
    auto question = std::make_shared<Question>();
    cleanAgain_ = question;
    emit cleanAgainQuestionOpenChanged();
    // The local `question` keeps the event and the answer alive although settleCleanAgain drops
    // the member, and the answer is read from it rather than from the controller, which may be
    // gone by then.
    co_await question->answered;
    co_return question->cleanAgain;
}

void TranscriptCleanerController::settleCleanAgain(bool cleanAgain) {
    if (!cleanAgain_) return;
    // The member is emptied before anything is signalled, so a nested call finds no open question
    // and the property already reads false when its signal goes out.
    auto question = std::move(cleanAgain_);
    cleanAgain_.reset();
    // Stored before the event is set, because the waiting run reads it as soon as it resumes.
    question->cleanAgain = cleanAgain;
    emit cleanAgainQuestionOpenChanged();
    question->answered.set();
}

void TranscriptCleanerController::answerCleanAgain(bool cleanAgain) { settleCleanAgain(cleanAgain); }

bool TranscriptCleanerController::isCleaningSession(const SessionMap &session) const {
    if (!isCleaning_ || !sessionBeingCleaned_) return false;
    const SessionRecord asked = session_record::recordOf(session);
    const SessionRecord cleaning = session_record::recordOf(*sessionBeingCleaned_);
    const auto cloud = cloudIdOf(asked);
    const auto cleaningCloud = cloudIdOf(cleaning);
    // When both sides have a cloud id, it alone decides: cloud "a" with local 3 is not cloud "b"
    // with local 3. If one side lacks it, equal local ids are enough.
    if (cloud && cleaningCloud) return *cloud == *cleaningCloud;
    const auto local = localIdOf(asked);
    return local && local == localIdOf(cleaning);
}

// Tries the local id, then a row with the cloud id, then the full data for the cloud id. The
// returned id is the one the result is saved under, so it has to belong to the source that
// answered.
QCoro::Task<CleanupSessionContext> TranscriptCleanerController::resolveSessionForCleanup(qint64 localId,
                                                                                        std::optional<QString> firestoreId) {
    const std::shared_ptr<transcripts::CleanupSessionStore> sessions = sessions_;  // outlives this controller
    std::exception_ptr failure;
    try {
        QCoro::Task<SessionMap> reading = sessions->getSession(localId);
        SessionMap session = co_await std::move(reading);
        co_return CleanupSessionContext{std::move(session), QVariant(localId)};
    } catch (...) {
        // Kept for later, because C++ doesn't allow co_await inside a catch handler and the
        // fallback has to wait for the store.
        failure = std::current_exception();
    }
    const auto cloudId = firestoreId ? TranscriptCleanupGuard::firestoreIdOrNull(Json(firestoreId->toStdString())) : std::nullopt;
    // Without a usable cloud id (none, blank or the text "null") there is no other source, so the
    // caller gets the error of the local read.
    if (!cloudId) std::rethrow_exception(failure);
    QCoro::Task<std::optional<SessionMap>> lookingUp = sessions->getSessionByFirestoreId(*cloudId);
    std::optional<SessionMap> row = co_await std::move(lookingUp);
    if (row) {
        const auto rowId = localIdOf(session_record::recordOf(*row));
        // A row found by cloud id is still saved under its local id if it has one.
        QVariant id = rowId ? QVariant(*rowId) : QVariant(*cloudId);
        co_return CleanupSessionContext{std::move(*row), id};
    }
    QCoro::Task<std::optional<SessionMap>> readingFull = sessions->getFullSessionData(*cloudId);
    std::optional<SessionMap> full = co_await std::move(readingFull);
    if (!full) throw std::runtime_error(("Unable to locate session for cleanup (firestoreId=" + *cloudId + ")").toStdString());
    co_return CleanupSessionContext{std::move(*full), QVariant(*cloudId)};
}

void TranscriptCleanerController::startCleanup(qint64 localId, const QString &firestoreId) {
    std::optional<QString> cloudId = firestoreId.isEmpty() ? std::nullopt : std::optional<QString>(firestoreId);
    fireAndForget(cleanTranscript(localId, cloudId, {}), QStringLiteral("Transcript cleanup start failed"));
}

// Turns the kind that the resolver gives an error into a text for the toast. The general texts
// come first and the local model's are added, where an insert replaces an entry with the same key;
// unexpectedError is handed over as the fallback.
QString TranscriptCleanerController::errorDescription(const std::exception_ptr &error) const {
    const AppLocalizations l = LocalizationManager::currentOrEnglish();
    QMap<QString, QString> texts = LlmErrorMessageResolver::pccDescriptions(l);
    texts.insert(QStringLiteral("local_native_load_failed"), l.localAiNativeLoadFailedError());
    texts.insert(QStringLiteral("context_too_long"), l.localAiContextTooLongError());
    texts.insert(QStringLiteral("prompt_too_large"), l.aiRequestTooLargeError());
    texts.insert(QStringLiteral("local_model_missing"), l.localLlmNotReadyDescription());
    texts.insert(QStringLiteral("local_model_disabled"), l.localLlmNotReadyDescription());
    texts.insert(QStringLiteral("local_worker_temporarily_unavailable"), l.localAiTemporarilyUnavailableError());
    texts.insert(QStringLiteral("local_generation_stalled"), l.localAiGenerationStalledError());
    texts.insert(QStringLiteral("local_capacity_evidence_unavailable"), l.localAiMemoryCouldNotBeDetermined());
    texts.insert(QStringLiteral("local_capacity_insufficient"), l.localAiModelNeedsMoreMemory());
    texts.insert(QStringLiteral("local_android_memory_insufficient"), l.localAiAndroidMemoryRefusalError());
    return LlmErrorMessageResolver::descriptionTextForKind(texts, LlmErrorMessageResolver::kindFor(error), l.unexpectedError());
}

QCoro::Task<void> TranscriptCleanerController::cleanTranscript(qint64 localId, std::optional<QString> firestoreId,
                                                               OnCleaned onCleaned) {
    // A second start during a run only shows the dialog again; its ids and its onCleaned are
    // dropped.
    if (isCleaning_) {
        showProgress();
        co_return;
    }
    // Covers the time before isCleaning_ is set, while the session is read or the question is
    // open.
    if (isStarting_) co_return;
    // The controller can be destroyed during a wait, so after the first co_await members are
    // reached through `self`, and only once a check has shown that it still lives.
    QPointer<TranscriptCleanerController> self(this);
    setStarting(true);
    const quint64 generation = ++runGeneration_;
    const std::shared_ptr<Neighbours> neighbours = neighbours_;  // kept across the waits
    const auto signedInUid = [neighbours] { return neighbours->signedInUid(); };
    const std::optional<QString> uid = signedInUid();
    auto withdrawn = std::make_shared<AsyncEvent>();
    withdrawn_ = withdrawn;
    const auto isCurrent = [self, generation] { return self && self->runGeneration_ == generation; };
    // isCurrent looks at `self` before it reads the number, and the user comes from the captured
    // neighbours, so this check works without a living controller. Going from user "u1" to none or
    // to "u2" both abandon the run.
    const std::function<bool()> isAbandoned = [isCurrent, signedInUid, uid] { return !isCurrent() || signedInUid() != uid; };
    // Cancels at the moment the user changes rather than at the run's next check. Once
    // cancelCleanup has raised the number, further changes do nothing here.
    const std::function<void()> unsubscribe = neighbours->watchAuth([self, isCurrent, signedInUid, uid] {
        if (isCurrent() && signedInUid() != uid) self->cancelCleanup();
    });
    QMetaObject::Connection previewConnection;
    const std::shared_ptr<transcripts::CleanupSessionStore> sessions = sessions_;
    const auto toast = [neighbours](ToastType type, const QString &title, const QString &description) {
        neighbours->toast(type, title, description);
    };

    std::exception_ptr failure;
    try {
        QCoro::Task<CleanupSessionContext> resolving = resolveSessionForCleanup(localId, firestoreId);
        CleanupSessionContext context = co_await std::move(resolving);
        bool proceed = !isAbandoned();
        if (proceed) {
            if (session_record::recordOf(context.session).transcript.isEmpty())
                throw std::runtime_error("No transcript found for this session");
        }
        if (proceed && TranscriptCleanupGuard::hasExistingCleanedTranscript(context.session)) {
            QCoro::Task<bool> asking = self->askCleanAgain();
            const bool again = co_await std::move(asking);
            proceed = again && !isAbandoned();
        }
        if (proceed) {
            TranscriptCleanerService *cleaner = self->cleaner_.data();
            // cleaner_ is a QPointer and becomes null if the service was destroyed during the
            // waits above.
            if (!cleaner) throw std::runtime_error("Transcript cleanup is not available");
            self->sessionBeingCleaned_ = context.session;
            self->setLastPreviewText(QString());
            // Set before isStarting_ is dropped: these setters emit signals, and with both flags
            // false for a moment a slot could start a second run.
            self->setCleaning(true);
            self->setStarting(false);
            previewConnection = connect(cleaner, &TranscriptCleanerService::transcriptUpdate, self.data(),
                                        [self, isAbandoned](const QString &text) {
                                            if (self && !isAbandoned()) self->setLastPreviewText(text);
                                        });
            self->showProgress();
            // The segments as they were before the model ran. They go to the store with the
            // result, so it can tell whether the source changed meanwhile.
            const std::optional<QString> sourceSegments = session_record::recordOf(context.session).transcriptSegments;
            const std::optional<QString> translation = self->translationLanguage_;
            QCoro::Task<TranscriptCleanupResult> cleaning =
                cleaner->cleanSessionTranscript(context.session, isAbandoned, translation, withdrawn);
            TranscriptCleanupResult result = co_await std::move(cleaning);
            proceed = !isAbandoned();
            if (proceed) {
                std::optional<QString> segmentsJson;
                if (result.cleanedSegments) segmentsJson = jsonText(transcriptTurnsToJson(*result.cleanedSegments));
                QCoro::Task<std::optional<QString>> saving =
                    sessions->saveCleanedTranscript(context.id, result.cleanedTranscript, segmentsJson, sourceSegments);
                const std::optional<QString> answer = co_await std::move(saving);
                proceed = !isAbandoned();
                // An empty answer means that the source changed: the user is told and onCleaned
                // isn't called. No answer, or one with text, is a success and is passed on to
                // onCleaned.
                if (proceed && answer && answer->isEmpty()) {
                    self->closeDialog();
                    toast(ToastType::Info, LocalizationManager::currentOrEnglish().info(),
                          LocalizationManager::currentOrEnglish().transcriptCleanupSourceChangedDescription());
                } else if (proceed) {
                    if (onCleaned) onCleaned(result.cleanedTranscript, answer);
                    self->closeDialog();
                    toast(ToastType::Success, QStringLiteral("Success"), QStringLiteral("Transcript cleaned successfully"));
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An abandoned run only logs, so the user sees no error for a run that was cancelled or
        // belonged to another account. A cancellation in a run still current closes the dialog
        // without a toast.
        if (!isAbandoned()) {
            if (LlmErrorMessageResolver::isCancellation(failure)) {
                logger().i(QStringLiteral("Transcript cleaning cancelled by lifecycle cleanup"));
                if (self) self->closeDialog();
            } else {
                logger().e(QStringLiteral("Error cleaning transcript"), LogError::fromException(failure));
                if (self) self->closeDialog();
                const QString description = self ? self->errorDescription(failure) : QString();
                toast(ToastType::Error, LocalizationManager::currentOrEnglish().error(), description);
            }
        } else {
            logger().i(QStringLiteral("Transcript cleanup run ") + QString::number(generation) +
                       QStringLiteral(" abandoned after cancel: ") + LogError::typeNameOf(failure));
        }
    }
    // Reached after success, refusal and failure alike, because the catch above holds the error.
    // Without these two calls the preview slot and the auth listener would outlive the run.
    QObject::disconnect(previewConnection);
    unsubscribe();
    // Tests only the number, not the user: a newer run's state must not be wiped, but a run that
    // ended because of a changed user still has to clean up if it is current.
    if (isCurrent()) {
        self->closeDialog();
        self->setStarting(false);
        self->setTranslationLanguage(std::nullopt);
        self->setCleaning(false);
        self->sessionBeingCleaned_.reset();
        self->setLastPreviewText(QString());
        if (self->withdrawn_ == withdrawn) self->withdrawn_.reset();
    }
}
