#pragma once

// Renders a session document in the chosen format and saves it through the file delivery service,
// under the name "<title>-<kind>-<yyyy-MM-dd>.<extension>".

#include "core/files/file_delivery_service.h"
#include "features/session_details/session_artifact_document.h"

#include <QDateTime>

// The proposed file name: the sanitised title, the kind ("recap", "detailed-notes", "all-data")
// and the local day of `date`.
QString sessionArtifactFileName(const QString &title, const QString &kind, const QDateTime &date,
                                ArtifactFileFormat format);

class SessionArtifactDownloadService {
public:
    explicit SessionArtifactDownloadService(FileDeliveryService fileDelivery) : fileDelivery_(std::move(fileDelivery)) { }

    // A document whose plain text is blank is refused (`NoData`); text and Markdown are saved as
    // UTF-8. Word and PDF are not rendered in this build (`Unknown`).
    QCoro::Task<ExportResult> download(QDateTime date, QString kind, QString dialogTitle, SessionArtifactDocument document,
                                       ArtifactFileFormat format, QString title) const;

private:
    FileDeliveryService fileDelivery_;
};
