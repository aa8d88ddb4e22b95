/*
 * Supplies the sources for two layers from scripted functions: SessionMergeTwin for the merge
 * itself and MergeFlowTwin for the flow around it. The two are not connected; the flow's merge()
 * runs its own function, so a test that wants both layers must link them there. Each struct
 * converts to a shared source object, and functions are set before that. Unset optional steps
 * complete or give a neutral answer, while joining audio, generating a summary or minutes, sending
 * a recap and the flow's merge throw.
 */
#pragma once

// The session merge's and the merge flow's sources scripted by tests: each operation a test sets
// runs its function; one it leaves unset answers as an App without that neighbour would (nobody
// signed in, nothing stored, no cloud, no topics, no speaker naming, no toasts).
#include "features/sessions/merge_sessions_flow.h"
#include "features/sessions/session_merger.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct SessionMergeTwin {
    using Json = nlohmann::ordered_json;
    std::function<QString()> signedInUid;
    std::function<QCoro::Task<void>()> requireAiReady;
    std::function<SQLite::Database *()> database;
    std::function<QCoro::Task<std::optional<Json>>(std::optional<QVariant>, std::optional<QString>)> fullSessionData;
    std::function<std::optional<SessionContextSnapshot>(QString)> savedContextSnapshot;
    // A shared object instead of a function: copies of the struct use the same one, and unset it
    // is null.
    std::shared_ptr<session_chat::MergeChatCopySource> chat;
    std::function<bool()> cloudSyncOn;
    std::function<firebase::Firestore *()> cloud;
    std::function<QCoro::Task<bool>(QString, std::optional<qint64>, std::optional<QString>)> readUploadPermission;
    std::function<firebase::Map(firebase::Map)> syncOffDocument;
    std::function<std::optional<SessionMergeTopic>(QString)> resolveTopic;
    std::function<QCoro::Task<void>(qint64)> updateTopicStats;
    std::function<QString()> documentsDirectory;
    std::function<QCoro::Task<void>(QString, QString, QString)> concatenateAudio;
    std::function<qint64()> nowMs;
    // A function that returns a function: the outer one runs when the burst begins, and its result
    // is passed back to the merge.
    std::function<std::function<void()>()> beginGenerationBurst;
    // Unset: no speaker naming.
    std::function<QCoro::Task<SessionMergeNamedTranscript>(std::optional<QString>, QString, QString, QString)> identifySpeakers;
    std::function<QCoro::Task<SessionMergeNamedTranscript>(std::optional<QString>, QString, Json, QString, QString)> namedTranscript;
    std::function<QCoro::Task<Json>(SessionMergeGenerationRequest)> generateSummary;
    std::function<QCoro::Task<QString>(SessionMergeGenerationRequest)> generateMinutes;
    std::function<bool(const std::exception_ptr &)> isCancellation;
    std::function<QCoro::Task<void>(SessionMergeCloudFields)> syncCloudFields;
    // Unset: no recap e-mail goes out, and the user's setting is not read.
    std::function<QCoro::Task<std::optional<QString>>(Json)> sendRecapEmail;
    std::function<QString()> mergedSuffix;

    // The merge's sources over a copy of these functions.
    operator std::shared_ptr<SessionMergeSources>() const;
};

class SessionMergeSourcesTwin final : public SessionMergeSources {
public:
    explicit SessionMergeSourcesTwin(SessionMergeTwin twin) : t_(std::move(twin)) { }

    QString signedInUid() override { return t_.signedInUid ? t_.signedInUid() : QString(); }
    QCoro::Task<void> requireAiReady() override {
        // Unset lets the merge go on at once; to play a refusal, the function returns a task that
        // throws.
        if (t_.requireAiReady) return t_.requireAiReady();
        return none();
    }
    SQLite::Database *database() override { return t_.database ? t_.database() : nullptr; }
    QCoro::Task<std::optional<Json>> fullSessionData(std::optional<QVariant> localId, std::optional<QString> cloudId) override {
        if (t_.fullSessionData) return t_.fullSessionData(std::move(localId), std::move(cloudId));
        // The helper deduces the task type from its argument, so the empty optional must be
        // spelled with its type; std::nullopt alone would give a task of the wrong type.
        return value(std::optional<Json>());
    }
    // There is no field for this one, so a test cannot observe or fail the reload through the
    // script.
    QCoro::Task<void> reloadSessions() override { return none(); }
    std::optional<SessionContextSnapshot> savedContextSnapshot(QString id) override {
        return t_.savedContextSnapshot ? t_.savedContextSnapshot(std::move(id)) : std::nullopt;
    }
    std::shared_ptr<session_chat::MergeChatCopySource> chat() override { return t_.chat; }
    bool cloudSyncOn() override { return t_.cloudSyncOn && t_.cloudSyncOn(); }
    firebase::Firestore *cloud() override { return t_.cloud ? t_.cloud() : nullptr; }
    QCoro::Task<bool> readUploadPermission(QString owner, std::optional<qint64> localId, std::optional<QString> cloudId) override {
        if (t_.readUploadPermission) return t_.readUploadPermission(std::move(owner), localId, std::move(cloudId));
        // Permission is granted unless scripted, while cloudSyncOn() is false and cloud() null by
        // default. A test of a refusal sets this function; a test with a cloud sets the other two.
        return value(true);
    }
    firebase::Map syncOffDocument(firebase::Map document) override {
        // Unset hands the document back as it came, not an empty map.
        return t_.syncOffDocument ? t_.syncOffDocument(std::move(document)) : document;
    }
    QCoro::Task<void> syncCloudFields(SessionMergeCloudFields fields) override {
        if (t_.syncCloudFields) return t_.syncCloudFields(std::move(fields));
        return none();
    }
    std::optional<SessionMergeTopic> resolveTopic(QString selection) override {
        return t_.resolveTopic ? t_.resolveTopic(std::move(selection)) : std::nullopt;
    }
    QCoro::Task<void> updateTopicStats(qint64 id) override {
        if (t_.updateTopicStats) return t_.updateTopicStats(id);
        return none();
    }
    QString documentsDirectory() override { return t_.documentsDirectory ? t_.documentsDirectory() : QString(); }
    QCoro::Task<void> concatenateAudio(QString first, QString second, QString output) override {
        // Not a coroutine, so this throws from the call itself before there is a task; a caller
        // must have the call, not just a later await, inside its try block to catch it.
        if (!t_.concatenateAudio) throw std::runtime_error("Audio joining is unavailable");
        return t_.concatenateAudio(std::move(first), std::move(second), std::move(output));
    }
    // Falls back to the real clock, so a test that compares stored times or needs the same value
    // twice must script it.
    qint64 nowMs() override { return t_.nowMs ? t_.nowMs() : QDateTime::currentMSecsSinceEpoch(); }
    // The fallback is an empty std::function; calling it would throw std::bad_function_call, so it
    // has to be tested first.
    std::function<void()> beginGenerationBurst() override { return t_.beginGenerationBurst ? t_.beginGenerationBurst() : std::function<void()>(); }
    QCoro::Task<std::optional<SessionMergeNamedTranscript>> identifySpeakers(std::optional<QString> cloudId, QString purpose, QString key,
                                                                             QString transcript) override {
        // This one awaits where its neighbours forward the task: the scripted task yields a plain
        // SessionMergeNamedTranscript and the method an optional of it, so the result must be
        // unwrapped and wrapped again. An empty optional tells that no naming took place.
        if (!t_.identifySpeakers) co_return std::nullopt;
        co_return co_await t_.identifySpeakers(std::move(cloudId), std::move(purpose), std::move(key), std::move(transcript));
    }
    QCoro::Task<SessionMergeNamedTranscript> namedTranscript(std::optional<QString> cloudId, QString purpose, Json identification, QString key,
                                                             QString transcript) override {
        if (t_.namedTranscript)
            return t_.namedTranscript(std::move(cloudId), std::move(purpose), std::move(identification), std::move(key), std::move(transcript));
        // The transcript and identification come back as given, with false between them: the text
        // "A: hi" returns as "A: hi". They are still intact here because only the branch above
        // moves them.
        return value(SessionMergeNamedTranscript{transcript, false, identification});
    }
    QCoro::Task<Json> generateSummary(SessionMergeGenerationRequest request) override {
        if (!t_.generateSummary) throw std::runtime_error("The meeting summary service is not available");
        return t_.generateSummary(std::move(request));
    }
    QCoro::Task<QString> generateMinutes(SessionMergeGenerationRequest request) override {
        if (!t_.generateMinutes) throw std::runtime_error("No detailed notes here");
        return t_.generateMinutes(std::move(request));
    }
    bool isCancellation(const std::exception_ptr &error) override { return t_.isCancellation && t_.isCancellation(error); }
    // Asks whether the function is set without running it, so this answer and the check in
    // sendRecapEmail() agree.
    bool sendsRecapEmails() override { return bool(t_.sendRecapEmail); }
    QCoro::Task<std::optional<QString>> sendRecapEmail(Json payload) override {
        // Reached when a caller sends although sendsRecapEmails() is false; the logic_error is a
        // different type from the runtime_error of the generation steps.
        if (!t_.sendRecapEmail) throw std::logic_error("No recap e-mail here");
        return t_.sendRecapEmail(std::move(payload));
    }
    QString mergedSuffix() override { return t_.mergedSuffix ? t_.mergedSuffix() : QStringLiteral("(merged)"); }

private:
    // Methods that are not coroutines return these tasks as fallbacks, since return and co_return
    // cannot share one function.
    static QCoro::Task<void> none() { co_return; }
    template <typename T>
    static QCoro::Task<T> value(T v) {
        co_return v;
    }
    // Keeps the functions and their captures; a scripted lambda coroutine that is still suspended
    // must not outlive this object.
    SessionMergeTwin t_;
};

inline SessionMergeTwin::operator std::shared_ptr<SessionMergeSources>() const { return std::make_shared<SessionMergeSourcesTwin>(*this); }

struct MergeFlowTwin {
    using Json = nlohmann::ordered_json;
    using Choice = MergeSessionsSources::Choice;
    std::function<QString()> signedInUid;
    std::function<std::vector<Json>()> sessions;
    std::function<std::vector<Choice>(QString)> sessionTypes;
    std::function<std::vector<Choice>()> contexts;
    std::function<std::vector<Choice>()> topics;
    std::function<QSet<QString>()> teamTopicKeys;
    // Unset: no team topic is ever ready.
    std::function<QCoro::Task<bool>(QString)> prepareTeamTopic;
    // Passed on as the same shared object at each call, so state held in the gates carries over
    // between calls and between copies of the struct.
    std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates;
    std::function<void()> refreshChoices;
    std::function<std::vector<QMetaObject::Connection>(QObject *, std::function<void()>)> watch;
    // Takes the context id, first session, type, second session and topic, in that order. Three
    // are strings and two are JSON, so swapping two of the same type still compiles.
    std::function<QCoro::Task<QString>(QString, Json, QString, Json, QString)> merge;
    std::function<QCoro::Task<void>()> reloadSessions;
    std::function<void(Json)> selectSession;
    std::function<void(QString, QString)> successToast;
    std::function<void(QString, QString)> errorToast;
    std::function<bool(const std::exception_ptr &)> alreadyReported;

    // The flow's sources over a copy of these functions.
    operator std::shared_ptr<MergeSessionsSources>() const;
};

class MergeFlowSourcesTwin final : public MergeSessionsSources {
public:
    explicit MergeFlowSourcesTwin(MergeFlowTwin twin) : t_(std::move(twin)) { }

    QString signedInUid() override { return t_.signedInUid ? t_.signedInUid() : QString(); }
    std::vector<Json> sessions() override { return t_.sessions ? t_.sessions() : std::vector<Json>{}; }
    std::vector<Choice> sessionTypes(QString selected) override { return t_.sessionTypes ? t_.sessionTypes(std::move(selected)) : std::vector<Choice>{}; }
    std::vector<Choice> contexts() override { return t_.contexts ? t_.contexts() : std::vector<Choice>{}; }
    std::vector<Choice> topics() override { return t_.topics ? t_.topics() : std::vector<Choice>{}; }
    QSet<QString> teamTopicKeys() override { return t_.teamTopicKeys ? t_.teamTopicKeys() : QSet<QString>(); }
    QCoro::Task<bool> prepareTeamTopic(QString key) override {
        if (t_.prepareTeamTopic) return t_.prepareTeamTopic(std::move(key));
        return no();
    }
    std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates() override { return t_.teamTopicGates; }
    void refreshChoices() override {
        if (t_.refreshChoices) t_.refreshChoices();
    }
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        // With no connections, onChange is dropped and later changes to the scripted lists are not
        // announced; a test of refreshing keeps the callback and calls it.
        return t_.watch ? t_.watch(context, std::move(onChange)) : std::vector<QMetaObject::Connection>{};
    }
    QCoro::Task<QString> merge(QString contextId, Json first, QString type, Json second, QString topic) override {
        // Throws from the call itself, as concatenateAudio() does in the other twin, so a test
        // that reaches the merge must set this function.
        if (!t_.merge) throw std::runtime_error("No merge here");
        return t_.merge(std::move(contextId), std::move(first), std::move(type), std::move(second), std::move(topic));
    }
    QCoro::Task<void> reloadSessions() override {
        // Unlike the merge's own reloadSessions(), this one can be scripted, so a test can count,
        // delay or fail the reload.
        if (t_.reloadSessions) return t_.reloadSessions();
        return none();
    }
    void selectSession(Json session) override {
        if (t_.selectSession) t_.selectSession(std::move(session));
    }
    void successToast(QString title, QString text) override {
        if (t_.successToast) t_.successToast(std::move(title), std::move(text));
    }
    void errorToast(QString title, QString text) override {
        if (t_.errorToast) t_.errorToast(std::move(title), std::move(text));
    }
    // Unset counts every error as not yet reported; a function can look at the error by rethrowing
    // it with std::rethrow_exception.
    bool alreadyReported(const std::exception_ptr &error) override { return t_.alreadyReported && t_.alreadyReported(error); }

private:
    static QCoro::Task<void> none() { co_return; }
    static QCoro::Task<bool> no() { co_return false; }
    MergeFlowTwin t_;
};

inline MergeFlowTwin::operator std::shared_ptr<MergeSessionsSources>() const { return std::make_shared<MergeFlowSourcesTwin>(*this); }

}  // namespace rozi::test
