#pragma once

// The team share sheet's App, scripted with the old member names: each answer a test sets; an
// unset one answers as a missing neighbour does (no name, not live, unknown availability, a
// question not confirmed, Cloud Sync that cannot be turned on, no toast). The script converts to
// the sheet's environment.
#include "features/sharing/team_share_hooks.h"

#include <functional>
#include <memory>

struct TeamShareSheetTwin final : sharing::TeamShareSheetSources {
    struct Script {
        QPointer<sharing::TeamAccessSource> access;
        std::shared_ptr<sharing::TeammateShareService> service;
        std::function<QString()> ownName;
        std::function<QString()> ownEmail;
        std::function<bool(QString firestoreId)> isLive;
        std::function<QCoro::Task<sharing::OutsideSharingAvailability>()> outsideAvailability;
        std::function<QCoro::Task<bool>(QString, QString, QString, bool)> confirm;
        std::function<QCoro::Task<void>()> enableCloudSync;
        std::function<void(QString title, QString description)> toastSuccess;
        std::function<void(QString title)> toastError;
        operator sharing::TeamShareSheetEnvironment() const {
            return sharing::TeamShareSheetEnvironment{access, service, std::make_shared<TeamShareSheetTwin>(*this)};
        }
    };
    explicit TeamShareSheetTwin(Script script) : s(std::move(script)) {}

    QString ownName() const override { return s.ownName ? s.ownName() : QString(); }
    QString ownEmail() const override { return s.ownEmail ? s.ownEmail() : QString(); }
    bool isLive(const QString &firestoreId) const override { return s.isLive && s.isLive(firestoreId); }
    QCoro::Task<sharing::OutsideSharingAvailability> outsideAvailability() override {
        if (!s.outsideAvailability) co_return sharing::OutsideSharingAvailability::Unknown;
        co_return co_await s.outsideAvailability();
    }
    QCoro::Task<bool> confirm(QString title, QString body, QString action, bool destructive) override {
        if (!s.confirm) co_return false;
        co_return co_await s.confirm(std::move(title), std::move(body), std::move(action), destructive);
    }
    QCoro::Task<bool> enableCloudSync() override {
        if (!s.enableCloudSync) co_return false;
        co_await s.enableCloudSync();
        co_return true;
    }
    void toastSuccess(QString title, QString description) override {
        if (s.toastSuccess) s.toastSuccess(std::move(title), std::move(description));
    }
    void toastError(QString title) override {
        if (s.toastError) s.toastError(std::move(title));
    }

    Script s;
};
