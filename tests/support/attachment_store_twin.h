#pragma once

// The attachment store's surroundings, scripted with the old member names: an unset database
// is not available (every operation throws), an unset clock reads the system time, and an unset
// purge flag reads false and takes every write.
#include "features/attachments/attachment_store.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <stdexcept>

struct AttachmentStoreTwin final : AttachmentStore::Surroundings {
    struct Script {
        std::function<SQLite::Database &()> database;
        std::function<qint64()> nowMs;
        std::function<bool()> readPurgeFlag;
        std::function<bool(bool)> writePurgeFlag;
        int vectorScanShares = 0;
        std::chrono::milliseconds readersIdle{30000};
        operator AttachmentStore::Environment() const {
            return AttachmentStore::Environment{std::make_shared<AttachmentStoreTwin>(*this), vectorScanShares, readersIdle};
        }
    };
    explicit AttachmentStoreTwin(Script script) : s(std::move(script)) {}

    SQLite::Database &database() override {
        if (!s.database) throw std::runtime_error("The attachment database is not available");
        return s.database();
    }
    qint64 nowMs() const override { return s.nowMs ? s.nowMs() : QDateTime::currentMSecsSinceEpoch(); }
    bool readPurgeFlag() const override { return s.readPurgeFlag && s.readPurgeFlag(); }
    bool writePurgeFlag(bool value) override { return !s.writePurgeFlag || s.writePurgeFlag(value); }

    Script s;
};
