// The App's topic source of the session screens, over the registered topic controller.
#include "shell/topic_assignment_wiring.h"

#include "features/topics/topic_choices.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_assignment_requests.h"
#include "features/topics/topic_selection.h"
#include "features/topics/topic_suggestion.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace {

using topics::AssignableTopic;
using Session = topics::TopicAssignmentPort::Session;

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

std::vector<Topic> controllerTopics() {
    TopicController *controller = registry().find<TopicController>();
    return controller ? controller->topics() : std::vector<Topic>();
}

// A session map's title, cut to 199 characters and "…" when longer than 200.
std::optional<QString> titleOf(const Session &session) {
    const auto it = session.find("title");
    if (it == session.end() || !it->is_string()) return std::nullopt;
    QString title = QString::fromStdString(it->get<std::string>()).simplified();
    if (title.isEmpty()) return std::nullopt;
    if (title.size() > 200) title = title.left(199) + QChar(0x2026);
    return title;
}

class AppTopicAssignment final : public topics::TopicAssignmentPort {
public:
    std::vector<AssignableTopic> assignmentTopics() const override {
        std::vector<AssignableTopic> out;
        for (const Topic &t : topic_selection::assignmentTopics(controllerTopics())) out.push_back(assignable(t));
        return out;
    }

    QVariantList assignmentRows() const override { return topic_choices::rowsOf(assignmentTopics()); }

    void viewTopic(AssignableTopic topic) override {
        TopicController *controller = registry().find<TopicController>();
        if (!controller) return;
        const std::optional<Topic> found =
            topic_selection::resolveTopic(controller->topics(), topic.orgId, topic.localId, topic.firestoreId);
        if (!found) return;
        controller->setSelectedTopic(*found);
        if (DashboardController *dashboard = registry().find<DashboardController>())
            dashboard->setNavigationIndex(DashboardController::Topics);
    }

    std::optional<AssignableTopic> resolveSessionTopic(const Session &session) const override {
        const std::optional<Topic> topic = topic_selection::resolveSessionTopic(controllerTopics(), session);
        return topic ? std::optional<AssignableTopic>(assignable(*topic)) : std::nullopt;
    }

    std::optional<AssignableTopic> resolveSuggestedTopic(const Session &session) const override {
        const std::optional<Topic> topic = topic_suggestion::resolveSuggestedTopic(session, controllerTopics());
        return topic ? std::optional<AssignableTopic>(assignable(*topic)) : std::nullopt;
    }

    QCoro::Task<std::optional<AssignableTopic>> chooseTopic(std::vector<Session>) override {
        auto choosing = TopicAssignmentRequests::instance().choose(topic_choices::rowsOf(assignmentTopics()));
        const std::optional<TopicAssignmentRequests::Choice> choice = co_await std::move(choosing);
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

    QCoro::Task<bool> prepareTopicSelection(std::optional<AssignableTopic> topic, std::vector<Session>,
                                            std::function<QCoro::Task<void>(Session)>, std::function<void()>) override {
        // Team topics are not available in this build: only own topics (or none) may be assigned.
        co_return !topic || !topic->orgId;
    }

    QCoro::Task<void> updateTopicStats(qint64 topicId, bool contentChanged) override {
        QPointer<TopicController> controller = registry().find<TopicController>();
        if (!controller) co_return;
        try {
            auto updating = controller->updateTopicStats(topicId, contentChanged);
            co_await std::move(updating);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[Topics] Could not update the topic's statistics: ") + QString::fromUtf8(e.what()));
        }
    }

    void showAfterAssign(QString message, std::optional<QString>, std::optional<AssignableTopic>, bool) override {
        ToastService::showSuccess(message);
    }

    QCoro::Task<std::optional<QString>> topicNameForSession(Session session) override { co_return titleOf(session); }

    QCoro::Task<std::optional<AssignableTopic>> showTopicCreationDialog(std::optional<QString> initialName) override {
        QPointer<DashboardController> dashboard = registry().find<DashboardController>();
        if (!dashboard) co_return std::nullopt;
        auto showing = dashboard->showTopicCreationDialog(std::move(initialName));
        const std::optional<Topic> created = co_await std::move(showing);
        if (!created) co_return std::nullopt;
        co_return assignable(*created);
    }

    QCoro::Task<std::optional<AssignableTopic>> createTopicFromSession(Session session, bool) override {
        auto naming = topicNameForSession(std::move(session));
        std::optional<QString> name = co_await std::move(naming);
        auto showing = showTopicCreationDialog(std::move(name));
        co_return co_await std::move(showing);
    }
};

}  // namespace

topics::TopicAssignmentPort *appTopicAssignment() {
    static AppTopicAssignment port;
    return &port;
}
