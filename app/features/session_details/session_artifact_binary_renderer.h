#pragma once

// The two binary renderings of a session document, both over its paragraph model: PDF, set in the
// bundled Inter faces on A4 with its own page flow, and Word (DOCX) on US Letter, whose package
// carries no font so the reader's application chooses the faces.

#include "features/session_details/session_artifact_document.h"
#include "features/session_details/session_artifact_paragraphs.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>
#include <vector>

// Raised before any layout when a character of the document is in neither PDF face.
class UnsupportedPdfCharactersException : public std::runtime_error {
public:
    // At most 8 code points, in order of first appearance, without duplicates.
    explicit UnsupportedPdfCharactersException(std::vector<char32_t> codePoints);
    const std::vector<char32_t> &codePoints() const { return codePoints_; }

private:
    std::vector<char32_t> codePoints_;
};

// Reads an asset ("assets/fonts/Inter/Inter-Regular.ttf") and gives its bytes; throws when it
// cannot.
using ArtifactAssetLoader = std::function<QCoro::Task<QByteArray>(QString path)>;
// The application's bundled assets, read from its resources.
ArtifactAssetLoader bundledAssetLoader();

// Soft hyphens, zero-width and direction marks, word joiners and byte-order marks removed; line
// and paragraph separators made line feeds.
QString pdfText(const QString &text);

class SessionArtifactPdfRenderer {
public:
    explicit SessionArtifactPdfRenderer(ArtifactAssetLoader loadAsset);

    // Loads both faces (on every call), checks their coverage, lays the pages out. Throws
    // `UnsupportedPdfCharactersException` or the loader's error.
    QCoro::Task<QByteArray> render(SessionArtifactDocument document) const;

    // Every character of every run against SemiBold (headings, bold runs) or Regular; tab, line
    // feed and carriage return are not checked.
    static void ensureGlyphCoverage(const std::vector<ArtifactParagraph> &paragraphs, const QByteArray &regular,
                                    const QByteArray &semiBold);
    // The PDF of checked paragraphs in the two faces.
    // `title` goes into the file's metadata.
    static QByteArray layoutPages(const std::vector<ArtifactParagraph> &paragraphs, const QByteArray &regular,
                                  const QByteArray &semiBold, const QString &title = {});

private:
    ArtifactAssetLoader loadAsset_;
};

namespace SessionArtifactDocxRenderer {

// The six package parts, zipped in memory in this order.
struct DocxPart {
    QString name;
    QString xml;
};
std::vector<DocxPart> docxParts(const SessionArtifactDocument &document);
// The zipped package; never fails on any document.
QByteArray render(const SessionArtifactDocument &document);
// The characters XML 1.0 allows (tab, line feed, carriage return, U+0020–U+D7FF, U+E000–U+FFFD,
// U+10000 and above), with "&", "<" and ">" as entities.
QString xmlText(const QString &text);

}  // namespace SessionArtifactDocxRenderer
