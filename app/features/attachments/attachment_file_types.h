#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The one table of file types the App accepts as attachments: images, documents, and the legacy
// Office types that have a MIME type but are refused with their own message.
class AttachmentFileTypes {
public:
    static const QStringList &imageExtensions();     // jpg jpeg png heic webp
    static const QStringList &documentExtensions();  // pdf docx pptx xlsx csv txt md pages numbers key
    static const QStringList &legacyOfficeExtensions();  // doc xls ppt

    // The last path component's extension, lower-cased, without its dot; empty when there is
    // none (a dot that begins the file name does not count).
    static QString extension(const QString &path);
    static bool isImagePath(const QString &path);
    static bool isDocumentPath(const QString &path);
    static bool isLegacyOfficePath(const QString &path);
    static bool isAttachablePath(const QString &path);
    // "PDF", ".pdf" or "pdf" → its MIME type; none when the table does not list it.
    static std::optional<QString> mimeForExtension(const QString &extension);
    // The noun of the units extraction counts: "pages", "slides", "rows", "images" or "parts".
    static QString unitNounForMime(const QString &mimeType);
};
