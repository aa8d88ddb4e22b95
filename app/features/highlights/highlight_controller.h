#pragma once

#include <QObject>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include "core/models/highlight.h"
#include "runtime/user_data_resettable.h"

// startup placeholder: the highlights, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, the in-memory highlights of a session followed on another
// device, and the in-memory list whose entries an upload stamps with their cloud ids.
class HighlightController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit HighlightController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override {
        remote_.clear();
        highlights_.clear();
        selected_.reset();
        emit highlightsChanged(QString());
        emit selectedHighlightChanged();
        co_return;
    }

    // Replaces the in-memory highlights of the session `sessionFirestoreId`, oldest first.
    void updateRemoteHighlights(const QString &sessionFirestoreId, std::vector<Highlight> highlights) {
        std::stable_sort(highlights.begin(), highlights.end(),
                         [](const Highlight &a, const Highlight &b) { return a.timestamp < b.timestamp; });
        remote_[sessionFirestoreId] = std::move(highlights);
        emit highlightsChanged(sessionFirestoreId);
    }
    std::vector<Highlight> highlightsOf(const QString &sessionFirestoreId) const {
        const auto it = remote_.find(sessionFirestoreId);
        return it == remote_.end() ? std::vector<Highlight>() : it->second;
    }

    // Starts loading the highlights of this device's sessions (none are stored in this build).
    virtual void loadHighlights() {}

    // The in-memory highlights of this device's sessions (none are loaded in this build).
    const std::vector<Highlight> &highlights() const { return highlights_; }
    bool isLoading() const { return false; }

    // The highlight chosen for display (the sidebar and the highlights screen).
    const std::optional<Highlight> &selectedHighlight() const { return selected_; }
    void setSelectedHighlight(std::optional<Highlight> highlight) {
        if (selected_ == highlight) return;
        selected_ = std::move(highlight);
        emit selectedHighlightChanged();
    }
    // Nothing is stored to load in this build.
    QCoro::Task<void> startHighlightLoad(bool forceNewGeneration = false) {
        (void)forceNewGeneration;
        co_return;
    }
    // Drops the highlight from the in-memory list (nothing is stored in this build).
    QCoro::Task<void> deleteHighlight(Highlight highlight) {
        const auto kept = std::remove_if(highlights_.begin(), highlights_.end(), [&](const Highlight &h) {
            return (h.localId && highlight.localId && *h.localId == *highlight.localId) ||
                   (!h.firestoreId.isEmpty() && h.firestoreId == highlight.firestoreId);
        });
        if (kept == highlights_.end()) co_return;
        highlights_.erase(kept, highlights_.end());
        emit highlightsChanged(highlight.sessionFirestoreId);
    }

    void replaceHighlight(std::size_t index, Highlight highlight) {
        if (index >= highlights_.size()) return;
        const QString session = highlight.sessionFirestoreId;
        highlights_[index] = std::move(highlight);
        emit highlightsChanged(session);
    }

signals:
    void highlightsChanged(const QString &sessionFirestoreId);
    void isLoadingChanged();
    void selectedHighlightChanged();

private:
    std::map<QString, std::vector<Highlight>> remote_;
    std::vector<Highlight> highlights_;
    std::optional<Highlight> selected_;
};
