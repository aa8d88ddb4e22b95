// The start sheet's team topics, apart from the pickers' wiring so that what links the pickers
// needs no start sheet.
#include "shell/team_topic_choice_wiring.h"

#include "features/live_session/start_sheet_controller.h"

namespace team_topic_choice {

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
            if (t.orgId == chosen.orgId && t.firestoreId == chosen.firestoreId) {
                QCoro::Task<bool> preparing = prepare(t);
                co_return co_await std::move(preparing);
            }
        co_return false;
    };
    StartSheetController::installAppTeamTopics(std::move(team));
}

}  // namespace team_topic_choice
