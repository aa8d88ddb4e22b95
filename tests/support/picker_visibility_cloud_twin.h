#pragma once

// The picker visibility's cloud side, scripted with the old member names: an unset `currentUid`
// answers nobody signed in, an unset `regionReady` a region not open, unset reads a missing
// document and an unset write stores nothing. The script converts to the service's cloud.
#include "features/settings/picker_visibility_service.h"

#include <functional>
#include <memory>

struct PickerVisibilityCloudTwin final : PickerVisibilityService::Cloud {
    struct Script {
        std::function<QString()> currentUid;
        std::function<bool(QString uid)> regionReady;
        std::function<QCoro::Task<std::optional<QVariantMap>>(QString uid)> userDocument;
        std::function<QCoro::Task<std::optional<QJsonObject>>(QString uid)> readSettings;
        std::function<QCoro::Task<void>(QString uid, QJsonObject map, qint64 updatedAtMs)> writeSettings;
        operator std::shared_ptr<PickerVisibilityService::Cloud>() const { return std::make_shared<PickerVisibilityCloudTwin>(*this); }
    };
    explicit PickerVisibilityCloudTwin(Script script) : s(std::move(script)) {}

    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }
    bool regionReady(QString uid) override { return s.regionReady && s.regionReady(std::move(uid)); }
    QCoro::Task<std::optional<QVariantMap>> userDocument(QString uid) override {
        if (!s.userDocument) co_return std::nullopt;
        QCoro::Task<std::optional<QVariantMap>> reading = s.userDocument(std::move(uid));
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<QJsonObject>> readSettings(QString uid) override {
        if (!s.readSettings) co_return std::nullopt;
        QCoro::Task<std::optional<QJsonObject>> reading = s.readSettings(std::move(uid));
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> writeSettings(QString uid, QJsonObject map, qint64 updatedAtMs) override {
        if (!s.writeSettings) co_return;
        QCoro::Task<void> writing = s.writeSettings(std::move(uid), std::move(map), updatedAtMs);
        co_await std::move(writing);
    }

    Script s;
};
