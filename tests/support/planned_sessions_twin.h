#pragma once

// The planned sessions' account and records, scripted with the old member names: each answer a
// test sets runs its function; one it leaves unset answers as a missing neighbour did (nobody
// signed in, no records, nothing followed, a write that fails). The script converts to the sources.
#include "features/calendar/planned_sessions_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct PlannedSessionsTwin final : PlannedSessionsController::Sources {
    using StoredRecord = PlannedSessionsController::StoredRecord;
    struct Script {
        std::function<QString()> signedInUid;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchAuth;
        std::function<std::vector<StoredRecord>(QString uid)> readRecords;
        std::function<void(QString uid, QString id, nlohmann::ordered_json payload, firebase::Timestamp updatedAt)> putRecord;
        std::function<void(QString uid, QString id)> removeRecord;
        std::function<QMetaObject::Connection(QObject *context, QString uid, std::function<void()> onChange)> watch;
        operator std::shared_ptr<PlannedSessionsController::Sources>() const { return std::make_shared<PlannedSessionsTwin>(*this); }
    };
    explicit PlannedSessionsTwin(Script script) : s(std::move(script)) {}

    QString signedInUid() const override { return s.signedInUid ? s.signedInUid() : QString(); }
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        return s.watchAuth ? s.watchAuth(context, std::move(changed)) : QMetaObject::Connection();
    }
    std::vector<StoredRecord> readRecords(QString uid) override { return s.readRecords ? s.readRecords(std::move(uid)) : std::vector<StoredRecord>{}; }
    void putRecord(QString uid, QString id, nlohmann::ordered_json payload, firebase::Timestamp updatedAt) override {
        if (!s.putRecord) throw std::runtime_error("The personalization store is not available");
        s.putRecord(std::move(uid), std::move(id), std::move(payload), updatedAt);
    }
    void removeRecord(QString uid, QString id) override {
        if (!s.removeRecord) throw std::runtime_error("The personalization store is not available");
        s.removeRecord(std::move(uid), std::move(id));
    }
    QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) override {
        return s.watch ? s.watch(context, std::move(uid), std::move(onChange)) : QMetaObject::Connection();
    }

    Script s;
};
