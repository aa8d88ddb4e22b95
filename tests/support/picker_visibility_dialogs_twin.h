#pragma once

// The picker dialogs' neighbours, scripted with the old member names: an unset one answers as a
// missing neighbour did (signed out, no store, no dashboard, no meeting language, no custom types).
// The script converts to the dialogs' neighbours.
#include "features/settings/picker_visibility_dialog.h"

#include <functional>
#include <memory>

struct PickerVisibilityDialogsTwin final : PickerVisibilityDialogs::Neighbours {
    struct Script {
        std::function<QString()> currentUid;
        std::function<PickerVisibilityService *()> store;
        std::function<settings_ports::DashboardChoice *()> dashboard;
        std::function<std::optional<QString>()> meetingLanguage;
        std::function<QList<CustomSessionType>()> customTypes;
        operator std::shared_ptr<PickerVisibilityDialogs::Neighbours>() const {
            return std::make_shared<PickerVisibilityDialogsTwin>(*this);
        }
    };
    explicit PickerVisibilityDialogsTwin(Script script) : s(std::move(script)) {}

    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }
    PickerVisibilityService *store() override { return s.store ? s.store() : nullptr; }
    settings_ports::DashboardChoice *dashboard() override { return s.dashboard ? s.dashboard() : nullptr; }
    std::optional<QString> meetingLanguage() override { return s.meetingLanguage ? s.meetingLanguage() : std::nullopt; }
    QList<CustomSessionType> customTypes() override { return s.customTypes ? s.customTypes() : QList<CustomSessionType>{}; }

    Script s;
};
