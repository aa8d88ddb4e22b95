#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

// The team topics' questions on the main window: the small confirmation (a title, a text, Cancel
// and a confirm button) and the dialog that uploads sessions kept only on this device and adds
// them to a team topic. The window's view listens to the signals (through the QML singleton
// TeamTopicPromptsHost) and answers through `answer` and `startUpload`. Without a view every
// question answers no.
class TeamTopicPrompts : public QObject {
    Q_OBJECT
public:
    using Session = nlohmann::ordered_json;
    struct Upload {
        QString topicName;
        std::vector<Session> sessions;  // all the sessions being added
        int needingUpload = 0;          // how many of them are only on this device
        // Adds one session with its upload confirmed; throws when it could not.
        std::function<QCoro::Task<void>(Session)> assignConfirmed;
    };

    static TeamTopicPrompts &instance();
    bool hasView() const {
        return isSignalConnected(QMetaMethod::fromSignal(&TeamTopicPrompts::confirmRequested)) &&
               isSignalConnected(QMetaMethod::fromSignal(&TeamTopicPrompts::uploadRequested));
    }

    // True only for the confirm button; Cancel, dismissal, a newer question or no view give false.
    QCoro::Task<bool> confirm(QString title, QString body, QString confirmLabel);
    // True when the dialog added at least one session; false when it was cancelled or every
    // session failed (its toast has told which).
    QCoro::Task<bool> upload(Upload upload);
    // Runs every session through `assignConfirmed`, in order; a failure does not stop the others.
    // Answers how many failed, and shows the toast.
    static QCoro::Task<int> uploadAndAssign(Upload upload);

    // The view's answers: a question closed (yes only from its confirm button); an upload dialog
    // cannot be closed while it uploads.
    void answer(int request, bool yes);
    void startUpload(int request);
    bool isUploading(int request) const;

signals:
    void confirmRequested(int request, const QString &title, const QString &body, const QString &confirmLabel);
    void uploadRequested(int request, const QString &headline, const QString &body);
    void uploadingChanged(int request, bool uploading);
    // The question of that request is over (answered, or replaced by a newer one).
    void closed(int request);

private:
    struct Pending;
    TeamTopicPrompts() = default;
    QCoro::Task<void> runUpload(int request, std::shared_ptr<Pending> pending);
    int open(std::shared_ptr<Pending> pending);
    void finish(int request, bool yes);
    int nextRequest_ = 0;
    std::map<int, std::shared_ptr<Pending>> pending_;
};
