// The add-photo button: one add of picked or pasted items to a session at a time.
#include "features/attachments/add_photo_button_model.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_file_types.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_staging.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/task_helpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace {

// Null until a test sets it; sources() then prefers it to the app's own.
std::shared_ptr<SessionAttachmentSources> &testSources() {
    static std::shared_ptr<SessionAttachmentSources> sources;
    return sources;
}

}  // namespace

// The file picker's answer that a running add waits for; set with no files when the picker was
// cancelled or the button went away.
struct AddPhotoButtonModel::PendingPick {
    AsyncEvent done;
    QList<QUrl> urls;
};

// Affects only buttons that have not resolved their sources yet, because sources() keeps its first
// answer.
void AddPhotoButtonModel::setSourcesForTesting(std::shared_ptr<SessionAttachmentSources> sources) { testSources() = std::move(sources); }

AddPhotoButtonModel::AddPhotoButtonModel(QObject *parent) : QObject(parent) {}

// Setting the event right here could resume the waiting add while the button is half destroyed and
// its QPointer not yet cleared. The lambda's copy of the pointer keeps the event alive until the
// timer fires.
AddPhotoButtonModel::~AddPhotoButtonModel() {
    // A picker still open answers nothing: the add waiting for it ends, on a later turn of the
    // event loop, once this button is gone.
    if (auto pending = std::exchange(pendingPick_, nullptr))
        QTimer::singleShot(0, QCoreApplication::instance(), [pending] { pending->done.set(); });
}

SessionAttachmentSources &AddPhotoButtonModel::sources() {
    if (!sources_) sources_ = testSources() ? testSources() : attachments::appSessionAttachmentSources();
    return *sources_;
}

// A running add compares this counter with the value it started with. An add begun at 3 goes stale
// when a new session makes it 4, and switching back to the first session gives 5, so the old add
// is not revived.
void AddPhotoButtonModel::rebuilt() {
    ++generation_;  // a running add for the former session or owner is stale now
    emit activeChanged();
}

// An unchanged id returns before rebuilt(), so setting the same session again does not end a
// running add.
void AddPhotoButtonModel::setSessionId(const QString &id) {
    if (id == sessionId_) return;
    sessionId_ = id;
    emit sessionIdChanged();
    rebuilt();
}

void AddPhotoButtonModel::setOwnerUid(const QString &uid) {
    if (uid == ownerUid_) return;
    ownerUid_ = uid;
    emit ownerUidChanged();
    rebuilt();
}

// The generation is left alone, so withdrawing permission blocks new adds but does not by itself
// make a running one stale.
void AddPhotoButtonModel::setAllowed(bool allowed) {
    if (allowed == allowed_) return;
    allowed_ = allowed;
    emit allowedChanged();
    emit activeChanged();
}

// A running add keeps the mode that start() copied; the change reaches the tooltip, the name
// filters and the next add.
void AddPhotoButtonModel::setFilesMode(bool filesMode) {
    if (filesMode == filesMode_) return;
    filesMode_ = filesMode;
    emit filesModeChanged();
}

// Copied by start(), so a change made during an add applies from the next one.
void AddPhotoButtonModel::setKeepWhenUnmounted(bool keep) {
    if (keep == keepWhenUnmounted_) return;
    keepWhenUnmounted_ = keep;
    emit keepWhenUnmountedChanged();
}

// Unlike the files mode, this is read when body() runs, and ButtonAdd keeps that value for the
// rest of the add.
void AddPhotoButtonModel::setOffersView(bool offers) {
    if (offers == offersView_) return;
    offersView_ = offers;
    emit offersViewChanged();
}

void AddPhotoButtonModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
    emit activeChanged();
}

QString AddPhotoButtonModel::tooltip() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    return filesMode_ ? t.sessionFilesAdd() : t.addPhotoTooltip();
}

QStringList AddPhotoButtonModel::pickerExtensions(bool filesMode) {
    QStringList extensions = AttachmentFileTypes::imageExtensions();
    if (filesMode) extensions << AttachmentFileTypes::documentExtensions() << AttachmentFileTypes::legacyOfficeExtensions();
    return extensions;
}

// Returns one filter holding all patterns, not one per type. With the extensions jpg and png and
// the tooltip "Add", it would be "Add (*.jpg *.png)".
QStringList AddPhotoButtonModel::nameFilters() const {
    QStringList patterns;
    for (const QString &ext : pickerExtensions(filesMode_)) patterns << QStringLiteral("*.") + ext;
    return {tooltip() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

void AddPhotoButtonModel::add() { start(Source::file); }

// The clipboard is not asked while the button is inactive. False means that no add was started.
bool AddPhotoButtonModel::pasteImage() {
    if (!active() || !sources().clipboardHasImage()) return false;
    start(Source::paste);
    return true;
}

// Taking the pointer out first makes a second answer, or one that no add waits for, do nothing.
// The urls are stored before the event is set because pick() reads them as soon as it resumes.
void AddPhotoButtonModel::picked(const QList<QUrl> &urls) {
    auto pending = std::exchange(pendingPick_, nullptr);
    if (!pending) return;
    pending->urls = urls;
    pending->done.set();
}

// Launches the add without waiting for it. Session, owner, modes and generation are passed as
// values, so setters called later cannot redirect an add under way.
void AddPhotoButtonModel::start(Source source) {
    if (!active()) return;
    setBusy(true);
    emit addStarted();
    // Called for its side effect: it fills sources_, which is handed to the task below.
    sources();
    fireAndForget(addTask(QPointer<AddPhotoButtonModel>(this), sources_, source, generation_, sessionId_, ownerUid_, filesMode_,
                          keepWhenUnmounted_),
                  QStringLiteral("[Attachments] addPhotoControl failed"), FailureLogLevel::Warning);
}

// One add of the button: current while the add is, its picked or pasted items, the button's
// signals, its "View" when the host offered one, and its toasts.
class AddPhotoButtonModel::ButtonAdd final : public AddToSessionCaller {
public:
    ButtonAdd(QPointer<AddPhotoButtonModel> button, std::shared_ptr<SessionAttachmentSources> sources, Source source, bool filesMode,
              bool offersView, std::shared_ptr<ClipboardImageReader> reader, std::shared_ptr<std::optional<QString>> staged,
              std::function<bool()> current)
        : button_(std::move(button)), sources_(std::move(sources)), source_(source), filesMode_(filesMode), offersView_(offersView),
          reader_(std::move(reader)), staged_(std::move(staged)), current_(std::move(current)) {}
    // Forwards to the button's pick() with the state captured for this add, so the choice between
    // picker and clipboard is made there.
    QCoro::Task<std::optional<QList<PickedItem>>> pickFiles() override {
        return pick(button_, sources_, source_, filesMode_, reader_, staged_, current_);
    }
    bool isCurrent() const override { return current_(); }
    // The button may be deleted during an add that outlives it, so each signal is sent only while
    // the QPointer still holds.
    void onAdded(QString name) override {
        if (button_) emit button_->itemAdded(name);
    }
    void onAdmission(SessionPhotoAdmission admission) override {
        if (button_) emit button_->admissionAnswered(int(admission));
    }
    void onOutcome(AddPhotoOutcome outcome) override {
        if (button_) emit button_->outcomeAnswered(int(outcome));
    }
    bool offersView() const override { return offersView_; }
    void viewFiles() override {
        if (button_) emit button_->viewFilesRequested();
    }
    // Goes through the sources rather than the button, so an add that outlives its button can
    // still report.
    void toast(AddToSessionToast kind, const QString &title, const QString &description, const std::function<void()> &view) override {
        sources_->photoToast(kind, title, description, view);
    }

private:
    QPointer<AddPhotoButtonModel> button_;
    std::shared_ptr<SessionAttachmentSources> sources_;
    Source source_;
    bool filesMode_;
    bool offersView_;
    std::shared_ptr<ClipboardImageReader> reader_;
    std::shared_ptr<std::optional<QString>> staged_;
    std::function<bool()> current_;
};

// The button is reached only through self, which has to be tested again after every await. The
// staged cell is shared with pick(), which writes the pasted image's path into it; this task reads
// it once the intake has ended, whether that succeeded or threw.
QCoro::Task<void> AddPhotoButtonModel::addTask(QPointer<AddPhotoButtonModel> self, std::shared_ptr<SessionAttachmentSources> sources,
                                               Source source, quint64 generation, QString sessionId, QString ownerUid, bool filesMode,
                                               bool keep) {
    QPointer<AttachmentService> service = sources->service();
    auto reader = std::make_shared<ClipboardImageReader>(sources->clipboard());
    auto staged = std::make_shared<std::optional<QString>>();
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (service) {
        try {
            // All arguments but the last are bound here; the intake supplies intakeCurrent when it
            // calls body().
            QCoro::Task<void> running = service->runPhotoIntake(std::bind_front(&AddPhotoButtonModel::body, self, sources, source, generation,
                                                                                 sessionId, ownerUid, filesMode, keep, reader, staged));
            co_await std::move(running);
        } catch (...) {
            logAttachmentFailure(QStringLiteral("addPhotoControl"), std::current_exception());
            if (self) sources->photoToast(AddToSessionToast::error, t.attachmentAddFailed(), QString(), {});
        }
    }
    // A pasted image belonged to this add only.
    if (*staged) {
        // A failed release is only logged, so the button still leaves its busy state below.
        if (QPointer<AttachmentStaging> staging = sources->staging()) {
            try {
                QCoro::Task<void> releasing = staging->release(**staged);
                co_await std::move(releasing);
            } catch (...) {
                logAttachmentFailure(QStringLiteral("releasePastedPhoto"), std::current_exception());
            }
        }
    }
    // Not tied to the generation: an add that went stale must free the button as well, or it would
    // stay busy for the new session.
    if (self) self->setBusy(false);
}

QCoro::Task<void> AddPhotoButtonModel::body(QPointer<AddPhotoButtonModel> self, std::shared_ptr<SessionAttachmentSources> sources,
                                            Source source, quint64 generation, QString sessionId, QString ownerUid, bool filesMode, bool keep,
                                            std::shared_ptr<ClipboardImageReader> reader, std::shared_ptr<std::optional<QString>> staged,
                                            std::function<bool()> intakeCurrent) {
    // Still this add: the intake's run, the same session and owner, and the button on screen
    // unless the add outlives it.
    const std::function<bool()> current = [self, generation, keep, intakeCurrent] {
        // While the button exists its generation decides, even if keep is set; keep counts only
        // once the button is gone. A kept add therefore survives the button's deletion but not a
        // change of session.
        return intakeCurrent() && (self ? self->generation_ == generation : keep);
    };
    // An add that is already stale ends here, before a picker opens or the clipboard is read.
    if (!current()) co_return;
    QPointer<AttachmentService> service = sources->service();
    AddToSessionRequest request;
    request.sessionId = sessionId;
    // With no owner given, the expected owner stays unset instead of becoming an empty uid.
    if (!ownerUid.isEmpty()) request.expectedOwnerUid = ownerUid;
    request.caller = std::make_shared<ButtonAdd>(self, sources, source, filesMode, self && self->offersView_, reader, staged, current);
    QCoro::Task<void> adding = addToSession(service, std::move(request));
    co_await std::move(adding);
}

// Gets the items from the clipboard or from the file picker. An empty optional means there is
// nothing to add, whether the add went stale, the picker was cancelled or no usable file was
// chosen.
QCoro::Task<std::optional<QList<PickedItem>>> AddPhotoButtonModel::pick(QPointer<AddPhotoButtonModel> self,
                                                                        std::shared_ptr<SessionAttachmentSources> sources, Source source,
                                                                        bool filesMode, std::shared_ptr<ClipboardImageReader> reader,
                                                                        std::shared_ptr<std::optional<QString>> staged,
                                                                        std::function<bool()> current) {
    // Picking needs the button itself, so an add whose button is gone stops here even when keep
    // leaves it current.
    if (!self || !current()) co_return std::nullopt;
    if (source == Source::paste) {
        AttachmentStaging *staging = sources->staging();
        QCoro::Task<std::optional<QString>> reading = reader->readToStaged(staging, current);
        const std::optional<QString> path = co_await std::move(reading);
        *staged = path;
        // The path was put in the shared cell before this check, so addTask() releases the staged
        // image even if the add went stale during the read. Checking before the toast also keeps a
        // stale add from reporting an empty clipboard.
        if (!current()) co_return std::nullopt;
        if (!path) {
            sources->photoToast(AddToSessionToast::error, LocalizationManager::currentOrEnglish().addPhotoNoClipboardImage(), QString(), {});
            co_return std::nullopt;
        }
        co_return QList<PickedItem>{PickedItem{pastedPhotoName(), *path}};
    }
    auto pending = std::make_shared<PendingPick>();
    // An earlier pick still waiting is ended with no files, since replacing the pointer would
    // leave it without an answer.
    if (self->pendingPick_) self->pendingPick_->done.set();
    // Stored before the signal: a handler that answers at once calls picked(), which would find
    // nothing pending and drop the files.
    self->pendingPick_ = pending;
    emit self->pickRequested();
    co_await pending->done;
    // The wait lasts as long as the picker is open, so the session, owner or button may have
    // changed meanwhile.
    if (!current()) co_return std::nullopt;
    QList<PickedItem> items;
    for (const QUrl &url : pending->urls) {
        if (!url.isLocalFile()) continue;  // not a file of this device
        const QString path = url.toLocalFile();
        // The name filters do not bind what arrives here, so photo mode checks each path again.
        // Given a.png and b.pdf, it keeps only a.png, while files mode passes both on.
        if (path.isEmpty() || (!filesMode && !AttachmentFileTypes::isImagePath(path))) continue;
        items << PickedItem{QFileInfo(path).fileName(), path};
    }
    // A cancelled picker and a choice with every file filtered out end alike, without a toast from
    // here.
    if (items.isEmpty()) co_return std::nullopt;
    co_return items;
}
