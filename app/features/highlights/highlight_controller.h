#pragma once

#include <QObject>
#include <QString>

#include <algorithm>
#include <map>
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
        emit highlightsChanged(QString());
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
    void replaceHighlight(std::size_t index, Highlight highlight) {
        if (index >= highlights_.size()) return;
        const QString session = highlight.sessionFirestoreId;
        highlights_[index] = std::move(highlight);
        emit highlightsChanged(session);
    }

signals:
    void highlightsChanged(const QString &sessionFirestoreId);

private:
    std::map<QString, std::vector<Highlight>> remote_;
    std::vector<Highlight> highlights_;
};
