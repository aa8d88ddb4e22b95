#include "features/attachments/extraction/pptx_extraction.h"

#include "features/attachments/extraction/office_chart.h"
#include "features/attachments/extraction/unit_text_builder.h"

#include <deque>
#include <vector>

namespace {

const QString kPresentation = QStringLiteral("ppt/presentation.xml");

QString trimEnd(const QString &text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

// The text pieces of a slide or notes part: runs of a paragraph joined, each paragraph ended by a
// line feed, a break or tab as one space. Both branches of alternative content are read.
class ParagraphPieces {
public:
    ParagraphPieces(OoxmlPackage &package, const QString &part, CancelToken &token)
        : events_(package.events(part, token)) {}
    std::optional<QString> next() {
        for (;;) {
            if (pieces_) {
                if (std::optional<QString> piece = pieces_->next()) return piece;
                pieces_.reset();
                text_.clear();
            }
            std::optional<XmlEvent> e = events_->next();
            if (!e) return std::nullopt;
            if (e->kind == XmlEvent::Kind::text) {
                if (!inText_) continue;
                text_ = std::move(e->text);
                pieces_ = std::make_unique<OfficeTextPieces>(text_);
                continue;
            }
            const QString local = xmlLocal(e->name);
            if (e->kind == XmlEvent::Kind::start) {
                if (local == QLatin1String("t")) inText_ = true;
                if (local == QLatin1String("br") || local == QLatin1String("tab")) return QStringLiteral(" ");
            } else {
                if (local == QLatin1String("t")) inText_ = false;
                if (local == QLatin1String("p")) return QStringLiteral("\n");
            }
        }
    }

private:
    std::unique_ptr<XmlEventReader> events_;
    bool inText_ = false;
    QString text_;
    std::unique_ptr<OfficeTextPieces> pieces_;
};

}  // namespace

// A slide's text, then each notes part ("Notes: " first), then each chart, cut into passages.
class PptxExtractionSession::SlideStream : public OfficeUnitStream {
public:
    SlideStream(PptxExtractionSession &session, QString part, QString locator, CancelToken &token)
        : session_(session), part_(std::move(part)), token_(token), builder_(std::move(locator)) {
        std::vector<QString> charts;
        session.package().relationships(part_, token, [&](const OfficeRelationship &r) {
            if (r.type == QLatin1String("notesSlide")) notes_.push_back(r.target);
            if (r.type == QLatin1String("chart")) charts.push_back(r.target);
            return true;
        });
        charts_.assign(charts.begin(), charts.end());
        paragraphs_ = std::make_unique<ParagraphPieces>(session.package(), part_, token);
    }
    ~SlideStream() override {
        if (!chart_) return;
        try {
            chart_->close();
        } catch (...) {
        }
    }

    std::optional<UnitBatch> next() override {
        for (;;) {
            if (std::optional<PassageBatch> full = builder_.drainOne()) return std::move(*full);
            if (ended_) return std::nullopt;
            if (std::optional<QString> piece = nextPiece()) {
                builder_.append(*piece);
                continue;
            }
            ended_ = true;
            std::optional<PassageBatch> rest = builder_.takeRest();
            if (!rest) return std::nullopt;
            const ExtractedPassage &passage = rest->passages().front();
            const QString text = trimEnd(passage.text);
            if (text.isEmpty()) return std::nullopt;
            return PassageBatch({ExtractedPassage{text, passage.locator}});
        }
    }

private:
    std::optional<QString> nextPiece() {
        for (;;) {
            if (paragraphs_) {
                if (std::optional<QString> piece = paragraphs_->next()) return piece;
                paragraphs_.reset();
            }
            if (!notes_.empty()) {
                paragraphs_ = std::make_unique<ParagraphPieces>(session_.package(), notes_.front(), token_);
                notes_.pop_front();
                return QStringLiteral("Notes: ");
            }
            if (chart_) {
                if (chart_->moveNext()) return chart_->current();
                const std::unique_ptr<OfficeChartReader> done = std::move(chart_);
                done->close();
            }
            if (charts_.empty()) return std::nullopt;
            const QString copy = session_.package().inflatePartToScratch(charts_.front(), token_);
            charts_.pop_front();
            chart_ = OfficeChartReader::openSource(copy, session_.store_, token_);
        }
    }

    PptxExtractionSession &session_;
    QString part_;
    CancelToken &token_;
    UnitTextBuilder builder_;
    std::deque<QString> notes_;
    std::deque<QString> charts_;
    std::unique_ptr<ParagraphPieces> paragraphs_;
    std::unique_ptr<OfficeChartReader> chart_;
    bool ended_ = false;
};

PptxExtractionSession::PptxExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits)
    : OfficeExtractionSession(path, std::move(dir), limits) {}

PptxExtractionSession::~PptxExtractionSession() { dropUnit(); }

void PptxExtractionSession::prepare(CancelToken &token) {
    const std::unique_ptr<XmlEventReader> events = package().events(kPresentation, token);
    qint64 slide = 0;
    while (std::optional<XmlEvent> e = events->next()) {
        if (e->kind != XmlEvent::Kind::start || xmlLocal(e->name) != QLatin1String("sldId")) continue;
        const std::optional<QString> id = xmlAttribute(*e, QStringLiteral("r:id"));
        const std::optional<QString> part = id ? package().target(kPresentation, *id, token) : std::nullopt;
        if (!part) throwDecodeFailed();
        const QString locator = QStringLiteral("slide ") + QString::number(++slide);
        addUnit(OfficeJson{{"kind", "slide"}, {"part", part->toStdString()}, {"locator", locator.toStdString()}});
        const std::unique_ptr<XmlEventReader> slideEvents = package().events(*part, token);
        while (std::optional<XmlEvent> s = slideEvents->next()) {
            if (s->kind != XmlEvent::Kind::start || xmlLocal(s->name) != QLatin1String("blip")) continue;
            const std::optional<QString> embed = xmlAttribute(*s, QStringLiteral("r:embed"));
            if (!embed) continue;
            if (const std::optional<QString> path = package().picture(*part, *embed, token))
                addUnit(OfficeJson{{"kind", "picture"},
                                   {"path", path->toStdString()},
                                   {"locator", (locator + QStringLiteral(" (picture)")).toStdString()}});
        }
    }
}

std::unique_ptr<OfficeUnitStream> PptxExtractionSession::render(const OfficeJson &unit, CancelToken &token) {
    const QString locator = QString::fromStdString(unit.at("locator").get<std::string>());
    if (unit.at("kind").get<std::string>() == "picture")
        return pictureUnit(QString::fromStdString(unit.at("path").get<std::string>()), locator, token);
    return std::make_unique<SlideStream>(*this, QString::fromStdString(unit.at("part").get<std::string>()), locator,
                                         token);
}
