#pragma once

// The cloud-sync switch's dependents, scripted with the old member names: each answer a test sets;
// an unset one answers as `CloudSyncController::cloudSessionOnly()` does (nothing loaded or
// readied, a revoked account signed out of the cloud session alone).
#include "features/cloud/cloud_sync_controller.h"

#include <functional>
#include <memory>

struct CloudSyncDependentsTwin final : CloudSyncController::Dependents {
    struct Script {
        std::function<QCoro::Task<void>()> loadTopics;
        std::function<QCoro::Task<void>(bool refreshRemote)> reloadSessionList;
        std::function<void()> attachmentsAccountReady;
        std::function<QCoro::Task<void>()> signOutOfAccount;
        operator std::shared_ptr<CloudSyncController::Dependents>() const { return std::make_shared<CloudSyncDependentsTwin>(*this); }
    };
    explicit CloudSyncDependentsTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<void> loadTopics() override { return s.loadTopics ? s.loadTopics() : none_->loadTopics(); }
    QCoro::Task<void> reloadSessionList(bool refreshRemote) override {
        return s.reloadSessionList ? s.reloadSessionList(refreshRemote) : none_->reloadSessionList(refreshRemote);
    }
    void attachmentsAccountReady() override {
        if (s.attachmentsAccountReady) s.attachmentsAccountReady();
    }
    QCoro::Task<void> signOutOfAccount() override { return s.signOutOfAccount ? s.signOutOfAccount() : none_->signOutOfAccount(); }

    Script s;

private:
    const std::shared_ptr<CloudSyncController::Dependents> none_ = CloudSyncController::cloudSessionOnly();
};
