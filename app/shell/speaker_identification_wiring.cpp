/*
 * Connects the speaker naming service to the session history store, the signed-in account, the
 * settings, the vocabulary and the prompt sources. Small coroutines turn a text session id into
 * the forms the store takes and forward the call; the sources class hands them a weak pointer to
 * the store. speakerIdentificationEnvironment() bundles the two source objects for the service,
 * while transcriptWithSavedSpeakerNames() takes the app's running service and store to put saved
 * names into one transcript. The coroutines take their parameters by value, since a reference
 * could dangle once they suspend.
 */
#include "shell/speaker_identification_wiring.h"
#include "shell/cloud_wiring.h"
#include "shell/session_history_cloud_wiring.h"

#include "shell/chat_wiring.h"
#include "shell/topics_wiring.h"

#include "core/config/settings.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/llm_service.h"
#include "features/calendar/calendar_context_prompt_renderer.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/logger.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>
#include <QVariant>

#include <stdexcept>

namespace {

// A session id as the history store takes it: an integer when it reads as one, else the text.
QVariant sessionIdValue(const QString &sessionId) {
    // Spaces are ignored only for the number test: " 42 " becomes the integer 42, while a text
    // that is no number is passed on untrimmed. A number too large for 64 bits fails the
    // conversion and stays text.
    bool ok = false;
    const qint64 id = sessionId.trimmed().toLongLong(&ok);
    return ok ? QVariant::fromValue(id) : QVariant(sessionId);
}

// The key of the stored map: the cloud id when known, else the session id.
QVariant mapKey(const QString &sessionId, const std::optional<QString> &firestoreId) {
    // A blank cloud id counts as unknown. Reading, updating and the transcript substitution all
    // build their key here, so a map written under one key is found again under the same one, as
    // long as the caller gives the same ids.
    if (firestoreId && !firestoreId->trimmed().isEmpty()) return QVariant(*firestoreId);
    return sessionIdValue(sessionId);
}

QCoro::Task<std::optional<SpeakerIdentificationService::LocalIdentity>> resolveIdentity(QPointer<SessionHistoryController> store,
                                                                                     QString sessionId,
                                                                                     std::optional<QString> firestoreId) {
    // A missing store reads as "no identity". The store is used only before the co_await, so it
    // needs no second check afterwards.
    if (!store) co_return std::nullopt;
    QCoro::Task<std::optional<SessionHistoryController::LocalSessionIdentity>> resolving =
        store->resolveLocalSessionIdentity(sessionIdValue(sessionId), firestoreId);
    const auto found = co_await std::move(resolving);
    if (!found) co_return std::nullopt;
    co_return SpeakerIdentificationService::LocalIdentity{found->firestoreId, found->localId};
}

// The local id when the session id is an integer; the cloud id, else the session id as text.
QCoro::Task<std::optional<nlohmann::ordered_json>> loadSession(QPointer<SessionHistoryController> store, QString sessionId,
                                                               std::optional<QString> firestoreId) {
    // Unlike resolveIdentity() and readMap(), a missing store is an error here, so the caller can
    // tell it from a session that was not found. The exception reaches whoever awaits the task.
    if (!store) throw std::runtime_error("SessionHistoryController is not registered");
    bool integer = false;
    const qint64 localId = sessionId.trimmed().toLongLong(&integer);
    std::optional<QString> cloudId = firestoreId;
    // The text stands in as the cloud id only when it is no number and no cloud id was given. "42"
    // alone asks for local id 42 with no cloud id, "abc" alone asks for cloud id "abc" with no
    // local id, and "42" with cloud id "x" passes both.
    if (!cloudId && !integer) cloudId = sessionId;
    QCoro::Task<std::optional<nlohmann::ordered_json>> loading =
        store->getFullSessionData(integer ? std::optional<QVariant>(QVariant::fromValue(localId)) : std::nullopt, cloudId);
    co_return co_await std::move(loading);
}

QCoro::Task<std::optional<SessionSpeakerMap>> readMap(QPointer<SessionHistoryController> store, QString sessionId,
                                                      std::optional<QString> firestoreId) {
    // No store gives the same answer as no saved map.
    if (!store) co_return std::nullopt;
    QCoro::Task<std::optional<SessionSpeakerMap>> reading = store->readPersistedSpeakerMap(mapKey(sessionId, firestoreId));
    co_return co_await std::move(reading);
}

QCoro::Task<SessionSpeakerMap> applyUpdate(QPointer<SessionHistoryController> store, QString sessionId,
                                           std::optional<QString> firestoreId, SpeakerMapUpdate update) {
    // The result has no empty form, so a missing store must throw; returning a default map would
    // make a lost update look applied.
    if (!store) throw std::runtime_error("SessionHistoryController is not registered");
    QCoro::Task<SessionSpeakerMap> applying = store->applySpeakerMapUpdate(mapKey(sessionId, firestoreId), std::move(update));
    co_return co_await std::move(applying);
}

}  // namespace

QCoro::Task<QString> AppSpeakerPromptSources::topicContext(std::optional<QString> firestoreId, QString sessionId,
                                                           std::optional<qint64> topicId, std::optional<QString> topicFirestoreId) {
    // The loader takes the topic's cloud id before its local id, the reverse of this method's own
    // parameters.
    QCoro::Task<QString> loading = topics::loadUserAuthoredForSession(appUserAuthoredTopicSources(), std::move(firestoreId),
                                                                      std::move(sessionId), std::move(topicFirestoreId), topicId);
    co_return co_await std::move(loading);
}

QCoro::Task<std::optional<QStringList>> AppSpeakerPromptSources::completedUserQuestions(std::optional<QString> firestoreId,
                                                                                       std::optional<qint64> sessionId) {
    // The reader's own instance lives as long as this read.
    const std::shared_ptr<ChatHistoryRepository> chat = chat_wiring::chatHistory();
    // A session without questions gives a present but empty list. A failed read is not turned into
    // none: its exception passes to the awaiting caller.
    QCoro::Task<QStringList> reading = chat->getCompletedUserQuestions(std::move(firestoreId), sessionId);
    QStringList questions = co_await std::move(reading);
    co_return std::optional<QStringList>(std::move(questions));
}

QString AppSpeakerPromptSources::calendarPromptSegment(const std::optional<QString> &calendarContextJson) {
    return calendarContextPromptSegmentFromJson(calendarContextJson, Settings::instance());
}

namespace {

// The signed-in account, the AI choice and the vocabulary as the App holds them, the AI processing
// switch and the session store start-up made.
class AppSpeakerIdentificationSources final : public SpeakerIdentificationSources {
public:
    // Both pointers are stored weakly, so this object may outlive the controllers; the methods
    // then see null and answer as if the service were absent.
    AppSpeakerIdentificationSources(SessionHistoryController *history, AiProcessingController *aiProcessing)
        : history_(history), aiProcessing_(aiProcessing) {}

    // An empty uid and a missing Firebase app both become none, so a present value means that
    // somebody is signed in.
    std::optional<QString> currentUid() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const QString uid = app ? app->auth().currentUid() : QString();
        return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    }
    QString userDisplayName() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        return user ? user->displayName : QString();
    }
    QString aiChoice() override { return Settings::instance().llmAPI(); }
    // Without a controller, AI processing counts as switched off.
    bool aiProcessingEnabled() override { return aiProcessing_ && aiProcessing_->isAuthorized(); }
    QString vocabularyPrompt() override {
        return vocabularyContextPrompt(QStringLiteral(
            "used only to correct the spelling of names already spoken in the transcript. This list mixes products, companies, "
            "and people; it is not a list of meeting participants"));
    }
    QCoro::Task<std::optional<SpeakerLocalIdentity>> resolveLocalIdentity(QString sessionId, std::optional<QString> firestoreId) override {
        // history() gives the coroutine its own QPointer copy, so it does not depend on this
        // object staying alive.
        return resolveIdentity(history(), std::move(sessionId), std::move(firestoreId));
    }
    QCoro::Task<std::optional<nlohmann::ordered_json>> loadSession(QString sessionId, std::optional<QString> firestoreId) override {
        // The leading :: is needed: inside the class, the plain name finds this two-parameter
        // member, which hides the free function. The same holds for readMap and applyUpdate below.
        return ::loadSession(history(), std::move(sessionId), std::move(firestoreId));
    }
    QCoro::Task<std::optional<SessionSpeakerMap>> readMap(QString sessionId, std::optional<QString> firestoreId) override {
        return ::readMap(history(), std::move(sessionId), std::move(firestoreId));
    }
    QCoro::Task<SessionSpeakerMap> applyUpdate(QString sessionId, std::optional<QString> firestoreId, SpeakerMapUpdate update) override {
        return ::applyUpdate(history(), std::move(sessionId), std::move(firestoreId), std::move(update));
    }
    std::optional<QString> transcriptBasis(QString transcript, std::optional<QString> structuredTurns) override {
        // The turns are wrapped as one JSON string value and not parsed here; absent turns become
        // JSON null.
        return speakerTranscriptBasis(transcript, structuredTurns ? nlohmann::ordered_json(structuredTurns->toStdString())
                                                                  : nlohmann::ordered_json());
    }

private:
    QPointer<SessionHistoryController> history() const { return history_; }

    // Not owned: the store can go away while the service still holds these sources.
    QPointer<SessionHistoryController> history_;
    QPointer<AiProcessingController> aiProcessing_;
};

}  // namespace

SpeakerIdentificationService::Environment speakerIdentificationEnvironment(SessionHistoryController *history,
                                                                           AiProcessingController *aiProcessing) {
    SpeakerIdentificationService::Environment e;
    e.neighbours = std::make_shared<AppSpeakerIdentificationSources>(history, aiProcessing);
    e.sources = std::make_shared<AppSpeakerPromptSources>();
    return e;
}

QCoro::Task<QString> transcriptWithSavedSpeakerNames(std::optional<QString> firestoreId, std::optional<qint64> sessionId, QString purpose,
                                                     QString transcript) {
    const SessionHistoryServices &historyServices = SessionHistoryServices::app();
    QPointer<SpeakerIdentificationService> naming = historyServices.speakerNaming;
    QPointer<SessionHistoryController> store = historyServices.store;
    // Each early return gives the transcript back unchanged. Without a local session id nothing is
    // looked up, even if a cloud id was given.
    if (!naming || !store || !sessionId) co_return transcript;
    // The names stand for the signed-in account; the service refuses them for any other.
    SpeakerIdentificationResult saved;
    // The account is noted before the read suspends, so the names stay tied to the user who asked,
    // even if another one signs in during the wait.
    saved.accountUid = naming->signedInUid();
    if (!saved.accountUid) co_return transcript;
    // The number goes through text because mapKey() takes text; without a cloud id, 42 becomes
    // "42" and then the integer 42 again.
    const QString id = QString::number(*sessionId);
    try {
        // firestoreId is only read here and moved further down, so the order of the two uses
        // matters. A failed read is logged and the substitution goes on with an empty speaker map.
        QCoro::Task<std::optional<SessionSpeakerMap>> reading = store->readPersistedSpeakerMap(mapKey(id, firestoreId));
        if (const std::optional<SessionSpeakerMap> map = co_await std::move(reading)) saved.speakerMap = *map;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SpeakerIdentification] The saved speaker names could not be read"), e);
    }
    // The service may have been destroyed while the read was suspended, so the weak pointer is
    // tested again before its next use.
    if (!naming) co_return transcript;
    QCoro::Task<SpeakerGenerationTranscript> substituting =
        naming->transcriptForGenerationFailOpen(std::move(firestoreId), std::move(purpose), saved, id, transcript);
    const SpeakerGenerationTranscript named = co_await std::move(substituting);
    co_return named.transcript;
}
