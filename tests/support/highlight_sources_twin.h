#pragma once

// The highlight list's sources, scripted with the old member names: each answer a test sets runs
// its function; one it leaves unset answers as a missing neighbour did (signed out, no database,
// nothing watched, sync off, no regional database). The script converts to the sources.
#include "features/highlights/highlight_controller.h"

#include <functional>
#include <memory>

struct HighlightSourcesTwin final : HighlightController::Sources {
    struct Script {
        std::function<QString()> currentUid;
        std::function<SQLite::Database *()> database;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchDatabaseReady;
        std::function<bool()> isCloudSyncEnabled;
        std::function<firebase::Firestore *(QString uid)> regionalDatabaseFor;
        operator std::shared_ptr<HighlightController::Sources>() const { return std::make_shared<HighlightSourcesTwin>(*this); }
    };
    explicit HighlightSourcesTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    SQLite::Database *database() const override { return s.database ? s.database() : nullptr; }
    QMetaObject::Connection watchDatabaseReady(QObject *context, std::function<void()> changed) override {
        return s.watchDatabaseReady ? s.watchDatabaseReady(context, std::move(changed)) : QMetaObject::Connection();
    }
    bool isCloudSyncEnabled() const override { return s.isCloudSyncEnabled && s.isCloudSyncEnabled(); }
    firebase::Firestore *regionalDatabaseFor(QString uid) const override {
        return s.regionalDatabaseFor ? s.regionalDatabaseFor(std::move(uid)) : nullptr;
    }

    Script s;
};
