#pragma once

// The push-token bookkeeping's platform and token store, scripted with the old member names: an
// unset `supported` answers no push messaging, an unset `platform` "unknown", an unset
// `watchTokens` watches nothing, an unset `writeToken` fails as a missing token store did and an
// unset `deleteToken` deletes nothing. The script converts to the service's ports.
#include "features/notifications/fcm_token_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct FcmTokenTwin final : FcmTokenService::Platform, FcmTokenService::TokenStore {
    struct Script {
        std::function<bool()> supported;
        std::function<QString()> platform;
        std::function<QMetaObject::Connection(QObject *context, std::function<void(QString token)> refreshed)> watchTokens;
        std::function<QCoro::Task<void>(QString uid, QString id, firebase::Map fields)> writeToken;
        std::function<QCoro::Task<void>(QString uid, QString id)> deleteToken;
        operator FcmTokenService::Ports() const {
            auto twin = std::make_shared<FcmTokenTwin>(*this);
            return {.platform = twin, .store = twin};
        }
    };
    explicit FcmTokenTwin(Script script) : s(std::move(script)) {}

    bool supported() override { return s.supported && s.supported(); }
    QString platform() override { return s.platform ? s.platform() : QStringLiteral("unknown"); }
    QMetaObject::Connection watchTokens(QObject *context, std::function<void(QString)> refreshed) override {
        return s.watchTokens ? s.watchTokens(context, std::move(refreshed)) : QMetaObject::Connection();
    }
    QCoro::Task<void> writeToken(QString uid, QString id, firebase::Map fields) override {
        if (!s.writeToken) throw std::runtime_error("no token store");
        QCoro::Task<void> writing = s.writeToken(std::move(uid), std::move(id), std::move(fields));
        co_await std::move(writing);
    }
    QCoro::Task<void> deleteToken(QString uid, QString id) override {
        if (!s.deleteToken) co_return;
        QCoro::Task<void> deleting = s.deleteToken(std::move(uid), std::move(id));
        co_await std::move(deleting);
    }

    Script s;
};
