// The pickers' team-topic gate, apart from the pickers' wiring so that what links the pickers needs
// no QML module.
#include "shell/team_topic_choice_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/topics/team_topic_assignment_gate.h"
#include "shell/topic_services.h"

namespace team_topic_choice {

namespace {

// What a gate follows in the App, as start-up named it: the session being recorded, the
// cloud-sync switch and the session store's current session.
class AppGateNeighbours final : public TeamTopicAssignmentGate::Neighbours {
public:
    std::optional<bool> sessionActive() const override {
        SessionController *session = topicServices().session;
        return session ? std::optional<bool>(session->isActive()) : std::nullopt;
    }
    std::optional<bool> cloudSync() const override {
        CloudSyncController *cloudSync = topicServices().cloudSync;
        return cloudSync ? std::optional<bool>(cloudSync->isCloudSyncEnabled()) : std::nullopt;
    }
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> changed) override {
        std::vector<QMetaObject::Connection> out;
        if (SessionController *session = topicServices().session)
            out.push_back(QObject::connect(session, &SessionController::stateChanged, context, changed));
        if (CloudSyncController *cloudSync = topicServices().cloudSync)
            out.push_back(QObject::connect(cloudSync, &CloudSyncController::isCloudSyncEnabledChanged, context, changed));
        if (SessionHistoryController *history = topicServices().history)
            out.push_back(QObject::connect(history, &SessionHistoryController::currentSessionChanged, context, changed));
        return out;
    }
};

}  // namespace

TeamTopicAssignmentGate::Environment assignmentGateEnvironment() {
    return TeamTopicAssignmentGate::Environment{appTeamTopicRules(), std::make_shared<AppGateNeighbours>()};
}

}  // namespace team_topic_choice
