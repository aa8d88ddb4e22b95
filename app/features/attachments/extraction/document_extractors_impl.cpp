/*
 * Maps a file's MIME type to the extraction session that can read it, and refuses every type it
 * doesn't list.
 */
#include "document_extractor.h"
#include "docx_extraction.h"
#include "iwork_extraction.h"
#include "pdf_extraction_session.h"
#include "pptx_extraction.h"
#include "text_extractor_core.h"
#include "xlsx_extraction.h"

// The comparison is exact and case-sensitive, so "text/plain; charset=utf-8" matches nothing and
// ends in the throw. `dir` is moved only in the branch that is taken, so the session built there
// becomes its owner.
std::unique_ptr<ExtractionSession> documentSessionFactory(const QString &path, const QString &mime, StagedDir dir) {
    if (mime == QLatin1String("application/pdf")) return std::make_unique<PdfExtractionSession>(path, std::move(dir));
    if (mime == QLatin1String("text/plain") || mime == QLatin1String("text/markdown"))
        return std::make_unique<TextExtractionSession>(path, std::move(dir));
    if (mime == QLatin1String("text/csv")) return std::make_unique<CsvExtractionSession>(path, std::move(dir));
    if (mime == QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document"))
        return std::make_unique<DocxExtractionSession>(path, std::move(dir));
    if (mime == QLatin1String("application/vnd.openxmlformats-officedocument.presentationml.presentation"))
        return std::make_unique<PptxExtractionSession>(path, std::move(dir));
    if (mime == QLatin1String("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"))
        return std::make_unique<XlsxExtractionSession>(path, std::move(dir));
    if (mime == QLatin1String("application/vnd.apple.pages") || mime == QLatin1String("application/vnd.apple.numbers") ||
        mime == QLatin1String("application/vnd.apple.keynote"))
        return std::make_unique<IworkExtractionSession>(path, std::move(dir));
    // This throw is the function's only way out without a session, so a caller never gets null for
    // an unknown type.
    throwExtraction(AttachmentFailureReason::unsupportedFormat);
}
