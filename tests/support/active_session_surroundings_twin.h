#pragma once

// The cross-device guard's environment, scripted with the old member names: the ports as given, and
// the followed changes and the warning toast as functions; an unset one follows nothing or shows
// nothing, as a guard without that neighbour did. The script converts to the guard's environment.
#include "features/live_session/active_session_controller.h"

#include <functional>
#include <memory>

namespace rozi::test {

struct ActiveSessionSurroundingsTwin final : ActiveSessionSurroundings {
    using Watch = std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)>;
    struct Script {
        std::shared_ptr<SessionHistoryAccount> account;
        std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync;
        std::shared_ptr<SessionDeviceIdentity> device;
        std::shared_ptr<LiveSessionPort> liveSession;
        Watch watchCloudSync;
        Watch watchIdToken;
        std::function<void(QString title, QString description)> showWarningToast;
        operator ActiveSessionController::Environment() const {
            return ActiveSessionController::Environment{account, cloudSync, device, liveSession,
                                                        std::make_shared<ActiveSessionSurroundingsTwin>(*this)};
        }
    };
    explicit ActiveSessionSurroundingsTwin(Script script) : s(std::move(script)) {}

    QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) override {
        return s.watchCloudSync ? s.watchCloudSync(context, std::move(changed)) : QMetaObject::Connection();
    }
    QMetaObject::Connection watchIdToken(QObject *context, std::function<void()> changed) override {
        return s.watchIdToken ? s.watchIdToken(context, std::move(changed)) : QMetaObject::Connection();
    }
    void showWarningToast(QString title, QString description) override {
        if (s.showWarningToast) s.showWarningToast(std::move(title), std::move(description));
    }

    Script s;
};

}  // namespace rozi::test
