#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Opens the main window's topic assignment dialog and answers its choice. The dialog's view
// listens to `requested` (through the QML singleton TopicAssignmentDialogHost) and answers
// through `finish`.
class TopicAssignmentRequests : public QObject {
    Q_OBJECT
public:
    // What the dialog closed with.
    struct Choice {
        bool noTopic = false;  // "No topic"
        QString key;           // the chosen topic's key (when not noTopic)
    };
    static TopicAssignmentRequests &instance();

    // Shows the dialog over these rows for these session maps (team topics are refused while one
    // of them is the session being recorded and may not go to the cloud); none when it was
    // cancelled, dismissed, replaced by a newer request, or no view listens.
    QCoro::Task<std::optional<Choice>> choose(QVariantList rows, QVariantList sessions = {});
    bool hasView() const { return isSignalConnected(QMetaMethod::fromSignal(&TopicAssignmentRequests::requested)); }
    // The dialog of that request closed: `result` is "" (cancelled), "no-topic", or "topic:" + key.
    void finish(int request, const QString &result);

signals:
    void requested(int request, const QVariantList &rows, const QVariantList &sessions);

private:
    struct Pending;
    TopicAssignmentRequests() = default;
    int nextRequest_ = 0;
    std::map<int, std::shared_ptr<Pending>> pending_;
};
