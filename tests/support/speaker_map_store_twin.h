#pragma once

// The speaker map writer's neighbours, scripted with the old member names: each answer a test
// sets; an unset one answers as a store without it (signed out, no cloud, sync off, no upload, no
// held records, nowhere to forward an edit). The script converts to the writer's neighbours.
#include "features/history/session_speaker_map_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct SpeakerMapStoreTwin final : SessionSpeakerMapStore::Neighbours {
    using Json = nlohmann::ordered_json;
    // A reader and a writer of one in-memory session record that shows a speaker map.
    struct Binding {
        std::function<std::optional<Json>()> read;
        std::function<void(Json)> write;
    };
    struct Script {
        std::function<SQLite::Database &()> database;
        std::function<firebase::Firestore *()> cloudDatabase;
        std::function<QString()> currentUid;
        std::function<bool()> cloudSyncEnabled;
        std::function<QCoro::Task<bool>(QString uid, qint64 localId, QString firestoreId)> mayUpload;
        std::vector<Binding> bindings;
        std::function<void(QString firestoreId, Json changes)> explicitUpdate;
        operator std::shared_ptr<SessionSpeakerMapStore::Neighbours>() const { return std::make_shared<SpeakerMapStoreTwin>(*this); }
    };
    explicit SpeakerMapStoreTwin(Script script) : s(std::move(script)) {}

    SQLite::Database &database() override {
        if (!s.database) throw std::logic_error("no database scripted");
        return s.database();
    }
    firebase::Firestore *cloudDatabase() override { return s.cloudDatabase ? s.cloudDatabase() : nullptr; }
    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    bool cloudSyncEnabled() const override { return s.cloudSyncEnabled && s.cloudSyncEnabled(); }
    QCoro::Task<bool> mayUpload(QString uid, qint64 localId, QString firestoreId) override {
        if (!s.mayUpload) co_return false;
        co_return co_await s.mayUpload(std::move(uid), localId, std::move(firestoreId));
    }
    std::size_t heldRecordCount() const override { return s.bindings.size(); }
    std::optional<Json> heldRecord(std::size_t index) const override {
        const Binding &b = s.bindings.at(index);
        return b.read ? b.read() : std::nullopt;
    }
    void setHeldRecord(std::size_t index, Json record) override {
        const Binding &b = s.bindings.at(index);
        if (b.write) b.write(std::move(record));
    }
    void explicitUpdate(const QString &firestoreId, Json changes) override {
        if (s.explicitUpdate) s.explicitUpdate(firestoreId, std::move(changes));
    }

    Script s;
};
