#pragma once

// The team topic controller's access source, scripted with the old member name; unset, the member
// has no access. The script converts to the controller's access source.
#include "features/topics/shared_topic_controller.h"

#include <functional>
#include <memory>

struct SharedTopicControllerTwin final : SharedTopicController::AccessSource {
    struct Script {
        std::function<QCoro::Task<SharedTopicAccess>(bool forceRefresh)> resolveAccess;
        operator std::shared_ptr<SharedTopicController::AccessSource>() const { return std::make_shared<SharedTopicControllerTwin>(*this); }
    };
    explicit SharedTopicControllerTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<SharedTopicAccess> resolveAccess(bool forceRefresh) override {
        if (!s.resolveAccess) co_return SharedTopicAccess{};
        co_return co_await s.resolveAccess(forceRefresh);
    }

    Script s;
};
