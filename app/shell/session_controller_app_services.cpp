// The App's services behind the live session controller's narrow interfaces: the speech-to-text
// provider manager, the session history store, the managed default speech engine, the model
// upgrade offer, the recap, minutes and speaker naming services and the cloud session tracker.
#include "features/live_session/session_controller.h"
#include "features/live_session/app_user_source_evidence.h"
#include "features/live_session/session_controller_app_services.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/speaker_identification_service.h"

#include "features/history/session_history_controller.h"
#include "features/history/session_speaker_map_store.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "core/session/session_context_helpers.h"
#include "features/live_session/session_tracker.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "features/assistant/ports.h"

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string_view>
#include <vector>

namespace live_session {

namespace {

// Translates between two enums by name, never by number, so either may be reordered. The switch
// has no default, which lets compilers that check enum switches point out a newly added type.
SttErrorType errorTypeOf(STTErrorType type) {
    switch (type) {
    case STTErrorType::authentication: return SttErrorType::authentication;
    case STTErrorType::rateLimit: return SttErrorType::rateLimit;
    case STTErrorType::connection: return SttErrorType::connection;
    case STTErrorType::configuration: return SttErrorType::configuration;
    case STTErrorType::processing: return SttErrorType::processing;
    case STTErrorType::limit: return SttErrorType::limit;
    }
    // Reached only by a value outside the listed enumerators; it is then reported as a connection
    // error.
    return SttErrorType::connection;
}

// Turns a manager event into the controller's own form. The type, the result and the error are
// copied independently of each other. A transcript event with the non-final result "hello" and no
// error gives hasResult true, text "hello", isFinal false and hasError false, with the error
// fields left at their defaults.
ProviderEvent eventOf(const TranscriptionEvent &in) {
    ProviderEvent out;
    switch (in.type) {
    case TranscriptionEventType::transcript: out.type = ProviderEvent::Type::transcript; break;
    case TranscriptionEventType::error: out.type = ProviderEvent::Type::error; break;
    case TranscriptionEventType::disconnected: out.type = ProviderEvent::Type::disconnected; break;
    case TranscriptionEventType::connected: out.type = ProviderEvent::Type::connected; break;
    case TranscriptionEventType::metadata: out.type = ProviderEvent::Type::metadata; break;
    }
    // The flag is separate from the text so that a result with empty text can be told from no
    // result at all. Readers should test it before using `text` or `isFinal`.
    out.hasResult = in.result.has_value();
    if (in.result) {
        out.text = in.result->text;
        out.isFinal = in.result->isFinal;
    }
    // The same rule holds for errors: code, message and type mean something only while this flag
    // is true.
    out.hasError = in.error.has_value();
    if (in.error) {
        out.errorCode = in.error->code;
        out.errorMessage = in.error->message;
        out.errorType = errorTypeOf(in.error->type);
    }
    return out;
}

// One transcription through the manager: the session's PCM blocks are pushed into a stream of the
// manager's own kind, and the manager's relay is handed to the listener. Ending it stops the
// audio first, then the relay (which stops the provider's listening).
class ManagerEventStream final : public ProviderEventStream {
public:
    // Starts collecting audio at construction, before a relay is attached, so blocks that arrive
    // while the manager sets up its transcription are already pushed into the stream.
    explicit ManagerEventStream(PcmBroadcast *audio) : pcm_(std::make_unique<PcmAudioStream>()) {
        PcmAudioStream *pcm = pcm_.get();
        // The PCM stream is also the connection's context object, so Qt drops the connection when
        // it is destroyed and the raw pointer in the lambda is not used after that.
        audioConnection_ = QObject::connect(audio, &PcmBroadcast::blockAdded, pcm, [pcm](const QByteArray &block) { pcm->push(block); });
    }
    // Dropping the stream without cancel still stops the provider. After a cancel this runs end()
    // a second time, which finds no relay and only ends the PCM stream again.
    ~ManagerEventStream() override { end(); }
    // Takes ownership of the relay. It has to be called before listen, which does nothing without
    // one.
    void attach(std::unique_ptr<TranscriptionEventStream> relay) { relay_ = std::move(relay); }
    // Borrowed by the manager as its audio source; the pointer stays valid until this object is
    // destroyed, even after cancel.
    PcmAudioStream *pcm() const { return pcm_.get(); }

    // Installs one listener at a time: a second call replaces the first. Either callback may be
    // empty and is then skipped.
    void listen(std::function<void(const ProviderEvent &)> onEvent, std::function<void(const QString &)> onError) override {
        if (!relay_) return;
        // Without dropping the earlier connections, a second listen would deliver each event to
        // both the old and the new callbacks. Disconnecting an empty connection has no effect, so
        // the first call needs no special case.
        QObject::disconnect(eventConnection_);
        QObject::disconnect(errorConnection_);
        // The relay is both sender and context, so the callbacks copied into the lambda are
        // released together with it.
        eventConnection_ = QObject::connect(relay_.get(), &TranscriptionEventStream::received, relay_.get(),
                                            [onEvent](const TranscriptionEvent &event) {
                                                if (onEvent) onEvent(eventOf(event));
                                            });
        errorConnection_ = QObject::connect(relay_.get(), &TranscriptionEventStream::failed, relay_.get(),
                                            [onError](const QString &error) {
                                                if (onError) onError(error);
                                            });
    }
    // The work is done as soon as cancel is called, since the coroutine has no wait in it; the
    // task exists only to fit the interface.
    QCoro::Task<void> cancel() override {
        end();
        co_return;
    }

private:
    // The order matters. Audio goes first so that no more blocks arrive, then the listeners, so
    // that nothing the relay emits while being cancelled reaches the callbacks. The relay is
    // destroyed before the PCM stream is ended because it was built over a raw pointer to that
    // stream. Running this twice must stay possible, since both cancel and the destructor call it.
    void end() {
        QObject::disconnect(audioConnection_);
        QObject::disconnect(eventConnection_);
        QObject::disconnect(errorConnection_);
        if (relay_) relay_->cancel();
        relay_.reset();
        if (pcm_) pcm_->end();
    }

    // Declared before the relay so that it is destroyed after it: members go in reverse order, and
    // the relay was given a raw pointer to this stream.
    std::unique_ptr<PcmAudioStream> pcm_;
    std::unique_ptr<TranscriptionEventStream> relay_;
    QMetaObject::Connection audioConnection_;
    QMetaObject::Connection eventConnection_;
    QMetaObject::Connection errorConnection_;
};

// Wraps the provider manager and follows it weakly. Once the manager is gone, the state queries
// answer with empty or false, and disconnecting or starting the timer does nothing. Connecting,
// asking for a key and transcribing throw instead, because a silent default there would pass for a
// real answer.
class ManagerProviders final : public SttProviders {
public:
    explicit ManagerProviders(STTProviderManager &manager) : manager_(&manager) {}
    QString selectedProviderId() const override { return manager_ ? manager_->selectedProviderId() : QString(); }
    bool isConnected() const override { return manager_ && manager_->isConnected(); }
    QCoro::Task<void> connectProvider() override {
        QCoro::Task<void> connecting = manager().connectProvider();
        co_await std::move(connecting);
    }
    QCoro::Task<void> disconnectProvider() override {
        // With no manager there is no connection left to close, so this completes normally, unlike
        // connectProvider.
        if (!manager_) co_return;
        QCoro::Task<void> disconnecting = manager_->disconnectProvider();
        co_await std::move(disconnecting);
    }
    QCoro::Task<bool> providerHasApiKey(QString id) override {
        QCoro::Task<bool> asking = manager().providerHasApiKey(std::move(id));
        co_return co_await std::move(asking);
    }
    void startMaxDurationTimer() override {
        if (manager_) manager_->startMaxDurationTimer();
    }
    // The stream comes first because the manager needs its PCM end as input; the relay it returns
    // is then attached to the same object. If the manager is gone or throws, the unique_ptr
    // destroys the half-made stream together with its audio connection. This is no coroutine, so
    // such an exception is raised directly at the call.
    std::unique_ptr<ProviderEventStream> transcribeAudioStream(PcmBroadcast *audio) override {
        auto stream = std::make_unique<ManagerEventStream>(audio);
        stream->attach(manager().transcribeAudioStream(stream->pcm()));
        return stream;
    }

private:
    // The checked way to the manager. In a coroutine the exception ends up in the returned task,
    // in a plain method it is thrown at the caller.
    STTProviderManager &manager() const {
        if (!manager_) throw std::runtime_error("STTProviderManager not found in getter");
        return *manager_;
    }
    QPointer<STTProviderManager> manager_;
};

// The live row through the session history store's own members.
class HistoryStore final : public SessionStore {
public:
    explicit HistoryStore(SessionHistoryController &history) : history_(&history) {}
    // No value means either no live session or no store.
    std::optional<SessionRow> currentSession() const override {
        return history_ ? history_->currentSession() : std::nullopt;
    }
    void setCurrentSession(SessionRow row) override { history().setCurrentSession(std::move(row)); }

    // Starts the row and then checks that it exists, because the store's task completing does not
    // prove that one was written.
    QCoro::Task<void> startNewSession(NewSessionRecord record) override {
        // history() throws if the store is already gone; the QPointer then lets the code after the
        // wait notice a store destroyed in the meantime.
        QPointer<SessionHistoryController> guard(&history());
        // The record is passed without a move because its cloud id is needed again for the
        // comparison below.
        QCoro::Task<void> starting = guard->startNewSession(record);
        co_await std::move(starting);
        // The store writes nothing when nobody is signed in: that start has no row.
        const std::optional<SessionRow> current = guard ? guard->currentSession() : std::nullopt;
        // The current row counts as the new one if it has an integer id and, when the record names
        // a cloud id, carries the same one. For a record with "abc", a row with id 7 and "abc"
        // passes, while a row still holding "xyz" from another session does not. With an empty
        // cloud id the integer id alone is enough.
        const bool made = current && current->contains("id") && (*current)["id"].is_number_integer() &&
                          (record.firestoreId.isEmpty() ||
                           (current->contains("firestore_id") && (*current)["firestore_id"].is_string() &&
                            QString::fromStdString((*current)["firestore_id"].get<std::string>()) == record.firestoreId));
        // Also reached when the store was destroyed during the wait, since `current` is then
        // empty; the message is the same in both cases.
        if (!made) throw std::runtime_error("No user logged in");
    }

    QCoro::Task<void> updateCurrentSession(CurrentSessionPatch update) override {
        QCoro::Task<void> writing = history().updateCurrentSession(std::move(update));
        co_await std::move(writing);
    }

    // The store takes either kind of id in one QVariant. A 64-bit integer goes in here and a
    // string in updateSessionByCloudId, so the type of the variant tells them apart and must not
    // be converted on the way.
    QCoro::Task<void> updateSession(qint64 localId, SessionPatch update) override {
        QCoro::Task<void> writing = history().updateSession(QVariant::fromValue(localId), std::move(update));
        co_await std::move(writing);
    }

    QCoro::Task<void> updateSessionByCloudId(QString cloudId, SessionPatch update) override {
        QCoro::Task<void> writing = history().updateSession(QVariant(cloudId), std::move(update));
        co_await std::move(writing);
    }

    QCoro::Task<void> deleteAudioForSession(qint64 localId) override {
        QCoro::Task<void> deleting = history().deleteAudioForSession(localId);
        co_await std::move(deleting);
    }

    // The local id is left out on purpose so that only the cloud id names the row.
    QCoro::Task<std::optional<SessionRow>> getSessionByCloudId(QString cloudId) override {
        QCoro::Task<std::optional<SessionMap>> reading = history().getFullSessionData(std::nullopt, cloudId);
        std::optional<SessionMap> row = co_await std::move(reading);
        co_return row;
    }

    // A missing store is ignored here instead of throwing. A given local id is wrapped in a
    // QVariant; a missing one stays an empty optional, which differs from a variant holding 0.
    void markSessionInactive(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        if (!history_) return;
        history_->markSessionInactive(std::move(cloudId), localId ? std::optional<QVariant>(QVariant::fromValue(*localId)) : std::nullopt);
    }

    // The store's outcome is awaited but dropped, so normal completion does not tell the caller
    // that the row is gone.
    QCoro::Task<void> deleteSession(qint64 localId, bool deleteAudio) override {
        // The store reports a failed deletion to the user itself.
        QCoro::Task<SessionHistoryController::DeletionOutcome> deleting = history().deleteSession(localId, deleteAudio);
        co_await std::move(deleting);
    }

    // Turns the store's "not found" exception into an empty result and lets every other failure
    // through. The two are told apart by the exact message text, so a change to that text in the
    // store must be made here as well, or a missing row would become an error. The string_view
    // makes it a comparison of characters, not of pointers.
    QCoro::Task<std::optional<SessionRow>> getSession(qint64 localId) override {
        QCoro::Task<SessionMap> reading = history().getSession(localId);
        std::optional<SessionRow> row;
        try {
            row = co_await std::move(reading);
        } catch (const std::runtime_error &e) {
            // Only a missing row is an answer; a failed read reaches the caller.
            if (std::string_view(e.what()) != "Session not found") throw;
        }
        co_return row;
    }

    // If the store is gone this throws before the work is handed over, so the work is not run by
    // this call.
    QCoro::Task<std::optional<QString>> runAsSessionAudioTurn(qint64 localId,
                                                              std::function<QCoro::Task<std::optional<QString>>()> work) override {
        QCoro::Task<std::optional<QString>> turn = history().runAsSessionAudioTurn(localId, std::move(work));
        co_return co_await std::move(turn);
    }

    QCoro::Task<std::optional<SessionRow>> readPersistedSpeakerMap(std::optional<QString> cloudId, qint64 localId) override {
        // A non-empty cloud id wins over the local one: "abc" with local id 7 looks up "abc",
        // while a missing or empty cloud id looks up 7.
        const QVariant key = cloudId && !cloudId->isEmpty() ? QVariant(*cloudId) : QVariant::fromValue(localId);
        QCoro::Task<std::optional<SessionSpeakerMap>> reading = history().readPersistedSpeakerMap(key);
        const std::optional<SessionSpeakerMap> map = co_await std::move(reading);
        // Having no stored map is reported as no value, which is different from a stored map
        // without entries.
        if (!map) co_return std::nullopt;
        co_return map->toFirestoreMap();
    }

    QCoro::Task<void> persistWhisperLabelAvailability(qint64 localId, bool unavailable) override {
        QCoro::Task<void> noting = history().persistWhisperLabelAvailability(localId, unavailable);
        co_await std::move(noting);
    }

    QCoro::Task<void> markNeedsICloudUpload(QString cloudId) override {
        QCoro::Task<void> marking = history().markNeedsICloudUpload(std::move(cloudId));
        co_await std::move(marking);
    }

    // Calls the visitor synchronously for each listed session, or not at all without a store. The
    // visitor receives `is_shared` as the only picked column; one that needs more must have the
    // name added to the pick.
    void forEachListedSession(const std::function<void(const SessionRow &)> &visit) const override {
        if (!history_) return;
        // The visitors read whether a session is a share; the rest of each entry stays packed.
        for (const SessionListRow &row : history_->sessions()) visit(row.pick({"is_shared"}));
    }

    // Reads only the named columns of one local row. There is no wait inside, so the query runs on
    // the calling thread before the call returns. For {"id", "title"} the statement is SELECT
    // "id","title" FROM sessions WHERE id = ? LIMIT 1.
    QCoro::Task<std::optional<SessionRow>> readSessionColumns(qint64 localId, QStringList columns) override {
        static const QRegularExpression columnName(QStringLiteral("^[a-z_]+$"));
        QStringList quoted;
        for (const QString &column : columns) {
            // Column names cannot be bound as SQL parameters and go into the statement text, so
            // the pattern allows lower-case letters and underscores only. A name such as "recap2"
            // or "Title" is refused, and a column with a digit in its name would need a wider
            // pattern.
            if (!columnName.match(column).hasMatch()) throw std::invalid_argument("readSessionColumns: invalid column name");
            quoted << QLatin1Char('"') + column + QLatin1Char('"');
        }
        // An empty list would give a SELECT without columns, which is invalid SQL, so it is
        // refused before the statement is prepared.
        if (quoted.isEmpty()) throw std::invalid_argument("readSessionColumns: no columns");
        SQLite::Statement query(history().database(),
                                QStringLiteral("SELECT %1 FROM sessions WHERE id = ? LIMIT 1").arg(quoted.join(QLatin1Char(','))).toStdString());
        // SQLite numbers bound parameters from 1, whereas the result columns read below are
        // counted from 0.
        query.bind(1, static_cast<int64_t>(localId));
        // Stays empty when no row matches. A row that exists but holds NULLs still gives an
        // object, with every requested key present.
        std::optional<SessionRow> row;
        if (query.executeStep()) {
            SessionRow out = SessionRow::object();
            // The statement lists the columns in the order of `columns`, so the same index serves
            // for both the name and the value.
            for (int i = 0; i < columns.size(); ++i) {
                const SQLite::Column value = query.getColumn(i);
                const std::string key = columns[i].toStdString();
                // The type comes from the stored value, not from a schema: id 7 with a NULL title
                // gives {"id": 7, "title": null}. NULL is tested first, and whatever is neither
                // integer nor float, blobs included, is read as a string.
                if (value.isNull()) out[key] = nullptr;
                else if (value.isInteger()) out[key] = value.getInt64();
                else if (value.isFloat()) out[key] = value.getDouble();
                else out[key] = value.getString();
            }
            row = std::move(out);
        }
        co_return row;
    }

private:
    // The checked way to the store for calls that must not be skipped silently. setCurrentSession
    // is no coroutine and throws directly; the coroutines deliver the exception when they are
    // awaited.
    SessionHistoryController &history() const {
        if (!history_) throw std::runtime_error("SessionHistoryController not found in getter");
        return *history_;
    }
    QPointer<SessionHistoryController> history_;
};

// Once the service is gone, a start needs no preparation, no managed default is in force and the
// English guard is off, so a session can start without it.
class DesktopSpeechDefault final : public SpeechDefault {
public:
    explicit DesktopSpeechDefault(DesktopSpeechDefaultService &service) : service_(&service) {}
    QCoro::Task<void> prepareSessionStart() override {
        if (!service_) co_return;
        QCoro::Task<void> preparing = service_->prepareSessionStart();
        co_await std::move(preparing);
    }
    bool managedDefault() const override { return service_ && service_->managedDefault(); }
    bool englishGuard() const override { return service_ && service_->englishGuard(); }

private:
    QPointer<DesktopSpeechDefaultService> service_;
};

// Model choices cross this interface as plain ints, while the service works with its own enum. An
// int given to showPrompt or handleDownloadChoice has to come from recommendedModel, because it is
// cast back without a range check.
class ModelUpgradeOffer final : public ModelUpgradePrompt {
public:
    explicit ModelUpgradeOffer(ModelUpgradePromptService &service) : service_(&service) {}
    QCoro::Task<std::optional<int>> recommendedModel(bool sessionHadTranscript) override {
        if (!service_) co_return std::nullopt;
        QCoro::Task<std::optional<PromotedModel>> asking = service_->recommendedModel(sessionHadTranscript);
        const std::optional<PromotedModel> model = co_await std::move(asking);
        // The optional is kept through the cast, so "nothing to recommend" is not confused with
        // the model whose value is 0.
        co_return model ? std::optional<int>(static_cast<int>(*model)) : std::nullopt;
    }
    bool managedDownloadInFlight() const override { return service_ && service_->managedDownloadInFlight(); }
    QCoro::Task<bool> showPrompt(int model) override {
        if (!service_) co_return false;
        QCoro::Task<std::optional<ModelPromptResult>> showing = service_->showPrompt(static_cast<PromotedModel>(model));
        const std::optional<ModelPromptResult> answer = co_await std::move(showing);
        // Comparing an optional with a value is false when it is empty, so a prompt closed without
        // an answer counts as not downloading, like any result other than Download.
        co_return answer == ModelPromptResult::Download;
    }
    QCoro::Task<void> handleDownloadChoice(int model) override {
        // A choice made after the service has gone is dropped without an error.
        if (!service_) co_return;
        QCoro::Task<void> choosing = service_->handleDownloadChoice(static_cast<PromotedModel>(model));
        co_await std::move(choosing);
    }

private:
    QPointer<ModelUpgradePromptService> service_;
};

// Follows the recap service weakly and passes requests through. A missing service throws instead
// of returning empty JSON, so the caller cannot mistake it for a recap with nothing in it.
class RecapGenerator final : public MeetingSummary {
public:
    explicit RecapGenerator(MeetingSummaryService &service) : service_(&service) {}
    QCoro::Task<nlohmann::ordered_json> generateSummary(MeetingSummaryRequest request) override {
        if (!service_) throw std::runtime_error("MeetingSummaryService not found in getter");
        QCoro::Task<nlohmann::ordered_json> generating = service_->generateSummary(std::move(request));
        co_return co_await std::move(generating);
    }

private:
    QPointer<MeetingSummaryService> service_;
};

// Handles the minutes the same way: a missing service is an error for the caller and not an empty
// text.
class MinutesGenerator final : public MeetingMinutes {
public:
    explicit MinutesGenerator(MeetingMinutesService &service) : service_(&service) {}
    QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request) override {
        if (!service_) throw std::runtime_error("MeetingMinutesService not found in getter");
        QCoro::Task<QString> generating = service_->generateMinutes(std::move(request));
        co_return co_await std::move(generating);
    }

private:
    QPointer<MeetingMinutesService> service_;
};

// The speaker naming of the meeting AI; without the service the transcript goes on unchanged.
class SpeakerNamer final : public SpeakerNaming {
public:
    explicit SpeakerNamer(SpeakerIdentificationService &service) : service_(&service) {}
    // Copies the request into the service's own input type and returns its result in the
    // interface's form. A missing service is no error: the transcript comes back as it was.
    QCoro::Task<Identification> identifyForGeneration(Request request) override {
        QPointer<SpeakerIdentificationService> service = service_;
        if (!service) co_return unchanged(request.transcript);
        SpeakerIdentificationService::Identify identify;
        identify.firestoreId = request.firestoreId;
        identify.purpose = request.purpose;
        // The service takes the local id as text, so 42 is passed as "42".
        identify.sessionId = QString::number(request.sessionId);
        identify.transcript = request.transcript;
        // An empty attempt id is left unset, so the service sees a missing value and not an empty
        // one.
        if (!request.sourceEvidenceAttemptId.isEmpty()) identify.sourceEvidenceAttemptId = request.sourceEvidenceAttemptId;
        // The evidence is optional and is rebuilt as the global type of the same name. The braces
        // fill its fields by position, so a changed field order in that struct has to be followed
        // here.
        if (const std::shared_ptr<const live_session::AppUserSourceEvidence> &evidence = request.appUserSourceEvidence)
            identify.appUserSourceEvidence =
                ::AppUserSourceEvidence{evidence->speakerIds, evidence->transcriptBasis, evidence->sessionId, evidence->attemptId};
        identify.structuredTurns = request.structuredTurns;
        identify.topicFirestoreId = request.topicFirestoreId;
        identify.topicId = request.topicId;
        QCoro::Task<SpeakerGenerationTranscript> naming = service->identifyForGenerationFailOpen(std::move(identify));
        const SpeakerGenerationTranscript named = co_await std::move(naming);
        // Filled by position: the identification as JSON, the transcript to use, and whether
        // resolving identities was attempted.
        co_return Identification{named.result.toJson(), named.transcript, named.identityResolutionAttempted};
    }
    // Applies an identification that the caller already has. It arrives as JSON, the form in which
    // Identification carries the result out, and is decoded back to the service's type here.
    // Without the service the given identification is not used, and the result is the same as for
    // an untouched transcript.
    QCoro::Task<Identification> transcriptForGeneration(std::optional<QString> firestoreId, QString purpose,
                                                        nlohmann::ordered_json identification, qint64 sessionId,
                                                        QString transcript) override {
        QPointer<SpeakerIdentificationService> service = service_;
        if (!service) co_return unchanged(transcript);
        QCoro::Task<SpeakerGenerationTranscript> naming = service->transcriptForGenerationFailOpen(
            std::move(firestoreId), std::move(purpose), SpeakerIdentificationResult::fromJson(identification),
            QString::number(sessionId), transcript);
        const SpeakerGenerationTranscript named = co_await std::move(naming);
        co_return Identification{named.result.toJson(), named.transcript, named.identityResolutionAttempted};
    }

private:
    // The answer when there is no service: a default result as JSON, the caller's own transcript
    // and a false attempted flag, by which it can be told from a naming that was tried.
    static Identification unchanged(const QString &transcript) {
        SpeakerIdentificationResult skipped;
        return Identification{skipped.toJson(), transcript, false};
    }
    QPointer<SpeakerIdentificationService> service_;
};

}  // namespace

// Like the other factories of this file it takes the service by reference, but the adapter keeps
// only a QPointer. The service is neither owned nor kept alive, and it may be destroyed before the
// adapter.
std::unique_ptr<SpeakerNaming> speakerNamingAdapter(SpeakerIdentificationService &service) {
    return std::make_unique<SpeakerNamer>(service);
}

std::unique_ptr<MeetingMinutes> meetingMinutesAdapter(MeetingMinutesService &service) {
    return std::make_unique<MinutesGenerator>(service);
}

std::unique_ptr<MeetingSummary> meetingSummaryAdapter(MeetingSummaryService &service) {
    return std::make_unique<RecapGenerator>(service);
}

std::unique_ptr<ModelUpgradePrompt> modelUpgradePromptAdapter(ModelUpgradePromptService &service) {
    return std::make_unique<ModelUpgradeOffer>(service);
}

std::unique_ptr<SttProviders> providerManagerAdapter(STTProviderManager &manager) {
    return std::make_unique<ManagerProviders>(manager);
}

namespace {

// The session's cloud document through the registered tracker. Once that tracker is gone the
// writes do nothing and the reads fail.
class CloudTracker final : public SessionTracker {
public:
    explicit CloudTracker(::SessionTracker *tracker) : tracker_(tracker) {}
    // Throws without the tracker, as getSessionId does, because a session id cannot be replaced by
    // a default.
    void prepareSessionId(bool uploadAdmission) override { tracker().prepareSessionId(uploadAdmission); }
    QString getSessionId() override { return tracker().getSessionId(); }
    // Packs the separate arguments into the tracker's input struct. Unlike the later updates,
    // starting goes through the checked accessor and throws when the tracker is gone, so a start
    // is not reported as done when nothing was written.
    QCoro::Task<void> startSession(QString sessionType, std::optional<QString> customSessionTypeId,
                                   std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot, std::optional<QString> topicId,
                                   std::optional<QString> title, std::optional<QString> notes, QString transcriptSource,
                                   std::optional<SessionContextSnapshot> sessionContextSnapshot) override {
        ::SessionTracker::StartInputs inputs;
        // Context and custom type are set only when given; otherwise the inputs keep their
        // defaults, so the tracker can tell "none chosen" from an empty value.
        if (sessionContextSnapshot) inputs.contextSnapshotFields = SessionContextHelpers::firestoreFields(sessionContextSnapshot);
        inputs.sessionType = sessionType;
        inputs.customSessionTypeId = customSessionTypeId;
        if (customSessionTypeSnapshot) inputs.customSessionTypeSnapshot = customSessionTypeSnapshot->toFirestoreMap();
        inputs.topicId = topicId;
        inputs.plannedTitle = title;
        inputs.plannedNotes = notes;
        inputs.transcriptSource = transcriptSource;
        QCoro::Task<void> starting = tracker().startSession(std::move(inputs));
        co_await std::move(starting);
    }
    void setTranscriptCircuitEngineId(QString engineId) override {
        if (tracker_) tracker_->setTranscriptCircuitEngineId(engineId);
    }
    QCoro::Task<void> updateTranscript(QString text, bool isInterim) override {
        // From here on a vanished tracker drops the update quietly, so losing the cloud side does
        // not interrupt a session that is already running.
        if (!tracker_) co_return;
        QCoro::Task<void> updating = tracker_->updateTranscript(std::move(text), isInterim);
        co_await std::move(updating);
    }
    // Names its session explicitly, unlike updateTranscript, so the text goes to that session's
    // document whichever one is current.
    QCoro::Task<void> replaceLiveTranscript(QString sessionId, QString text) override {
        if (!tracker_) co_return;
        QCoro::Task<void> replacing = tracker_->replaceLiveTranscript(std::move(sessionId), std::move(text));
        co_await std::move(replacing);
    }
    // The segments are passed on as they are, while the speaker map is decoded and written again
    // in the form used for the cloud. Both go in one call, which keeps the labels and the segments
    // they belong to together.
    QCoro::Task<void> updateTranscriptSegments(nlohmann::ordered_json segments, QString sessionId,
                                               nlohmann::ordered_json speakerMap) override {
        if (!tracker_) co_return;
        QCoro::Task<void> updating = tracker_->updateTranscriptSegments(
            std::move(segments), std::move(sessionId), SessionSpeakerMapTransport::toCloudMap(SessionSpeakerMap::decode(speakerMap)));
        co_await std::move(updating);
    }
    void markPaused(QDateTime pauseStart) override {
        if (tracker_) tracker_->markPaused(pauseStart);
    }
    // The interface is synchronous but the tracker's write is a task, so it is started and not
    // awaited. A failure is handled by fireAndForget under the given message, and the caller does
    // not learn of it.
    void setPausedState() override {
        if (tracker_) fireAndForget(tracker_->setPausedState(), QStringLiteral("[SessionController] Could not record the pause"));
    }
    QCoro::Task<void> endSession() override {
        if (!tracker_) co_return;
        QCoro::Task<void> ending = tracker_->endSession();
        co_await std::move(ending);
    }
    // Ends the named session of an earlier run with the given recorded time, whereas endSession
    // concerns the tracker's current one.
    QCoro::Task<void> endSessionLeftByGoneRun(QString sessionId, std::chrono::seconds recorded) override {
        if (!tracker_) co_return;
        QCoro::Task<void> ending = tracker_->endSessionLeftByGoneRun(std::move(sessionId), recorded);
        co_await std::move(ending);
    }
    QCoro::Task<void> resetUserData() override {
        if (!tracker_) co_return;
        QCoro::Task<void> resetting = tracker_->resetUserData();
        co_await std::move(resetting);
    }
    // Copies the finished session field by field into the tracker's upload record. A new field of
    // FinishedSession has to be added here too, or it never reaches the upload.
    QCoro::Task<void> syncFinishedSession(FinishedSession session) override {
        if (!tracker_) co_return;
        ::SessionTracker::FullSessionUpload upload;
        upload.firestoreId = session.firestoreId;
        upload.duration = session.duration;
        upload.conversations = session.conversations;
        upload.customSessionTypeId = session.customSessionTypeId;
        // The snapshots are converted to document maps only when present, since dereferencing an
        // empty optional is undefined.
        if (session.customSessionTypeSnapshot) upload.customSessionTypeSnapshot = ::SessionTracker::documentMap(*session.customSessionTypeSnapshot);
        upload.recap = session.recap;
        if (session.sessionContextSnapshot) upload.sessionContextSnapshot = ::SessionTracker::documentMap(*session.sessionContextSnapshot);
        upload.sessionType = session.sessionType;
        upload.title = session.title;
        upload.transcript = session.transcript;
        // The to-dos travel as JSON text and not as a nested structure: an empty list becomes the
        // string "[]".
        upload.userTodos = QString::fromStdString(session.userTodos.dump());
        // Segments and speaker map go up together or not at all. With segments but no map, both
        // upload fields stay unset, so segments are not sent without the map that names their
        // speakers.
        if (session.transcriptSegments && session.speakerMap) {
            upload.transcriptSegments = *session.transcriptSegments;
            upload.speakerMap = SessionSpeakerMapTransport::toCloudMap(SessionSpeakerMap::decode(*session.speakerMap));
        }
        QCoro::Task<void> syncing = tracker_->syncSpecificSessionToFirestore(std::move(upload));
        co_await std::move(syncing);
    }

private:
    ::SessionTracker &tracker() const {
        // Used where the caller depends on an answer or on the start taking place; the other
        // methods test the pointer themselves and return.
        if (!tracker_) throw std::runtime_error("SessionTracker not found in getter");
        return *tracker_;
    }
    QPointer<::SessionTracker> tracker_;
};

}  // namespace

std::unique_ptr<SessionStore> historyStoreAdapter(SessionHistoryController &history) {
    return std::make_unique<HistoryStore>(history);
}

// Inside this namespace the plain name means the interface and `::SessionTracker` the App's own
// class, so the return type and the parameter are two different types.
std::unique_ptr<SessionTracker> sessionTrackerAdapter(::SessionTracker &tracker) { return std::make_unique<CloudTracker>(&tracker); }

std::unique_ptr<SpeechDefault> speechDefaultAdapter(DesktopSpeechDefaultService &service) {
    return std::make_unique<DesktopSpeechDefault>(service);
}

}  // namespace live_session
