/*
 * Decides from a file's name whether it can be attached, and which MIME type and unit noun go with
 * it. The path checks cut out the extension and look it up in three fixed lists, while the MIME
 * lookup has its own table, so a new type needs an entry in the table and in one of the lists.
 * Lists and table hold lower-case extensions without a dot, and both kinds of lookup bring their
 * input to that form first.
 */
#include "features/attachments/attachment_file_types.h"

#include <QHash>

namespace {

const QHash<QString, QString> &mimeTable() {
    // Built on the first call and kept for the life of the program, so the reference and iterators
    // into it stay valid.
    static const QHash<QString, QString> table{
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"heic", "image/heic"},
        {"webp", "image/webp"},
        {"pdf", "application/pdf"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"md", "text/markdown"},
        {"pages", "application/vnd.apple.pages"},
        {"numbers", "application/vnd.apple.numbers"},
        {"key", "application/vnd.apple.keynote"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
    };
    return table;
}

}  // namespace

const QStringList &AttachmentFileTypes::imageExtensions() {
    static const QStringList list{"jpg", "jpeg", "png", "heic", "webp"};
    return list;
}

const QStringList &AttachmentFileTypes::documentExtensions() {
    static const QStringList list{"pdf", "docx", "pptx", "xlsx", "csv", "txt", "md", "pages", "numbers", "key"};
    return list;
}

const QStringList &AttachmentFileTypes::legacyOfficeExtensions() {
    static const QStringList list{"doc", "xls", "ppt"};
    return list;
}

QString AttachmentFileTypes::extension(const QString &path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1) and a dot in first place (0): ".env" gives nothing, while
    // "a/b.c/Scan.PDF" gives "pdf". A name that ends in a dot gives an empty extension too, which
    // none of the lists contains.
    if (dot <= 0) return {};
    return name.mid(dot + 1).toLower();
}

bool AttachmentFileTypes::isImagePath(const QString &path) { return imageExtensions().contains(extension(path)); }
bool AttachmentFileTypes::isDocumentPath(const QString &path) { return documentExtensions().contains(extension(path)); }
bool AttachmentFileTypes::isLegacyOfficePath(const QString &path) { return legacyOfficeExtensions().contains(extension(path)); }
bool AttachmentFileTypes::isAttachablePath(const QString &path) {
    // Legacy Office files pass here, so a caller that wants to refuse them has to ask
    // isLegacyOfficePath() as well.
    return isImagePath(path) || isDocumentPath(path) || isLegacyOfficePath(path);
}

std::optional<QString> AttachmentFileTypes::mimeForExtension(const QString &extension) {
    QString key = extension.toLower();
    // One leading dot is dropped, because the table's keys have none.
    if (key.startsWith(QLatin1Char('.'))) key.remove(0, 1);
    const auto it = mimeTable().constFind(key);
    if (it == mimeTable().constEnd()) return std::nullopt;
    return *it;
}

// Works on parts of the MIME type, so pptx and Keynote files both give "slides". Word files, plain
// text, Markdown and the old Office types match no test and fall through to "parts".
QString AttachmentFileTypes::unitNounForMime(const QString &mimeType) {
    if (mimeType == QLatin1String("application/pdf")) return QStringLiteral("pages");
    if (mimeType.contains(QLatin1String("presentation"))) return QStringLiteral("slides");
    if (mimeType.contains(QLatin1String("keynote"))) return QStringLiteral("slides");
    if (mimeType.contains(QLatin1String("spreadsheet"))) return QStringLiteral("rows");
    if (mimeType == QLatin1String("text/csv")) return QStringLiteral("rows");
    if (mimeType.contains(QLatin1String("numbers"))) return QStringLiteral("rows");
    if (mimeType.startsWith(QLatin1String("image/"))) return QStringLiteral("images");
    return QStringLiteral("parts");
}
