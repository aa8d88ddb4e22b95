// Team topics in the App's topic pickers, over the registered team topic controller.
#include "shell/team_topic_choice_wiring.h"

#include "features/live_session/start_sheet_controller.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/team_topic_upload.h"
#include "l10n/localization_manager.h"
#include "runtime/service_registry.h"
#include "shell/shared_topic_wiring.h"
#include "ui/theme/toast_service.h"

namespace team_topic_choice {

std::vector<Topic> assignmentTopics() {
    std::vector<Topic> out;
    SharedTopicController *team = registry().find<SharedTopicController>();
    if (!team || !team->available()) return out;
    for (const SharedTopic &topic : team->topics()) out.push_back(SharedTopicDelegate(team, topic).assignmentPresentation());
    return out;
}

std::vector<Topic> presentedTopics() {
    std::vector<Topic> out;
    SharedTopicController *team = registry().find<SharedTopicController>();
    if (!team || !team->available()) return out;
    for (const SharedTopic &topic : team->topics()) out.push_back(SharedTopicDelegate(team, topic).presentation());
    return out;
}

void installStartSheetTeamTopics() {
    StartSheetController::AppTeamTopics team;
    team.topics = [] {
        std::vector<SheetTopic> out;
        for (const Topic &t : assignmentTopics())
            out.push_back({std::nullopt, t.firestoreId.value_or(QString()), t.orgId.value_or(QString()), t.name, QString(),
                           t.color.value_or(QString()), t.iconName.value_or(QString())});
        return out;
    };
    team.prepare = [](SheetTopic chosen) -> QCoro::Task<bool> {
        for (const Topic &t : assignmentTopics())
            if (t.orgId == chosen.orgId && t.firestoreId == chosen.firestoreId) co_return co_await prepare(t, {}, {}, {});
        co_return false;
    };
    StartSheetController::installAppTeamTopics(std::move(team));
}

QCoro::Task<bool> prepare(Topic topic, std::vector<Session> sessions, std::function<QCoro::Task<void>(Session)> assignConfirmed,
                          std::function<void()> onConfirmedComplete) {
    if (!topic.orgId) co_return true;
    // A team topic: only one the member's own organisation still lists.
    SharedTopicController *team = registry().find<SharedTopicController>();
    const QString topicId = topic.firestoreId.value_or(QString());
    if (!team || topicId.isEmpty() || team->access().orgId != topic.orgId || !team->topicById(topicId)) {
        ToastService::showWarning(LocalizationManager::currentOrEnglish().sharedTopicUnavailable());
        co_return false;
    }
    if (sessions.empty()) {
        QCoro::Task<bool> preparing = SharedTopicDelegate::prepare(team, appEnableCloudSync());
        co_return co_await std::move(preparing);
    }
    QCoro::Task<bool> preparing = team_topic_upload::prepareTeamTopicUpload(
        appTeamTopicPreparation(team), std::move(assignConfirmed), std::move(onConfirmedComplete), std::move(sessions), topic.name);
    co_return co_await std::move(preparing);
}

}  // namespace team_topic_choice
