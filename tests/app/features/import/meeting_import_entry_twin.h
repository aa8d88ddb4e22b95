#pragma once

// The meeting import entry's App, scripted with the old member names: each answer a test sets; an
// unset one answers as a missing neighbour did (no user, no gate, nowhere to store, no device id,
// no admission, the region not ready, online, no browser). The script converts to the entry's
// environment.
#include "features/import/meeting_import_entry.h"

#include <functional>
#include <memory>

struct MeetingImportEntryTwin final : MeetingHistoryImportEntry::Sources {
    struct Script {
        std::function<QString()> currentUserId;
        std::function<ImportRunCoordinator *()> coordinator;
        std::function<std::shared_ptr<ImportedMeetingStore>()> writer;
        std::function<QCoro::Task<QString>()> deviceId;
        std::function<QCoro::Task<bool>()> cloudAdmission;
        std::function<bool(const QString &uid)> regionReady;
        std::function<QString()> defaultSessionType;
        std::function<std::optional<CustomSessionType>(QString id)> customTypeLookup;
        std::function<QCoro::Task<bool>()> isOffline;
        std::function<bool(const QUrl &)> openBrowser;
        QString granolaMcpHost;
        QString krispMcpHost;
        std::optional<QSslConfiguration> tls;
        operator MeetingHistoryImportEntry::Environment() const {
            return MeetingHistoryImportEntry::Environment{std::make_shared<MeetingImportEntryTwin>(*this), granolaMcpHost, krispMcpHost, tls};
        }
    };
    explicit MeetingImportEntryTwin(Script script) : s(std::move(script)) {}

    QString currentUserId() const override { return s.currentUserId ? s.currentUserId() : QString(); }
    ImportRunCoordinator *coordinator() const override { return s.coordinator ? s.coordinator() : nullptr; }
    std::shared_ptr<ImportedMeetingStore> writer() override { return s.writer ? s.writer() : nullptr; }
    QCoro::Task<QString> deviceId() override { return s.deviceId ? s.deviceId() : answer(QString()); }
    QCoro::Task<bool> cloudAdmission() override { return s.cloudAdmission ? s.cloudAdmission() : answer(false); }
    bool regionReady(const QString &uid) const override { return s.regionReady && s.regionReady(uid); }
    QString defaultSessionType() const override { return s.defaultSessionType ? s.defaultSessionType() : QString(); }
    std::optional<CustomSessionType> customTypeLookup(const QString &id) const override {
        return s.customTypeLookup ? s.customTypeLookup(id) : std::nullopt;
    }
    QCoro::Task<bool> isOffline() override { return s.isOffline ? s.isOffline() : answer(false); }
    bool openBrowser(const QUrl &uri) override { return s.openBrowser && s.openBrowser(uri); }

    Script s;

private:
    template <class T>
    static QCoro::Task<T> answer(T value) {
        co_return value;
    }
};
