#pragma once

// The webhook registry screen's neighbours, scripted with the old member names: each answer a test
// sets runs its function; one it leaves unset answers as a missing neighbour did (sync off and
// still, a switch that does nothing, no watch, no cache, no clipboard). The script converts to the
// controller's environment.
#include "features/notifications/webhook_controller.h"

#include <functional>
#include <memory>

struct WebhookControllerTwin final : WebhookController::Neighbours {
    struct Script {
        WebhookService::Callable call;
        std::function<bool()> cloudSyncEnabled;
        std::function<bool()> cloudSyncChanging;
        std::function<QCoro::Task<void>(bool on)> setCloudSyncEnabled;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchCloudSync;
        std::function<void()> invalidateEventCache;
        std::function<void(QString text)> copyToClipboard;
        operator WebhookController::Environment() const {
            return WebhookController::Environment{call, std::make_shared<WebhookControllerTwin>(*this)};
        }
    };
    explicit WebhookControllerTwin(Script script) : s(std::move(script)) {}

    bool cloudSyncEnabled() override { return s.cloudSyncEnabled && s.cloudSyncEnabled(); }
    bool cloudSyncChanging() override { return s.cloudSyncChanging && s.cloudSyncChanging(); }
    QCoro::Task<void> setCloudSyncEnabled(bool on) override {
        if (s.setCloudSyncEnabled) co_await s.setCloudSyncEnabled(on);
    }
    QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) override {
        return s.watchCloudSync ? s.watchCloudSync(context, std::move(changed)) : QMetaObject::Connection();
    }
    void invalidateEventCache() override {
        if (s.invalidateEventCache) s.invalidateEventCache();
    }
    void copyToClipboard(QString text) override {
        if (s.copyToClipboard) s.copyToClipboard(std::move(text));
    }

    Script s;
};
