#pragma once

// The QML face of the transcript edit screen: the save (TranscriptEditSave) over the named
// TranscriptViewServices, the flat text's find panel, and in turn mode the rows of the turn edit
// with their selection, speaker moves, deletes, splits and the one undo step. The inputs are read
// once, when the component completes.

#include "features/transcripts/text_find_panel.h"
#include "features/transcripts/transcript_edit_save.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The split picker's run of a turn's text: a piece per word start (the first piece's word cannot be
// picked), each piece's first line as one word with its white space runs made single spaces, then
// its further lines, each on a line of its own, as plain text (blank ones as bare line breaks).
// Entries: {"kind": "word", "text", "offset", "pickable"}, {"kind": "break"}, {"kind": "text", "text"}.
QVariantList splitPickerPieces(const QString &text, const QList<int> &wordStarts);

class TranscriptEditor : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString transcript READ transcript WRITE setTranscript NOTIFY inputsChanged)
    Q_PROPERTY(QVariant localId READ localId WRITE setLocalId NOTIFY inputsChanged)
    Q_PROPERTY(QString cloudId READ cloudId WRITE setCloudId NOTIFY inputsChanged)
    Q_PROPERTY(QString transcriptSegments READ transcriptSegments WRITE setTranscriptSegments NOTIFY inputsChanged)
    // The session's `speaker_map` as stored (JSON text or a map); anything else reads as none.
    Q_PROPERTY(QVariant speakerMap READ speakerMap WRITE setSpeakerMap NOTIFY inputsChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool turnMode READ turnMode NOTIFY changed)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString findStatus READ findStatus NOTIFY findChanged)
    Q_PROPERTY(bool canStep READ canStep NOTIFY findChanged)
    // Turn mode: one map per row: "id", "label" (speaker label number, -1 for none), "speaker"
    // (the shown name), "color", "time" (empty for an untimed turn), "text", "selected", "gap",
    // "splitNew" (made by the last split), "canSplit" (the text has a word to split before).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY rowsChanged)
    // "2 turns selected · 1 speaker"; empty without a selection.
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY rowsChanged)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY rowsChanged)
    // The undo step's text; empty without one.
    Q_PROPERTY(QString undoText READ undoText NOTIFY rowsChanged)
    // [{"label", "name", "color"}] in label order.
    Q_PROPERTY(QVariantList speakerChoices READ speakerChoices NOTIFY rowsChanged)
    // The row whose split picker is open; -1 for none. Every change of the rows closes it.
    Q_PROPERTY(int splittingRowId READ splittingRowId NOTIFY rowsChanged)
    // The name last typed for a new speaker was refused ("Enter a valid speaker name.").
    Q_PROPERTY(bool nameInvalid READ nameInvalid NOTIFY nameInvalidChanged)
public:
    // The speaker colours, by (label - 1) mod 6.
    static QString speakerColor(qint64 label);

    explicit TranscriptEditor(QObject *parent = nullptr);
    ~TranscriptEditor() override;

    void classBegin() override { }
    void componentComplete() override;

    QString transcript() const { return transcript_; }
    void setTranscript(const QString &value);
    QVariant localId() const { return localId_; }
    void setLocalId(const QVariant &value);
    QString cloudId() const { return cloudId_; }
    void setCloudId(const QString &value);
    QString transcriptSegments() const { return segments_; }
    void setTranscriptSegments(const QString &value);
    QVariant speakerMap() const { return speakerMap_; }
    void setSpeakerMap(const QVariant &value);

    bool ready() const { return save_ != nullptr; }
    bool turnMode() const { return save_ && save_->turnMode(); }
    bool hasChanges() const { return save_ && save_->hasChanges(); }
    bool saving() const { return save_ && save_->isSaving(); }
    bool canSave() const { return save_ && save_->canSave(); }
    QString findStatus() const { return find_.statusText(); }
    bool canStep() const { return find_.canStep(); }
    QVariantList rows() const;
    int selectedCount() const;
    QString selectionText() const;
    QString deleteText() const;
    QString undoText() const;
    QVariantList speakerChoices() const;
    TranscriptEditSave *editSave() const { return save_.get(); }

    // ---- flat mode
    Q_INVOKABLE void textEdited(const QString &text);
    Q_INVOKABLE void find(const QString &query);
    Q_INVOKABLE void nextMatch() { find_.next(); }
    Q_INVOKABLE void previousMatch() { find_.previous(); }
    Q_INVOKABLE void clearFind() { find_.clear(); }
    Q_INVOKABLE void closeFind() { find_.close(); }

    // ---- turn mode
    Q_INVOKABLE void toggleRow(int id, bool shift);
    Q_INVOKABLE void selectThrough(int id, bool below);
    Q_INVOKABLE void cancelSelection();
    Q_INVOKABLE void updateText(int id, const QString &text);
    // Splits the row before the word at or after `offset`; false when it cannot be split there.
    Q_INVOKABLE bool splitAt(int id, int offset);
    Q_INVOKABLE bool canSplitAt(int id, int offset) const;
    // "Split at cursor" with the caret in the row's text (`caret`, -1 for none) splits there; else
    // "Split turn" clears the selection and opens the row's split picker.
    Q_INVOKABLE void startSplit(int id, int caret);
    Q_INVOKABLE void cancelSplit();
    // The picker's run of row `id` (see splitPickerPieces).
    Q_INVOKABLE QVariantList splitPieces(int id) const;
    int splittingRowId() const { return splittingRowId_; }
    // Moves the rows (the selection when `id` is -1) to speaker `label`; 0 makes a new speaker.
    // Answers the label the rows now have.
    Q_INVOKABLE int assignSpeaker(int id, int label);
    // The name typed for a new speaker, trimmed; false (nothing kept, nameInvalid) when the speaker
    // map would refuse it: control characters, over 80 characters, or "speaker" and a number. An
    // empty name ends the naming without one.
    Q_INVOKABLE bool commitName(int label, const QString &name);
    Q_INVOKABLE void nameSpeaker(int label, const QString &name) { (void)commitName(label, name); }
    // Typing again clears the refusal.
    Q_INVOKABLE void clearNameInvalid();
    // A save refused for a refused name whose field is not on screen: the error toast.
    Q_INVOKABLE void reportInvalidName();
    bool nameInvalid() const { return nameInvalid_; }
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void undo();

    // "Learn more about editing transcripts": the help centre's article.
    Q_INVOKABLE void openHelp();

    Q_INVOKABLE void save();
    // The save; on success the route's result (see `saved`), else none.
    QCoro::Task<std::optional<QVariantMap>> saveEdit();

signals:
    void inputsChanged();
    void changed();
    void findChanged();
    void rowsChanged();
    void nameInvalidChanged();
    void selectRequested(int start, int end);
    // The saved edit: {"transcript", "transcriptSegments", "speakerMap" (JSON text or null),
    // "removedTurnCount", "speakersChanged", "turns" (false for a flat save)}.
    void saved(const QVariantMap &result);

private:
    enum class UndoKind { Speaker, Split, Delete };
    void rowsEdited();
    QString nameFor(const TranscriptTurn &turn) const;

    QString transcript_;
    QVariant localId_;
    QString cloudId_;
    QString segments_;
    QVariant speakerMap_;
    bool complete_ = false;
    std::optional<SessionSpeakerMap> decodedMap_;
    std::unique_ptr<TranscriptEditSave> save_;
    TextFindPanel find_;
    QString text_;
    UndoKind undoKind_ = UndoKind::Delete;
    int speakerChangeCount_ = 0;
    int splitNewRowId_ = -1;
    int splittingRowId_ = -1;
    bool nameInvalid_ = false;
    std::map<qint64, QString> names_;
};
