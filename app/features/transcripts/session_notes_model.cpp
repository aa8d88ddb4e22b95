/*
 * Keeps one session's notes in a text document and saves them as they are edited. setSession
 * decides whether the open editor stays, adopts a new id or gives way to another; openEditor loads
 * the notes and builds a Saver and an AutoSaveManager around a shared snapshot of the session's
 * ids. From there an edit passes through onContentsChanged, which stores the serialized text in
 * the Saver, mirrors it into the session map and schedules a save. retireEditor detaches the pair
 * so that a last save can finish without the model.
 */
#include "features/transcripts/session_notes_model.h"

#include "features/transcripts/session_notes_document_port.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <QDateTime>
#include <QTextCursor>

#include <algorithm>
#include <stdexcept>

// The autosave side of one opened editor: it saves to the session the editor opened for (ids
// adopted later included), for the account signed in then, and outlives the editor until its last
// save has landed. While another account is signed in a save fails and stays pending (its account
// may sign in again before the quit).
class SessionNotesModel::Saver : public QObject, public AutoSaveController {
public:
    // Remembers who is signed in when the editor opens; performSave compares against it. The
    // snapshot is shared with the model, so a cloud id adopted in setSession reaches later saves.
    Saver(SessionEditWriter *writer, bool persistEdits, std::shared_ptr<NotesSessionIdentity> snapshot,
          QPointer<SessionNotesModel> model)
        : writer_(writer), persistEdits_(persistEdits), account_(writer->signedInUid()), snapshot_(std::move(snapshot)),
          model_(std::move(model)) { }

    // The latest serialized notes, held here so that a save needs neither the document nor the
    // model.
    QString content;

    // The editor is gone or shows another session: nothing is mirrored any more.
    void detach() { model_ = nullptr; }

    bool canSave() const override { return persistEdits_ && snapshot_->saveId().has_value(); }
    QString serializedContent() const override { return content; }
    QCoro::Task<void> performSave(QString text) override {
        const auto id = snapshot_->saveId();
        if (!persistEdits_ || !id) co_return;
        if (writer_->signedInUid() != account_) throw std::runtime_error("The notes belong to an account that is not signed in");
        // Only values from here on: the editor (and this saver) may be gone when the write ends.
        const std::shared_ptr<NotesSessionIdentity> snapshot = snapshot_;
        const QPointer<SessionNotesModel> model = model_;
        co_await writer_->writeNotes(*id, text);
        // The model is told only if it still exists and shows the same session; the user may have
        // moved on during the write.
        if (model && isSameNotesSession(snapshot.get(), NotesSessionIdentity::of(model->session_))) model->mirror(text);
    }

private:
    SessionEditWriter *writer_;
    bool persistEdits_;
    QString account_;
    std::shared_ptr<NotesSessionIdentity> snapshot_;
    QPointer<SessionNotesModel> model_;
};

NotesSessionIdentity NotesSessionIdentity::of(const QVariantMap &session) {
    return {session.value(QStringLiteral("id")), session.value(QStringLiteral("firestore_id")),
            session.value(QStringLiteral("date"))};
}

std::optional<QString> NotesSessionIdentity::cloudId() const {
    if (!firestoreId.isValid() || firestoreId.isNull()) return std::nullopt;
    const QString text = firestoreId.toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<QVariant> NotesSessionIdentity::saveId() const {
    if (const auto cloud = cloudId()) return QVariant(*cloud);
    if (id.isValid() && !id.isNull()) return id;
    return std::nullopt;
}

// Doubt counts as the same session. Cloud ids decide when both sides have one, then local ids,
// compared as text so that 5 equals "5"; local id 5 against a side with only a cloud id gives
// true.
bool isSameNotesSession(const NotesSessionIdentity *a, const NotesSessionIdentity &b) {
    if (!a) return true;
    const auto cloudA = a->cloudId();
    const auto cloudB = b.cloudId();
    if (cloudA && cloudB) return *cloudA == *cloudB;
    const bool idA = a->id.isValid() && !a->id.isNull();
    const bool idB = b.id.isValid() && !b.id.isNull();
    if (idA && idB) return a->id.toString() == b.id.toString();
    return true;
}

SessionNotesModel::SessionNotesModel(SessionEditWriter *writer, bool persistEdits, QObject *parent)
    : QObject(parent), writer_(writer), persistEdits_(persistEdits), ownDocument_(new QTextDocument(this)),
      document_(ownDocument_) {
    connect(document_, &QTextDocument::contentsChanged, this, &SessionNotesModel::onContentsChanged);
}

SessionNotesModel::~SessionNotesModel() {
    // The close saves what is still unsaved.
    retireEditor();
}

// The first call opens the editor. Later ones take over the new map, but reload the document only
// for another session or when the open one had no id until now.
void SessionNotesModel::setSession(const QVariantMap &session) {
    if (!opened_) {
        session_ = session;
        opened_ = true;
        openEditor(std::nullopt);
        emit sessionChanged();
        return;
    }
    const NotesSessionIdentity shown = NotesSessionIdentity::of(session);
    // A reference into the snapshot that the Saver shares; openEditor replaces the snapshot, so
    // held must not be used after it.
    NotesSessionIdentity &held = *snapshot_;
    // Taken before session_ is replaced, so that the edited notes can be put back below.
    const QVariant notes = session_.value(QStringLiteral("session_notes"));
    session_ = session;
    emit sessionChanged();
    if (!shown.saveId()) return;
    if (!held.saveId()) {
        // Opened before the session had any id: what was typed is added to its notes and saved.
        std::optional<QString> draft;
        // Only unsaved text becomes a draft. It is copied before the manager goes, because the
        // Saver is its child and is deleted with it.
        if (manager_ && saver_->content != manager_->lastSavedContent()) draft = saver_->content;
        if (manager_) {
            manager_->dispose();
            delete manager_.data();
        }
        saver_ = nullptr;
        openEditor(draft);
        return;
    }
    // The open session has gained a cloud id. Writing it into held points the running Saver at
    // that id without reloading the document.
    if (!held.cloudId() && shown.cloudId()) {
        const bool sameId = held.id.isValid() && !held.id.isNull() && held.id.toString() == shown.id.toString();
        const bool sameDate = held.date.isValid() && !held.date.isNull() && held.date == shown.date;
        if (sameId || sameDate) {
            held.id = shown.id;
            held.firestoreId = shown.firestoreId;
            session_.insert(QStringLiteral("session_notes"), notes);
            return;
        }
    }
    if (isSameNotesSession(&held, shown)) {
        // New notes from elsewhere do not replace what the editor holds.
        session_.insert(QStringLiteral("session_notes"), notes);
        return;
    }
    retireEditor();
    openEditor(std::nullopt);
}

void SessionNotesModel::openEditor(const std::optional<QString> &draft) {
    snapshot_ = std::make_shared<NotesSessionIdentity>(NotesSessionIdentity::of(session_));
    const QString stored = session_.value(QStringLiteral("session_notes")).toString();
    loading_ = true;
    SessionNotesDocument::load(*document_, stored);
    // Later checks compare this with what the document serializes to, so it must come from the
    // document too: plain "hi" is held as [{"insert":"hi\n"}], and comparing with the raw text
    // would report a change nobody made.
    const QString baseline = serialized();
    if (draft) {
        const bool storedHasText = !document_->toPlainText().trimmed().isEmpty();
        // The draft follows the stored notes; when those are blank it stands alone, so no empty
        // line comes first.
        SessionNotesDocument::load(*document_, storedHasText ? SessionNotesDocument::concatenate(baseline, *draft) : *draft);
    }
    loading_ = false;
    saver_ = new Saver(writer_, persistEdits_, snapshot_, this);
    manager_ = new AutoSaveManager(saver_, this);
    // Ties the Saver's life to the manager's, so that it lasts as long as a save may need it.
    saver_->setParent(manager_);
    saver_->content = serialized();
    // Taken without the draft, so that a draft counts as unsaved.
    manager_->setLastSavedContent(baseline);
    connect(manager_, &AutoSaveManager::changed, this, &SessionNotesModel::statusChanged);
    if (draft) {
        if (isSameNotesSession(snapshot_.get(), NotesSessionIdentity::of(session_))) mirror(saver_->content);
        manager_->scheduleSave();
    }
    emit documentEdited();
    emit statusChanged();
}

// Clears the model's pointers first, then cuts signals, parent and Saver loose, so that the
// manager can outlive the model. With nothing it could save and no save running it is deleted at
// once; otherwise it deletes itself once a save ends with no changes pending.
void SessionNotesModel::retireEditor() {
    if (!manager_) return;
    AutoSaveManager *manager = manager_;
    Saver *saver = saver_;
    manager_ = nullptr;
    saver_ = nullptr;
    disconnect(manager, nullptr, this, nullptr);
    manager->setParent(nullptr);
    saver->detach();
    if (!persistEdits_ || !saver->canSave() || saver->content == manager->lastSavedContent()) {
        if (!manager->isSaving()) {
            manager->dispose();
            delete manager;
            return;
        }
    }
    // It finishes on its own: a failed save stays pending (the next hide and the quit retry it).
    connect(manager, &AutoSaveManager::saveEnded, manager, [manager] {
        // Runs inside the manager's own signal, so the deletion has to wait until that signal has
        // returned.
        if (!manager->isSaving() && !manager->hasPendingChanges()) manager->deleteLater();
    });
    if (saver->content != manager->lastSavedContent())
        fireAndForget(manager->flush(), QStringLiteral("[Notes] Save of the closed notes failed"));
}

void SessionNotesModel::onContentsChanged() {
    if (loading_ || !manager_ || readOnly()) return;
    const QString text = serialized();
    saver_->content = text;
    // Text typed during a write is not in that write, so the manager has to know that it is still
    // unsaved.
    if (manager_->isSaving()) manager_->markDirtyWhileSaving();
    if (isSameNotesSession(snapshot_.get(), NotesSessionIdentity::of(session_))) mirror(text);
    emit documentEdited();
    manager_->scheduleSave();
}

QString SessionNotesModel::serialized() const { return SessionNotesDocument::serialize(*document_); }

void SessionNotesModel::mirror(const QString &notes) {
    session_.insert(QStringLiteral("session_notes"), notes);
    emit sessionNotesMirrored(notes);
}

bool SessionNotesModel::readOnly() const { return session_.value(QStringLiteral("is_shared")).toBool(); }

QString SessionNotesModel::saveStatus() const {
    if (!manager_) return {};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (manager_->isSaving()) return t.sessionNotesSaving();
    if (manager_->showSaved()) return t.sessionNotesSaved();
    if (!manager_->errorMessage().isEmpty()) return t.saveNotesErrorMessage(manager_->errorMessage());
    return {};
}

bool SessionNotesModel::saveFailed() const {
    return manager_ && !manager_->isSaving() && !manager_->showSaved() && !manager_->errorMessage().isEmpty();
}

bool SessionNotesModel::saving() const { return manager_ && manager_->isSaving(); }

int SessionNotesModel::plainTextLength() const { return SessionNotesDocument::plainTextLength(*document_); }

QString SessionNotesModel::counterText() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const int length = plainTextLength();
    return length > kAiCharacterLimit ? t.sessionNotesAiLimitReached(kAiCharacterLimit) : t.sessionNotesCharacterCount(length);
}

bool SessionNotesModel::overAiLimit() const { return plainTextLength() > kAiCharacterLimit; }

// Minutes do not roll over into hours: 3725 seconds give "[62:05] ". A start in the future counts
// as 0 seconds, and a date that is missing or not ISO text gives "[--:--] ".
QString SessionNotesModel::elapsedStamp(const QVariant &date, const QDateTime &now) {
    QDateTime start;
    if (date.typeId() == QMetaType::QDateTime) start = date.toDateTime();
    else if (date.isValid() && !date.isNull()) start = QDateTime::fromString(date.toString().trimmed(), Qt::ISODateWithMs);
    if (!start.isValid()) return QStringLiteral("[--:--] ");
    const qint64 seconds = std::max<qint64>(0, start.secsTo(now));
    const auto pad = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return u'[' + pad(seconds / 60) + u':' + pad(seconds % 60) + QStringLiteral("] ");
}

// Carries the notes over as serialized text. The given document may be destroyed before the model,
// so ownDocument_ stays in reserve to take its place.
void SessionNotesModel::attachDocument(QTextDocument *document) {
    if (!document || document == document_) return;
    const QString text = serialized();
    disconnect(document_, &QTextDocument::contentsChanged, this, &SessionNotesModel::onContentsChanged);
    document_ = document;
    loading_ = true;
    SessionNotesDocument::load(*document_, text);
    loading_ = false;
    connect(document_, &QTextDocument::contentsChanged, this, &SessionNotesModel::onContentsChanged);
    connect(document_, &QObject::destroyed, this, [this](QObject *gone) {
        // A document that was replaced earlier may be destroyed later; only the loss of the
        // current one matters.
        if (gone != document_) return;
        document_ = ownDocument_;
        loading_ = true;
        // The destroyed document can no longer be read, so the Saver's copy fills the model's own
        // one.
        SessionNotesDocument::load(*document_, saver_ ? saver_->content : QString());
        loading_ = false;
        connect(document_, &QTextDocument::contentsChanged, this, &SessionNotesModel::onContentsChanged,
                Qt::UniqueConnection);
        emit documentEdited();
    });
    emit documentEdited();
}

// The toggles' formats are the notes document's, in the same order.
static_assert(int(SessionNotesModel::Format::Bold) == int(SessionNotesDocument::Format::Bold) &&
              int(SessionNotesModel::Format::NumberedList) == int(SessionNotesDocument::Format::NumberedList));

bool SessionNotesModel::isFormatActive(Format format, int selectionStart, int selectionEnd) const {
    return SessionNotesDocument::isFormatActive(document_, static_cast<SessionNotesDocument::Format>(format), selectionStart,
                                                selectionEnd);
}

void SessionNotesModel::toggleFormat(Format format, int selectionStart, int selectionEnd) {
    if (readOnly()) return;
    SessionNotesDocument::toggleFormat(document_, static_cast<SessionNotesDocument::Format>(format), selectionStart, selectionEnd);
}

int SessionNotesModel::insertElapsedStamp(int position, const QDateTime &now) {
    const QString stamp = elapsedStamp(session_.value(QStringLiteral("date")), now);
    QTextCursor cursor(document_);
    cursor.setPosition(std::clamp(position, 0, plainTextLength()));
    cursor.insertText(stamp);
    return cursor.position();
}

// Swaps in the winning notes only while the same account is signed in and the editor still holds
// the same cloud session with exactly the losing text, so that text typed since then is kept.
void SessionNotesModel::applyConflictLoss(const QString &sessionCloudId, const QString &losingNotes, const QString &uid,
                                          const QString &winningNotes, const QString &signedInUid) {
    if (!manager_ || !snapshot_ || readOnly()) return;
    if (uid.isEmpty() || uid != signedInUid) return;
    if (snapshot_->cloudId() != sessionCloudId) return;
    if (!isSameNotesSession(snapshot_.get(), NotesSessionIdentity::of(session_))) return;
    // Passing the losing notes through a document as well keeps differences in JSON layout from
    // counting as edits.
    QTextDocument losing;
    SessionNotesDocument::load(losing, losingNotes);
    if (serialized() != SessionNotesDocument::serialize(losing)) return;
    session_.insert(QStringLiteral("session_notes"), winningNotes);
    emit sessionNotesMirrored(winningNotes);
    if (manager_) {
        // Disposed of rather than retired, since retireEditor could save the losing notes over the
        // winning ones.
        manager_->dispose();
        delete manager_.data();
    }
    saver_ = nullptr;
    openEditor(std::nullopt);
}

void SessionNotesModel::flush() {
    if (manager_) fireAndForget(manager_->flush(), QStringLiteral("[Notes] Save failed"));
}
