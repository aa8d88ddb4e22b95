// The PDF rendering: Inter Regular and SemiBold on A4 (72 dpi, so one unit is one point) with 48
// points of margin, laid out with our own page flow over QTextLayout so that a list item's marker
// stays with the page where its text starts and a long paragraph continues on the next page.
#include "features/session_details/session_artifact_binary_renderer.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

const QString kRegularAsset = QStringLiteral("assets/fonts/Inter/Inter-Regular.ttf");
const QString kSemiBoldAsset = QStringLiteral("assets/fonts/Inter/Inter-SemiBold.ttf");
constexpr std::size_t kMaxReportedCharacters = 8;

constexpr qreal kMargin = 48;
constexpr qreal kLineSpacing = 2;
constexpr qreal kListIndent = 14;
// Deeper items line up with the ninth level, as in the Word file, so their text stays on the page.
constexpr int kMaxListIndentLevel = 8;
constexpr qreal kQuoteBar = 2;
constexpr qreal kQuotePadding = 10;
constexpr qreal kDividerSpace = 8;
constexpr qreal kDividerThickness = 1;
const QColor kTextColour(38, 50, 56);
const QColor kRuleColour(144, 164, 174);

QString codePointName(char32_t cp) { return QStringLiteral("U+") + QString::number(uint(cp), 16).toUpper(); }

QString missingMessage(const std::vector<char32_t> &codePoints) {
    QStringList names;
    for (const char32_t cp : codePoints) names << codePointName(cp);
    return QStringLiteral("Inter does not contain PDF glyphs for: ") + names.join(QStringLiteral(", "));
}

int clampedHeading(const ArtifactParagraph &p) { return std::clamp(*p.headingLevel, 1, 3); }

qreal fontSize(const ArtifactParagraph &p) {
    if (!p.headingLevel) return 11;
    switch (clampedHeading(p)) {
    case 1: return 20;
    case 2: return 16;
    default: return 13.5;
    }
}

qreal markerWidth(const ArtifactParagraph &p) {
    if (!p.ordered) return 13;
    return 6 * QString::number(p.listNumber).size() + 7;
}

// The PDF's text layer maps each drawn glyph back to one character: the lowest code point the
// face maps to that glyph. A face that draws two characters with one glyph (Inter draws U+2019
// and U+02BC alike) would read back the wrong one for every character but the lowest. Those
// characters are drawn from copies of the face whose character map names only them, so that
// each glyph of a copy reads back as the character it was drawn for.

quint16 be16(const QByteArray &b, qsizetype at) { return quint16((uchar(b[at]) << 8) | uchar(b[at + 1])); }
quint32 be32(const QByteArray &b, qsizetype at) { return (quint32(be16(b, at)) << 16) | be16(b, at + 2); }
void put16(QByteArray &b, quint16 v) { b.append(char(v >> 8)).append(char(v & 0xFF)); }
void put32(QByteArray &b, quint32 v) { put16(b, quint16(v >> 16)), put16(b, quint16(v & 0xFFFF)); }

struct SearchFields {
    quint16 range, selector, shift;
};
// The binary-search fields of the font format's tables over `count` entries of `unit` bytes.
SearchFields searchFields(quint16 count, quint16 unit) {
    quint16 power = 1, selector = 0;
    while (power * 2 <= count) power *= 2, ++selector;
    return {quint16(power * unit), selector, quint16(count * unit - power * unit)};
}

// For each character the face draws with a glyph that a lower code point shares: its rank among
// the glyph's characters (1 for the second lowest, …). Control characters are left out: they are
// never drawn, and the font engine lends them the space's glyph.
std::map<char32_t, int> sharedGlyphRanks(const QByteArray &face) {
    const QRawFont font(face, 11);
    QString chars;
    for (char16_t u = 0x20; u < 0xFFFF; ++u)
        if (!QChar::isSurrogate(u)) chars += QChar(u);
    const QList<quint32> glyphs = font.glyphIndexesForString(chars);
    std::map<quint32, int> seen;
    std::map<char32_t, int> ranks;
    for (qsizetype i = 0; i < chars.size() && i < glyphs.size(); ++i) {
        if (glyphs[i] == 0) continue;
        const int rank = seen[glyphs[i]]++;
        if (rank > 0) ranks[chars[i].unicode()] = rank;
    }
    return ranks;
}

// The face's tables with `cmap` and `name` replaced: a copy named `family` that maps only
// `chars` (each to the glyph `glyphs` gives it). Empty when the face's table directory is unreadable.
QByteArray faceCopy(const QByteArray &face, const QString &family, const QString &style, const std::vector<std::pair<char16_t, quint32>> &map) {
    if (face.size() < 12) return {};
    const quint16 count = be16(face, 4);
    if (face.size() < 12 + 16 * qsizetype(count)) return {};
    std::map<QByteArray, QByteArray> tables;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        const quint32 offset = be32(face, record + 8), length = be32(face, record + 12);
        if (offset > quint32(face.size()) || length > quint32(face.size()) - offset) return {};
        tables[face.mid(record, 4)] = face.mid(offset, length);
    }

    QByteArray subtable;  // format 4: one segment per character, then the closing one
    const quint16 segments = quint16(map.size() + 1);
    const SearchFields seg = searchFields(segments, 2);
    put16(subtable, 4), put16(subtable, quint16(16 + 8 * segments)), put16(subtable, 0);
    put16(subtable, quint16(2 * segments)), put16(subtable, seg.range), put16(subtable, seg.selector), put16(subtable, seg.shift);
    for (const auto &[c, g] : map) put16(subtable, c);
    put16(subtable, 0xFFFF), put16(subtable, 0);
    for (const auto &[c, g] : map) put16(subtable, c);
    put16(subtable, 0xFFFF);
    for (const auto &[c, g] : map) put16(subtable, quint16(g - c));
    put16(subtable, 1);
    for (qsizetype i = 0; i < segments; ++i) put16(subtable, 0);
    QByteArray cmap;
    put16(cmap, 0), put16(cmap, 1), put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
    tables["cmap"] = cmap + subtable;

    const QString postScript = QString(family).remove(u' ');
    const std::pair<quint16, QString> names[] = {{1, family}, {2, style}, {4, family}, {6, postScript}};
    QByteArray strings, name;
    put16(name, 0), put16(name, 4), put16(name, 6 + 12 * 4);
    for (const auto &[id, text] : names) {
        put16(name, 3), put16(name, 1), put16(name, 0x409), put16(name, id);
        put16(name, quint16(2 * text.size())), put16(name, quint16(strings.size()));
        for (const QChar ch : text) put16(strings, ch.unicode());
    }
    tables["name"] = name + strings;

    QByteArray out = face.left(4);
    const SearchFields dir = searchFields(quint16(tables.size()), 16);
    put16(out, quint16(tables.size())), put16(out, dir.range), put16(out, dir.selector), put16(out, dir.shift);
    QByteArray body;
    const qsizetype start = 12 + 16 * qsizetype(tables.size());
    for (auto &[tag, data] : tables) {
        quint32 sum = 0;
        QByteArray padded = data;
        while (padded.size() % 4) padded.append('\0');
        for (qsizetype i = 0; i < padded.size(); i += 4) sum += be32(padded, i);
        out += tag;
        put32(out, sum), put32(out, quint32(start + body.size())), put32(out, quint32(data.size()));
        body += padded;
    }
    return out + body;
}

// Registers both faces, and the copies they need, for one rendering and removes them after it.
class FaceRegistration {
public:
    FaceRegistration(const QByteArray &regular, const QByteArray &semiBold) {
        faces_[0] = Face::add(regular, QStringLiteral("Regular"));
        faces_[1] = Face::add(semiBold, QStringLiteral("SemiBold"));
        if (faces_[0].family.isEmpty() || faces_[1].family.isEmpty()) {
            release();
            throw std::runtime_error("The PDF fonts could not be loaded");
        }
    }
    ~FaceRegistration() { release(); }
    FaceRegistration(const FaceRegistration &) = delete;
    FaceRegistration &operator=(const FaceRegistration &) = delete;

    // `copy` 0 is the face itself; a higher one the copy that draws the characters of that rank.
    QFont font(qreal size, bool semiBold, int copy = 0) const {
        const Face &face = faces_[semiBold ? 1 : 0];
        QFont f(copy == 0 ? face.family : face.copies.at(copy - 1).second);
        f.setPointSizeF(size);
        f.setWeight(semiBold ? QFont::DemiBold : QFont::Normal);
        f.setItalic(false);  // no slanted face: italic and quoted text is drawn upright
        // No fallback faces; and no contextual forms, whose glyphs (Inter's raised brackets before
        // capitals) have no character of their own, so the PDF's text would lose them.
        f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferMatch | QFont::PreferNoShaping));
        return f;
    }

    // The copy that draws `c` so that it reads back as itself; 0 for the face itself.
    int copyFor(bool semiBold, QChar c) const {
        const std::map<char32_t, int> &ranks = faces_[semiBold ? 1 : 0].ranks;
        const auto it = ranks.find(c.unicode());
        return it == ranks.end() ? 0 : it->second;
    }

private:
    struct Face {
        int id = -1;
        QString family;
        std::map<char32_t, int> ranks;
        std::vector<std::pair<int, QString>> copies;  // font id and family, by rank from 1

        static QString familyOf(int id) {
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            return families.isEmpty() ? QString() : families.first();
        }

        static Face add(const QByteArray &bytes, const QString &style) {
            Face face;
            face.id = QFontDatabase::addApplicationFontFromData(bytes);
            face.family = familyOf(face.id);
            if (face.family.isEmpty()) return face;
            face.ranks = sharedGlyphRanks(bytes);
            const QRawFont raw(bytes, 11);
            int top = 0;
            for (const auto &[c, rank] : face.ranks) top = std::max(top, rank);
            for (int rank = 1; rank <= top; ++rank) {
                std::vector<std::pair<char16_t, quint32>> map;
                for (const auto &[c, r] : face.ranks)
                    if (r == rank) map.emplace_back(char16_t(c), raw.glyphIndexesForString(QString(QChar(char16_t(c)))).value(0));
                const QString family = face.family + QStringLiteral(" Copy ") + QString::number(rank) + u' ' + style;
                const int id = QFontDatabase::addApplicationFontFromData(faceCopy(bytes, family, style, map));
                const QString registered = familyOf(id);
                if (registered.isEmpty()) {
                    // Without the copy these characters read back as the glyph's lowest character.
                    if (id >= 0) QFontDatabase::removeApplicationFont(id);
                    std::erase_if(face.ranks, [rank](const auto &entry) { return entry.second >= rank; });
                    break;
                }
                face.copies.emplace_back(id, registered);
            }
            return face;
        }
    };

    void release() {
        for (Face &face : faces_) {
            if (face.id >= 0) QFontDatabase::removeApplicationFont(face.id);
            for (const auto &[id, family] : face.copies) QFontDatabase::removeApplicationFont(id);
            face = Face();
        }
    }

    Face faces_[2];
};

// Places elements top to bottom over as many pages as they need.
class PageFlow {
public:
    PageFlow(QPdfWriter &writer, QPainter &painter, const FaceRegistration &faces)
        : writer_(writer), painter_(painter), faces_(faces) {
        const QRectF area = writer.pageLayout().paintRect(QPageLayout::Point);
        width_ = area.width();
        height_ = area.height();
    }

    void paragraph(const ArtifactParagraph &p) {
        if (p.isDivider) return divider();
        const bool heading = p.headingLevel.has_value();
        space(heading ? 7 : 0);
        text(p);
        space(heading ? 9 : 7);
    }

private:
    void newPage() {
        writer_.newPage();
        y_ = 0;
        pageEmpty_ = true;
    }

    // Space never carries over to the next page.
    void space(qreal amount) {
        if (pageEmpty_ && y_ == 0) return;
        y_ = std::min(y_ + amount, height_);
    }

    void divider() {
        if (y_ + 2 * kDividerSpace + kDividerThickness > height_ && !pageEmpty_) newPage();
        y_ += pageEmpty_ && y_ == 0 ? 0 : kDividerSpace;
        painter_.fillRect(QRectF(0, y_, width_, kDividerThickness), kRuleColour);
        y_ += kDividerThickness + kDividerSpace;
        pageEmpty_ = false;
    }

    void text(const ArtifactParagraph &p) {
        const bool heading = p.headingLevel.has_value();
        const qreal size = fontSize(p);
        const bool list = p.listLevel.has_value();
        const qreal quoteInset = p.quote ? kQuoteBar + kQuotePadding : 0;
        const qreal listInset = list ? std::clamp(*p.listLevel, 0, kMaxListIndentLevel) * kListIndent : 0;
        const qreal marker = list ? markerWidth(p) : 0;
        const qreal bodyX = quoteInset + listInset + marker;
        const qreal bodyWidth = std::max<qreal>(0, width_ - bodyX);

        QString body;
        QList<QTextLayout::FormatRange> formats;
        for (const ArtifactInline &run : p.resolvedInlines()) {
            QString piece = pdfText(run.text);
            piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            piece.replace(u'\r', u'\n');
            piece.replace(u'\n', QChar::LineSeparator);
            if (piece.isEmpty()) continue;
            const bool semiBold = heading || run.bold;
            for (qsizetype from = 0; from < piece.size();) {
                const int copy = faces_.copyFor(semiBold, piece.at(from));
                qsizetype to = from + 1;
                while (to < piece.size() && faces_.copyFor(semiBold, piece.at(to)) == copy) ++to;
                QTextCharFormat format;
                format.setFont(faces_.font(size, semiBold, copy));
                format.setForeground(kTextColour);
                formats.push_back({int(body.size() + from), int(to - from), format});
                from = to;
            }
            body += piece;
        }
        QTextLayout layout(body, faces_.font(size, heading), &writer_);
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        qreal at = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(bodyWidth);
            line.setPosition(QPointF(0, at));
            at += line.height() + kLineSpacing;
        }
        layout.endLayout();

        painter_.setPen(kTextColour);
        qreal segmentTop = y_;
        bool markerDrawn = !list || p.continuation;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (y_ + line.height() > height_ && !pageEmpty_) {
                quoteBar(p, segmentTop, y_);
                newPage();
                segmentTop = y_;
            }
            line.draw(&painter_, QPointF(bodyX, y_ - line.y()));
            // The marker goes with the first line of the item's text, on whichever page it lands.
            if (!markerDrawn) {
                drawMarker(p, quoteInset + listInset, y_);
                markerDrawn = true;
            }
            y_ += line.height() + kLineSpacing;
            pageEmpty_ = false;
        }
        y_ = std::min(y_ - (layout.lineCount() > 0 ? kLineSpacing : 0), height_);
        quoteBar(p, segmentTop, y_);
    }

    void quoteBar(const ArtifactParagraph &p, qreal top, qreal bottom) {
        if (!p.quote || bottom <= top) return;
        painter_.fillRect(QRectF(0, top, kQuoteBar, bottom - top), kRuleColour);
    }

    void drawMarker(const ArtifactParagraph &p, qreal x, qreal top) {
        if (p.ordered) {
            const QFont font = faces_.font(12, false);
            painter_.save();
            painter_.setFont(font);
            painter_.setPen(Qt::black);
            const QFontMetricsF metrics(font, &writer_);
            painter_.drawText(QPointF(x, top + metrics.ascent()), QString::number(p.listNumber) + u'.');
            painter_.restore();
            return;
        }
        painter_.save();
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(kTextColour);
        if (*p.listLevel % 2 == 0) painter_.drawEllipse(QRectF(x + 3, top + 5, 4, 4));
        else painter_.drawRect(QRectF(x + 3, top + 5, 3, 3));
        painter_.restore();
    }

    QPdfWriter &writer_;
    QPainter &painter_;
    const FaceRegistration &faces_;
    qreal width_ = 0;
    qreal height_ = 0;
    qreal y_ = 0;
    bool pageEmpty_ = true;
};

QCoro::Task<QByteArray> readResource(QString path) {
    QFile file(QStringLiteral(":/") + path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Unable to load asset " + path.toStdString());
    co_return file.readAll();
}

}  // namespace

UnsupportedPdfCharactersException::UnsupportedPdfCharactersException(std::vector<char32_t> codePoints)
    : std::runtime_error(missingMessage(codePoints).toStdString()), codePoints_(std::move(codePoints)) { }

ArtifactAssetLoader bundledAssetLoader() { return readResource; }

QString pdfText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x00AD || (u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2060 && u <= 0x206F) ||
            u == 0xFEFF)
            continue;
        out += (u == 0x2028 || u == 0x2029) ? QChar(u'\n') : c;
    }
    return out;
}

SessionArtifactPdfRenderer::SessionArtifactPdfRenderer(ArtifactAssetLoader loadAsset) : loadAsset_(std::move(loadAsset)) { }

QCoro::Task<QByteArray> SessionArtifactPdfRenderer::render(SessionArtifactDocument document) const {
    const ArtifactAssetLoader load = loadAsset_;  // copied before the first suspension
    QCoro::Task<QByteArray> regularTask = load(kRegularAsset);
    const QByteArray regular = co_await std::move(regularTask);
    QCoro::Task<QByteArray> semiBoldTask = load(kSemiBoldAsset);
    const QByteArray semiBold = co_await std::move(semiBoldTask);
    const std::vector<ArtifactParagraph> paragraphs = artifactParagraphs(document);
    ensureGlyphCoverage(paragraphs, regular, semiBold);
    co_return layoutPages(paragraphs, regular, semiBold, document.title);
}

void SessionArtifactPdfRenderer::ensureGlyphCoverage(const std::vector<ArtifactParagraph> &paragraphs,
                                                     const QByteArray &regular, const QByteArray &semiBold) {
    const QRawFont regularFont(regular, 11);
    const QRawFont semiBoldFont(semiBold, 11);
    if (!regularFont.isValid() || !semiBoldFont.isValid()) throw std::runtime_error("The PDF fonts could not be read");
    std::vector<char32_t> missing;
    for (const ArtifactParagraph &p : paragraphs) {
        if (p.isDivider) continue;
        for (const ArtifactInline &run : p.resolvedInlines()) {
            const QRawFont &font = p.headingLevel || run.bold ? semiBoldFont : regularFont;
            for (const char32_t cp : pdfText(run.text).toUcs4()) {
                if (cp == u'\t' || cp == u'\n' || cp == u'\r') continue;
                if (font.supportsCharacter(uint(cp)) || std::find(missing.begin(), missing.end(), cp) != missing.end())
                    continue;
                missing.push_back(cp);
                if (missing.size() == kMaxReportedCharacters) throw UnsupportedPdfCharactersException(std::move(missing));
            }
        }
    }
    if (!missing.empty()) throw UnsupportedPdfCharactersException(std::move(missing));
}

QByteArray SessionArtifactPdfRenderer::layoutPages(const std::vector<ArtifactParagraph> &paragraphs,
                                                   const QByteArray &regular, const QByteArray &semiBold,
                                                   const QString &title) {
    const FaceRegistration faces(regular, semiBold);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Rozi"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Point));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        PageFlow flow(writer, painter, faces);
        for (const ArtifactParagraph &p : paragraphs) flow.paragraph(p);
        painter.end();
    }
    return bytes;
}
