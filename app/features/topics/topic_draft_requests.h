#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/topics/session_topic_draft.h"

// The progress dialog of a topic drafted from a session: shown while the draft runs, closed by the
// draft's end or by the user. The dialog's view listens to `requested` and `closeRequested`
// (through the QML singleton TopicDraftProgressHost) and reports a cancel through `cancel`.
class TopicDraftRequests : public QObject {
    Q_OBJECT
public:
    static TopicDraftRequests &instance();
    bool hasView() const;
    // Runs `generate` (told whether the dialog is still shown) under the dialog: its draft, or none
    // when the user cancelled or dismissed it, a newer draft replaced it, or no view listens. A
    // cancelled draft goes on in the background and its result is dropped.
    QCoro::Task<std::optional<SessionTopicDraft>> run(std::function<QCoro::Task<SessionTopicDraft>(std::function<bool()> stillShown)> generate);
    void cancel(int request);

signals:
    void requested(int request);
    void closeRequested(int request);

private:
    struct Pending;
    TopicDraftRequests() = default;
    static QCoro::Task<void> drive(QPointer<TopicDraftRequests> self, int request, std::shared_ptr<Pending> pending,
                                   std::function<QCoro::Task<SessionTopicDraft>(std::function<bool()>)> generate);
    void finish(int request, std::optional<SessionTopicDraft> draft);
    int nextRequest_ = 0;
    std::map<int, std::shared_ptr<Pending>> pending_;
};
