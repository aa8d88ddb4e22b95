// Adding photos and files to a session: admission, the photos one by one, the files together, and
// one summary toast.
#include "features/attachments/session_photo_adding.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "ui/theme/toast_service.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <stdexcept>

// Adds picked photos and files to a session and reports the outcome to the person in one toast.
// addToSession asks the service for admission, lets the caller pick, adds the images one at a time
// and the other files in one call, and collects distinct messages for the summary. After every
// suspension it checks that the account, the service and the caller are still the ones it began
// with, and stops silently if not. pastedPhotoName and showAddToSessionToast are the helpers for a
// pasted photo's time-based name and for turning a toast kind into a ToastService call.
QString pastedPhotoName() {
    LocalizationManager *manager = LocalizationManager::current();
    const QLocale locale(manager ? manager->localeName() : QStringLiteral("en"));
    const QString time = locale.toString(Clock::instance().now().toLocalTime().time(), QStringLiteral("HH:mm:ss"));
    return LocalizationManager::currentOrEnglish().attachmentDefaultPastedName(time);
}

// An empty description stays unset in the options, and the action button appears only when view
// holds a function.
void showAddToSessionToast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) {
    ToastService::Options options;
    if (!description.isEmpty()) options.description = description;
    if (view) {
        options.actionLabel = LocalizationManager::currentOrEnglish().attachmentViewInNotes();
        options.onAction = view;
    }
    switch (kind) {
    case AddToSessionToast::success: ToastService::showSuccess(title, std::move(options)); break;
    case AddToSessionToast::info: (void)ToastService::showInfo(title, std::move(options)); break;
    case AddToSessionToast::warning: ToastService::showWarning(title, std::move(options)); break;
    case AddToSessionToast::error: (void)ToastService::showError(title, std::move(options)); break;
    }
}

// The request is taken by value because the coroutine goes on using it after the calling function
// has moved on.
QCoro::Task<void> addToSession(AttachmentService *serviceNow, AddToSessionRequest request) {
    // Thrown before the try block, so a missing caller reaches whoever awaits the task instead of
    // becoming a toast.
    if (!request.caller) throw std::invalid_argument("an add to a session needs its caller");
    // Shared ownership keeps the caller alive for the whole add and for the view action, which can
    // be clicked after this coroutine has ended.
    const std::shared_ptr<AddToSessionCaller> caller = request.caller;
    QPointer<AttachmentService> service(serviceNow);
    if (request.sessionId.isEmpty() || !service) co_return;
    const std::optional<QString> uid = service->currentPhotoUid();
    // False when nobody was signed in at the start, so a signed-out add ends at the first check.
    // Later it turns false when the service is destroyed, the account changes or the caller says
    // it is no longer current.
    const auto current = [service, uid, caller] { return uid && service && service->currentPhotoUid() == uid && caller->isCurrent(); };
    const auto toast = [caller](AddToSessionToast kind, const QString &title, const QString &description = {},
                                const std::function<void()> &view = {}) { caller->toast(kind, title, description, view); };
    try {
        if (!current()) co_return;
        // Comes before the picker, so nobody chooses files for a session that cannot take them.
        QCoro::Task<SessionPhotoAdmission> admitting = service->sessionPhotos().admit(request.sessionId, request.expectedOwnerUid);
        const SessionPhotoAdmission admission = co_await std::move(admitting);
        if (!current()) co_return;
        caller->onAdmission(admission);
        // A copy, so the texts below stay in one language even if the app's language changes
        // during the add.
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        switch (admission) {
        case SessionPhotoAdmission::ready: break;
        case SessionPhotoAdmission::syncOffHereForPreparation: toast(AddToSessionToast::info, t.sessionPhotoPrepareSync()); co_return;
        case SessionPhotoAdmission::offlineOrUnverified: toast(AddToSessionToast::info, t.sessionPhotoUnverified()); co_return;
        case SessionPhotoAdmission::sessionGone: toast(AddToSessionToast::info, t.attachmentSessionGone()); co_return;
        case SessionPhotoAdmission::stopped: co_return;
        }
        QCoro::Task<std::optional<QList<PickedItem>>> picking = caller->pickFiles();
        const std::optional<QList<PickedItem>> picked = co_await std::move(picking);
        // No value and an empty list both end the add without a toast.
        if (!picked || picked->isEmpty() || !current()) co_return;

        QList<PickedItem> images;
        QStringList files;
        for (const PickedItem &item : *picked) {
            if (AttachmentFileTypes::isImagePath(item.path)) images << item;
            else files << item.path;
        }
        QStringList messages;
        // Keeps each message once, in order of first appearance: five duplicate photos give one
        // line.
        const auto note = [&messages](const QString &message) {
            if (!messages.contains(message)) messages << message;
        };
        int added = 0;
        bool failed = false;
        // Photos go one after another, each awaited before the next starts. Those past
        // kPhotosPerAdd are not tried and are covered by the limit message below; other files do
        // not count towards it.
        for (qsizetype i = 0; i < images.size() && i < kPhotosPerAdd; ++i) {
            if (!current()) co_return;
            QCoro::Task<AddPhotoOutcome> adding = service->addPhoto(images.at(i).name, request.sessionId, images.at(i).path);
            const AddPhotoOutcome outcome = co_await std::move(adding);
            if (!current()) co_return;
            caller->onOutcome(outcome);
            switch (outcome) {
            case AddPhotoOutcome::added:
                ++added;
                caller->onAdded(images.at(i).name);
                break;
            // A duplicate is noted but does not set failed, so an add of nothing but duplicates
            // ends in an info toast and not an error.
            case AddPhotoOutcome::duplicate: note(t.attachmentPhotoDuplicate()); break;
            // Ends the whole add: the remaining items would go to the same session. This toast
            // takes the place of the summary.
            case AddPhotoOutcome::sessionGone: toast(AddToSessionToast::info, t.attachmentSessionGone()); co_return;
            case AddPhotoOutcome::stopped: co_return;
            case AddPhotoOutcome::notSignedIn: break;
            case AddPhotoOutcome::failed:
                note(t.attachmentAddFailed());
                failed = true;
                break;
            }
        }
        if (!files.isEmpty()) {
            if (!current()) co_return;
            QCoro::Task<QList<AddFileOutcome>> adding = service->addSessionFiles(files, request.sessionId);
            const QList<AddFileOutcome> outcomes = co_await std::move(adding);
            if (!current()) co_return;
            for (qsizetype i = 0; i < outcomes.size(); ++i) {
                switch (outcomes.at(i)) {
                case AddFileOutcome::added:
                    ++added;
                    // The caller hears of files only when they were added, through the photo
                    // outcome it already handles; other file outcomes reach the person as
                    // messages.
                    caller->onOutcome(AddPhotoOutcome::added);
                    // Outcomes are matched to files by position, and the bounds check covers a
                    // list longer than the one sent.
                    if (i < files.size()) caller->onAdded(QFileInfo(files.at(i)).fileName());
                    break;
                case AddFileOutcome::duplicate: note(t.attachmentFileDuplicateHere()); break;
                case AddFileOutcome::legacyFormat: note(t.attachmentLegacyOfficeRefused()); failed = true; break;
                case AddFileOutcome::iworkPackage: note(t.attachmentFailureIworkNoPreview()); failed = true; break;
                case AddFileOutcome::unsupportedType: note(t.attachmentUnsupportedFileType()); failed = true; break;
                case AddFileOutcome::failed: note(t.attachmentFileAddFailed()); failed = true; break;
                case AddFileOutcome::sessionGone: toast(AddToSessionToast::info, t.attachmentSessionGoneFile()); co_return;
                case AddFileOutcome::stopped: co_return;
                case AddFileOutcome::notSignedIn:
                case AddFileOutcome::contextGone:
                case AddFileOutcome::topicGone: break;
                }
            }
        }
        if (images.size() > kPhotosPerAdd) note(t.attachmentPhotosLimit(kPhotosPerAdd));
        // Nothing added and nothing to say, for example when every outcome was notSignedIn.
        if (added == 0 && messages.isEmpty()) co_return;
        QString title;
        if (added == 1) title = t.attachmentAddedToNotes();
        else if (added >= 2) title = t.attachmentsAddedToNotesCount(added);
        else title = messages.takeFirst();
        const QString description = messages.join(QLatin1Char('\n'));
        if (added >= 1) {
            // "View" shows the files only while this add is still the caller's.
            std::function<void()> view;
            // The action checks current() again when clicked, since the toast can still be on
            // screen after the account has changed.
            if (caller->offersView())
                view = [current, caller] {
                    if (current()) caller->viewFiles();
                };
            // Any message beside a successful add makes it a warning: three photos added and one
            // duplicate give the count as title and the duplicate text below it.
            toast(description.isEmpty() ? AddToSessionToast::success : AddToSessionToast::warning, title, description, view);
        }
        else if (!failed) toast(AddToSessionToast::info, title, description);
        else if (picked->size() == 1) toast(AddToSessionToast::error, title, description);
        else toast(AddToSessionToast::warning, title, description);
    } catch (...) {
        // Logged in every case, while the toast appears only if the caller is still current.
        logAttachmentFailure(QStringLiteral("addPhotoControl"), std::current_exception());
        if (caller->isCurrent()) toast(AddToSessionToast::error, LocalizationManager::currentOrEnglish().attachmentAddFailed());
    }
}
