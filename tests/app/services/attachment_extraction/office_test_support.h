/*
 * Turns short XML fragments into the bytes of a .docx held in memory. The paragraph, row and
 * picture helpers each return a piece of body markup, which a test joins into DocxPlan::body;
 * buildDocx then wraps that body in a document root and zips it with the optional parts. Paragraph
 * text is escaped on the way in, while properties, ids, styles and relationship fields are
 * inserted as given, so the caller passes them ready for XML.
 */
#pragma once

// Office packages made in the test: a Word document from its body XML, with optional styles,
// relationships and media entries, zipped with the tests' own ZIP builder.
#include "zip_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QPair>

namespace rozi::test {

// The picture is plain white (255 in 8-bit grey), so only its size tells one from another. QBuffer
// writes straight into `out`, which therefore has to outlive it.
inline QByteArray pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

inline QByteArray relationshipsXml(const QList<std::tuple<QString, QString, QString>> &rels) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // The three-argument arg() fills all places in one pass, so a "%1" inside a target is not
    // replaced again. `type` is only the last part of the type URI: "image" ends it in
    // /relationships/image.
    for (const auto &[id, type, target] : rels)
        out += QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                              "2006/relationships/%2\" Target=\"%3\"/>")
                   .arg(id, type, target)
                   .toUtf8();
    out += "</Relationships>";
    return out;
}

struct DocxPlan {
    QByteArray body;  // the children of w:body
    // Unset leaves word/styles.xml out of the package; set but empty still writes the part, with
    // no style in it.
    std::optional<QByteArray> styles;
    QList<std::tuple<QString, QString, QString>> relationships;  // id, type, target
    QList<ZipEntryPlan> extra;                                    // media and anything else
};

// The root declares the w, r, a and mc prefixes, so body fragments can use them without
// declarations of their own.
inline QByteArray docxDocument(const QByteArray &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
           body + "</w:body></w:document>";
}

inline QByteArray buildDocx(const DocxPlan &plan) {
    ZipBuilder zip;
    zip.add({QStringLiteral("[Content_Types].xml"), "<Types/>"});
    zip.add({QStringLiteral("word/document.xml"), docxDocument(plan.body)});
    if (plan.styles)
        zip.add({QStringLiteral("word/styles.xml"),
                 "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + *plan.styles +
                     "</w:styles>"});
    if (!plan.relationships.isEmpty())
        zip.add({QStringLiteral("word/_rels/document.xml.rels"), relationshipsXml(plan.relationships)});
    for (const ZipEntryPlan &e : plan.extra) zip.add(e);
    return zip.build();
}

// A paragraph of one run; `properties` go inside w:pPr.
inline QByteArray para(const QString &text, const QByteArray &properties = {}) {
    QByteArray out = "<w:p>";
    if (!properties.isEmpty()) out += "<w:pPr>" + properties + "</w:pPr>";
    // Null and empty differ here: a null text gives a paragraph without a run, an empty one a run
    // with empty text. xml:space="preserve" marks leading and trailing spaces as part of the text.
    if (!text.isNull()) out += "<w:r><w:t xml:space=\"preserve\">" + text.toHtmlEscaped().toUtf8() + "</w:t></w:r>";
    return out + "</w:p>";
}

inline QByteArray styled(const QString &text, const QString &style) {
    return para(text, "<w:pStyle w:val=\"" + style.toUtf8() + "\"/>");
}

// The text sits in a paragraph of its own inside the cell; `properties` go inside w:tcPr, which is
// left out when they are empty.
inline QByteArray cellXml(const QString &text, const QByteArray &properties = {}) {
    return "<w:tc>" + (properties.isEmpty() ? QByteArray() : "<w:tcPr>" + properties + "</w:tcPr>") + para(text) +
           "</w:tc>";
}

inline QByteArray rowXml(const QStringList &cells) {
    QByteArray out = "<w:tr>";
    for (const QString &c : cells) out += cellXml(c);
    return out + "</w:tr>";
}

// `id` has to equal the id of an entry in DocxPlan::relationships for the picture to lead to a
// target.
inline QByteArray blipPara(const QString &id) {
    return "<w:p><w:r><w:drawing><a:graphic><a:graphicData><a:blip r:embed=\"" + id.toUtf8() +
           "\"/></a:graphicData></a:graphic></w:drawing></w:r></w:p>";
}

}  // namespace rozi::test
