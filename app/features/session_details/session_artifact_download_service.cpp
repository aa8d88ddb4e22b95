/*
 * Turns a session document into the bytes of a text, Markdown, Word or PDF file and passes them to
 * file delivery under a generated name. The blank check comes first, then the session head is
 * added, then the renderer for the format runs, and the save comes last. Only the PDF rendering
 * and the save are awaited.
 */
#include "features/session_details/session_artifact_download_service.h"

#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"

// The day is taken in local time: 23:30 UTC on 5 March 2024 gives 2024-03-06 two hours east of
// UTC. Only the title is sanitised here; the kind goes in as given.
QString sessionArtifactFileName(const QString &title, const QString &kind, const QDateTime &date,
                                ArtifactFileFormat format) {
    const QDate day = date.toLocalTime().date();
    return FileDeliveryService::sanitizeFilename(title) + u'-' + kind + u'-' + QString::number(day.year()) + u'-' +
           QStringLiteral("%1").arg(day.month(), 2, 10, QChar(u'0')) + u'-' +
           QStringLiteral("%1").arg(day.day(), 2, 10, QChar(u'0')) + u'.' + artifactFileExtension(format);
}

QCoro::Task<ExportResult> SessionArtifactDownloadService::download(QDateTime date, QString kind, QString dialogTitle,
                                                                   SessionArtifactDocument document,
                                                                   ArtifactFileFormat format, QString title) const {
    // Copied before the first suspension: the caller's service may be gone when the save returns.
    const FileDeliveryService delivery = fileDelivery_;
    const ArtifactAssetLoader loadAsset = loadAsset_;
    if (SessionArtifactPlainTextRenderer::render(document).trimmed().isEmpty())
        co_return ExportResult::failed(ExportErrorType::NoData, QStringLiteral("There is no content to download."));
    // The file opens with the session's title and date, in the user's language (after the check:
    // a head alone is no content).
    const LocalizationManager *localization = LocalizationManager::current();
    document = SessionArtifactComposer::withSessionHead(
        std::move(document), title,
        language_tables::formatSessionDateWithWeekday(date, false, localization ? localization->locale().language : QStringLiteral("en")));
    // Rendered again because the head has changed the document, and ahead of the PDF case, which
    // moves the document away.
    const QString plainText = SessionArtifactPlainTextRenderer::render(document);
    QByteArray bytes;
    switch (format) {
    case ArtifactFileFormat::Text: bytes = plainText.toUtf8(); break;
    case ArtifactFileFormat::Markdown: bytes = SessionArtifactMarkdownRenderer::render(document).toUtf8(); break;
    case ArtifactFileFormat::Docx: bytes = SessionArtifactDocxRenderer::render(document); break;
    case ArtifactFileFormat::Pdf: {
        bool unsupported = false;
        // Font failures arrive as the base std::runtime_error, so catching the base here would
        // report them as unsupported characters.
        try {
            // The temporary renderer dies with this statement, before the await. That works
            // because the task starts at once and render() copies the loader before its first
            // suspension.
            QCoro::Task<QByteArray> rendering = SessionArtifactPdfRenderer(loadAsset).render(std::move(document));
            bytes = co_await std::move(rendering);
        } catch (const UnsupportedPdfCharactersException &) {
            unsupported = true;
        }
        if (unsupported)
            co_return ExportResult::failed(
                ExportErrorType::UnsupportedCharacters,
                QStringLiteral("This PDF contains characters unavailable in Inter. Download it as DOCX instead."));
        break;
    }
    }
    const QString extension = artifactFileExtension(format);
    const QString fileName = sessionArtifactFileName(title, kind, date, format);
    QCoro::Task<ExportResult> save = delivery.saveBytes(std::move(bytes), dialogTitle, extension, fileName);
    co_return co_await std::move(save);
}
