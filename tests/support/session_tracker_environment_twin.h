#pragma once

// The cloud session tracker's environment, scripted with the old member names: the ports as given
// and the App's neighbours as functions. An unset one answers as a tracker without that neighbour
// did: no package information, no upload, no AI route record, no photo binding, no local database.
// The script converts to the tracker's environment.
#include "features/live_session/session_tracker.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct SessionTrackerEnvironmentTwin final : SessionTrackerNeighbours {
    struct Script {
        std::shared_ptr<SessionHistoryAccount> account;
        std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync;
        std::shared_ptr<SessionHistoryKeptBackEdits> keptBackEdits;
        std::shared_ptr<SessionDeviceIdentity> device;
        std::function<QCoro::Task<QString>()> appVersion;
        std::function<QCoro::Task<bool>(QString uid, QString firestoreId)> mayUpload;
        std::function<void(QString sessionId, QString uid)> recordSessionLlmIntent;
        std::shared_ptr<SessionTopicDirectory> topics;
        std::function<void(std::optional<QString> sessionId)> bindSessionPhotos;
        std::function<SQLite::Database *()> localDatabase;
        operator SessionTrackerEnvironment() const {
            return SessionTrackerEnvironment{account, cloudSync, keptBackEdits, device, topics,
                                             std::make_shared<SessionTrackerEnvironmentTwin>(*this)};
        }
    };
    explicit SessionTrackerEnvironmentTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<QString> appVersion() override {
        if (!s.appVersion) throw std::runtime_error("no package information");
        QCoro::Task<QString> reading = s.appVersion();
        co_return co_await std::move(reading);
    }
    QCoro::Task<bool> mayUpload(QString uid, QString firestoreId) override {
        if (!s.mayUpload) co_return false;
        QCoro::Task<bool> asking = s.mayUpload(std::move(uid), std::move(firestoreId));
        co_return co_await std::move(asking);
    }
    void recordSessionLlmIntent(QString sessionId, QString uid) override {
        if (s.recordSessionLlmIntent) s.recordSessionLlmIntent(std::move(sessionId), std::move(uid));
    }
    void bindSessionPhotos(std::optional<QString> sessionId) override {
        if (s.bindSessionPhotos) s.bindSessionPhotos(std::move(sessionId));
    }
    SQLite::Database *localDatabase() override { return s.localDatabase ? s.localDatabase() : nullptr; }

    Script s;
};

}  // namespace rozi::test
