/*
 * Connects the notes tab and the recap and detailed-notes editors in QML to the code that stores
 * their text. SessionNotesEditor collects its properties until QML completes it, then makes one
 * SessionNotesModel and passes session, document and edits to it. SessionTextEditor keeps its own
 * text, compares it with the initial text and writes it on request. Both write through
 * TranscriptViewServices::namedWriter(). A save can outlast its editor, so the coroutines here
 * check a QPointer after waiting.
 */
#include "features/transcripts/transcript_views_qml.h"

#include <QMetaProperty>

#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "features/transcripts/session_notes_document_port.h"
#include "features/transcripts/session_notes_paste.h"
#include "features/transcripts/transcript_view_services.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickTextDocument>

#include <exception>

// ---- notes tab

SessionNotesEditor::SessionNotesEditor(QObject *parent) : QObject(parent) {
    // (The autosave manager itself saves when the App is hidden.)
    // A notes edit made while sync was off lost against the cloud copy.
    connect(&NotesConflictLosses::instance(), &NotesConflictLosses::conflictLoss, this,
            [this](const QString &firestoreId, const QString &rejectedNotes, const QString &lossUid, const QString &winningNotes) {
                if (!model_) return;
                firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
                // Read when the loss arrives, so the model gets the user signed in now beside the
                // one the loss belongs to; it is empty without a Firebase app.
                const QString uid = app ? app->auth().currentUid() : QString();
                model_->applyConflictLoss(firestoreId, rejectedNotes, lossUid, winningNotes, uid);
            });
}

SessionNotesEditor::~SessionNotesEditor() {
    // Closing the tab saves what is pending (the model finishes that save on its own).
    if (model_) model_->flush();
}

// QML has set the initial properties by now, so open() sees the session, the document and
// persistEdits together.
void SessionNotesEditor::componentComplete() {
    complete_ = true;
    open();
}

void SessionNotesEditor::open() {
    // Makes the model once; a second call changes nothing.
    if (!complete_ || model_) return;
    // persistEdits_ is read only here, so it has to be set before completion to reach the model.
    model_ = new SessionNotesModel(&TranscriptViewServices::namedWriter(), persistEdits_, this);
    connect(model_, &SessionNotesModel::statusChanged, this, &SessionNotesEditor::statusChanged);
    connect(model_, &SessionNotesModel::documentEdited, this, [this] {
        // Raised before the signal, so handlers already read the new revision.
        ++revision_;
        emit documentEdited();
    });
    connect(model_, &SessionNotesModel::sessionChanged, this, &SessionNotesEditor::sessionChanged);
    connect(model_, &SessionNotesModel::sessionNotesMirrored, this, &SessionNotesEditor::notesMirrored);
    // The document goes in before the session; one that QML sets later arrives through
    // setTextDocument.
    attach();
    model_->setSession(session_);
    // The getters gave their defaults while there was no model, so bindings must read them again.
    emit readyChanged();
    emit statusChanged();
    emit documentEdited();
}

void SessionNotesEditor::attach() {
    // The model and the document can arrive in either order; whichever comes second completes the
    // pair.
    if (model_ && textDocument_ && textDocument_->textDocument()) model_->attachDocument(textDocument_->textDocument());
}

void SessionNotesEditor::setSession(const QVariantMap &session) {
    // A session source takes precedence: while one is set, sessions assigned directly are ignored.
    if (sessionSource_) return;
    applySession(session);
}

void SessionNotesEditor::setSessionSource(QObject *source) {
    if (source == sessionSource_) return;
    disconnect(sessionSourceConnection_);
    sessionSourceConnection_ = {};
    sessionSource_ = source;
    if (source) {
        const QMetaObject *meta = source->metaObject();
        // The property is looked up by name, so the source can be any QObject that has a
        // `shownSession`.
        const int index = meta->indexOfProperty("shownSession");
        const QMetaProperty property = index >= 0 ? meta->property(index) : QMetaProperty();
        // Without a notify signal the property is read just once, by the call at the end.
        if (property.hasNotifySignal()) {
            // The lookup is by signature text, so renaming the slot or giving it parameters must
            // be matched here.
            const int slot = staticMetaObject.indexOfSlot("readSessionSource()");
            sessionSourceConnection_ = connect(source, property.notifySignal(), this, staticMetaObject.method(slot));
        }
    }
    emit sessionSourceChanged();
    // The notify signal tells only of later changes, so the present value is fetched now. With a
    // null source this does nothing and the last session stays.
    readSessionSource();
}

void SessionNotesEditor::readSessionSource() {
    if (sessionSource_) applySession(sessionSource_->property("shownSession").toMap());
}

void SessionNotesEditor::applySession(const QVariantMap &session) {
    // Stops a source that notifies without a real change from setting the same session on the
    // model again.
    if (session == session_) return;
    session_ = session;
    // Before the model exists the session is only stored; open() hands it over.
    if (model_) model_->setSession(session_);
    emit sessionChanged();
}

void SessionNotesEditor::setPersistEdits(bool persist) {
    if (persist == persistEdits_) return;
    persistEdits_ = persist;
    emit persistEditsChanged();
}

void SessionNotesEditor::setTextDocument(QQuickTextDocument *document) {
    if (document == textDocument_) return;
    textDocument_ = document;
    attach();
    emit textDocumentChanged();
}

QString SessionNotesEditor::saveState() const {
    if (!model_) return {};
    // The order sets the priority: a running save hides an earlier failure, and a failure hides an
    // earlier success.
    if (model_->saving()) return QStringLiteral("saving");
    if (model_->saveFailed()) return QStringLiteral("failed");
    return model_->saveStatus().isEmpty() ? QString() : QStringLiteral("saved");
}

QString SessionNotesEditor::counterText() const {
    return model_ ? model_->counterText() : LocalizationManager::currentOrEnglish().sessionNotesCharacterCount(0);
}

bool SessionNotesEditor::readOnly() const { return session_.value(QStringLiteral("is_shared")).toBool(); }

bool SessionNotesEditor::isFormatActive(int format, int selectionStart, int selectionEnd) const {
    // QML passes a plain int, so the range is checked before the cast to Format. NumberedList
    // serves as the upper bound, so a format added after it would be refused here and in
    // toggleFormat.
    if (!model_ || format < 0 || format > int(SessionNotesModel::Format::NumberedList)) return false;
    return model_->isFormatActive(SessionNotesModel::Format(format), selectionStart, selectionEnd);
}

void SessionNotesEditor::toggleFormat(int format, int selectionStart, int selectionEnd) {
    if (!model_ || format < 0 || format > int(SessionNotesModel::Format::NumberedList)) return;
    model_->toggleFormat(SessionNotesModel::Format(format), selectionStart, selectionEnd);
}

int SessionNotesEditor::insertTimestamp(int position) {
    // Giving the position back unchanged lets the caller use the result in both cases.
    if (!model_ || readOnly()) return position;
    return model_->insertElapsedStamp(position, QDateTime::currentDateTime());
}

void SessionNotesEditor::flush() {
    if (model_) model_->flush();
}

QStringList SessionNotesEditor::clipboardFilePaths() const {
    const QMimeData *data = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->mimeData() : nullptr;
    return data ? SessionNotesPaste::filePaths(*data) : QStringList();
}

int SessionNotesEditor::insertAttachmentReference(int selectionEnd, const QString &name) {
    // As with the timestamp, a refused insert returns the position it was given.
    if (!model_ || readOnly() || !model_->document()) return selectionEnd;
    return SessionNotesPaste::insertReference(*model_->document(), selectionEnd, name);
}

int SessionNotesEditor::pastePlainText(int selectionStart, int selectionEnd, bool fromSelection) {
    if (!model_ || readOnly() || !model_->document()) return selectionEnd;
    return SessionNotesDocument::pastePlainText(model_->document(), selectionStart, selectionEnd, fromSelection);
}

// ---- recap and detailed-notes editors

SessionTextEditor::SessionTextEditor(QObject *parent) : QObject(parent) {
    connect(&find_, &TextFindPanel::changed, this, &SessionTextEditor::findChanged);
    connect(&find_, &TextFindPanel::selectionRequested, this, [this] {
        if (const auto match = find_.current()) emit selectRequested(match->start, match->end);
        else emit selectRequested(-1, -1);
    });
}

void SessionTextEditor::setField(const QString &field) {
    if (field == field_) return;
    field_ = field;
    emit fieldChanged();
}

void SessionTextEditor::setInitialText(const QString &text) {
    // The same text again keeps the edits; a different one replaces them and clears the changed
    // state.
    if (text == initialText_) return;
    initialText_ = text;
    text_ = text;
    hasChanges_ = false;
    emit initialTextChanged();
    emit changed();
}

void SessionTextEditor::setLocalId(const QVariant &id) {
    if (id == localId_) return;
    localId_ = id;
    emit idsChanged();
}

void SessionTextEditor::setFirestoreId(const QString &id) {
    if (id == firestoreId_) return;
    firestoreId_ = id;
    emit idsChanged();
}

void SessionTextEditor::textEdited(const QString &text, int caret) {
    text_ = text;
    // Compared with the initial text rather than counted as edits: going from "ab" to "abc" and
    // back to "ab" ends with no changes.
    const bool changes = text != initialText_;
    if (changes != hasChanges_) {
        hasChanges_ = changes;
        emit changed();
    }
    // Runs on each edit, even when hasChanges_ stays the same, because typing shifts the text the
    // matches point into.
    find_.refreshAfterEdit(text, caret);
}

void SessionTextEditor::find(const QString &query) { find_.find(text_, query); }

QVariant SessionTextEditor::writeId() const {
    // The Firestore id wins over the local one. Trimming only tests for a blank id; the id itself
    // is passed on as it stands.
    if (!firestoreId_.trimmed().isEmpty()) return firestoreId_;
    bool ok = false;
    // Read through its string form, so a local id of 12 or "12" gives 12, while "abc" fails and
    // leads to the invalid id that saveText rejects.
    const qint64 id = localId_.toString().toLongLong(&ok);
    if (ok && localId_.isValid() && !localId_.isNull()) return QVariant::fromValue(id);
    return {};
}

void SessionTextEditor::save() {
    QPointer self(this);
    // The lambda captures nothing and takes the pointer as a parameter: parameters are copied into
    // the coroutine, while captures would be lost with the temporary lambda.
    fireAndForget([](QPointer<SessionTextEditor> editor) -> QCoro::Task<void> {
        if (!editor) co_return;
        const QString text = editor->text_;
        // `editor` is tested after the wait, since the screen may have closed during the write.
        if (co_await editor->saveText() && editor) emit editor->saved(text);
    }(self), QStringLiteral("[SessionTextEditor] Save failed"));
}

QCoro::Task<bool> SessionTextEditor::saveText() {
    // False also stands for nothing to do, so a second save during a running one neither writes
    // nor emits `saved`.
    if (!hasChanges_ || saving_) co_return false;
    QPointer self(this);
    const bool recap = field_ == QStringLiteral("recap");
    // Text, field and id are copied before the wait: they can change meanwhile, and the editor
    // itself may be gone.
    const QString text = text_;
    const QVariant id = writeId();
    saving_ = true;
    emit changed();
    QString failure;
    try {
        // Thrown inside the try so that a missing id takes the same path as a failed write,
        // including the reset of saving_.
        if (!id.isValid()) throw std::runtime_error("Could not identify the session to update.");
        const SessionEditWriter::TextField field = recap ? SessionEditWriter::TextField::Recap : SessionEditWriter::TextField::MeetingMinutes;
        auto writing = TranscriptViewServices::namedWriter().writeText(id, field, text);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty()) failure = QStringLiteral("Unknown error");
    }
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (!failure.isEmpty()) {
        logger().e(recap ? QStringLiteral("[SummaryEditScreen] Save failed") : QStringLiteral("[NotesEditScreen] Save failed"), failure);
        (void)ToastService::showError(t.error(), ToastService::described(recap ? t.saveSummaryErrorMessage(failure)
                                                                          : t.saveNotesErrorMessage(failure)));
        // Members are touched only behind this check; the log and the toast above use locals
        // alone.
        if (self) {
            saving_ = false;
            emit changed();
        }
        co_return false;
    }
    // The write landed whether or not the screen is still there: the toast says so either way.
    ToastService::showSuccess(t.success(), ToastService::described(recap ? t.summarySavedSuccess() : t.notesSavedSuccess()));
    if (!self) co_return false;
    saving_ = false;
    // Text typed during the write is not stored yet: if "A" was written and the field now holds
    // "AB", the changes stay marked.
    if (text_ == text) hasChanges_ = false;
    emit changed();
    co_return true;
}
