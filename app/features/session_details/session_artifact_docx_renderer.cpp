// The Word rendering: the package's XML parts written as text from the paragraph model and zipped
// in memory (zlib's default deflate), on US Letter with 0.75-inch margins.
#include "features/session_details/session_artifact_binary_renderer.h"

#include <QDateTime>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

namespace SessionArtifactDocxRenderer {
namespace {

const QString kDeclaration = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kRelationshipsNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
// The common start of the relationship types; "/officeDocument", "/numbering" and "/styles" are
// appended where they are used.
const QString kOfficeRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// Declares the content type of the package's parts. The two extension defaults cover the
// relationship files and general XML, and the three Word parts override the latter. A Word part
// added to docxParts needs its own override here.
QString contentTypesXml() {
    return kDeclaration +
           QStringLiteral(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                          R"(<Default Extension="xml" ContentType="application/xml"/>)"
                          R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
                          R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
                          R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
                          R"(</Types>)");
}

// The entry point of the package: a reader follows this relationship to find the main document, so
// its target must match the part name in docxParts.
QString packageRelationshipsXml() {
    return kDeclaration + QStringLiteral(R"(<Relationships xmlns=")") + kRelationshipsNs + QStringLiteral(R"(">)") +
           QStringLiteral(R"(<Relationship Id="rId1" Type=")") + kOfficeRelationships +
           QStringLiteral(R"(/officeDocument" Target="word/document.xml"/></Relationships>)");
}

// Targets are relative to the folder of document.xml, hence "numbering.xml" without "word/".
// Without these links a reader would not find the list definitions or the heading styles.
QString documentRelationshipsXml() {
    return kDeclaration + QStringLiteral(R"(<Relationships xmlns=")") + kRelationshipsNs + QStringLiteral(R"(">)") +
           QStringLiteral(R"(<Relationship Id="rId1" Type=")") + kOfficeRelationships +
           QStringLiteral(R"(/numbering" Target="numbering.xml"/>)") + QStringLiteral(R"(<Relationship Id="rId2" Type=")") +
           kOfficeRelationships + QStringLiteral(R"(/styles" Target="styles.xml"/></Relationships>)");
}

QString stylesXml() {
    QString xml = kDeclaration + QStringLiteral(R"(<w:styles xmlns:w=")") + kMainNs + QStringLiteral(R"(">)") +
                  QStringLiteral(R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)");
    // Three heading styles, matching the clamp in headingLevel. They carry no size or weight,
    // which runXml writes on each run; the style names let Word recognise them as its built-in
    // headings. arg(n) fills both %1 marks, in the id and in the name.
    for (int n = 1; n <= 3; ++n)
        xml += QStringLiteral(R"(<w:style w:type="paragraph" w:styleId="Heading%1"><w:name w:val="heading %1"/>)"
                              R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/></w:style>)")
                   .arg(n);
    return xml + QStringLiteral("</w:styles>");
}

// Call it only for a heading, since the optional is dereferenced untested. Deeper levels fall back
// to the last style: level 5 gives 3.
int headingLevel(const ArtifactParagraph &p) { return std::clamp(*p.headingLevel, 1, 3); }

QString runXml(const ArtifactParagraph &p, const ArtifactInline &run) {
    // Sizes are in half-points: 22 is 11 pt body text, and headings of level 1, 2 and 3 get 18, 15
    // and 13 pt.
    QLatin1String size("22");
    if (p.headingLevel) size = headingLevel(p) == 1 ? QLatin1String("36") : headingLevel(p) == 2 ? QLatin1String("30") : QLatin1String("26");
    QString xml;
    xml.reserve(run.text.size() + 128);
    xml += QLatin1String("<w:r><w:rPr>");
    // The schema fixes the order of run properties: bold, italic, size, then the size for complex
    // scripts. Strict readers may reject a file that changes it.
    if (p.headingLevel || run.bold) xml += QLatin1String("<w:b/>");
    if (run.italic || p.quote) xml += QLatin1String("<w:i/>");
    xml += QLatin1String(R"(<w:sz w:val=")") + size + QLatin1String(R"("/><w:szCs w:val=")") + size +
           QLatin1String(R"("/></w:rPr>)");
    // A line feed inside a text element would be shown as a space, so each becomes a break
    // element. "a", an empty line and "b" split into three pieces and give a, two breaks, b.
    const QStringList pieces = run.text.split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) xml += QLatin1String("<w:br/>");
        // An empty piece needs no text element. Preserved space keeps blanks at the edges of a
        // run, without which words in neighbouring bold and plain runs could join up. The text is
        // concatenated, not passed through arg(), so a "%1" in it stays as typed.
        if (!pieces[i].isEmpty())
            xml += QLatin1String(R"(<w:t xml:space="preserve">)") + xmlText(pieces[i]) + QLatin1String("</w:t>");
    }
    return xml + QLatin1String("</w:r>");
}

QString paragraphXml(const ArtifactParagraph &p) {
    // A divider is an empty paragraph with a bottom border and 6 pt of space on either side; its
    // other fields are ignored.
    if (p.isDivider)
        return QStringLiteral(R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="4" w:space="1" w:color="B8C0CC"/></w:pBdr>)"
                              R"(<w:spacing w:before="120" w:after="120"/></w:pPr></w:p>)");
    // The properties are appended in the order the schema demands: style, keep-with-next,
    // numbering, spacing, indent, outline level. Insert a new one at its place in that order, not
    // simply at the end.
    QString props;
    if (p.headingLevel)
        props += QStringLiteral(R"(<w:pStyle w:val="Heading%1"/><w:keepNext/>)").arg(headingLevel(p));
    // A continuation belongs to an item that already has its marker, so it gets no numbering and
    // only an indent further down. The list id must be one that numberingXml has defined from the
    // same paragraphs.
    if (p.listLevel && p.listId && !p.continuation)
        props += QStringLiteral(R"(<w:numPr><w:ilvl w:val="%1"/><w:numId w:val="%2"/></w:numPr>)")
                     .arg(std::clamp(*p.listLevel, 0, 8))
                     .arg(*p.listId);
    // Line spacing is in 240ths of a line, so 276 is 1.15 lines. The space after is in twentieths
    // of a point: 8 pt for a heading and 6 pt otherwise.
    props += QStringLiteral(R"(<w:spacing w:after="%1" w:line="276" w:lineRule="auto"/>)")
                 .arg(p.headingLevel ? 160 : 120);
    // One indent only: a continuation lines up with its item's text, a quoted one further in by the
    // quote's own indent.
    if (p.listLevel && p.continuation)
        props += QStringLiteral(R"(<w:ind w:left="%1"/>)").arg((p.quote ? 360 : 0) + std::clamp(*p.listLevel, 0, 8) * 360 + 720);
    else if (p.quote)
        props += QStringLiteral(R"(<w:ind w:left="360"/>)");
    // Outline levels count from 0, so a level 1 heading is written as 0.
    if (p.headingLevel) props += QStringLiteral(R"(<w:outlineLvl w:val="%1"/>)").arg(headingLevel(p) - 1);
    QString xml = QStringLiteral("<w:p><w:pPr>") + props + QStringLiteral("</w:pPr>");
    for (const ArtifactInline &run : p.resolvedInlines()) xml += runXml(p, run);
    return xml + QStringLiteral("</w:p>");
}

QString documentXml(const std::vector<ArtifactParagraph> &paragraphs) {
    QString xml = kDeclaration + QStringLiteral(R"(<w:document xmlns:w=")") + kMainNs + QStringLiteral(R"("><w:body>)");
    for (const ArtifactParagraph &p : paragraphs) xml += paragraphXml(p);
    // The section properties must be the last child of the body. Measures are in twentieths of a
    // point, 1440 to the inch: 12240 by 15840 is 8.5 by 11 inches, and 1080 is the 0.75-inch
    // margin.
    return xml + QStringLiteral(R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>)"
                                R"(<w:pgMar w:top="1080" w:right="1080" w:bottom="1080" w:left="1080" w:header="720" w:footer="720" w:gutter="0"/>)"
                                R"(</w:sectPr></w:body></w:document>)");
}

// What numberingXml keeps of a list: its kind, level and start number, all taken from the first
// paragraph that carries the list's id.
struct ListInstance {
    bool ordered;
    int level;
    int start;
};

QString numberingXml(const std::vector<ArtifactParagraph> &paragraphs) {
    std::vector<std::pair<int, ListInstance>> lists;  // in order of first appearance
    for (const ArtifactParagraph &p : paragraphs) {
        if (!p.listId || !p.listLevel) continue;
        // Later paragraphs of a known list add nothing; a second definition with the same id would
        // make the numbering part ambiguous.
        if (std::any_of(lists.begin(), lists.end(), [&](const auto &l) { return l.first == *p.listId; })) continue;
        lists.push_back({*p.listId, {p.ordered, std::clamp(*p.listLevel, 0, 8), p.listNumber}});
    }
    QString xml = kDeclaration + QStringLiteral(R"(<w:numbering xmlns:w=")") + kMainNs + QStringLiteral(R"(">)");
    // Two shared definitions, 0 for bullets and 1 for numbers, to which the lists below refer. The
    // schema wants all abstract definitions before the first list instance, so the two loops
    // cannot be merged.
    for (int abstractId = 0; abstractId <= 1; ++abstractId) {
        xml += QStringLiteral(R"(<w:abstractNum w:abstractNumId="%1"><w:multiLevelType w:val="multilevel"/>)").arg(abstractId);
        // Nine levels, 0 to 8, the range to which list levels are clamped elsewhere; a level
        // beyond it would have no definition.
        for (int k = 0; k <= 8; ++k) {
            // Numbered levels show their own counter and a full stop: "%1.", "%2.", …
            const QString text = abstractId == 0 ? QStringLiteral("\u2022") : u'%' + QString::number(k + 1) + u'.';
            // The same formula as the indent of a continuation in paragraphXml, so its text lines
            // up with the item's: level 2 gives 2 * 360 + 720 = 1440, one inch. Change both
            // together.
            const QString pos = QString::number(k * 360 + 720);
            // Concatenated rather than filled in with arg(), because the level text itself holds
            // marks such as "%1." that Word must receive and arg() would replace.
            xml += QStringLiteral(R"(<w:lvl w:ilvl=")") + QString::number(k) + QStringLiteral(R"("><w:start w:val="1"/><w:numFmt w:val=")") +
                   (abstractId == 0 ? QStringLiteral("bullet") : QStringLiteral("decimal")) +
                   QStringLiteral(R"("/><w:suff w:val="tab"/><w:lvlText w:val=")") + text +
                   QStringLiteral(R"("/><w:lvlJc w:val="left"/><w:pPr><w:tabs><w:tab w:val="num" w:pos=")") + pos +
                   QStringLiteral(R"("/></w:tabs><w:ind w:left=")") + pos + QStringLiteral(R"(" w:hanging="360"/></w:pPr></w:lvl>)");
        }
        xml += QStringLiteral("</w:abstractNum>");
    }
    for (const auto &[id, list] : lists) {
        xml += QStringLiteral(R"(<w:num w:numId="%1"><w:abstractNumId w:val="%2"/>)").arg(id).arg(list.ordered ? 1 : 0);
        if (list.start != 1)
            xml += QStringLiteral(R"(<w:lvlOverride w:ilvl="%1"><w:startOverride w:val="%2"/></w:lvlOverride>)")
                       .arg(list.level)
                       .arg(list.start);
        xml += QStringLiteral("</w:num>");
    }
    return xml + QStringLiteral("</w:numbering>");
}

// Low byte first, as ZIP stores its numbers, whatever the byte order of the machine. Bits above
// the lowest 16 are dropped, so callers check their ranges beforehand.
void putLe16(QByteArray &out, quint32 value) {
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}
void putLe32(QByteArray &out, quint32 value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

// `data` as raw DEFLATE at zlib's default level.
QByteArray deflated(const QByteArray &data) {
    // zlib counts its input in a uInt; a larger size would be cut by the cast below and only part
    // of the data compressed.
    if (data.size() > qsizetype(std::numeric_limits<uInt>::max())) throw std::runtime_error("The Word document could not be written");
    z_stream stream{};
    // Negative window bits select raw DEFLATE without zlib's header and checksum, which is the
    // form a ZIP entry holds.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("The Word document could not be written");
    // deflateBound gives the largest size the output can reach, so a single deflate call with
    // Z_FINISH is enough and no loop is needed.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    // The stream is released before the result is judged, so the throw below does not leak zlib's
    // memory.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("The Word document could not be written");
    // The buffer was sized for the worst case; the unused rest holds uninitialised bytes and must
    // not get into the archive.
    out.truncate(qsizetype(written));
    return out;
}

// A ZIP archive of the parts in order, each deflated, with UTF-8 names and the time of writing.
QByteArray zipped(const std::vector<DocxPart> &parts) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    // The DOS format packs hours, minutes and half seconds into 16 bits: 14:35:50 gives 28672 +
    // 1120 + 25 = 29817. An odd second is rounded down.
    const quint32 dosTime = quint32(time.hour() << 11 | time.minute() << 5 | time.second() / 2);
    // Years count from 1980 in the upper bits, and an earlier clock is held at 1980 so that the
    // shift does not get a negative number.
    const quint32 dosDate = quint32(std::max(date.year() - 1980, 0) << 9 | date.month() << 5 | date.day());
    constexpr quint32 kVersion = 20;       // 2.0: deflate
    constexpr quint32 kUtf8Names = 0x800;  // general-purpose flag bit 11
    constexpr quint32 kDeflate = 8;

    // Filled side by side: `out` takes the local headers and data, while `directory` collects the
    // matching entries, which can be appended only after the last part.
    QByteArray out, directory;
    for (const DocxPart &part : parts) {
        const QByteArray name = part.name.toUtf8();
        const QByteArray data = part.xml.toUtf8();
        const QByteArray packed = deflated(data);
        // The checksum covers the uncompressed bytes, since a reader verifies it after unpacking.
        const quint32 crc = quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        // Taken before anything of this part is appended, because the directory entry must point
        // at the start of its local header.
        const qint64 offset = out.size();
        // Sizes and offsets have 32 bits and name lengths 16 in this plain ZIP form, so anything
        // larger fails here instead of being written with wrapped numbers.
        if (offset + packed.size() > std::numeric_limits<quint32>::max() || name.size() > 0xFFFF)
            throw std::runtime_error("The Word document could not be written");
        // The fields that the local header and the directory entry share, from the version needed on.
        QByteArray common;
        // The order of both loops is the format's own: version, flags, method, time, date, then
        // checksum, packed size and full size. With the two lengths below this makes 26 bytes.
        for (const quint32 field : {kVersion, kUtf8Names, kDeflate, dosTime, dosDate}) putLe16(common, field);
        for (const quint32 field : {crc, quint32(packed.size()), quint32(data.size())}) putLe32(common, field);
        putLe16(common, quint32(name.size()));
        putLe16(common, 0);  // extra field

        // Written low byte first, the signature begins with the letters "PK". With the shared
        // fields the local header is 4 + 26 = 30 bytes, followed directly by the name and the
        // data.
        putLe32(out, 0x04034B50);
        out += common;
        out += name;
        out += packed;

        // A directory entry repeats the shared fields between others of its own: 4 + 2 + 26 + 6 +
        // 4 + 4 = 46 bytes before the name.
        putLe32(directory, 0x02014B50);
        putLe16(directory, kVersion);  // made by
        directory += common;
        for (const quint32 field : {0u, 0u, 0u}) putLe16(directory, field);  // comment, disk, internal attributes
        putLe32(directory, 0);                                               // external attributes
        putLe32(directory, quint32(offset));
        directory += name;
    }
    // Read before the directory is appended, since the end record has to state where the directory
    // starts.
    const qint64 directoryOffset = out.size();
    if (directoryOffset + directory.size() > std::numeric_limits<quint32>::max() || parts.size() > 0xFFFF)
        throw std::runtime_error("The Word document could not be written");
    out += directory;
    putLe32(out, 0x06054B50);
    // Two disk numbers, both 0 for a single file, then the entry count for this disk and for the
    // whole archive, which are therefore equal.
    for (const quint32 field : {0u, 0u, quint32(parts.size()), quint32(parts.size())}) putLe16(out, field);
    putLe32(out, quint32(directory.size()));
    putLe32(out, quint32(directoryOffset));
    putLe16(out, 0);  // comment
    return out;
}

}  // namespace

// Quotation marks are not replaced, so the result suits the content of an element, which is how
// runXml uses it, but not an attribute value.
QString xmlText(const QString &text) {
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u)) {
            // A whole pair is a character above U+FFFF, which XML allows; a lone half is dropped.
            if (i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
                // Both halves are copied and the index moves past the second; otherwise the next
                // round would meet it as a lone half and drop it.
                out += text[i];
                out += text[++i];
            }
            continue;
        }
        if (QChar::isLowSurrogate(u)) continue;
        // XML 1.0 forbids these control characters even as entities, and a single one would make
        // the whole part unreadable, so they are dropped rather than escaped.
        if (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) continue;
        if (u == 0xFFFE || u == 0xFFFF) continue;
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        default: out += QChar(u);
        }
    }
    return out;
}

std::vector<DocxPart> docxParts(const SessionArtifactDocument &document) {
    // Computed once and handed to both the document and the numbering part, so the list ids used
    // by the one are defined by the other.
    const std::vector<ArtifactParagraph> paragraphs = artifactParagraphs(document);
    // The names are repeated in contentTypesXml and in the relationship parts, so renaming or
    // adding a part means changing those too.
    return {
        {QStringLiteral("[Content_Types].xml"), contentTypesXml()},
        {QStringLiteral("_rels/.rels"), packageRelationshipsXml()},
        {QStringLiteral("word/document.xml"), documentXml(paragraphs)},
        {QStringLiteral("word/_rels/document.xml.rels"), documentRelationshipsXml()},
        {QStringLiteral("word/numbering.xml"), numberingXml(paragraphs)},
        {QStringLiteral("word/styles.xml"), stylesXml()},
    };
}

QByteArray render(const SessionArtifactDocument &document) { return zipped(docxParts(document)); }

}  // namespace SessionArtifactDocxRenderer
