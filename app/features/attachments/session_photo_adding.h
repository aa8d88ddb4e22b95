#pragma once

#include "features/attachments/attachment_service.h"
#include "features/attachments/session_photo_service.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// One item picked, pasted or dropped for a session: the name it gets and its local path.
struct PickedItem {
    QString name;
    QString path;
};

enum class AddToSessionToast { success, info, warning, error };

// Shows one toast of an add: its kind, title and description (may be empty), and the "View"
// action when something was added and the caller offers a way to see the session's files (empty
// otherwise).
using AddToSessionToastFn =
    std::function<void(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view)>;

// What one add of photos and files to a session asks of, and tells, its caller.
class AddToSessionCaller {
public:
    virtual ~AddToSessionCaller() = default;
    // The items, asked once the session was admitted; none or empty ends the add quietly.
    virtual QCoro::Task<std::optional<QList<PickedItem>>> pickFiles() = 0;
    // The caller still wants the add (its element is on screen and shows the same session).
    virtual bool isCurrent() const = 0;
    virtual void onAdded(QString name) = 0;
    virtual void onAdmission(SessionPhotoAdmission admission) = 0;
    virtual void onOutcome(AddPhotoOutcome outcome) = 0;
    // Whether the caller can show the session's files: the summary then offers "View", which
    // shows them only while the add is still current.
    virtual bool offersView() const = 0;
    virtual void viewFiles() = 0;
    // Shows one toast of the add (see `AddToSessionToastFn`).
    virtual void toast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) = 0;
};

// One add of photos and files to a session.
struct AddToSessionRequest {
    QString sessionId;
    std::optional<QString> expectedOwnerUid;
    std::shared_ptr<AddToSessionCaller> caller;
};

// Admits the session, takes the first 10 images in one by one as photos and the other files as the
// session's files, and ends with one summary toast ("Added to Notes", the refusals below). An add
// overtaken by a sign-out, a stop or the caller ends without a toast. Never throws, but refuses a
// request without a caller.
QCoro::Task<void> addToSession(AttachmentService *service, AddToSessionRequest request);

inline constexpr int kPhotosPerAdd = 10;

// The name a pasted image gets: "Screenshot " and the local time now.
QString pastedPhotoName();

// Shows an add's toast as the App's toast of that kind, with the description when there is one
// and the "View" action when `view` is given.
void showAddToSessionToast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view);
