#pragma once

// The text a stored transcript view copies and downloads (the version on screen, with the names
// and, when shown, the timestamps the view shows), the download's file name, and the download.

#include "core/files/file_delivery_service.h"
#include "core/models/transcript_speaker_labels.h"
#include "core/models/transcript_turn.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include <qcoro/qcorotask.h>

// What the view shows, as far as its text goes.
struct DisplayedTranscriptSource {
    bool showCleaned = false;
    // The cleaned turns when they are fresh; without them the cleaned text shows as stored.
    std::optional<TranscriptTurnList> freshCleanedTurns;
    QString cleanedText;
    QString segmentsJson;  // the session's `transcript_segments`
    std::optional<QString> transcriptText;  // the host's flat transcript, when given
    nlohmann::ordered_json transcript;      // the session's `transcript` value
    TranscriptSpeakerLabels speakers;
    bool timestampPreference = false;
};

// Turns one after another, a blank line between; a label line per turn with a speaker (with the
// time when the preference is on and the turns are timed); else the flat text.
QString displayedTranscriptText(const DisplayedTranscriptSource &source);

// Puts the text on the clipboard with the "Content copied to clipboard" toast; an empty text does
// nothing (false).
bool copyTranscriptText(const QString &text);

// "<title> - yyyy-MM-dd.txt": the title made safe for file systems ("Untitled Session" when there
// is none); the date read from the session's ISO-8601 `date` as it stands, else from `now`.
QString transcriptDownloadFileName(const std::optional<QString> &title, const std::optional<QString> &date,
                                   const QDateTime &now);

enum class TranscriptDownloadOutcome { Saved, Cancelled, Empty, Failed, Abandoned };

// Saves `text` through the save dialog. `Abandoned` when `view` went away while the dialog was
// open. Logs as the view does; shows no toast (see transcriptDownloadToast).
QCoro::Task<TranscriptDownloadOutcome> downloadTranscriptText(FileDeliveryService delivery, QString text,
                                                              QString fileName, QPointer<QObject> view);

// The error toast's description for an outcome, or nothing for one that shows no toast.
std::optional<QString> transcriptDownloadErrorText(TranscriptDownloadOutcome outcome);
