// The pickers' team-topic gate, apart from the pickers' wiring so that what links the pickers needs
// no QML module.
#include "shell/team_topic_choice_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/topics/team_topic_assignment_gate.h"
#include "shell/topic_services.h"

namespace team_topic_choice {

TeamTopicAssignmentGate::Environment assignmentGateEnvironment() {
    TeamTopicAssignmentGate::Environment e;
    e.rules = appTeamTopicRules();
    e.sessionActive = []() -> std::optional<bool> {
        SessionController *session = topicServices().session;
        return session ? std::optional<bool>(session->isActive()) : std::nullopt;
    };
    e.cloudSync = []() -> std::optional<bool> {
        CloudSyncController *cloudSync = topicServices().cloudSync;
        return cloudSync ? std::optional<bool>(cloudSync->isCloudSyncEnabled()) : std::nullopt;
    };
    e.watch = [](QObject *context, std::function<void()> changed) {
        std::vector<QMetaObject::Connection> out;
        if (SessionController *session = topicServices().session)
            out.push_back(QObject::connect(session, &SessionController::stateChanged, context, changed));
        if (CloudSyncController *cloudSync = topicServices().cloudSync)
            out.push_back(QObject::connect(cloudSync, &CloudSyncController::isCloudSyncEnabledChanged, context, changed));
        if (SessionHistoryController *history = topicServices().history)
            out.push_back(QObject::connect(history, &SessionHistoryController::currentSessionChanged, context, changed));
        return out;
    };
    return e;
}

}  // namespace team_topic_choice
