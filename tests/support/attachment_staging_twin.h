#pragma once

// The account erasure attachment staging finishes, scripted with the old member name: unset, an
// erasure does nothing.
#include "features/attachments/attachment_staging.h"

#include <functional>
#include <memory>

struct UserErasureTwin final : AttachmentStaging::UserErasure {
    struct Script {
        std::function<QCoro::Task<void>(QString uid)> eraseUser;
        operator std::shared_ptr<AttachmentStaging::UserErasure>() const { return std::make_shared<UserErasureTwin>(*this); }
    };
    explicit UserErasureTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<void> eraseUser(QString uid) override {
        if (!s.eraseUser) co_return;
        co_await s.eraseUser(std::move(uid));
    }

    Script s;
};
