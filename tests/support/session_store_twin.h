#pragma once

// A scripted session history store for the live session controller: rows in memory, every call
// recorded, failures on request.
#include "controllers/session_controller_services.h"

#include <QStringList>

#include <map>
#include <stdexcept>

namespace rozi::test {

class SessionStoreTwin : public live_session::SessionStore {
public:
    QString uid = QStringLiteral("u1");
    std::map<qint64, live_session::SessionRow> rows;
    std::optional<qint64> currentId;
    qint64 nextId = 1;
    bool failInsert = false;
    std::vector<live_session::NewSessionRecord> inserted;
    std::vector<live_session::CurrentSessionUpdate> currentUpdates;
    std::vector<std::pair<qint64, live_session::SavedSessionUpdate>> savedUpdates;

    std::optional<live_session::SessionRow> currentSession() const override {
        if (!currentId) return std::nullopt;
        auto it = rows.find(*currentId);
        return it == rows.end() ? std::nullopt : std::optional<live_session::SessionRow>(it->second);
    }
    void setCurrentSession(live_session::SessionRow row) override {
        if (!row.contains("id") || !row["id"].is_number_integer()) return;
        const qint64 id = row["id"].get<qint64>();
        rows[id] = std::move(row);
        currentId = id;
    }
    QCoro::Task<void> startNewSession(live_session::NewSessionRecord record) override {
        inserted.push_back(record);
        if (failInsert) throw std::runtime_error("database is locked");
        const qint64 id = nextId++;
        live_session::SessionRow row = live_session::SessionRow::object();
        row["id"] = id;
        row["user_id"] = uid.toStdString();
        row["firestore_id"] = record.firestoreId.toStdString();
        row["transcript"] = "";
        row["duration"] = 0;
        row["session_type"] = record.sessionType.toStdString();
        row["is_active"] = true;
        rows[id] = row;
        currentId = id;
        co_return;
    }
    QCoro::Task<void> updateCurrentSession(live_session::CurrentSessionUpdate update) override {
        currentUpdates.push_back(update);
        if (!currentId) co_return;
        auto &row = rows[*currentId];
        if (update.transcript) row["transcript"] = update.transcript->toStdString();
        if (update.duration) row["duration"] = *update.duration;
        if (update.transcriptSegments) row["transcript_segments"] = update.transcriptSegments->toStdString();
        co_return;
    }
    QCoro::Task<void> updateSession(qint64 localId, live_session::SavedSessionUpdate update) override {
        savedUpdates.emplace_back(localId, update);
        auto it = rows.find(localId);
        if (it == rows.end()) throw std::runtime_error("no such session");
        auto &row = it->second;
        const std::string stored = row.value("transcript", std::string());
        if (update.expectedTranscript && stored != update.expectedTranscript->toStdString()) co_return;
        if (update.title) row["title"] = update.title->toStdString();
        if (update.transcript) row["transcript"] = update.transcript->toStdString();
        if (update.duration) row["duration"] = *update.duration;
        if (update.audioFilePath) row["audio_file_path"] = update.audioFilePath->toStdString();
        co_return;
    }
    void markSessionInactive(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        for (auto &[id, row] : rows) {
            if ((localId && id == *localId) || (cloudId && row.value("firestore_id", std::string()) == cloudId->toStdString()))
                row["is_active"] = false;
        }
    }
    QCoro::Task<std::optional<live_session::SessionRow>> getSession(qint64 localId) override {
        auto it = rows.find(localId);
        if (it == rows.end() || it->second.value("user_id", std::string()) != uid.toStdString()) co_return std::nullopt;
        std::optional<live_session::SessionRow> copy = it->second;
        co_return copy;
    }
    std::vector<std::pair<qint64, bool>> deleted;  // local id, recording deleted too
    QCoro::Task<void> deleteSession(qint64 localId, bool deleteAudio) override {
        deleted.emplace_back(localId, deleteAudio);
        rows.erase(localId);
        if (currentId == localId) currentId.reset();
        co_return;
    }

    QString transcriptOf(qint64 id) const {
        auto it = rows.find(id);
        return it == rows.end() ? QString() : QString::fromStdString(it->second.value("transcript", std::string()));
    }
    bool isActive(qint64 id) const {
        auto it = rows.find(id);
        return it != rows.end() && it->second.value("is_active", false);
    }
};

}  // namespace rozi::test
