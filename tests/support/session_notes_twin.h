#pragma once

// The notes index's and the notes upkeep's neighbours, scripted with the old member names: each
// answer a test sets; an unset one answers as a missing neighbour does (a closed database, nobody
// signed in, no profile, pending erasures not kept, no index or embeddings, speech never busy).
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct NotesEmbeddingTwin final : SessionNotesEmbeddingQueue::Neighbours {
    struct Script {
        std::function<SessionNotesIndex *()> index;
        std::function<bool()> speechBusy;
        std::function<EmbeddingService *()> embeddings;
        operator std::shared_ptr<SessionNotesEmbeddingQueue::Neighbours>() const { return std::make_shared<NotesEmbeddingTwin>(*this); }
    };
    explicit NotesEmbeddingTwin(Script script) : s(std::move(script)) {}

    SessionNotesIndex *index() const override { return s.index ? s.index() : nullptr; }
    bool speechBusy() const override { return s.speechBusy && s.speechBusy(); }
    EmbeddingService *embeddings() const override { return s.embeddings ? s.embeddings() : nullptr; }

    Script s;
};

struct NotesIndexTwin final : SessionNotesIndex::Neighbours {
    struct Script {
        std::function<SQLite::Database &()> database;
        std::function<std::optional<QString>()> currentUid;
        std::function<std::optional<EmbeddingProfile>()> profile;
        std::function<QStringList()> readPendingErasures;
        std::function<bool(const QStringList &)> writePendingErasures;
        operator std::shared_ptr<SessionNotesIndex::Neighbours>() const { return std::make_shared<NotesIndexTwin>(*this); }
    };
    explicit NotesIndexTwin(Script script) : s(std::move(script)) {}

    SQLite::Database &database() override {
        if (!s.database) throw std::runtime_error("The session database is not open");
        return s.database();
    }
    std::optional<QString> currentUid() const override { return s.currentUid ? s.currentUid() : std::nullopt; }
    std::optional<EmbeddingProfile> profile() const override { return s.profile ? s.profile() : std::nullopt; }
    // Kept only with both a read and a write.
    std::optional<QStringList> readPendingErasures() const override {
        if (!s.readPendingErasures || !s.writePendingErasures) return std::nullopt;
        return s.readPendingErasures();
    }
    bool writePendingErasures(const QStringList &uids) override { return !s.writePendingErasures || s.writePendingErasures(uids); }

    Script s;
};
