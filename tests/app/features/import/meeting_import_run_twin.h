#pragma once

// A meeting import run's members and surroundings, scripted with the old member names: each answer
// a test sets; an unset one answers as a missing one did (no user, so the run stops; no admission;
// the region ready; no session type; no custom type; no progress told). The script converts to the
// run's members.
#include "features/import/meeting_import_run.h"

#include <functional>
#include <memory>

struct MeetingImportRunTwin final : MeetingImportRun::Surroundings {
    struct Script {
        std::shared_ptr<MeetingSourceAdapter> adapter;
        std::shared_ptr<ImportedMeetingStore> writer;
        QString userId;
        std::function<QString()> currentUserId;
        QString deviceId;
        std::function<QCoro::Task<bool>()> cloudAdmission;
        std::function<bool()> regionReady;
        std::function<QString()> defaultSessionType;
        std::function<std::optional<CustomSessionType>(QString id)> customTypeLookup;
        QString fallbackTitle;
        std::function<void(int done, int total)> progress;
        operator MeetingImportRun::Members() const {
            return MeetingImportRun::Members{adapter, writer, userId, deviceId, fallbackTitle, std::make_shared<MeetingImportRunTwin>(*this)};
        }
    };
    explicit MeetingImportRunTwin(Script script) : s(std::move(script)) {}

    QString currentUserId() const override { return s.currentUserId ? s.currentUserId() : QString(); }
    QCoro::Task<bool> cloudAdmission() override {
        if (s.cloudAdmission) return s.cloudAdmission();
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    bool regionReady() const override { return !s.regionReady || s.regionReady(); }
    QString defaultSessionType() const override { return s.defaultSessionType ? s.defaultSessionType() : QString(); }
    std::optional<CustomSessionType> customTypeLookup(const QString &id) const override {
        return s.customTypeLookup ? s.customTypeLookup(id) : std::nullopt;
    }
    void progress(int done, int total) override {
        if (s.progress) s.progress(done, total);
    }

    Script s;
};
