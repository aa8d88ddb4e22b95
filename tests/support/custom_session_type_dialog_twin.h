#pragma once

// The custom session type dialog's neighbours, scripted with the old member names: an unset
// `controller` answers none and an unset `baseTypeName` an empty name. The script converts to the
// dialog's neighbours.
#include "features/meeting_types/custom_session_type_dialog_state.h"

#include <functional>
#include <memory>

struct CustomSessionTypeDialogTwin final : CustomSessionTypeDialogState::Neighbours {
    struct Script {
        std::function<CustomSessionTypeController *()> controller;
        std::function<QString(QString id)> baseTypeName;
        operator std::shared_ptr<CustomSessionTypeDialogState::Neighbours>() const {
            return std::make_shared<CustomSessionTypeDialogTwin>(*this);
        }
    };
    explicit CustomSessionTypeDialogTwin(Script script) : s(std::move(script)) {}

    CustomSessionTypeController *controller() override { return s.controller ? s.controller() : nullptr; }
    QString baseTypeName(QString id) override { return s.baseTypeName ? s.baseTypeName(std::move(id)) : QString(); }

    Script s;
};
