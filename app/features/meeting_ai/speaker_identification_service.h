#pragma once

// Names the numbered speakers of a finished session with the language model before its recap,
// minutes or to-dos are written: the answer is stored as a guess in the session's speaker map and
// the caller gets the transcript with "Speaker N:" replaced by the names in force. Fail-open:
// whatever goes wrong, the caller gets the unchanged transcript.
#include "core/models/session_speaker_map.h"
#include "features/assistant/ports.h"
#include "runtime/user_data_resettable.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class AsyncEvent;
namespace assistant {
class ModelRequests;
}
template <typename T>
class SharedTask;

enum class SpeakerIdentificationOutcome { success, skipped, invalid, unavailable };
// "success", "skipped", "invalid", "unavailable".
QString speakerIdentificationOutcomeText(SpeakerIdentificationOutcome outcome);

struct SpeakerIdentificationResult {
    SessionSpeakerMap speakerMap;
    SpeakerIdentificationOutcome outcome = SpeakerIdentificationOutcome::skipped;
    std::optional<QString> accountUid;  // the signed-in uid when the identification started

    // {"speakerMap": the map's stored form, "outcome": text, "accountUid": uid (only when known)};
    // the form later generations of the same session hand back.
    nlohmann::ordered_json toJson() const;
    // The form above; anything unreadable is the skipped result with the empty map.
    static SpeakerIdentificationResult fromJson(const nlohmann::ordered_json &value);
};

struct SpeakerGenerationTranscript {
    SpeakerIdentificationResult result;
    QString transcript;                        // the text to generate from
    bool identityResolutionAttempted = false;  // success, and the names changed the text
};

// The signed-in account is no longer the one the identification started for.
class SpeakerIdentificationAccountChanged : public std::runtime_error {
public:
    SpeakerIdentificationAccountChanged() : std::runtime_error("The signed-in account changed during speaker identification") {}
};

// Which speaker labels are the app user's own voice, judged from the audio sources for one
// transcript of one finalize attempt.
struct AppUserSourceEvidence {
    std::set<qint64> speakerIds;  // 0-based
    QString transcriptBasis;
    QString sessionId;
    QString attemptId;
};

// What the identification prompt reads of subsystems that keep their own stores; every answer may
// be empty.
class SpeakerPromptSources {
public:
    virtual ~SpeakerPromptSources() = default;
    // The user-authored topic material of the session's topic.
    virtual QCoro::Task<QString> topicContext(std::optional<QString> firestoreId, QString sessionId, std::optional<qint64> topicId,
                                              std::optional<QString> topicFirestoreId) = 0;
    // The session's completed chat questions; none when the chat history is not available.
    virtual QCoro::Task<std::optional<QStringList>> completedUserQuestions(std::optional<QString> firestoreId,
                                                                           std::optional<qint64> sessionId) = 0;
    // The calendar block of the session's stored calendar context (the calendar setting applied).
    virtual QString calendarPromptSegment(const std::optional<QString> &calendarContextJson) = 0;
};

// The user's local row of a session.
struct SpeakerLocalIdentity {
    std::optional<QString> firestoreId;
    qint64 localId = 0;
};

// What the service reads and writes of its neighbours: the signed-in account and its AI choice,
// the vocabulary, and the session store with the one writer of speaker maps.
class SpeakerIdentificationSources {
public:
    virtual ~SpeakerIdentificationSources() = default;
    // None when nobody is signed in.
    virtual std::optional<QString> currentUid() = 0;
    // Empty: no name.
    virtual QString userDisplayName() = 0;
    // The AI processing choice ("portkey", "vertex", "local", "pcc", …).
    virtual QString aiChoice() = 0;
    virtual bool aiProcessingEnabled() = 0;
    virtual QString vocabularyPrompt() = 0;
    // The user's local row of the session: by cloud id, else by local id; none without one.
    virtual QCoro::Task<std::optional<SpeakerLocalIdentity>> resolveLocalIdentity(QString sessionId, std::optional<QString> firestoreId) = 0;
    // The full session record; throws when it cannot be read.
    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> loadSession(QString sessionId, std::optional<QString> firestoreId) = 0;
    // The stored map (by cloud id, else the session id); none without a row.
    virtual QCoro::Task<std::optional<SessionSpeakerMap>> readMap(QString sessionId, std::optional<QString> firestoreId) = 0;
    // Applies the update through the one writer of speaker maps; the map after it.
    virtual QCoro::Task<SessionSpeakerMap> applyUpdate(QString sessionId, std::optional<QString> firestoreId, SpeakerMapUpdate update) = 0;
    // The fingerprint of a transcript and its structured turns.
    virtual std::optional<QString> transcriptBasis(QString transcript, std::optional<QString> structuredTurns) = 0;
};

class SpeakerIdentificationService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    static constexpr int kIdentificationTokens = 1024;
    static constexpr int kAppUserQuestionTokens = 64;
    static constexpr std::chrono::seconds kCloudRequestLimit{75};

    using LocalIdentity = SpeakerLocalIdentity;
    // The neighbours (required: a null one throws std::invalid_argument) and the prompt's sources
    // (none: no topic, chat or calendar material).
    struct Environment {
        std::shared_ptr<SpeakerIdentificationSources> neighbours;
        std::shared_ptr<SpeakerPromptSources> sources;
    };

    struct Identify {
        std::optional<QString> firestoreId;
        QString purpose;
        QString sessionId;
        QString transcript;
        std::optional<AppUserSourceEvidence> appUserSourceEvidence;
        std::optional<QString> sourceEvidenceAttemptId;
        std::optional<QString> structuredTurns;  // the stored turns JSON
        std::optional<QString> topicFirestoreId;
        std::optional<qint64> topicId;
    };

    // `models` opens the gateway of the user's AI choice for each identification; a null one
    // throws std::invalid_argument.
    SpeakerIdentificationService(std::shared_ptr<assistant::ModelRequests> models, Environment environment, QObject *parent = nullptr);
    ~SpeakerIdentificationService() override;

    // Identifies, then substitutes; never fails.
    QCoro::Task<SpeakerGenerationTranscript> identifyForGenerationFailOpen(Identify request);
    // Fails only with SpeakerIdentificationAccountChanged (or an unexpected error).
    QCoro::Task<SpeakerIdentificationResult> identifySpeakers(Identify request);
    // The transcript with the names of an earlier result; never fails.
    QCoro::Task<SpeakerGenerationTranscript> transcriptForGenerationFailOpen(std::optional<QString> firestoreId, QString purpose,
                                                                            SpeakerIdentificationResult result, QString sessionId,
                                                                            QString transcript);
    // The transcript with the names now in force; throws SpeakerIdentificationAccountChanged.
    QCoro::Task<QString> transcriptForDownstream(std::optional<QString> firestoreId, SpeakerIdentificationResult result,
                                                 QString sessionId, QString transcript);
    // The account the service serves now (none when signed out): the one a result made elsewhere
    // stands for.
    std::optional<QString> signedInUid() const { return uid(); }
    // A user's transcript or speaker correction was saved: identifications already started for the
    // session become stale and the next caller starts a new one.
    void speakerCorrectionSaved(std::optional<QString> cloudId, qint64 localId);
    QCoro::Task<void> resetUserData() override;

    // Replaces "Speaker N:" line labels by the names of the map's entries in force.
    static QString substitute(const QString &transcript, const SessionSpeakerMap &map);
    // The label numbers of the structured turns, else of the transcript's "Speaker N:" lines.
    static SpeakerLabelSet labelsOf(const QString &transcript, const std::optional<QString> &structuredTurns);
    // "firestore:" + cloud id when it is not blank, else "session:" + the session id.
    static QString sessionKey(const QString &localOrGivenId, const std::optional<QString> &firestoreId);

    // The context prompt and the app user's name for it.
    struct BuiltPrompt {
        QString appUserName;
        QString prompt;
    };
    QCoro::Task<BuiltPrompt> buildPrompt(std::optional<QString> firestoreId, std::optional<Json> session, QString sessionId,
                                         std::optional<QString> topicFirestoreId, std::optional<qint64> topicId, QString transcript);
    // The identification request of the local layout.
    static Request requestForPrompt(const QString &prompt);
    // The identification request of the cloud layout, with the pin when there is one.
    static Request cloudRequestForPrompt(const QString &prompt, const std::optional<QString> &pin);
    // The app-user question of the cloud layout.
    static Request appUserQuestionRequest(const QString &prompt, const QString &appUserName);

    // The app user's labels from a question answer: the integers of "app_user_labels" that are
    // labels, first occurrence kept; throws SpeakerAnswerFormatError without that envelope.
    static std::vector<qint64> readAppUserLabels(const QString &answer, const SpeakerLabelSet &labels);
    // The bindings of an identification answer: {"id", "name"} objects, in order, with the basis
    // kinds counted; a failure names its reason ("invalid_json", "invalid_envelope",
    // "invalid_binding").
    struct ReadBindings {
        std::optional<QString> failure;
        Json bindings = Json::array();
        int basisKinds = 0;
    };
    static ReadBindings readIdentificationAnswer(const QString &answer);

private:
    QCoro::Task<SpeakerIdentificationResult> identify(Identify request, QString key, int attempt, std::optional<LocalIdentity> identity);
    QCoro::Task<SessionSpeakerMap> readMapFailOpen(QString sessionId, std::optional<QString> firestoreId, SessionSpeakerMap fallback);
    void checkAccount(const std::optional<QString> &uid) const;
    std::optional<QString> uid() const;
    QString source() const;

    std::shared_ptr<assistant::ModelRequests> models_;
    Environment env_;
    // Per-account tables keyed by session key; emptied at every reset.
    std::map<QString, std::shared_ptr<SharedTask<SpeakerIdentificationResult>>> inFlight_;
    std::map<QString, int> attempts_;
    std::map<QString, int> committed_;
    std::map<QString, std::shared_ptr<AsyncEvent>> commitChain_;  // the last queued commit
    quint64 generation_ = 0;  // bumped by every reset
};

// A model answer without the expected JSON envelope.
class SpeakerAnswerFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
