// The App's topic source of the session screens, over the registered topic controller.
#include "shell/topic_assignment_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/topics/topic_choices.h"
#include "features/topics/topic_controller.h"
#include "core/config/settings.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/llm_service.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/history/ports.h"
#include "features/history/session_history_controller.h"
#include "features/topics/session_topic_draft.h"
#include "features/topics/topic_assignment_requests.h"
#include "features/topics/topic_draft_requests.h"
#include "l10n/language_tables.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"
#include "features/calendar/calendar_context_sanitizer.h"
#include "features/topics/series_catch_up.h"
#include "features/topics/topic_selection.h"
#include "features/topics/topic_suggestion.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "shell/dashboard_controller.h"
#include "shell/team_topic_choice_wiring.h"
#include "shell/topic_services.h"
#include "features/topics/shared_topic_controller.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <chrono>
#include <memory>


namespace {

using topics::AssignableTopic;
using Session = topics::TopicAssignmentPort::Session;

// The port is one instance for the App, made before the topic controllers, the session store and
// the dashboard: it reads each of them as start-up named it, here alone.
TopicController *topicController() { return topicServices().topics; }
// Like its neighbours, this reads topicServices() on each call and may return null, so callers
// test the result and do not keep it across calls.
SharedTopicController *teamTopics() { return topicServices().teamTopics; }
SessionHistoryController *sessionStore() { return topicServices().history; }
DashboardController *dashboardController() { return topicServices().dashboard; }
UserRepository *userRepository() { return topicServices().users; }

// Reduces a full Topic to the port's smaller type. The cloud id is normalised, a missing colour or
// icon becomes an empty string, and an unset orgId stays unset, which is how viewTopic and
// prepareTopicSelection tell a personal topic from a team topic.
AssignableTopic assignable(const Topic &t) {
    AssignableTopic a;
    a.localId = t.id;
    a.firestoreId = Topic::normalizedId(t.firestoreId);
    a.orgId = t.orgId;
    a.name = t.name;
    a.color = t.color.value_or(QString());
    a.iconName = t.iconName.value_or(QString());
    return a;
}

// Returns a copy, and an empty list when there is no controller, so the lookups below simply find
// nothing in that case.
std::vector<Topic> controllerTopics() {
    TopicController *controller = topicController();
    return controller ? controller->topics() : std::vector<Topic>();
}

// The App's series catch-up: the session store's file and its ordinary session update.
class AppSeriesCatchUpSources final : public SeriesCatchUp::Sources {
public:
    QString currentUid() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? app->auth().currentUid() : QString();
    }
    SQLite::Database *database() const override {
        // The store can exist before its database is ready; database() is called only after that
        // check, and null stands for both a missing and an unready store.
        SessionHistoryController *store = sessionStore();
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    }
    QCoro::Task<void> assignSession(QString sessionIdentifier, Topic topic) override {
        // A missing store throws instead of returning quietly, so the awaiting catch-up cannot
        // take the session for moved.
        QPointer<SessionHistoryController> store = sessionStore();
        if (!store) throw std::runtime_error("the session history is not available");
        SessionHistoryController::SessionUpdate update;
        update.topicId = topic.id;
        update.topicFirestoreId = Topic::normalizedId(topic.firestoreId);
        update.topicIdWasProvided = true;
        // A write the store could not make fails the move (and is reported by the move's result).
        update.rethrowOnError = true;
        bool isLocal = false;
        // An identifier that parses as a whole number is a local id, and other text is passed on
        // as a string: "42" becomes the number 42, while "a42" stays "a42".
        const qint64 localId = sessionIdentifier.toLongLong(&isLocal);
        auto updating = store->updateSession(isLocal ? QVariant::fromValue(localId) : QVariant(sessionIdentifier), std::move(update));
        co_await std::move(updating);
    }
    std::optional<QString> cleanTitle(const QString &title) const override { return CalendarContextSanitizer::sanitizeText(title, 200); }
    std::optional<Topic> currentTopic(const Topic &topic) const override {
        const std::optional<QString> cloudId = Topic::normalizedId(topic.firestoreId);
        // Finds the controller's present version of a topic by local id or by cloud id. The guards
        // before each comparison keep two topics that both lack an id from matching each other. No
        // match means the topic has left the list.
        for (const Topic &t : controllerTopics())
            if ((topic.id && t.id == topic.id) || (cloudId && t.firestoreId == cloudId)) return t;
        return std::nullopt;
    }
};

// The sources hold no state of their own and look up the store on each call, so a new catch-up
// object for each use loses nothing.
SeriesCatchUp seriesCatchUp() { return SeriesCatchUp(std::make_shared<AppSeriesCatchUpSources>()); }

// Goes from the port's type back to the full Topic, searching the controller's topics and the team
// topics. An absent topic, the "No topic" entry and a topic no longer listed give nullopt, so
// callers handle them alike.
std::optional<Topic> controllerTopic(const std::optional<AssignableTopic> &topic) {
    if (!topic || topic->isNoTopicEntry()) return std::nullopt;
    return topic_selection::resolveTopic(controllerTopics(), topic->orgId, topic->localId, topic->firestoreId,
                                         team_topic_choice::assignmentTopics());
}

// "Move": files the offered sessions and reports what became of them.
QCoro::Task<void> moveEarlierSessions(std::vector<CalendarSessionRow> candidates, Topic topic) {
    try {
        // The flag is shared with the callback given to moveAll, which keeps its own reference to
        // it. The count and the flag are judged separately: with 3 sessions moved and the flag
        // set, both the success toast and the error toast appear.
        auto failed = std::make_shared<bool>(false);
        SeriesCatchUp catchUp = seriesCatchUp();
        // The topic is copied, not moved, because its name is still needed for the message after
        // the await.
        auto moving = catchUp.moveAll(std::move(candidates), topic, [failed] { *failed = true; });
        const int moved = co_await std::move(moving);
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        if (moved > 0) ToastService::showSuccess(t.success(), ToastService::described(t.topicCatchUpDone(moved, topic.name)));
        if (*failed) ToastService::showError(t.error(), ToastService::described(t.topicAssignmentError()));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not show meeting catch-up result"), e);
    }
}

class AppTopicAssignment final : public topics::TopicAssignmentPort {
public:
    std::vector<AssignableTopic> assignmentTopics() const override {
        std::vector<AssignableTopic> out;
        // Personal and team topics are merged here. The rows, the chooser and its second lookup
        // all use this list, so a key made from a row can be found again.
        for (const Topic &t : topic_selection::assignmentTopics(controllerTopics(), team_topic_choice::assignmentTopics()))
            out.push_back(assignable(t));
        return out;
    }

    QVariantList assignmentRows() const override { return topic_choices::rowsOf(assignmentTopics()); }

    void viewTopic(AssignableTopic topic) override {
        TopicController *controller = topicController();
        if (!controller) return;
        SharedTopicController *team = teamTopics();
        if (topic.orgId) {
            // A team topic of the member's own organisation opens under "Team".
            if (!team || team->access().orgId != topic.orgId) return;
            // The topic is looked up before any selection changes, so a team topic that is gone
            // leaves the screen as it was.
            const std::optional<SharedTopic> found = team->topicById(topic.firestoreId.value_or(QString()));
            if (!found) return;
            // The personal selection is cleared before the team one is set, and the personal
            // branch below does the reverse, so the two controllers do not both keep a selected
            // topic. Navigation comes last, when the selection is in place.
            controller->setSelectedTopic(std::nullopt);
            team->setSelectedTopic(found);
            if (DashboardController *dashboard = dashboardController())
                dashboard->setNavigationIndex(DashboardController::Topics);
            return;
        }
        // Only the controller's own topics are searched here, as topics with an orgId have already
        // returned above.
        const std::optional<Topic> found =
            topic_selection::resolveTopic(controller->topics(), topic.orgId, topic.localId, topic.firestoreId);
        if (!found) return;
        if (team) team->setSelectedTopic(std::nullopt);
        controller->setSelectedTopic(*found);
        if (DashboardController *dashboard = dashboardController())
            dashboard->setNavigationIndex(DashboardController::Topics);
    }

    std::optional<AssignableTopic> resolveSessionTopic(const Session &session) const override {
        const std::optional<Topic> topic =
            topic_selection::resolveSessionTopic(controllerTopics(), session, team_topic_choice::assignmentTopics());
        return topic ? std::optional<AssignableTopic>(assignable(*topic)) : std::nullopt;
    }

    std::optional<AssignableTopic> resolveSuggestedTopic(const Session &session) const override {
        // Suggestions are matched against the controller's topics alone, unlike
        // resolveSessionTopic, which also receives the team topics.
        const std::optional<Topic> topic = topic_suggestion::resolveSuggestedTopic(session, controllerTopics());
        return topic ? std::optional<AssignableTopic>(assignable(*topic)) : std::nullopt;
    }

    QCoro::Task<std::optional<AssignableTopic>> chooseTopic(std::vector<Session> sessions) override {
        QVariantList maps;
        for (const Session &session : sessions) maps << JsonVariant::toVariant(session);
        auto choosing = TopicAssignmentRequests::instance().choose(topic_choices::rowsOf(assignmentTopics()), std::move(maps));
        const std::optional<TopicAssignmentRequests::Choice> choice = co_await std::move(choosing);
        // No choice gives nullopt, as does a chosen topic that has since left the list. "No topic"
        // is a real answer and comes back as an entry with its own reserved local id, so callers
        // must not treat it as a cancelled choice.
        if (!choice) co_return std::nullopt;
        if (choice->noTopic) {
            AssignableTopic none;
            none.localId = AssignableTopic::kNoTopicLocalId;
            none.name = LocalizationManager::currentOrEnglish().noTopic();
            co_return none;
        }
        // The list may have changed while the dialog was open: the topic is looked up again.
        for (const AssignableTopic &t : assignmentTopics())
            if (topic_choices::keyOf(t) == choice->key) co_return t;
        co_return std::nullopt;
    }

    QCoro::Task<bool> prepareTopicSelection(const QObject &asker, std::optional<AssignableTopic> topic, std::vector<Session> sessions,
                                            std::function<QCoro::Task<void>(Session)> assignConfirmed,
                                            std::function<void()> onConfirmedComplete) override {
        // Only team topics need preparation. For a personal topic or none the answer is true at
        // once and neither callback is run, so the caller has to do the assignment itself.
        if (!topic || !topic->orgId) co_return true;
        // A team topic that left the list (or another organisation's) is refused by the one preparation.
        Topic gone;
        gone.orgId = topic->orgId;
        gone.firestoreId = topic->firestoreId;
        gone.name = topic->name;
        const std::optional<Topic> chosen = controllerTopic(topic);
        auto preparing = team_topic_choice::prepare(chosen.value_or(gone), std::move(sessions), asker, std::move(assignConfirmed),
                                                    std::move(onConfirmedComplete));
        co_return co_await std::move(preparing);
    }

    QCoro::Task<void> updateTopicStats(qint64 topicId, bool contentChanged) override {
        QPointer<TopicController> controller = topicController();
        if (!controller) co_return;
        // Standard exceptions stop here with a log line, so a failed statistics update does not
        // fail the work of the caller awaiting it.
        try {
            auto updating = controller->updateTopicStats(topicId, contentChanged);
            co_await std::move(updating);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Topics] Could not update the topic's statistics: ") + QString::fromUtf8(e.what()));
        }
    }

    void showAfterAssign(QString message, std::optional<QString> seriesIdentifier, std::optional<AssignableTopic> topic, bool isLive) override {
        try {
            const AppLocalizations t = LocalizationManager::currentOrEnglish();
            const std::optional<Topic> filedUnder = controllerTopic(topic);
            std::vector<CalendarSessionRow> candidates;
            // Earlier sessions are offered only for a session that is not live, belongs to a
            // series and has a topic that still resolves. Otherwise the list stays empty and the
            // plain confirmation is shown.
            if (!isLive && seriesIdentifier && filedUnder) candidates = seriesCatchUp().candidates(*seriesIdentifier, filedUnder);
            if (candidates.empty()) {
                ToastService::showSuccess(t.success(), ToastService::described(message));
                return;
            }
            ToastService::Options options;
            // With three candidates the toast shows the message, then a second line offering those
            // 3, and stays for 10 seconds with the move action.
            options.description = message + QLatin1Char('\n') + t.topicCatchUpOffer(int(candidates.size()));
            options.duration = std::chrono::seconds(10);
            options.actionLabel = t.topicCatchUpMove();
            // The list and topic are captured by value because the button is pressed after this
            // function has returned. Reading filedUnder is valid here, since candidates can only
            // be non-empty when it is set.
            options.onAction = [candidates, topic = *filedUnder] {
                fireAndForget(moveEarlierSessions(candidates, topic), QStringLiteral("Could not show meeting catch-up result"),
                              FailureLogLevel::Warning);
            };
            ToastService::showSuccess(t.success(), std::move(options));
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Could not show Topic assignment confirmation"), e);
        }
    }

    QCoro::Task<std::optional<QString>> topicNameForSession(Session session) override {
        // Nothing is awaited, so the name is worked out in full during the call; the task form is
        // there because the port's interface asks for it.
        co_return seriesCatchUp().topicNameForSession(session);
    }

    QCoro::Task<std::optional<AssignableTopic>> showTopicCreationDialog(std::optional<QString> initialName) override {
        // A missing dashboard and a dialog that created nothing both give nullopt.
        QPointer<DashboardController> dashboard = dashboardController();
        if (!dashboard) co_return std::nullopt;
        auto showing = dashboard->showTopicCreationDialog(std::move(initialName));
        const std::optional<Topic> created = co_await std::move(showing);
        if (!created) co_return std::nullopt;
        co_return assignable(*created);
    }

    QCoro::Task<std::optional<AssignableTopic>> createTopicFromSession(Session session, bool isActive) override {
        // Written before anything else so that the name lookup and the draft both see the caller's
        // value instead of one already in the map.
        session["is_active"] = isActive;
        auto naming = topicNameForSession(session);
        const std::optional<QString> name = co_await std::move(naming);
        const std::shared_ptr<session_topic_draft::Sources> env = draftSources();
        DashboardController::TopicDraftForm form;
        // When the current AI route cannot draft, the progress step is skipped and the creation
        // form opens with the suggested name and a note.
        if (!session_topic_draft::canDraft(env->route())) {
            form.name = name.value_or(QString());
            form.draftNote = LocalizationManager::currentOrEnglish().topicDraftCloudOnlyNote();
        } else {
            // The lambda is not a coroutine itself; it copies session, name and env into
            // generateDraft's parameters. The running draft therefore does not depend on the
            // lambda staying alive.
            std::function<QCoro::Task<SessionTopicDraft>(std::function<bool()>)> generate = [session, name, env](std::function<bool()> shown) {
                return generateDraft(session, name, env, std::move(shown));
            };
            auto running = TopicDraftRequests::instance().run(std::move(generate));
            const std::optional<SessionTopicDraft> draft = co_await std::move(running);
            if (!draft) co_return std::nullopt;  // cancelled: no topic dialog
            form.name = draft->name;
            form.context = draft->context;
            form.draftUnavailable = draft->draftUnavailable;
        }
        // Looked up only now because naming and drafting may have taken a while; a pointer read at
        // the start could be out of date.
        QPointer<DashboardController> dashboard = dashboardController();
        if (!dashboard) co_return std::nullopt;
        auto showing = dashboard->showTopicCreationDialogFromSession(std::move(form));
        const std::optional<Topic> created = co_await std::move(showing);
        if (!created) co_return std::nullopt;
        co_return assignable(*created);
    }

private:
    // A draft's App: the AI route, the user's language, the App's languages and vocabulary, and
    // the gateway.
    class DraftSources final : public session_topic_draft::Sources {
    public:
        QString route() const override { return Settings::instance().llmAPI(); }
        QCoro::Task<QString> userLanguage() override {
            QPointer<UserRepository> users = userRepository();
            // Without a repository the language is a null string, so drafting can go on instead of
            // failing here.
            if (!users) co_return QString();
            auto reading = users->getCurrentUserLanguage();
            co_return co_await std::move(reading);
        }
        QStringList knownLanguages() const override {
            QStringList codes;
            for (const LanguageEntry &entry : language_tables::appLanguages()) codes << entry.code;
            return codes;
        }
        QString vocabulary() const override { return vocabularyContextPrompt(); }
        QCoro::Task<QString> send(QString system, QString user) override {
            // The 30 seconds cover creating the service as well as the request, because
            // sendDraftRequest does both.
            auto sending = withTimeout(sendDraftRequest(std::move(system), std::move(user)), std::chrono::seconds(30));
            co_return co_await std::move(sending);
        }
    };

    static std::shared_ptr<session_topic_draft::Sources> draftSources() { return std::make_shared<DraftSources>(); }

    static QCoro::Task<QString> sendDraftRequest(QString system, QString user) {
        auto creating = LLMService::create();
        std::shared_ptr<LLMService> gateway = co_await std::move(creating);
        Request request;
        request.maxTokens = session_topic_draft::kMaxTokens;
        // Has to agree with sendRequestNoStream below, which returns the reply as one string.
        request.stream = false;
        request.messages = {Message{QStringLiteral("system"), std::move(system)}, Message{QStringLiteral("user"), std::move(user)}};
        const QDateTime deadline = Clock::instance().now().addSecs(30);
        LlmRequestScopeArgs scope;
        // Worked out anew at each call: 12 seconds after the deadline was set, msecsTo gives
        // 18000; at 33 seconds it gives -3000, which max raises to zero so the budget is not
        // negative.
        scope.remainingBudget = [deadline]() -> Clock::Duration {
            return std::max(Clock::Duration::zero(), Clock::Duration(Clock::instance().now().msecsTo(deadline)));
        };
        auto sending = gateway->sendRequestNoStream(QString::fromLatin1(session_topic_draft::kIntent), std::move(request), std::move(scope));
        co_return co_await std::move(sending);
    }

    // The progress dialog's operation: the stored session's full data (5 s at most) laid over the
    // caller's map, then the draft while the dialog is still shown; the fallback otherwise.
    static QCoro::Task<SessionTopicDraft> generateDraft(Session session, std::optional<QString> name, std::shared_ptr<session_topic_draft::Sources> env,
                                                       std::function<bool()> stillShown) {
        // Carries only the suggested name. It is the result when the dialog has closed or the
        // draft comes back empty.
        SessionTopicDraft fallback;
        fallback.name = name.value_or(QString());
        const SessionRecord record = session_record::recordOf(session);
        const bool isActive = record.isActive;
        Session working = session;
        // An active session is drafted from the caller's map alone; only a finished one is
        // completed from the store.
        if (!isActive) {
            try {
                QPointer<SessionHistoryController> store = sessionStore();
                if (store) {
                    std::optional<QVariant> localId;
                    // Either id may be missing. The cloud id is passed only if the record held it
                    // as text, so a value of another type is not used as an id.
                    if (record.idNumber) localId = QVariant::fromValue(*record.idNumber);
                    const std::optional<QString> cloudId = record.firestoreIdIsText ? record.firestoreId : std::nullopt;
                    auto fetching = withTimeout(store->getFullSessionData(localId, cloudId), std::chrono::seconds(5));
                    const std::optional<SessionMap> full = co_await std::move(fetching);
                    if (full && full->is_object()) {
                        // Stored values win and keys found only in the caller's map remain: {a:1,
                        // b:2} with stored {b:3, c:4} becomes {a:1, b:3, c:4}.
                        for (const auto &[key, value] : full->items()) working[key] = value;
                        // The loop may have overwritten this key with the stored value, so the
                        // caller's value is put back.
                        working["is_active"] = isActive;
                    }
                }
            } catch (const std::exception &e) {
                // A fetch that throws does so before the overlay starts, so the draft continues
                // from the caller's map as it was.
                logger().w(QStringLiteral("Session Topic source unavailable (") + session_topic_draft::errorTypeName(e) + QLatin1Char(')'));
            }
        }
        // Checked after the fetch, which can take seconds, so that no draft is requested for a
        // dialog already closed.
        if (!stillShown()) co_return fallback;
        auto drafting = session_topic_draft::draft(std::move(working), std::move(env));
        const std::optional<SessionTopicDraft> drafted = co_await std::move(drafting);
        co_return drafted.value_or(fallback);
    }
};

}  // namespace

// The port is made on the first call and shared by later ones. Callers get a plain pointer they
// must not delete; it stays valid until static objects are destroyed at exit.
topics::TopicAssignmentPort *appTopicAssignment() {
    static AppTopicAssignment port;
    return &port;
}
