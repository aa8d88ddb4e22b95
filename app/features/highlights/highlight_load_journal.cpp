/*
 * Records list changes made during a load as closures and replays them in the order recorded on
 * the list handed to reconcile. The closures own copies of their arguments, so a replay doesn't
 * depend on the caller's objects and can be repeated.
 */
#include "features/highlights/highlight_load_journal.h"

void HighlightLoadJournal::upsert(const Highlight &h) {
    mutations_.push_back([h](std::vector<Highlight> &list) {
        // Erasing first leaves one entry when the loaded list already holds the highlight; the new
        // one lands at the end, whatever its timestamp.
        std::erase_if(list, [&](const Highlight &e) { return e.sameAs(h.localId, h.firestoreId); });
        list.push_back(h);
    });
}

void HighlightLoadJournal::remove(const QString &cloudId, const std::optional<QString> &id) {
    mutations_.push_back([cloudId, id](std::vector<Highlight> &list) {
        std::erase_if(list, [&](const Highlight &e) { return e.sameAs(id, cloudId); });
    });
}

void HighlightLoadJournal::removeSession(const QString &sessionId) {
    mutations_.push_back([sessionId](std::vector<Highlight> &list) {
        std::erase_if(list, [&](const Highlight &e) { return e.localSessionId == sessionId; });
    });
}

void HighlightLoadJournal::removeFirestoreSession(const QString &sessionFirestoreId) {
    mutations_.push_back([sessionFirestoreId](std::vector<Highlight> &list) {
        std::erase_if(list, [&](const Highlight &e) { return e.sessionFirestoreId == sessionFirestoreId; });
    });
}

void HighlightLoadJournal::replaceFirestoreSession(const QString &sessionFirestoreId, std::vector<Highlight> replacement) {
    // The lambda is not mutable, so `frozen` is copied into the list and stays whole for another
    // replay or an inheriting journal.
    mutations_.push_back([sessionFirestoreId, frozen = std::move(replacement)](std::vector<Highlight> &list) {
        std::erase_if(list, [&](const Highlight &e) { return e.sessionFirestoreId == sessionFirestoreId; });
        list.insert(list.end(), frozen.begin(), frozen.end());
    });
}

std::vector<Highlight> HighlightLoadJournal::reconcile(std::vector<Highlight> list) const {
    for (const auto &step : mutations_) step(list);
    return list;
}
