#pragma once

// The calendar connections' account and user document, scripted with the old member names: each
// answer a test sets runs its function; one it leaves unset answers as a missing neighbour did
// (nobody signed in, nothing followed, a database that is not ready while no listener is scripted).
// The script converts to the service's cloud.
#include "features/calendar/calendar_connection_service.h"

#include <functional>
#include <memory>

struct CalendarConnectionTwin final : CalendarConnectionService::Cloud {
    using SnapshotHandler = CalendarConnectionService::SnapshotHandler;
    using ErrorHandler = CalendarConnectionService::ErrorHandler;
    struct Script {
        std::function<QString()> currentUid;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchAuth;
        std::function<bool(QString uid)> regionalReadyFor;
        std::function<std::function<void()>(QString uid, SnapshotHandler onSnapshot, ErrorHandler onError)> listen;
        operator std::shared_ptr<CalendarConnectionService::Cloud>() const { return std::make_shared<CalendarConnectionTwin>(*this); }
    };
    explicit CalendarConnectionTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        return s.watchAuth ? s.watchAuth(context, std::move(changed)) : QMetaObject::Connection();
    }
    bool regionalReadyFor(QString uid) const override { return s.regionalReadyFor && s.listen && s.regionalReadyFor(std::move(uid)); }
    std::function<void()> listen(QString uid, SnapshotHandler onSnapshot, ErrorHandler onError) override {
        return s.listen(std::move(uid), std::move(onSnapshot), std::move(onError));
    }

    Script s;
};
