#pragma once

// The support chat's identity, scripted with the old member names: an unset `currentUid` answers
// nobody signed in and an unset `mint` fails as a missing token function did. The script converts
// to the service's identity.
#include "features/notifications/intercom_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct IntercomIdentityTwin final : IntercomService::Identity {
    struct Script {
        std::function<QCoro::Task<firebase::Map>(firebase::Map data)> mint;
        std::function<QString()> currentUid;
        operator std::shared_ptr<IntercomService::Identity>() const { return std::make_shared<IntercomIdentityTwin>(*this); }
    };
    explicit IntercomIdentityTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<firebase::Map> mint(firebase::Map data) override {
        if (!s.mint) throw std::runtime_error("no token function");
        QCoro::Task<firebase::Map> minting = s.mint(std::move(data));
        co_return co_await std::move(minting);
    }
    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }

    Script s;
};
