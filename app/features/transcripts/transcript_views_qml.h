#pragma once

// The QML faces of the notes tab and the recap and detailed-notes editors. They write through the
// TranscriptViewServices start-up named (none named: every write fails and says so).

#include "features/transcripts/session_edit_writer.h"
#include "features/transcripts/session_notes_model.h"
#include "features/transcripts/text_find_panel.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QQuickTextDocument>

// The notes tab's editor: the notes model over the text area's document. The host sets `session`
// (again whenever its shown session changes), or `sessionSource`, and mirrors `notesMirrored` into
// its own map.
class SessionNotesEditor : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariantMap session READ session WRITE setSession NOTIFY sessionChanged)
    // An object whose `shownSession` property (a map, with a notify signal) is the session; while
    // set, `session` is read from it in C++ and follows its changes, so a long transcript in the
    // map never becomes script values on its way here. Writes to `session` are then ignored.
    Q_PROPERTY(QObject *sessionSource READ sessionSource WRITE setSessionSource NOTIFY sessionSourceChanged)
    // Read once when the component completes.
    Q_PROPERTY(bool persistEdits READ persistEdits WRITE setPersistEdits NOTIFY persistEditsChanged)
    Q_PROPERTY(QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // "saving", "saved", "failed" or "" (which colour the status takes).
    Q_PROPERTY(QString saveState READ saveState NOTIFY statusChanged)
    Q_PROPERTY(QString saveStatus READ saveStatus NOTIFY statusChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY documentEdited)
    Q_PROPERTY(bool overAiLimit READ overAiLimit NOTIFY documentEdited)
    Q_PROPERTY(int plainTextLength READ plainTextLength NOTIFY documentEdited)
    // Bumped on every edit, so that the toolbar's toggles are asked again.
    Q_PROPERTY(int revision READ revision NOTIFY documentEdited)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY sessionChanged)
public:
    explicit SessionNotesEditor(QObject *parent = nullptr);
    ~SessionNotesEditor() override;

    void classBegin() override { }
    void componentComplete() override;

    QVariantMap session() const { return session_; }
    void setSession(const QVariantMap &session);
    QObject *sessionSource() const { return sessionSource_; }
    void setSessionSource(QObject *source);
    bool persistEdits() const { return persistEdits_; }
    void setPersistEdits(bool persist);
    QQuickTextDocument *textDocument() const { return textDocument_; }
    void setTextDocument(QQuickTextDocument *document);
    bool ready() const { return model_ != nullptr; }
    QString saveState() const;
    QString saveStatus() const { return model_ ? model_->saveStatus() : QString(); }
    QString counterText() const;
    bool overAiLimit() const { return model_ && model_->overAiLimit(); }
    int plainTextLength() const { return model_ ? model_->plainTextLength() : 0; }
    int revision() const { return revision_; }
    bool readOnly() const;
    SessionNotesModel *model() const { return model_; }

    // The toolbar: 0 bold, 1 italic, 2 underline, 3 bulleted list, 4 numbered list.
    Q_INVOKABLE bool isFormatActive(int format, int selectionStart, int selectionEnd) const;
    Q_INVOKABLE void toggleFormat(int format, int selectionStart, int selectionEnd);
    // Inserts the elapsed-time stamp at `position`; answers the caret position after it.
    Q_INVOKABLE int insertTimestamp(int position);
    // Saves now what the debounce would save later (the host's flush).
    Q_INVOKABLE void flush();
    // The files a paste would add: the clipboard's existing local files, none for an http link.
    Q_INVOKABLE QStringList clipboardFilePaths() const;
    // Leaves the reference line of an added file at `selectionEnd`; answers the caret after it.
    Q_INVOKABLE int insertAttachmentReference(int selectionEnd, const QString &name);
    // Pastes the clipboard's text (or the window system's selection) over the selection as plain
    // text; answers the caret after it.
    Q_INVOKABLE int pastePlainText(int selectionStart, int selectionEnd, bool fromSelection = false);

signals:
    void sessionChanged();
    void sessionSourceChanged();
    void persistEditsChanged();
    void textDocumentChanged();
    void readyChanged();
    void statusChanged();
    void documentEdited();
    void notesMirrored(const QString &notes);

private slots:
    void readSessionSource();

private:
    void open();
    void attach();
    void applySession(const QVariantMap &session);

    QVariantMap session_;
    QPointer<QObject> sessionSource_;
    QMetaObject::Connection sessionSourceConnection_;
    bool persistEdits_ = true;
    bool complete_ = false;
    QPointer<QQuickTextDocument> textDocument_;
    SessionNotesModel *model_ = nullptr;
    int revision_ = 0;
};

// The recap or detailed-notes editor: the text against the one it opened with, the find panel,
// and the save, which closes the screen (saved) only after the write landed; a failed write keeps
// the screen open with its edits and shows "Failed to save notes: {error}" (or the summary's text).
class SessionTextEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "recap" or "meeting_minutes".
    Q_PROPERTY(QString field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(QString initialText READ initialText WRITE setInitialText NOTIFY initialTextChanged)
    Q_PROPERTY(QVariant localId READ localId WRITE setLocalId NOTIFY idsChanged)
    Q_PROPERTY(QString firestoreId READ firestoreId WRITE setFirestoreId NOTIFY idsChanged)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString findStatus READ findStatus NOTIFY findChanged)
    Q_PROPERTY(bool canStep READ canStep NOTIFY findChanged)
public:
    explicit SessionTextEditor(QObject *parent = nullptr);

    QString field() const { return field_; }
    void setField(const QString &field);
    QString initialText() const { return initialText_; }
    void setInitialText(const QString &text);
    QVariant localId() const { return localId_; }
    void setLocalId(const QVariant &id);
    QString firestoreId() const { return firestoreId_; }
    void setFirestoreId(const QString &id);
    bool hasChanges() const { return hasChanges_; }
    bool saving() const { return saving_; }
    QString findStatus() const { return find_.statusText(); }
    bool canStep() const { return find_.canStep(); }
    TextFindPanel &findPanel() { return find_; }

    // The field's text changed; `caret` is its cursor position (for the find's current match).
    Q_INVOKABLE void textEdited(const QString &text, int caret);
    Q_INVOKABLE void find(const QString &query);
    Q_INVOKABLE void nextMatch() { find_.next(); }
    Q_INVOKABLE void previousMatch() { find_.previous(); }
    Q_INVOKABLE void clearFind() { find_.clear(); }
    Q_INVOKABLE void closeFind() { find_.close(); }
    Q_INVOKABLE void save();
    // The save itself: true when it landed (the screen then closes with the text).
    QCoro::Task<bool> saveText();

    // The session id written to: the cloud id, else the local id (an integer, or text holding one).
    QVariant writeId() const;

signals:
    void fieldChanged();
    void initialTextChanged();
    void idsChanged();
    void changed();
    void findChanged();
    // Select [start, end), or collapse the selection when start is -1.
    void selectRequested(int start, int end);
    void saved(const QString &text);

private:
    QString field_ = QStringLiteral("meeting_minutes");
    QString initialText_;
    QString text_;
    QVariant localId_;
    QString firestoreId_;
    bool hasChanges_ = false;
    bool saving_ = false;
    TextFindPanel find_;
};
