#include "features/session_details/session_artifact_download_service.h"

QString sessionArtifactFileName(const QString &title, const QString &kind, const QDateTime &date,
                                ArtifactFileFormat format) {
    return FileDeliveryService::sanitizeFilename(title) + u'-' + kind + u'-' +
           date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) + u'.' + artifactFileExtension(format);
}

QCoro::Task<ExportResult> SessionArtifactDownloadService::download(QDateTime date, QString kind, QString dialogTitle,
                                                                   SessionArtifactDocument document,
                                                                   ArtifactFileFormat format, QString title) const {
    const FileDeliveryService delivery = fileDelivery_;  // copied before the first suspension
    if (SessionArtifactPlainTextRenderer::render(document).trimmed().isEmpty())
        co_return ExportResult::failed(ExportErrorType::NoData, QStringLiteral("There is no content to download."));
    QByteArray bytes;
    switch (format) {
    case ArtifactFileFormat::Text: bytes = SessionArtifactPlainTextRenderer::render(document).toUtf8(); break;
    case ArtifactFileFormat::Markdown: bytes = SessionArtifactMarkdownRenderer::render(document).toUtf8(); break;
    case ArtifactFileFormat::Docx:
    case ArtifactFileFormat::Pdf:
        co_return ExportResult::failed(ExportErrorType::Unknown, QStringLiteral("This format is not available."));
    }
    const QString extension = artifactFileExtension(format);
    const QString fileName = sessionArtifactFileName(title, kind, date, format);
    QCoro::Task<ExportResult> save = delivery.saveBytes(std::move(bytes), dialogTitle, extension, fileName);
    co_return co_await std::move(save);
}
