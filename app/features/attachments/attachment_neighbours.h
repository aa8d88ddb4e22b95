#pragma once

// What the attachment services ask of their neighbours outside the feature: the signed-in
// account, the live session, the topics that own files and the company contexts shown to the
// member, each as a narrow interface of exactly the operations the services call. The App plugs
// its services in behind them (shell/file_context_wiring.cpp); tests plug scripted twins in.
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace attachments {

// The signed-in account.
class SignedInAccount {
public:
    virtual ~SignedInAccount() = default;
    // The signed-in user's id; none when nobody is signed in.
    virtual std::optional<QString> currentUserId() const = 0;
    // Calls `onChange` on every change of the signed-in user, for as long as `receiver` lives and
    // the connection is kept; an empty connection when there is nothing to observe.
    virtual QMetaObject::Connection observeUser(QObject *receiver, std::function<void()> onChange) = 0;
};

// The live session, as far as file work stands back for it.
class LiveSessionActivity {
public:
    virtual ~LiveSessionActivity() = default;
    // No session is starting, active or paused, and none owns the capture engines; true while
    // there is no live session at all.
    virtual bool idle() const = 0;
    // A session owns the machine: it owns the capture engines, is active, starting, resuming or
    // paused, or a stopped session is still being finalised. True while the live session is not
    // there yet.
    virtual bool ownsMachine() const = 0;
    // Calls `onChange` on every change of the live session's state or processing; nothing while
    // there is no live session.
    virtual QList<QMetaObject::Connection> observe(QObject *receiver, std::function<void()> onChange) = 0;
};

// The topics whose files serve a session.
class SessionTopicFiles {
public:
    virtual ~SessionTopicFiles() = default;
    // The file-parent id of the topic of the stored session with this cloud id, or none.
    virtual QCoro::Task<std::optional<QString>> topicFileParentIdForSession(QString sessionId) = 0;
};

// The organisation's company contexts shown to the signed-in member.
class CompanyContextVisibility {
public:
    virtual ~CompanyContextVisibility() = default;
    // The ids of the contexts shown now; none while the company contexts are not there.
    virtual std::optional<QStringList> shownContextIds() const = 0;
    // The member's organisation id; empty without one.
    virtual QString organisationId() const = 0;
};

}  // namespace attachments
