/*
 * Lets QML answer questions that a coroutine is waiting on. runAttach() hands callbacks to the
 * attach flow; the picker and length callbacks each park an event and a result slot in members,
 * emit changed so the view opens its dialog, and wait. The view's answer comes back through
 * filePicked(), pickCancelled() or answerLength(), which fill the slot and set the event.
 * attachView() has to come before attachAudio(), because without a view both questions answer
 * themselves as cancelled.
 */
#include "session_audio_qml.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/async_event.h"
#include "runtime/task_helpers.h"
#include "features/recordings/audio_format_port.h"
#include "features/recordings/icloud_audio_sync_service.h"
#include "features/recordings/session_audio_attach_flow.h"
#include "features/recordings/session_audio_store_port.h"

#include <QPointer>
#include <QQmlEngine>

#include <cmath>

namespace {

// Falls back to English when no localization manager is current.
AppLocalizations texts() {
    if (auto *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

// The App's store of a picked file (the store runs it in turn with the session's other audio-file changes).
QCoro::Task<std::optional<QString>> attachThroughStore(qint64 sessionId, QString path) {
    // Looked up at each call, so a store installed after this object was created is still found.
    recordings::SessionAudioStore *store = recordings::appSessionAudioStore();
    if (!store) co_return std::nullopt;
    QCoro::Task<std::optional<QString>> storing = store->attachAudioForSession(sessionId, path);
    std::optional<QString> stored = co_await std::move(storing);
    co_return stored;
}

}  // namespace

SessionAudioQml::SessionAudioQml(QObject *parent) : QObject(parent), attach_(&attachThroughStore) {}

SessionAudioQml::~SessionAudioQml() {
    // A flow still waiting on the view ends as if the screen closed; nobody listens any more.
    blockSignals(true);
    // A QPointer to this object is still non-null while this destructor runs, so the cleared flag
    // is what tells a flow resumed below that its view is gone.
    viewAttached_ = false;
    settlePick(std::nullopt);
    settleLength(QStringLiteral("cancel"));
}

SessionAudioQml *SessionAudioQml::create(QQmlEngine *, QJSEngine *) { return new SessionAudioQml(); }

void SessionAudioQml::attachView() { viewAttached_ = true; }

// Cancels both possible questions, so a flow waiting on the view can finish. attaching_ stays set
// until runAttach() itself resumes and ends, which keeps a second flow from starting in between.
void SessionAudioQml::detachView() {
    viewAttached_ = false;
    settlePick(std::nullopt);
    settleLength(QStringLiteral("cancel"));
    setBusy(false);
}

void SessionAudioQml::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit changed();
}

// The task starts running at the call, and runAttach() sets attaching_ before its first wait, so a
// second tap already meets this guard.
void SessionAudioQml::attachAudio(qint64 sessionId, int sessionMinutes) {
    if (attaching_) return;
    fireAndForget(runAttach(sessionId, sessionMinutes), QStringLiteral("Attaching audio to a Session failed"));
}

QCoro::Task<std::optional<QString>> SessionAudioQml::runAttach(qint64 sessionId, int sessionMinutes) {
    attaching_ = true;
    emit changed();
    // The object can be destroyed during any wait below, so the callbacks hold this pointer
    // instead of `this`.
    QPointer<SessionAudioQml> self(this);

    AttachAudioScreen screen;
    screen.isAlive = [self] { return self && self->viewAttached_; };
    // The cover's dialog is the view's; without a view it is never shown.
    screen.showCover = [self] {
        if (self && self->viewAttached_) self->setBusy(true);
    };
    screen.hideCover = [self] {
        if (self) self->setBusy(false);
    };
    // The event and the result are shared with the members. After the wait only these locals are
    // read, so the coroutine can finish even when the object has gone.
    screen.pickFile = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self || !self->viewAttached_) co_return std::nullopt;
        auto done = std::make_shared<AsyncEvent>();
        auto result = std::make_shared<std::optional<QString>>();
        self->pickDone_ = done;
        self->pickResult_ = result;
        self->picking_ = true;
        emit self->changed();
        co_await *done;
        std::optional<QString> picked = *result;
        co_return picked;
    };
    screen.askLength = [self](qint64 fileMinutes, qint64 sessionMinutes) -> QCoro::Task<AttachLengthChoice> {
        if (!self || !self->viewAttached_) co_return AttachLengthChoice::cancel;
        const AppLocalizations l10n = texts();
        auto done = std::make_shared<AsyncEvent>();
        // Starts as "cancel", so the slot holds a valid answer from the beginning.
        auto choice = std::make_shared<QString>(QStringLiteral("cancel"));
        self->lengthDone_ = done;
        self->lengthChoice_ = choice;
        // A filled map is what tells the view to show the dialog; settleLength() empties it again.
        self->lengthQuestion_ = {{QStringLiteral("title"), l10n.attachAudioLengthTitle()},
                                 {QStringLiteral("body"), l10n.attachAudioLengthBody(fileMinutes, sessionMinutes)},
                                 {QStringLiteral("attachAnyway"), l10n.attachAudioAnyway()},
                                 {QStringLiteral("chooseAnother"), l10n.attachAudioChooseAnother()}};
        emit self->changed();
        co_await *done;
        if (*choice == QLatin1String("attachAnyway")) co_return AttachLengthChoice::attachAnyway;
        if (*choice == QLatin1String("chooseAnother")) co_return AttachLengthChoice::chooseAnother;
        co_return AttachLengthChoice::cancel;
    };
    // Copied, so storing needs no live object and a later setAttach() does not change a flow
    // already under way.
    Attach attach = attach_;
    std::function<QCoro::Task<std::optional<QString>>(QString)> store = [attach, sessionId](QString path) {
        return attach(sessionId, std::move(path));
    };

    QCoro::Task<std::optional<QString>> flow = pickAndAttachSessionAudio(std::move(screen), std::move(store), sessionMinutes);
    const std::optional<QString> stored = co_await std::move(flow);
    if (self) {
        // The state is reset before audioAttached goes out, so a handler of that signal may start
        // another attach at once.
        self->attaching_ = false;
        self->setBusy(false);
        emit self->changed();
        if (stored) emit self->audioAttached(sessionId, *stored);
    }
    co_return stored;
}

// The event is moved out first, so a second answer, or one given from a handler of changed, finds
// none and does not overwrite the first.
void SessionAudioQml::settlePick(std::optional<QString> path) {
    std::shared_ptr<AsyncEvent> done = std::move(pickDone_);
    pickDone_.reset();
    if (picking_) {
        picking_ = false;
        emit changed();
    }
    if (!done) return;
    *pickResult_ = std::move(path);
    // Set last, because the waiting coroutine reads the result as soon as it wakes.
    done->set();
}

// Works like settlePick() for the length question. The text is passed on unchecked; askLength
// turns any unknown word into a cancel.
void SessionAudioQml::settleLength(QString choice) {
    std::shared_ptr<AsyncEvent> done = std::move(lengthDone_);
    lengthDone_.reset();
    if (!lengthQuestion_.isEmpty()) {
        lengthQuestion_.clear();
        emit changed();
    }
    if (!done) return;
    *lengthChoice_ = std::move(choice);
    done->set();
}

// A file URL becomes a plain path, while any other URL keeps its full text. An empty URL counts as
// a cancelled pick.
void SessionAudioQml::filePicked(const QUrl &file) {
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    settlePick(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void SessionAudioQml::pickCancelled() { settlePick(std::nullopt); }

void SessionAudioQml::answerLength(const QString &choice) { settleLength(choice); }

bool SessionAudioQml::isPlayableFile(const QString &path) const { return AudioFormatSupport::isPlayableFile(path); }

bool SessionAudioQml::isSyncedToICloud(const QVariantMap &session) const {
    ICloudAudioSyncService::SessionMap map = ICloudAudioSyncService::SessionMap::object();
    // Both spellings of the key are handed on under their own names. A value that is not a string,
    // such as null or a number, is left out as if the key were absent.
    for (const char *key : {"icloudAudioKey", "icloud_audio_key"}) {
        const QVariant value = session.value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString) map[key] = value.toString().toStdString();
    }
    return ICloudAudioSyncService::isSessionAudioSyncedToICloud(map);
}

// Fractions are cut off, so 2048.7 counts as 2048 bytes.
QString SessionAudioQml::formattedSize(double bytes) const {
    // Negative, NaN or absurd sizes (a bad document field) read as nothing rather than wrapping.
    const qint64 whole = std::isfinite(bytes) && bytes > 0 && bytes < 9.0e15 ? qint64(bytes) : 0;
    return ICloudAudioSyncService::formattedSize(whole);
}
