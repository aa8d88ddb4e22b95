#pragma once

// The save of the transcript edit screen, in its two modes: turn by turn (over a TranscriptTurnEdit)
// when the stored turns can be edited, else one flat text. Every save writes strictly: a failure
// keeps the screen open with its edits and shows the screen's own message.

#include "core/models/session_speaker_map.h"
#include "core/transcript/transcript_turn_edit.h"
#include "features/transcripts/session_edit_writer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

class TranscriptEditSave : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool turnMode READ turnMode CONSTANT)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
public:
    struct Inputs {
        QString transcript;
        std::optional<qint64> sessionId;
        std::optional<QString> firestoreId;
        std::optional<QString> transcriptSegments;
        std::optional<SessionSpeakerMap> speakerMap;
    };

    enum class Outcome { Saved, NothingToSave, TooLarge, Failed, Abandoned };
    struct Result {
        Outcome outcome = Outcome::NothingToSave;
        // The route's result: the saved text (flat) or the turn edit's result (turns).
        std::variant<std::monostate, QString, TranscriptTurnEditResult> value;
        // The toast's description ("Transcript saved successfully.", the failure texts).
        QString message;
    };

    // `writer` and `marker` (may be null) must outlive the save.
    TranscriptEditSave(Inputs inputs, SessionEditWriter *writer, PausedSessionMarker *marker,
                       QObject *parent = nullptr);

    bool turnMode() const { return turnEdit_ != nullptr; }
    bool hasChanges() const { return hasChanges_; }
    bool isSaving() const { return isSaving_; }
    bool canSave() const { return hasChanges_ && !isSaving_; }
    // Turn mode only.
    TranscriptTurnEdit *turnEdit() const { return turnEdit_.get(); }

    // Flat mode: the field's text changed.
    void setText(const QString &text);
    QString text() const { return text_; }
    // Turn mode: the editor changed the rows.
    void rowsChanged();
    // The name typed for a new speaker (label number).
    void setNewSpeakerName(qint64 label, const QString &name);

    // Writes the edit; the caller closes the screen on `Saved` only. Shows the toast.
    QCoro::Task<Result> save();

    // The speaker map that a turn save with corrections writes.
    SessionSpeakerMap speakerCorrectionMap(const TranscriptTurnEditResult &result, SpeakerMapTime now) const;

signals:
    void changed();

private:
    QVariant writeId() const;
    QCoro::Task<Result> saveFlat();
    QCoro::Task<Result> saveTurns();
    QCoro::Task<void> markPausedSessionEdited(QString savedText);

    Inputs inputs_;
    SessionEditWriter *writer_;
    PausedSessionMarker *marker_;
    std::unique_ptr<TranscriptTurnEdit> turnEdit_;
    QString text_;
    std::map<qint64, QString> newSpeakerNames_;
    bool hasChanges_ = false;
    bool isSaving_ = false;
};
