#pragma once

// What the session's attachment controls (the attachments card, the add-photo button and the
// photo control) read and drive of the App: the signed-in user, the attachment store, service and
// staging, the attachment root, the clipboard and the toasts. The QML engine makes the controls;
// each takes the App's sources (the feature's wiring, over the services start-up installed) when
// first used, or the ones a test set.
#include "features/attachments/clipboard_image_reader.h"
#include "features/attachments/session_photo_adding.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class AttachmentService;
class AttachmentStaging;
class AttachmentStore;

class SessionAttachmentSources {
public:
    virtual ~SessionAttachmentSources() = default;
    virtual QString currentUid() const = 0;
    // Each none while it is not there.
    virtual AttachmentStore *store() const = 0;
    virtual AttachmentService *service() const = 0;
    virtual AttachmentStaging *staging() const = 0;
    // The attachment root.
    virtual QCoro::Task<QString> root() = 0;
    virtual void toast(const QString &message, bool error) = 0;
    // Whether the clipboard holds an image now, and the clipboard itself (a pasted image is
    // written from it to the staging).
    virtual bool clipboardHasImage() const = 0;
    virtual std::shared_ptr<ClipboardImageReader::Clipboard> clipboard() = 0;
    // The summary toast of an add of photos and files.
    virtual void photoToast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) = 0;
};

namespace attachments {

// The App's: the installed store, service and staging, the system clipboard and the App's toasts.
std::shared_ptr<SessionAttachmentSources> appSessionAttachmentSources();

}  // namespace attachments
