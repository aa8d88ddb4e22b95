#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include "core/models/highlight.h"
#include "features/highlights/highlight_capture.h"
#include "runtime/user_data_resettable.h"

// startup placeholder: the highlights, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, the in-memory highlights of a session followed on another
// device, and the in-memory list whose entries an upload stamps with their cloud ids.
class HighlightController : public QObject, public UserDataResettable {
    Q_OBJECT
    // Presses of the highlight button still waiting for their analysis or store.
    Q_PROPERTY(int pendingCaptureCount READ pendingCaptureCount NOTIFY pendingCaptureCountChanged)
public:
    explicit HighlightController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override {
        resetCaptureState();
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

    // ---- capture (highlight_controller_capture.cpp)
    void setCaptureEnvironment(HighlightCaptureEnvironment environment) { captureEnv_ = std::move(environment); }
    int pendingCaptureCount() const { return pendingCaptureCount_; }
    // Snapshots the live transcript, waits 10 s, has the quote analysed and stores the highlight
    // for the user signed in at the press. Never fails to its caller: failures end in a log line
    // and, where the user can act on them, a toast.
    Q_INVOKABLE void captureHighlight();
    // Stores a finished highlight (no ids yet) for `uid`: row, list head and, when the session may
    // be uploaded, the cloud document and the webhook event; then the analytics event. Throws the
    // store's failure after the warning "Failed to create highlight".
    QCoro::Task<void> createHighlight(Highlight highlight, QString uid);

signals:
    void highlightsChanged(const QString &sessionFirestoreId);
    void pendingCaptureCountChanged();

protected:
    // Capture seam. Stores `highlight` for `uid`; with `upload`, also its cloud document. Returns
    // the stored copy. In this placeholder only the list head gets it.
    QCoro::Task<Highlight> storeNewHighlight(Highlight highlight, QString uid, bool upload) {
        (void)uid;
        (void)upload;
        highlights_.insert(highlights_.begin(), highlight);
        emit highlightsChanged(highlight.sessionFirestoreId);
        co_return highlight;
    }
    // Capture state dropped with the account.
    void resetCaptureState();

private:
    static QCoro::Task<void> runCapture(QPointer<HighlightController> self, QString captureId);
    // Removes one capture's entry; the count follows the entries left.
    void cleanupCapture(const QString &captureId);
    void failCapture(const std::optional<QString> &captureId, const std::exception_ptr &error);
    void setPendingCaptureCount(int count);

    HighlightCaptureEnvironment captureEnv_;
    std::map<QString, CaptureInfo> pendingCaptures_;
    int pendingCaptureCount_ = 0;
    std::map<QString, std::vector<Highlight>> remote_;
    std::vector<Highlight> highlights_;
};
