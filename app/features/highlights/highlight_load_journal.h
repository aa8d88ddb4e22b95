#pragma once

#include "core/models/highlight.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One load of the highlight list: its generation, its user and the journal of the list changes
// made while it runs, replayed in order onto the load's result before it is published.
class HighlightLoadJournal {
public:
    HighlightLoadJournal(quint64 generation, QString userId) : generation(generation), userId(std::move(userId)) {}

    const quint64 generation;
    const QString userId;
    // The load read no cloud because the regional database was not ready yet.
    bool cloudLoadDeferred = false;

    // A load that replaces another of the same user continues its journal.
    void inherit(const HighlightLoadJournal &previous) { mutations_ = previous.mutations_; }

    // `h` was stored: it replaces any entry that is the same highlight.
    void upsert(const Highlight &h);
    // The highlight with this cloud id or local id was deleted.
    void remove(const QString &cloudId, const std::optional<QString> &id);
    // Every highlight of the local session `sessionId` was deleted.
    void removeSession(const QString &sessionId);
    // Every highlight of the cloud session was deleted.
    void removeFirestoreSession(const QString &sessionFirestoreId);
    // The cloud session's highlights were replaced by `replacement`.
    void replaceFirestoreSession(const QString &sessionFirestoreId, std::vector<Highlight> replacement);

    // `list` with every journaled change applied in order.
    std::vector<Highlight> reconcile(std::vector<Highlight> list) const;

private:
    std::vector<std::function<void(std::vector<Highlight> &)>> mutations_;
};
