/*
 * Lets a test stand in for what the topic details screen reads and calls, one function per
 * operation. The test fills a TopicDetailsTwin, and converting it to the screen's environment
 * copies it into a TopicDetailsSourcesTwin, then attaches the chat and overview scripts. Calls
 * from the screen land in that sources twin, which runs the matching function or gives a fixed
 * answer. There is no fallback object here, and a few unset operations throw instead of answering
 * empty. The twin keeps no state beyond the functions, so operations that should affect one
 * another must share state inside the test's own functions.
 */
#pragma once

// The topic details screen's sources scripted by tests: each operation a test sets runs its
// function; one a test leaves unset answers as an App without that service would (nothing listed,
// nothing stored, no answer).
#include "features/topic_details/topic_details_overlay_state.h"
#include "features/topic_details/topic_details_sources.h"
#include "topic_chat_pane_sources_twin.h"
#include "topic_overview_tab_twin.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct TopicDetailsTwin {
    using SessionMap = nlohmann::ordered_json;
    using PageCallback = TopicDetailsSources::PageCallback;
    std::function<std::vector<Topic>()> topics;
    // The function decides whether and how often to call onPage. When it is unset, onPage is
    // dropped without a call and the load ends with a default result.
    std::function<QCoro::Task<TopicSessionLoad>(Topic topic, PageCallback onPage)> loadOwnSessions;
    std::function<QCoro::Task<nlohmann::ordered_json>(nlohmann::ordered_json payload)> callSharedTopicSessions;
    std::function<std::optional<Topic>(QString topicId)> teamTopic;
    std::function<std::shared_ptr<topics::TeamTopicVisit>(QString topicId)> teamDelegate;
    std::function<QCoro::Task<std::vector<SessionMap>>(QString topicId, std::shared_ptr<topics::TeamTopicVisit> delegate)> loadTeamSessions;
    std::function<bool(QString topicId)> teamRestricted;
    std::function<bool(QString topicId, const SessionMap &session)> teamSessionReadOnly;
    std::function<QCoro::Task<std::optional<SessionMap>>(QString topicId, SessionMap session)> hydrateTeamSession;
    std::function<bool(QString topicId, const SessionMap &session)> canRemoveTeamSession;
    std::function<QCoro::Task<bool>(QString topicId, SessionMap session)> removeTeamSession;
    std::function<bool(QString topicId)> teamCanManage;
    std::function<QCoro::Task<bool>(QString topicId, Topic edited)> saveTeamTopic;
    std::function<QCoro::Task<bool>(QString topicId)> deleteTeamTopic;
    std::function<std::vector<SessionMap>()> historySessions;
    // The function has to keep `changed` and call it later if the test wants the screen to hear of
    // new history. Unset, the callback is discarded and no change is reported. The other two
    // subscriptions work the same way.
    std::function<void(QObject *context, std::function<void()> changed)> subscribeHistory;
    std::function<QCoro::Task<std::optional<SessionMap>>(std::optional<qint64> localId, std::optional<QString> cloudId,
                                                         std::optional<QString> sharedOwnerId)>
        fullSession;
    std::function<QCoro::Task<void>(std::optional<qint64> localId, std::optional<QString> cloudId)> updateTopicStats;
    std::function<QCoro::Task<bool>(Topic topic)> deleteTopic;
    std::function<QCoro::Task<bool>(Topic baseline, TopicSettingsUpdatePayload payload)> updateTopic;
    std::function<QCoro::Task<std::optional<Topic>>(Topic topic, bool useOtherSessions)> setUseOtherSessions;
    std::function<std::optional<QString>(const Topic &topic)> topicFileParentId;
    std::function<QCoro::Task<std::optional<QString>>(Topic topic)> ensureTopicFileParentId;
    std::function<std::vector<Highlight>()> highlights;
    std::function<void(QObject *context, std::function<void()> changed)> subscribeHighlights;
    std::function<void(Highlight highlight)> deleteHighlight;
    std::function<std::optional<QString>()> pendingSessionId;
    std::function<void()> clearPendingSessionId;
    std::function<void(QObject *context, std::function<void()> changed)> subscribePendingSession;
    std::function<bool(const SessionMap &session)> isActiveSession;
    std::function<void(QString text)> copyText;
    std::function<QString()> languageCode;
    std::function<QString()> currentUid;
    std::function<QCoro::Task<void>(QVariant sessionId, QString todoId, bool completed)> setTodoCompletion;
    std::function<QCoro::Task<void>(QVariant sessionId, nlohmann::ordered_json todos)> updateUserTodos;
    std::function<QCoro::Task<void>(QVariant sessionId, QString todoId)> clearTodoDueDateOverride;
    std::function<QCoro::Task<bool>(std::optional<QString> sessionFirestoreId, QVariant sessionId, nlohmann::ordered_json todo, QString userId)>
        exportSingleTodo;
    std::function<bool()> shareLinksAvailable;
    std::function<std::function<void()>(QString type, QString targetId, std::function<void(qint64)> onCount)> watchShareCount;
    // This script and the chat one below are not used by the sources twin's methods; the
    // conversion to the environment hands them over separately.
    TopicOverviewTabTwin::Script overview;
    TopicChatPaneTwin chat;

    // The screen's environment over a copy of these functions.
    operator TopicDetailsOverlayState::Environment() const;
};

// The task-returning overrides are coroutines that read t_ through this object, so it must stay
// alive until their tasks finish. Their parameters are taken by value and therefore live in the
// coroutine frame, which is what makes it valid to move from them inside the body.
class TopicDetailsSourcesTwin final : public TopicDetailsSources {
public:
    explicit TopicDetailsSourcesTwin(TopicDetailsTwin twin) : t_(std::move(twin)) {}

    std::vector<Topic> topics() override { return t_.topics ? t_.topics() : std::vector<Topic>(); }
    QCoro::Task<TopicSessionLoad> loadOwnSessions(Topic topic, PageCallback onPage) override {
        if (t_.loadOwnSessions) {
            // Naming the task separates the call from the await: temporaries made for the call are
            // gone before this coroutine suspends, and the frame owns the task until its result is
            // in. The other coroutines here follow the same pattern.
            auto task = t_.loadOwnSessions(std::move(topic), std::move(onPage));
            co_return co_await std::move(task);
        }
        co_return TopicSessionLoad{};
    }
    // With no function set, the body runs to its end without suspending. It is still a coroutine
    // because co_await appears in it, so the caller gets a finished task.
    QCoro::Task<void> updateTopicStats(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        if (t_.updateTopicStats) {
            auto task = t_.updateTopicStats(localId, std::move(cloudId));
            co_await std::move(task);
        }
    }
    QCoro::Task<bool> deleteTopic(Topic topic) override {
        if (t_.deleteTopic) {
            auto task = t_.deleteTopic(std::move(topic));
            co_return co_await std::move(task);
        }
        // An unset deletion reports false, so a test of what follows a successful delete has to
        // script this operation. The update, save and remove operations default the same way.
        co_return false;
    }
    QCoro::Task<bool> updateTopic(Topic baseline, TopicSettingsUpdatePayload payload) override {
        if (t_.updateTopic) {
            auto task = t_.updateTopic(std::move(baseline), std::move(payload));
            co_return co_await std::move(task);
        }
        co_return false;
    }
    QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions) override {
        if (t_.setUseOtherSessions) {
            auto task = t_.setUseOtherSessions(std::move(topic), useOtherSessions);
            co_return co_await std::move(task);
        }
        co_return std::nullopt;
    }
    std::optional<QString> topicFileParentId(const Topic &topic) override {
        return t_.topicFileParentId ? t_.topicFileParentId(topic) : std::nullopt;
    }
    // Runs independently of topicFileParentId: an id produced here shows up there only if the
    // test's two functions share it.
    QCoro::Task<std::optional<QString>> ensureTopicFileParentId(Topic topic) override {
        if (t_.ensureTopicFileParentId) {
            auto task = t_.ensureTopicFileParentId(std::move(topic));
            co_return co_await std::move(task);
        }
        co_return std::nullopt;
    }
    QCoro::Task<nlohmann::ordered_json> callSharedTopicSessions(nlohmann::ordered_json payload) override {
        // Thrown inside a coroutine, so the exception does not leave the call itself; it is stored
        // in the task and rethrown where the caller awaits it. A test can thereby tell an absent
        // client from a scripted empty reply.
        if (!t_.callSharedTopicSessions) throw std::runtime_error("no cloud functions client");
        auto task = t_.callSharedTopicSessions(std::move(payload));
        co_return co_await std::move(task);
    }
    std::optional<Topic> teamTopic(QString topicId) override { return t_.teamTopic ? t_.teamTopic(std::move(topicId)) : std::nullopt; }
    std::shared_ptr<topics::TeamTopicVisit> teamDelegate(QString topicId) override {
        return t_.teamDelegate ? t_.teamDelegate(std::move(topicId)) : nullptr;
    }
    QCoro::Task<std::vector<SessionMap>> loadTeamSessions(QString topicId, std::shared_ptr<topics::TeamTopicVisit> delegate) override {
        if (t_.loadTeamSessions) {
            auto task = t_.loadTeamSessions(std::move(topicId), std::move(delegate));
            co_return co_await std::move(task);
        }
        co_return std::vector<SessionMap>();
    }
    // Unset gives false: the && stops before an empty function could be called.
    bool teamRestricted(QString topicId) override { return t_.teamRestricted && t_.teamRestricted(std::move(topicId)); }
    bool teamSessionReadOnly(QString topicId, const SessionMap &session) override {
        // The default is the reverse of teamRestricted: unset gives true, so a team session is
        // read-only until a test says otherwise. A test that needs an editable session must set a
        // function returning false.
        return !t_.teamSessionReadOnly || t_.teamSessionReadOnly(std::move(topicId), session);
    }
    QCoro::Task<std::optional<SessionMap>> hydrateTeamSession(QString topicId, SessionMap session) override {
        if (t_.hydrateTeamSession) {
            auto task = t_.hydrateTeamSession(std::move(topicId), std::move(session));
            co_return co_await std::move(task);
        }
        co_return std::nullopt;
    }
    bool canRemoveTeamSession(QString topicId, const SessionMap &session) override {
        // Unset refuses removal. Setting removeTeamSession alone does not change this answer; a
        // test of the removal path needs both functions.
        return t_.canRemoveTeamSession && t_.canRemoveTeamSession(std::move(topicId), session);
    }
    QCoro::Task<bool> removeTeamSession(QString topicId, SessionMap session) override {
        if (t_.removeTeamSession) {
            auto task = t_.removeTeamSession(std::move(topicId), std::move(session));
            co_return co_await std::move(task);
        }
        co_return false;
    }
    bool teamCanManage(QString topicId) override { return t_.teamCanManage && t_.teamCanManage(std::move(topicId)); }
    QCoro::Task<bool> saveTeamTopic(QString topicId, Topic edited) override {
        if (t_.saveTeamTopic) {
            auto task = t_.saveTeamTopic(std::move(topicId), std::move(edited));
            co_return co_await std::move(task);
        }
        co_return false;
    }
    QCoro::Task<bool> deleteTeamTopic(QString topicId) override {
        if (t_.deleteTeamTopic) {
            auto task = t_.deleteTeamTopic(std::move(topicId));
            co_return co_await std::move(task);
        }
        co_return false;
    }
    std::vector<SessionMap> historySessions() override { return t_.historySessions ? t_.historySessions() : std::vector<SessionMap>(); }
    void subscribeHistory(QObject *context, std::function<void()> changed) override {
        // Nothing is called at subscription time by the twin itself; any immediate first
        // notification has to come from the test's function.
        if (t_.subscribeHistory) t_.subscribeHistory(context, std::move(changed));
    }
    QCoro::Task<std::optional<SessionMap>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId,
                                                       std::optional<QString> sharedOwnerId) override {
        if (t_.fullSession) {
            auto task = t_.fullSession(localId, std::move(cloudId), std::move(sharedOwnerId));
            co_return co_await std::move(task);
        }
        co_return std::nullopt;
    }
    bool isActiveSession(const SessionMap &session) override { return t_.isActiveSession && t_.isActiveSession(session); }
    std::optional<QString> pendingSessionId() override { return t_.pendingSessionId ? t_.pendingSessionId() : std::nullopt; }
    // Clearing does not alter what pendingSessionId answers, since the twin stores no id. If a
    // test sets only pendingSessionId with a constant, the same id is returned again after a
    // clear.
    void clearPendingSessionId() override {
        if (t_.clearPendingSessionId) t_.clearPendingSessionId();
    }
    void subscribePendingSession(QObject *context, std::function<void()> changed) override {
        if (t_.subscribePendingSession) t_.subscribePendingSession(context, std::move(changed));
    }
    QCoro::Task<void> setTodoCompletion(QVariant sessionId, QString todoId, bool completed) override {
        // Unset, this edit fails through its task instead of finishing quietly, so a test cannot
        // take a lost write for a stored one.
        if (!t_.setTodoCompletion) throw std::runtime_error("no session store");
        auto task = t_.setTodoCompletion(std::move(sessionId), std::move(todoId), completed);
        co_await std::move(task);
    }
    QCoro::Task<void> updateUserTodos(QVariant sessionId, nlohmann::ordered_json todos) override {
        if (!t_.updateUserTodos) throw std::runtime_error("no session store");
        auto task = t_.updateUserTodos(std::move(sessionId), std::move(todos));
        co_await std::move(task);
    }
    // Unlike the two edits above, this one completes without an error when unset, so a test that
    // cares whether it was called must set a function that records it.
    QCoro::Task<void> clearTodoDueDateOverride(QVariant sessionId, QString todoId) override {
        if (t_.clearTodoDueDateOverride) {
            auto task = t_.clearTodoDueDateOverride(std::move(sessionId), std::move(todoId));
            co_await std::move(task);
        }
    }
    QCoro::Task<bool> exportSingleTodo(std::optional<QString> sessionFirestoreId, QVariant sessionId, nlohmann::ordered_json todo,
                                       QString userId) override {
        // The missing function shows up as an exception, which keeps it distinct from a scripted
        // export that returns false.
        if (!t_.exportSingleTodo) throw std::runtime_error("The to-do export is not available");
        auto task = t_.exportSingleTodo(std::move(sessionFirestoreId), std::move(sessionId), std::move(todo), std::move(userId));
        co_return co_await std::move(task);
    }
    std::vector<Highlight> highlights() override { return t_.highlights ? t_.highlights() : std::vector<Highlight>(); }
    void subscribeHighlights(QObject *context, std::function<void()> changed) override {
        if (t_.subscribeHighlights) t_.subscribeHighlights(context, std::move(changed));
    }
    void deleteHighlight(Highlight highlight) override {
        if (t_.deleteHighlight) t_.deleteHighlight(std::move(highlight));
    }
    void copyText(QString text) override {
        if (t_.copyText) t_.copyText(std::move(text));
    }
    // Falls back to a real language code where the neighbouring string answers fall back to an
    // empty one.
    QString languageCode() override { return t_.languageCode ? t_.languageCode() : QStringLiteral("en"); }
    QString currentUid() override { return t_.currentUid ? t_.currentUid() : QString(); }
    bool shareLinksAvailable() override { return t_.shareLinksAvailable && t_.shareLinksAvailable(); }
    std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) override {
        // Unset returns an empty function and onCount is never called. The result must be tested
        // before it is called, because calling an empty std::function throws
        // std::bad_function_call.
        return t_.watchShareCount ? t_.watchShareCount(std::move(type), std::move(targetId), std::move(onCount)) : std::function<void()>();
    }

private:
    // An own copy, fixed at construction and private: functions changed on the test's
    // TopicDetailsTwin after the conversion have no effect here.
    TopicDetailsTwin t_;
};

// Defined down here because make_shared needs the complete TopicDetailsSourcesTwin, which in turn
// holds a TopicDetailsTwin by value. It is inline so that several test sources can include the
// header without duplicate definitions. Each conversion builds a new sources twin.
inline TopicDetailsTwin::operator TopicDetailsOverlayState::Environment() const {
    TopicDetailsOverlayState::Environment e(std::make_shared<TopicDetailsSourcesTwin>(*this), chat);
    e.overview = overview;
    return e;
}
