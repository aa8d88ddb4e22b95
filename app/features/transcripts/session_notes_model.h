#pragma once

// The notes tab of one session: the rich-text document of its `session_notes`, saved two seconds
// after the last change and when the App is hidden, mirrored at once into the shown session's map,
// following the session while a live one receives its ids late and reloading when another is
// shown. A failed save keeps the notes pending and shows "Failed to save notes: {error}" until the
// next save, which the next change (or the next hide) runs.

#include "features/transcripts/session_edit_writer.h"
#include "ui/controls/auto_save_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QVariantMap>

#include <memory>
#include <optional>

// The session a notes editor holds: its ids and date as they were when the editor opened (the
// cloud id is adopted when it arrives for the same session).
struct NotesSessionIdentity {
    QVariant id;
    QVariant firestoreId;
    QVariant date;

    static NotesSessionIdentity of(const QVariantMap &session);
    // The trimmed cloud id; none when missing or blank.
    std::optional<QString> cloudId() const;
    // The cloud id when present, else the local id; none without either.
    std::optional<QVariant> saveId() const;
};

// Unknown identities count as the same session.
bool isSameNotesSession(const NotesSessionIdentity *a, const NotesSessionIdentity &b);

class SessionNotesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString saveStatus READ saveStatus NOTIFY statusChanged)
    Q_PROPERTY(bool saveFailed READ saveFailed NOTIFY statusChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY statusChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY documentEdited)
    Q_PROPERTY(bool overAiLimit READ overAiLimit NOTIFY documentEdited)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY sessionChanged)
public:
    static constexpr int kAiCharacterLimit = 10000;

    // The toolbar's five toggles.
    enum class Format { Bold, Italic, Underline, BulletedList, NumberedList };
    Q_ENUM(Format)

    // `writer` must outlive the model and every save it started.
    SessionNotesModel(SessionEditWriter *writer, bool persistEdits, QObject *parent = nullptr);
    ~SessionNotesModel() override;

    QTextDocument *document() const { return document_; }
    // The editor's own document (the text area's) takes the notes' place; the model keeps driving it
    // (and its own document again once that one is destroyed).
    void attachDocument(QTextDocument *document);
    QVariantMap session() const { return session_; }
    // The host's shown session (its `session_notes` included): the first call opens the editor;
    // later calls follow the session (see the class comment).
    void setSession(const QVariantMap &session);

    bool readOnly() const;
    // "Saving...", "Saved" (for 3 s), "Failed to save notes: {error}", or empty.
    QString saveStatus() const;
    bool saveFailed() const;
    bool saving() const;
    // "{N} / 10000" up to the limit, "Rozi uses first 10000 chars" above it.
    QString counterText() const;
    bool overAiLimit() const;
    int plainTextLength() const;

    // The stamp the timestamp button inserts: "[mm:ss] " since the session's start (minutes not
    // wrapped), "[--:--] " without a readable date.
    static QString elapsedStamp(const QVariant &date, const QDateTime &now);

    // Whether the selection (or the typing style at a collapsed caret) carries the format.
    Q_INVOKABLE bool isFormatActive(Format format, int selectionStart, int selectionEnd) const;
    // A toggle's tap: applies the format, or removes it when the selection carries it already.
    Q_INVOKABLE void toggleFormat(Format format, int selectionStart, int selectionEnd);

    // The timestamp button of a live session: inserts the stamp at `position` (clamped to the text);
    // answers the caret position just after it.
    int insertElapsedStamp(int position, const QDateTime &now);

    // A notes edit made while cloud sync was off lost against the cloud copy (the sync-off edit
    // reports `sessionCloudId`, the losing and winning notes and the account). The editor takes
    // the winner only while it shows that session for the signed-in user and still holds exactly
    // the losing notes; after further typing it keeps the newer text.
    void applyConflictLoss(const QString &sessionCloudId, const QString &losingNotes, const QString &uid,
                           const QString &winningNotes, const QString &signedInUid);

    // Saves now what the debounce would save later.
    void flush();
    AutoSaveManager *autoSave() const { return manager_; }

signals:
    void statusChanged();
    void documentEdited();
    void sessionChanged();
    // The notes were written into the shown session's map (`session()` holds them).
    void sessionNotesMirrored(QString notes);

private:
    class Saver;
    void openEditor(const std::optional<QString> &draft);
    // Hands the running manager over to finish its save on its own, then forgets it.
    void retireEditor();
    void onContentsChanged();
    QString serialized() const;
    void mirror(const QString &notes);

    SessionEditWriter *writer_;
    bool persistEdits_;
    QVariantMap session_;
    bool opened_ = false;
    QTextDocument *ownDocument_;
    QTextDocument *document_;
    std::shared_ptr<NotesSessionIdentity> snapshot_;
    QPointer<AutoSaveManager> manager_;
    Saver *saver_ = nullptr;
    bool loading_ = false;
};
