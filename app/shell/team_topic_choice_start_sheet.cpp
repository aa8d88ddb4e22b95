// The start sheet's team topics, apart from the pickers' wiring so that what links the pickers
// needs no start sheet.
#include "shell/team_topic_choice_wiring.h"

#include "shell/start_sheet_wiring.h"

namespace team_topic_choice {

namespace {

// The assignment topics as the sheet lists them, and their preparation before a start.
class StartSheetTeamTopics final : public start_sheet_wiring::AppTeamTopics {
public:
    std::vector<SheetTopic> topics() const override {
        std::vector<SheetTopic> out;
        for (const Topic &t : assignmentTopics())
            out.push_back({std::nullopt, t.firestoreId.value_or(QString()), t.orgId.value_or(QString()), t.name, QString(),
                           t.color.value_or(QString()), t.iconName.value_or(QString())});
        return out;
    }
    QCoro::Task<bool> prepare(SheetTopic chosen) override {
        for (const Topic &t : assignmentTopics())
            if (t.orgId == chosen.orgId && t.firestoreId == chosen.firestoreId) {
                QCoro::Task<bool> preparing = team_topic_choice::prepare(t);
                co_return co_await std::move(preparing);
            }
        co_return false;
    }
};

}  // namespace

void installStartSheetTeamTopics() { start_sheet_wiring::installTeamTopics(std::make_shared<StartSheetTeamTopics>()); }

}  // namespace team_topic_choice
