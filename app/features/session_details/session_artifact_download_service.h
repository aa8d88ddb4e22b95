#pragma once

// Renders a session document in the chosen format and saves it through the file delivery service,
// under the name "<title>-<kind>-<yyyy-MM-dd>.<extension>".

#include "core/files/file_delivery_service.h"
#include "features/session_details/session_artifact_binary_renderer.h"
#include "features/session_details/session_artifact_document.h"

#include <QDateTime>

// The proposed file name: the sanitised title, the kind ("recap", "detailed-notes", "all-data")
// and the calendar day of `date`.
QString sessionArtifactFileName(const QString &title, const QString &kind, const QDateTime &date,
                                ArtifactFileFormat format);

class SessionArtifactDownloadService {
public:
    // `loadAsset` reads the PDF faces; the bundled assets when none is given.
    explicit SessionArtifactDownloadService(FileDeliveryService fileDelivery, ArtifactAssetLoader loadAsset = {})
        : fileDelivery_(std::move(fileDelivery)), loadAsset_(loadAsset ? std::move(loadAsset) : bundledAssetLoader()) { }

    // A document whose plain text is blank is refused (`NoData`) before any dialog; text and
    // Markdown are saved as UTF-8, Word and PDF rendered first. A character the PDF faces lack
    // gives `UnsupportedCharacters`; any other rendering error reaches the caller.
    QCoro::Task<ExportResult> download(QDateTime date, QString kind, QString dialogTitle, SessionArtifactDocument document,
                                       ArtifactFileFormat format, QString title) const;

private:
    FileDeliveryService fileDelivery_;
    ArtifactAssetLoader loadAsset_;
};
