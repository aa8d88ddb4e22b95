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

namespace {

const QString kRegularAsset = QStringLiteral("assets/fonts/Inter/Inter-Regular.ttf");
const QString kSemiBoldAsset = QStringLiteral("assets/fonts/Inter/Inter-SemiBold.ttf");
constexpr std::size_t kMaxReportedCharacters = 8;

constexpr qreal kMargin = 48;
constexpr qreal kLineSpacing = 2;
constexpr qreal kListIndent = 14;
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

// Registers both faces for one rendering and removes them after it.
class FaceRegistration {
public:
    FaceRegistration(const QByteArray &regular, const QByteArray &semiBold)
        : regularId_(QFontDatabase::addApplicationFontFromData(regular)),
          semiBoldId_(QFontDatabase::addApplicationFontFromData(semiBold)) {
        const QStringList families = regularId_ < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(regularId_);
        if (families.isEmpty() || semiBoldId_ < 0) throw std::runtime_error("The PDF fonts could not be loaded");
        family_ = families.first();
    }
    ~FaceRegistration() {
        if (regularId_ >= 0) QFontDatabase::removeApplicationFont(regularId_);
        if (semiBoldId_ >= 0) QFontDatabase::removeApplicationFont(semiBoldId_);
    }
    FaceRegistration(const FaceRegistration &) = delete;
    FaceRegistration &operator=(const FaceRegistration &) = delete;

    QFont font(qreal size, bool semiBold) const {
        QFont f(family_);
        f.setPointSizeF(size);
        f.setWeight(semiBold ? QFont::DemiBold : QFont::Normal);
        f.setItalic(false);  // no slanted face: italic and quoted text is drawn upright
        // No fallback faces; and no contextual forms, whose glyphs (Inter's raised brackets before
        // capitals) have no character of their own, so the PDF's text would lose them.
        f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferMatch | QFont::PreferNoShaping));
        return f;
    }

private:
    int regularId_;
    int semiBoldId_;
    QString family_;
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
        const qreal listInset = list ? *p.listLevel * kListIndent : 0;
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
            QTextCharFormat format;
            format.setFont(faces_.font(size, heading || run.bold));
            format.setForeground(kTextColour);
            formats.push_back({int(body.size()), int(piece.size()), format});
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
    co_return layoutPages(paragraphs, regular, semiBold);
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
                                                   const QByteArray &regular, const QByteArray &semiBold) {
    const FaceRegistration faces(regular, semiBold);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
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
