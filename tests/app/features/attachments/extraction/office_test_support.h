#pragma once

// Office packages made in the test: a Word document from its body XML, with optional styles,
// relationships and media entries, zipped with the tests' own ZIP builder.
#include "extraction_test_support.h"
#include "zip_test_support.h"

#include "features/attachments/extraction/extraction_limits.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPair>

namespace rozi::test {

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
    for (const auto &[id, type, target] : rels)
        out += QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                              "2006/relationships/%2\" Target=\"%3\"/>")
                   .arg(id, type, target)
                   .toUtf8();
    out += "</Relationships>";
    return out;
}

struct DocxPlan {
    QByteArray body = {};  // the children of w:body
    std::optional<QByteArray> styles = std::nullopt;
    QList<std::tuple<QString, QString, QString>> relationships = {};  // id, type, target
    QList<ZipEntryPlan> extra = {};                                    // media and anything else
};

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
    if (!text.isNull()) out += "<w:r><w:t xml:space=\"preserve\">" + text.toHtmlEscaped().toUtf8() + "</w:t></w:r>";
    return out + "</w:p>";
}

inline QByteArray styled(const QString &text, const QString &style) {
    return para(text, "<w:pStyle w:val=\"" + style.toUtf8() + "\"/>");
}

inline QByteArray cellXml(const QString &text, const QByteArray &properties = {}) {
    return "<w:tc>" + (properties.isEmpty() ? QByteArray() : "<w:tcPr>" + properties + "</w:tcPr>") + para(text) +
           "</w:tc>";
}

inline QByteArray rowXml(const QStringList &cells) {
    QByteArray out = "<w:tr>";
    for (const QString &c : cells) out += cellXml(c);
    return out + "</w:tr>";
}

inline QByteArray blipPara(const QString &id) {
    return "<w:p><w:r><w:drawing><a:graphic><a:graphicData><a:blip r:embed=\"" + id.toUtf8() +
           "\"/></a:graphicData></a:graphic></w:drawing></w:r></w:p>";
}

struct XlsxSheetPlan {
    QString name = {};
    QByteArray rows = {};   // the children of sheetData
    QByteArray after = {};  // what follows sheetData (mergeCells…)
};

struct XlsxPlan {
    QList<XlsxSheetPlan> sheets = {};
    std::optional<QList<QString>> sharedStrings = std::nullopt;
    std::optional<QByteArray> styles = std::nullopt;  // the whole styles part
    QByteArray workbookPr = {};                      // attributes of workbookPr
    QList<ZipEntryPlan> extra = {};
};

inline QByteArray buildXlsx(const XlsxPlan &plan) {
    ZipBuilder zip;
    QByteArray sheets;
    QList<std::tuple<QString, QString, QString>> rels;
    for (qsizetype i = 0; i < plan.sheets.size(); ++i) {
        const QString id = QStringLiteral("rId%1").arg(i + 1);
        sheets += "<sheet name=\"" + plan.sheets[i].name.toHtmlEscaped().toUtf8() + "\" sheetId=\"" +
                  QByteArray::number(i + 1) + "\" r:id=\"" + id.toUtf8() + "\"/>";
        rels.append({id, QStringLiteral("worksheet"), QStringLiteral("worksheets/sheet%1.xml").arg(i + 1)});
        zip.add({QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1),
                 "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                     plan.sheets[i].rows + "</sheetData>" + plan.sheets[i].after + "</worksheet>"});
    }
    zip.add({QStringLiteral("xl/workbook.xml"),
             "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><workbookPr " +
                 plan.workbookPr + "/><sheets>" + sheets + "</sheets></workbook>"});
    zip.add({QStringLiteral("xl/_rels/workbook.xml.rels"), relationshipsXml(rels)});
    if (plan.sharedStrings) {
        QByteArray sst = "<sst>";
        for (const QString &s : *plan.sharedStrings) sst += "<si><t>" + s.toHtmlEscaped().toUtf8() + "</t></si>";
        zip.add({QStringLiteral("xl/sharedStrings.xml"), sst + "</sst>"});
    }
    if (plan.styles) zip.add({QStringLiteral("xl/styles.xml"), *plan.styles});
    for (const ZipEntryPlan &e : plan.extra) zip.add(e);
    return zip.build();
}

// A row of inline cells: numbers stay numbers, anything else is an inline string.
inline QByteArray xlsxRow(qint64 number, const QStringList &cells, const QByteArray &style = {}) {
    QByteArray out = "<row r=\"" + QByteArray::number(number) + "\">";
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (cells[i].isNull()) continue;
        const QByteArray ref = QByteArray(1, char('A' + i)) + QByteArray::number(number);
        bool numeric = false;
        cells[i].toDouble(&numeric);
        if (numeric) {
            out += "<c r=\"" + ref + "\"" + style + "><v>" + cells[i].toUtf8() + "</v></c>";
        } else {
            out += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cells[i].toHtmlEscaped().toUtf8() + "</t></is></c>";
        }
    }
    return out + "</row>";
}

// A chart part: a title, series of (name, categories, values) and a value axis title; a null
// name or title is left out, as are categories when the list is empty.
struct ChartSeriesPlan {
    QString name;
    QStringList categories;
    QStringList values;
};

inline QByteArray chartXml(const QString &title, const QList<ChartSeriesPlan> &series, const QString &axisTitle = {}) {
    const auto rich = [](const QString &text) {
        return "<c:title><c:tx><c:rich><a:p><a:r><a:t>" + text.toHtmlEscaped().toUtf8() +
               "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
    };
    const auto points = [](const QStringList &list) {
        QByteArray out = "<c:ptCount val=\"" + QByteArray::number(list.size()) + "\"/>";
        for (qsizetype i = 0; i < list.size(); ++i)
            out += "<c:pt idx=\"" + QByteArray::number(i) + "\"><c:v>" + list[i].toHtmlEscaped().toUtf8() + "</c:v></c:pt>";
        return out;
    };
    QByteArray out = "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                     "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart>";
    if (!title.isNull()) out += rich(title);
    out += "<c:plotArea><c:barChart>";
    for (const ChartSeriesPlan &s : series) {
        out += "<c:ser>";
        if (!s.name.isNull())
            out += "<c:tx><c:strRef><c:f>Sheet1!B1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" +
                   s.name.toHtmlEscaped().toUtf8() + "</c:v></c:pt></c:strCache></c:strRef></c:tx>";
        if (!s.categories.isEmpty())
            out += "<c:cat><c:strRef><c:f>Sheet1!A2</c:f><c:strCache>" + points(s.categories) + "</c:strCache></c:strRef></c:cat>";
        out += "<c:val><c:numRef><c:numCache><c:formatCode>General</c:formatCode>" + points(s.values) +
               "</c:numCache></c:numRef></c:val></c:ser>";
    }
    out += "</c:barChart>";
    if (!axisTitle.isNull()) out += "<c:valAx>" + rich(axisTitle) + "</c:valAx>";
    return out + "</c:plotArea></c:chart></c:chartSpace>";
}

struct SlidePlan {
    QByteArray shapes = {};  // the children of p:spTree
    std::optional<QByteArray> notes = std::nullopt;  // the notes part's shapes
    QList<std::tuple<QString, QString, QString>> relationships = {};  // besides the notes
};

// A presentation of the given slides; `extra` adds media, charts and anything else.
inline QByteArray buildPptx(const QList<SlidePlan> &slides, const QList<ZipEntryPlan> &extra = {}) {
    const QByteArray ns = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    ZipBuilder zip;
    QByteArray list;
    QList<std::tuple<QString, QString, QString>> rels;
    for (qsizetype i = 0; i < slides.size(); ++i) {
        const QString n = QString::number(i + 1);
        list += "<p:sldId id=\"" + QByteArray::number(256 + i) + "\" r:id=\"rId" + n.toUtf8() + "\"/>";
        rels.append({QStringLiteral("rId") + n, QStringLiteral("slide"), QStringLiteral("slides/slide%1.xml").arg(n)});
        zip.add({QStringLiteral("ppt/slides/slide%1.xml").arg(n),
                 "<p:sld " + ns + "><p:cSld><p:spTree>" + slides[i].shapes + "</p:spTree></p:cSld></p:sld>"});
        QList<std::tuple<QString, QString, QString>> slideRels = slides[i].relationships;
        if (slides[i].notes) {
            slideRels.prepend({QStringLiteral("rNotes"), QStringLiteral("notesSlide"),
                               QStringLiteral("../notesSlides/notesSlide%1.xml").arg(n)});
            zip.add({QStringLiteral("ppt/notesSlides/notesSlide%1.xml").arg(n),
                     "<p:notes " + ns + "><p:cSld><p:spTree>" + *slides[i].notes + "</p:spTree></p:cSld></p:notes>"});
        }
        if (!slideRels.isEmpty())
            zip.add({QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(n), relationshipsXml(slideRels)});
    }
    zip.add({QStringLiteral("ppt/presentation.xml"), "<p:presentation " + ns + "><p:sldIdLst>" + list +
                                                        "</p:sldIdLst></p:presentation>"});
    zip.add({QStringLiteral("ppt/_rels/presentation.xml.rels"), relationshipsXml(rels)});
    for (const ZipEntryPlan &e : extra) zip.add(e);
    return zip.build();
}

// A text shape whose paragraphs each hold one run.
inline QByteArray textShape(const QStringList &paragraphs) {
    QByteArray out = "<p:sp><p:txBody>";
    for (const QString &p : paragraphs) out += "<a:p><a:r><a:t>" + p.toHtmlEscaped().toUtf8() + "</a:t></a:r></a:p>";
    return out + "</p:txBody></p:sp>";
}

inline QByteArray pictureShape(const QString &id) {
    return "<p:pic><p:blipFill><a:blip r:embed=\"" + id.toUtf8() + "\"/></p:blipFill></p:pic>";
}

// One unit as "locator: text" per passage and "ocr locator" per picture request.
using OfficeUnit = QStringList;

struct OfficeExtraction {
    std::string outcome = "ok";
    ExtractionOpenResult opened;
    QList<OfficeUnit> units;
    QStringList pictureSizes;  // "WxH" of each image asked for, in order
    bool scratchLeft = false;
};

// Opens the document with a session of type S, renders every unit in order and closes.
template <typename S>
OfficeExtraction extractOffice(const QByteArray &bytes, const ExtractionLimits &limits = {}) {
    ExtractionFixture f;
    CancelToken token;
    S session(f.write(bytes, QStringLiteral("document")), f.dir(), limits);
    OfficeExtraction out;
    out.outcome = reasonOf([&] {
        out.opened = session.open(token);
        for (qint64 i = 0; i < out.opened.count; ++i) {
            OfficeUnit unit;
            for (;;) {
                UnitBatch batch = session.next(i, token);
                if (std::holds_alternative<UnitEnd>(batch)) break;
                if (const auto *p = std::get_if<PassageBatch>(&batch)) {
                    for (const ExtractedPassage &passage : p->passages())
                        unit << passage.locator + QStringLiteral(": ") + passage.text;
                } else {
                    const OcrRequest &request = std::get<OcrRequest>(batch);
                    EXPECT_TRUE(QFile::exists(request.path)) << request.path.toStdString();
                    EXPECT_TRUE(request.path.startsWith(f.scratch + QLatin1Char('/')));
                    unit << QStringLiteral("ocr ") + request.locator;
                    const QSize size = QImageReader(request.path).size();
                    out.pictureSizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
                }
            }
            out.units << unit;
        }
    });
    session.close();
    out.scratchLeft = f.scratchExists();
    return out;
}

}  // namespace rozi::test
