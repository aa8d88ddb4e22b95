/*
 * Feeds the session list actions from scripted functions, with the sources in `app` as an optional
 * second choice. A test fills SessionListActionsTwin and converts it to an Environment, which
 * builds a SessionListSourcesTwin. Each call goes to the first that exists of the scripted
 * function, `app` and a built-in default, so a test can override one operation and leave the rest
 * to `app`. Asynchronous defaults come from three helper coroutines: one fails, one answers a flag
 * and one just completes. Functions set after the conversion have no effect on the twin already
 * built.
 */
#pragma once

// The session list actions' sources scripted by tests: each operation a test sets runs its
// function; one it leaves unset goes to `app` (the App's own sources) when given, else answers as an
// App without that service would (nothing listed or running, a refused write).
#include "features/sessions/session_list_actions.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

struct SessionListActionsTwin {
    using Json = SessionListActions::Json;
    using Deletion = SessionListActions::Deletion;
    using Sources = SessionListActions::Sources;
    // Shared, not cloned: copies of this struct point at the same sources, so a write that falls
    // through to them is seen by the test too.
    std::shared_ptr<Sources> app;
    // Returns a reference, so the list must outlive the call. A lambda needs an explicit reference
    // return type here, or it returns a copy that is gone before it is read.
    std::function<const std::vector<Json> &()> sessions;
    std::function<std::vector<Json>()> visibleSessions;
    std::function<QCoro::Task<void>(QVariant target, SessionListActions::TopicWrite write)> writeSessionTopic;
    std::function<QCoro::Task<void>(QVariant target)> dismissTopicSuggestion;
    std::function<QCoro::Task<std::vector<Deletion>>(std::vector<qint64> localIds, std::optional<bool> deleteAudioOverride, bool skipAudioPrompt)>
        deleteLocalSessions;
    std::function<QCoro::Task<bool>(std::vector<qint64> localIds)> resolveDeleteAudioPreference;
    std::function<QCoro::Task<Deletion>(QString cloudId)> deleteCloudOnlySession;
    std::function<QCoro::Task<void>()> loadSessions;
    std::function<bool(QString cloudId)> isSessionBeingSynced;
    std::function<void()> forceStopSync;
    std::function<std::optional<QString>()> activeSessionId;
    std::function<void()> forceClearActiveSession;
    std::function<std::optional<Json>()> currentSession;
    std::function<QCoro::Task<void>(std::optional<qint64>, std::optional<QString>, std::optional<QString>)> updateActiveSessionTopicDetails;
    std::function<QString()> liveTranscript;
    std::function<QCoro::Task<void>()> clearPausedSession;
    std::function<bool()> hasPausedSession;
    std::function<topics::TopicAssignmentPort *()> topics;
    std::function<QCoro::Task<bool>(SessionListActions::Confirmation)> confirm;
    std::function<void(QString text)> showProgress;
    std::function<void()> closeProgress;
    std::function<void(SessionListActions::ToastKind kind, QString title, QString text)> toast;
    std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchTopics;

    // The actions' environment over a copy of these functions.
    operator SessionListActions::Environment() const;
};

class SessionListSourcesTwin final : public SessionListActions::Sources {
public:
    using Json = SessionListActions::Json;
    using Deletion = SessionListActions::Deletion;
    explicit SessionListSourcesTwin(SessionListActionsTwin twin) : t_(std::move(twin)) {}

    // A test's list of maps is handed over as the store's rows.
    const SessionList &sessions() override {
        // The method returns a reference, so the empty answer needs an object that lives on after
        // the call; a local one would dangle.
        static const SessionList none;
        // Runs the function and converts its rows on every call, then returns a reference to
        // held_. A second call refills the same list, so rows or iterators taken from the first
        // must not be kept across it; both references then name the newer rows.
        if (t_.sessions) return held_ = toRowList(t_.sessions());
        return t_.app ? t_.app->sessions() : none;
    }
    SessionList held_;
    std::vector<Json> visibleSessions() override {
        if (t_.visibleSessions) return t_.visibleSessions();
        return t_.app ? t_.app->visibleSessions() : std::vector<Json>();
    }
    QCoro::Task<void> writeSessionTopic(QVariant target, SessionListActions::TopicWrite write) override {
        if (t_.writeSessionTopic) return t_.writeSessionTopic(std::move(target), std::move(write));
        if (t_.app) return t_.app->writeSessionTopic(std::move(target), std::move(write));
        // The call itself does not throw: the error sits in the returned task and comes out when
        // the caller awaits it.
        return refused<void>("No session history store");
    }
    QCoro::Task<void> dismissTopicSuggestion(QVariant target) override {
        if (t_.dismissTopicSuggestion) return t_.dismissTopicSuggestion(std::move(target));
        if (t_.app) return t_.app->dismissTopicSuggestion(std::move(target));
        return refused<void>("No session to update");
    }
    QCoro::Task<std::vector<Deletion>> deleteLocalSessions(std::vector<qint64> localIds, std::optional<bool> deleteAudioOverride,
                                                           bool skipAudioPrompt) override {
        if (t_.deleteLocalSessions) return t_.deleteLocalSessions(std::move(localIds), deleteAudioOverride, skipAudioPrompt);
        if (t_.app) return t_.app->deleteLocalSessions(std::move(localIds), deleteAudioOverride, skipAudioPrompt);
        return refused<std::vector<Deletion>>("No session history store");
    }
    QCoro::Task<bool> resolveDeleteAudioPreference(std::vector<qint64> localIds) override {
        if (t_.resolveDeleteAudioPreference) return t_.resolveDeleteAudioPreference(std::move(localIds));
        if (t_.app) return t_.app->resolveDeleteAudioPreference(std::move(localIds));
        // Unlike the deletions, this has a plain default: without a function or `app` the answer
        // is false and no error is raised.
        return answer(false);
    }
    QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId) override {
        if (t_.deleteCloudOnlySession) return t_.deleteCloudOnlySession(std::move(cloudId));
        if (t_.app) return t_.app->deleteCloudOnlySession(std::move(cloudId));
        return refused<Deletion>("No session history store");
    }
    QCoro::Task<void> loadSessions() override {
        if (t_.loadSessions) return t_.loadSessions();
        if (t_.app) return t_.app->loadSessions();
        // Loading with nothing behind it counts as done, so a flow that reloads after a change
        // runs on without a script.
        return done();
    }
    bool isSessionBeingSynced(QString cloudId) override {
        if (t_.isSessionBeingSynced) return t_.isSessionBeingSynced(std::move(cloudId));
        return t_.app && t_.app->isSessionBeingSynced(std::move(cloudId));
    }
    void forceStopSync() override {
        // The scripted function replaces the call to `app` and does not precede it; a test that
        // wants both must call `app` from its function.
        if (t_.forceStopSync) t_.forceStopSync();
        else if (t_.app) t_.app->forceStopSync();
    }
    std::optional<QString> activeSessionId() override {
        if (t_.activeSessionId) return t_.activeSessionId();
        return t_.app ? t_.app->activeSessionId() : std::nullopt;
    }
    void forceClearActiveSession() override {
        if (t_.forceClearActiveSession) t_.forceClearActiveSession();
        else if (t_.app) t_.app->forceClearActiveSession();
    }
    std::optional<Json> currentSession() override {
        if (t_.currentSession) return t_.currentSession();
        return t_.app ? t_.app->currentSession() : std::nullopt;
    }
    QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> topicId, std::optional<QString> topicFirestoreId,
                                                      std::optional<QString> topicOrgId) override {
        if (t_.updateActiveSessionTopicDetails) return t_.updateActiveSessionTopicDetails(topicId, std::move(topicFirestoreId), std::move(topicOrgId));
        if (t_.app) return t_.app->updateActiveSessionTopicDetails(topicId, std::move(topicFirestoreId), std::move(topicOrgId));
        return refused<void>("No live session controller");
    }
    QString liveTranscript() override {
        if (t_.liveTranscript) return t_.liveTranscript();
        return t_.app ? t_.app->liveTranscript() : QString();
    }
    QCoro::Task<void> clearPausedSession() override {
        if (t_.clearPausedSession) return t_.clearPausedSession();
        if (t_.app) return t_.app->clearPausedSession();
        return refused<void>("No live session controller");
    }
    bool hasPausedSession() override {
        if (t_.hasPausedSession) return t_.hasPausedSession();
        // With neither a function nor `app` this answers true, the reverse of
        // isSessionBeingSynced(). A caller that then clears the paused session gets the refusal
        // from clearPausedSession(), so a test without `app` sets that function too or makes this
        // one return false.
        return !t_.app || t_.app->hasPausedSession();
    }
    topics::TopicAssignmentPort *topics() override {
        if (t_.topics) return t_.topics();
        return t_.app ? t_.app->topics() : nullptr;
    }
    QCoro::Task<bool> confirm(SessionListActions::Confirmation confirmation) override {
        if (t_.confirm) return t_.confirm(std::move(confirmation));
        if (t_.app) return t_.app->confirm(std::move(confirmation));
        // Unset reads as a declined confirmation, so a test of a confirmed action has to supply
        // the yes.
        return answer(false);
    }
    void showProgress(QString text) override {
        if (t_.showProgress) t_.showProgress(std::move(text));
        else if (t_.app) t_.app->showProgress(std::move(text));
    }
    void closeProgress() override {
        if (t_.closeProgress) t_.closeProgress();
        else if (t_.app) t_.app->closeProgress();
    }
    void toast(SessionListActions::ToastKind kind, QString title, QString text) override {
        if (t_.toast) t_.toast(kind, std::move(title), std::move(text));
        else if (t_.app) t_.app->toast(kind, std::move(title), std::move(text));
    }
    QMetaObject::Connection watchTopics(QObject *context, std::function<void()> changed) override {
        if (t_.watchTopics) return t_.watchTopics(context, std::move(changed));
        // A default Connection is not tied to a signal; `changed` is dropped and will not be
        // called.
        return t_.app ? t_.app->watchTopics(context, std::move(changed)) : QMetaObject::Connection();
    }

private:
    template <typename T>
    static QCoro::Task<T> refused(const char *why) {
        // co_return T{} is ill-formed for void, hence the two branches. The statement after each
        // throw is never reached, but its co_return is what makes the function a coroutine;
        // without it the throw would escape from the call instead of being stored in the task.
        if constexpr (std::is_void_v<T>) {
            throw std::logic_error(why);
            co_return;
        } else {
            throw std::logic_error(why);
            co_return T{};
        }
    }
    static QCoro::Task<bool> answer(bool value) { co_return value; }
    static QCoro::Task<void> done() { co_return; }

    // Holds the scripted functions, and with them what their lambdas captured; a lambda coroutine
    // that is still suspended needs this object alive.
    SessionListActionsTwin t_;
};

inline SessionListActionsTwin::operator SessionListActions::Environment() const {
    return SessionListActions::Environment(std::make_shared<SessionListSourcesTwin>(*this));
}
