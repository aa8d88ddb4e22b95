#include "features/attachments/extraction/office_chart.h"
#include "json/json_parse_text.h"

#include <QFileInfo>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<qint64> chartCounter{0};

bool isAxis(const QString &local) {
    return local == QLatin1String("catAx") || local == QLatin1String("valAx") || local == QLatin1String("dateAx") ||
           local == QLatin1String("serAx");
}

bool isValueOrText(const QString &local) { return local == QLatin1String("v") || local == QLatin1String("t"); }

qint64 unsigned32(const std::optional<QString> &value) {
    bool ok = false;
    const qint64 v = value ? value->trimmed().toLongLong(&ok, 10) : 0;
    if (!ok || v < 0 || v > 4294967295ll) throwDecodeFailed();
    return v;
}

}  // namespace

void reportDroppedPoints(qint64 count) {
    std::fprintf(stderr, "INFO [OfficeChart] droppedPoints=%lld\n", static_cast<long long>(count));
    std::fflush(stderr);
}

struct OfficeChartReader::Text {
    enum class Kind { title, tx, point };
    QString name;
    Kind kind;
    int depth = 1;
    bool inText = false;
};

struct OfficeChartReader::Series {
    enum class Section { none, category, value };
    std::unique_ptr<OfficeIndex> index;
    bool named = false;
    Section section = Section::none;
    std::optional<qint64> pointCount;
    qint64 dropped = 0;
    std::optional<qint64> pointIndex;
    Section pointSection = Section::none;
    std::unique_ptr<OfficeText> pointText;
};

std::unique_ptr<OfficeChartReader> OfficeChartReader::openSource(const QString &path,
                                                                 std::shared_ptr<NativeScratchStore> store,
                                                                 CancelToken &token) {
    token.check();
    bool hasSeries = false;
    {
        const std::unique_ptr<XmlEventReader> events = officeFileEvents(store, path, token);
        while (std::optional<XmlEvent> e = events->next()) {
            if (e->kind == XmlEvent::Kind::start && xmlLocal(e->name) == QLatin1String("ser")) {
                hasSeries = true;
                break;
            }
        }
    }
    token.check();
    const qint64 length = QFileInfo(path).size();
    const QString scope = store->root() + QStringLiteral("/chart-") + QString::number(chartCounter++);
    auto scoped = std::make_shared<NativeScratchStore>(store->scope(scope));
    return std::unique_ptr<OfficeChartReader>(new OfficeChartReader(path, store, scoped, token, hasSeries, length));
}

OfficeChartReader::OfficeChartReader(QString path, std::shared_ptr<NativeScratchStore> sourceStore,
                                     std::shared_ptr<NativeScratchStore> store, CancelToken &token, bool hasSeries,
                                     qint64 byteLength)
    : path_(std::move(path)), sourceStore_(std::move(sourceStore)), store_(std::move(store)),
      scratch_(std::make_unique<OfficeScratch>(*store_)), token_(token), hasSeries_(hasSeries),
      byteLength_(byteLength) {}

OfficeChartReader::~OfficeChartReader() {
    try {
        close();
    } catch (...) {
    }
}

bool OfficeChartReader::moveNext() {
    token_.check();
    if (!started_) {
        started_ = true;
        if (hasSeries_) {
            events_ = officeFileEvents(sourceStore_, path_, token_);
        } else {
            ended_ = true;  // a chart without series gives no text at all, not even its title
        }
    }
    for (;;) {
        if (cellPieces_) {
            if (std::optional<QString> piece = cellPieces_->next()) {
                current_ = std::move(*piece);
                return true;
            }
            cellPieces_.reset();
        }
        if (!pending_.empty()) {
            OfficeCell cell = std::move(pending_.front());
            pending_.pop_front();
            if (auto *text = std::get_if<QString>(&cell)) {
                current_ = std::move(*text);
                return true;
            }
            cellPieces_ = std::make_unique<OfficeCellPieces>(cell, token_);
            continue;
        }
        if (ended_) return false;
        if (!step()) {
            ended_ = true;
            events_.reset();
        }
    }
}

bool OfficeChartReader::step() {
    std::optional<XmlEvent> e = events_->next();
    if (!e) {
        if (text_ || series_) throwDecodeFailed();  // the part ended inside a title or a series
        return false;
    }
    token_.check();
    if (text_) {
        onTextEvent(*e);
        return true;
    }
    if (series_) {
        onSeriesEvent(*e);
        return true;
    }
    if (e->kind == XmlEvent::Kind::text) return true;
    const QString local = xmlLocal(e->name);
    if (isAxis(local)) inAxis_ = e->kind == XmlEvent::Kind::start;
    if (e->kind != XmlEvent::Kind::start) return true;
    if (local == QLatin1String("title")) {
        push(inAxis_ ? QStringLiteral("Axis: ") : QStringLiteral("Chart: "));
        text_ = std::make_unique<Text>(Text{QStringLiteral("title"), Text::Kind::title});
    } else if (local == QLatin1String("ser")) {
        series_ = std::make_unique<Series>();
        series_->index = std::make_unique<OfficeIndex>(*scratch_, store_);
    }
    return true;
}

void OfficeChartReader::onTextEvent(const XmlEvent &e) {
    Text &t = *text_;
    if (e.kind == XmlEvent::Kind::text) {
        if (!t.inText) return;
        if (t.kind == Text::Kind::point) {
            series_->pointText->append(e.text);
        } else {
            OfficeTextPieces pieces(e.text);
            while (std::optional<QString> piece = pieces.next()) push(std::move(*piece));
        }
        return;
    }
    const QString local = xmlLocal(e.name);
    if (e.kind == XmlEvent::Kind::start) {
        if (local == t.name) {
            ++t.depth;
        } else if (isValueOrText(local)) {
            t.inText = true;
        }
        return;
    }
    if (local == t.name) {
        if (t.depth > 1) {
            --t.depth;
            return;
        }
        const Text::Kind kind = t.kind;
        text_.reset();
        if (kind == Text::Kind::title) {
            push(QStringLiteral("\n"));
        } else if (kind == Text::Kind::tx) {
            push(QStringLiteral(": "));
            series_->named = true;
        } else {
            endPoint();
        }
    } else if (isValueOrText(local)) {
        t.inText = false;
    }
}

std::optional<qint64> OfficeChartReader::pointIndex(const XmlEvent &start) const {
    const qint64 index = unsigned32(xmlAttribute(start, QStringLiteral("idx")));
    qint64 bound = byteLength_;
    if (series_->pointCount && *series_->pointCount <= byteLength_) bound = *series_->pointCount;
    if (index >= bound) return std::nullopt;
    return index;
}

void OfficeChartReader::onSeriesEvent(const XmlEvent &e) {
    Series &s = *series_;
    if (e.kind == XmlEvent::Kind::text) return;
    const QString local = xmlLocal(e.name);
    if (e.kind == XmlEvent::Kind::start) {
        if (local == QLatin1String("tx")) {
            text_ = std::make_unique<Text>(Text{QStringLiteral("tx"), Text::Kind::tx});
        } else if (local == QLatin1String("cat") || local == QLatin1String("xVal")) {
            s.section = Series::Section::category;
            s.pointCount.reset();
        } else if (local == QLatin1String("val") || local == QLatin1String("yVal")) {
            s.section = Series::Section::value;
            s.pointCount.reset();
        } else if (local == QLatin1String("ptCount") && s.section != Series::Section::none) {
            s.pointCount = unsigned32(xmlAttribute(e, QStringLiteral("val")));
        } else if (local == QLatin1String("pt") && s.section != Series::Section::none) {
            s.pointIndex = pointIndex(e);
            s.pointSection = s.section;
            s.pointText = std::make_unique<OfficeText>(*scratch_, store_);
            text_ = std::make_unique<Text>(Text{QStringLiteral("pt"), Text::Kind::point});
        }
        return;
    }
    if (local == QLatin1String("cat") || local == QLatin1String("xVal") || local == QLatin1String("val") ||
        local == QLatin1String("yVal")) {
        s.section = Series::Section::none;
    } else if (local == QLatin1String("ser")) {
        push(QStringLiteral("\n"));
        endSeries();
    }
}

void OfficeChartReader::endPoint() {
    Series &s = *series_;
    const std::unique_ptr<OfficeText> text = std::move(s.pointText);
    const OfficeCell value = text->finish();
    text->abort();
    if (!s.pointIndex) {
        ++s.dropped;
        return;
    }
    const qint64 index = *s.pointIndex;
    if (s.pointSection == Series::Section::category) {
        s.index->put(index, officeJson(encodeOfficeCell(value)));
        return;
    }
    if (!s.named) {
        push(QStringLiteral("Series: "));
        s.named = true;
    }
    const std::optional<QString> stored = s.index->labelAt(index, token_);
    const OfficeCell label = stored ? decodeOfficeCell(JsonVariant::parseTextOrThrow<OfficeJson>(stored->toStdString()), store_)
                                    : OfficeCell(QString::number(index + 1));
    const auto *labelText = std::get_if<QString>(&label);
    const auto *valueText = std::get_if<QString>(&value);
    if (labelText && valueText) {
        push(*labelText + QStringLiteral(" = ") + *valueText + QStringLiteral("; "));
    } else {
        pushCell(label);
        push(QStringLiteral(" = "));
        pushCell(value);
        push(QStringLiteral("; "));
    }
}

void OfficeChartReader::endSeries() {
    const std::unique_ptr<Series> s = std::move(series_);
    closeOfficeResources({[&] {
                              if (s->dropped > 0) reportDroppedPoints(s->dropped);
                          },
                          [&] { s->index->close(); }});
}

void OfficeChartReader::close() {
    if (closed_) return;
    closed_ = true;
    closeOfficeResources({[this] {
                              text_.reset();
                              cellPieces_.reset();
                              pending_.clear();
                              events_.reset();
                          },
                          [this] {
                              if (!series_) return;
                              if (series_->pointText) series_->pointText->abort();
                              endSeries();
                          },
                          [this] { store_->release(); }});
}
