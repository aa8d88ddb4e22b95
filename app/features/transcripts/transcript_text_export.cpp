/*
 * Picks the text version a transcript view shows, then copies it or saves it as a file.
 * displayedTranscriptText chooses the version, and the copy and download functions take its result
 * as a plain string. The download reports an outcome instead of showing a toast;
 * transcriptDownloadErrorText turns that outcome into a message where there is one.
 */
#include "features/transcripts/transcript_text_export.h"

#include "core/transcript/stored_transcript_segments.h"
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_normalizer.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>

#include <exception>

namespace {

QString turnsText(const TranscriptTurnList &turns, const DisplayedTranscriptSource &source) {
    // The preference alone is not enough: turns without times are written without timestamps.
    const bool timestamps = source.timestampPreference && hasTimedTranscriptTurns(turns);
    return buildResolvedTranscriptTurnText(turns, source.speakers, timestamps);
}

// The date part of an ISO-8601 date-time as written, without moving it between time zones.
std::optional<QDate> isoDate(const QString &text) {
    const QString trimmed = text.trimmed();
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        // The date is read in the text's own offset: "2024-03-01T23:30:00-05:00" gives 2024-03-01,
        // where a conversion to UTC would give 2024-03-02.
        const QDateTime parsed = QDateTime::fromString(trimmed, format);
        if (parsed.isValid()) return parsed.date();
    }
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    if (date.isValid()) return date;
    return std::nullopt;
}

}  // namespace

// The cleaned view never falls back to the stored turns: without fresh cleaned turns it gives the
// cleaned text, even an empty one. The stored view tries the segments, then the flat text, then
// the raw transcript value.
QString displayedTranscriptText(const DisplayedTranscriptSource &source) {
    if (source.showCleaned) {
        if (source.freshCleanedTurns) return turnsText(*source.freshCleanedTurns, source);
        return source.cleanedText;
    }
    if (const auto turns = decodeStoredTranscriptSegments(source.segmentsJson)) return turnsText(*turns, source);
    // Tests for presence, not content: a given but empty text is returned as it is.
    if (source.transcriptText) return *source.transcriptText;
    return normalizeTranscript(source.transcript);
}

bool copyTranscriptText(const QString &text) {
    if (text.isEmpty()) return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    ToastService::showSuccess(t.success(), ToastService::described(t.copiedToClipboard()));
    return true;
}

QString transcriptDownloadFileName(const std::optional<QString> &title, const std::optional<QString> &date,
                                   const QDateTime &now) {
    const QString base = FileDeliveryService::sanitizeFilename(
        title ? *title : LocalizationManager::currentOrEnglish().untitledSession());
    // A missing date and one that cannot be read both end at the day of `now`.
    const QDate day = (date ? isoDate(*date) : std::nullopt).value_or(now.date());
    return base + QStringLiteral(" - ") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt");
}

// The parameters are taken by value so that the coroutine owns them while the dialog is open, when
// the caller's own may be gone.
QCoro::Task<TranscriptDownloadOutcome> downloadTranscriptText(FileDeliveryService delivery, QString text,
                                                              QString fileName, QPointer<QObject> view) {
    if (text.isEmpty()) co_return TranscriptDownloadOutcome::Empty;
    const QString dialogTitle = LocalizationManager::currentOrEnglish().downloadTranscriptDialogTitle();
    try {
        const ExportResult result =
            co_await delivery.saveBytes(text.toUtf8(), dialogTitle, QStringLiteral("txt"), fileName);
        // Checked before the result, so even a finished save counts as Abandoned once the view is
        // gone.
        if (!view) co_return TranscriptDownloadOutcome::Abandoned;
        if (result.success) {
            logger().i(QStringLiteral("[Transcript] Transcript save initiated."));
            co_return TranscriptDownloadOutcome::Saved;
        }
        if (result.cancelled()) {
            logger().i(QStringLiteral("[Transcript] User cancelled transcript download."));
            co_return TranscriptDownloadOutcome::Cancelled;
        }
        co_return TranscriptDownloadOutcome::Failed;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[Transcript] Error downloading transcript"), QString::fromUtf8(e.what()));
    }
    // Reached only after a caught exception; the view may have gone away during the wait here too.
    co_return view ? TranscriptDownloadOutcome::Failed : TranscriptDownloadOutcome::Abandoned;
}

std::optional<QString> transcriptDownloadErrorText(TranscriptDownloadOutcome outcome) {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    switch (outcome) {
    case TranscriptDownloadOutcome::Empty: return t.noTranscriptToDownload();
    case TranscriptDownloadOutcome::Failed: return t.downloadFailedError();
    default: return std::nullopt;
    }
}
