#pragma once

// A team-topic gate's surroundings, scripted with the old member names: the upload rules as they
// are, and each neighbour a test sets; an unset one answers as a missing one does (no controller,
// no switch, nothing to follow). The script converts to the gate's environment.
#include "features/topics/team_topic_assignment_gate.h"
#include "support/team_topic_upload_twin.h"

#include <functional>
#include <memory>

struct TeamTopicAssignmentGateTwin final : TeamTopicAssignmentGate::Neighbours {
    struct Script {
        TeamTopicRulesTwin::Script rules;
        std::function<std::optional<bool>()> sessionActive;
        std::function<std::optional<bool>()> cloudSync;
        std::function<std::vector<QMetaObject::Connection>(QObject *context, std::function<void()> changed)> watch;
        operator TeamTopicAssignmentGate::Environment() const {
            return TeamTopicAssignmentGate::Environment{rules, std::make_shared<TeamTopicAssignmentGateTwin>(*this)};
        }
    };
    explicit TeamTopicAssignmentGateTwin(Script script) : s(std::move(script)) {}

    std::optional<bool> sessionActive() const override { return s.sessionActive ? s.sessionActive() : std::nullopt; }
    std::optional<bool> cloudSync() const override { return s.cloudSync ? s.cloudSync() : std::nullopt; }
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> changed) override {
        return s.watch ? s.watch(context, std::move(changed)) : std::vector<QMetaObject::Connection>{};
    }

    Script s;
};
