/*
 * Turns the main part of a word-processing document into units and renders each unit as passages
 * on request. `prepare` makes one streaming pass over the XML: paragraphs gather into text units,
 * tables are cut into row chunks, and embedded pictures become units that follow the text or chunk
 * they were found in. Contents are written to files, and a unit is a small JSON record pointing at
 * them, which `render` uses to pick a stream. `heading_`, `parts_` and `pictures_` are shared by
 * the whole pass, so a unit's locator must be taken before any of them moves on.
 */
#include "features/attachments/extraction/docx_extraction.h"

#include "features/attachments/extraction/table_chunker.h"
#include "features/attachments/extraction/unit_text_builder.h"
#include "json/json_parse_text.h"

#include <limits>

namespace {

// Also the part against which `picture` resolves relationship ids.
const QString kDocument = QStringLiteral("word/document.xml");
const QString kStyles = QStringLiteral("word/styles.xml");

// For use inside an open element, where running out of events means a truncated part. The
// top-level loops call `events.next()` themselves, because there the end is the normal way to
// finish.
XmlEvent nextEvent(XmlEventReader &events, CancelToken &token) {
    std::optional<XmlEvent> event = events.next();
    if (!event) throwDecodeFailed();  // the part ended inside the element being read
    token.check();
    return std::move(*event);
}

bool isStart(const XmlEvent &e) { return e.kind == XmlEvent::Kind::start; }
bool isEnd(const XmlEvent &e) { return e.kind == XmlEvent::Kind::end; }

}  // namespace

// Strict on purpose: a missing, empty, non-numeric, negative or too large value fails the document
// instead of counting as 0. " 3 " gives 3 and "0" gives 0, while "" leaves `ok` false and throws.
// Callers that pass `value_or(QString())` therefore still reject a missing attribute.
qint64 officeGridValue(const std::optional<QString> &value) {
    bool ok = false;
    const qint64 v = value ? value->trimmed().toLongLong(&ok, 10) : 0;
    if (!ok || v < 0 || v > DocxExtractionSession::kMaxGridValue) throwDecodeFailed();
    return v;
}

// ---- rendering ----

// The paragraphs of a text unit, one JSON line each, joined by line feeds into passages.
class DocxExtractionSession::TextStream : public OfficeUnitStream {
public:
    // A text unit has its file to itself, so the line range is unbounded; table chunks share a
    // file and need explicit ranges. `token` is kept by reference and must outlive the stream.
    TextStream(std::shared_ptr<NativeScratchStore> store, const QString &path, QString locator, CancelToken &token)
        : store_(store), lines_(store, path, 0, std::numeric_limits<qint64>::max(), token),
          builder_(std::move(locator)), token_(token) {}

    std::optional<UnitBatch> next() override {
        for (;;) {
            // Finished passages are handed out before more text is read, so the builder doesn't
            // pile up a long unit in memory.
            if (std::optional<PassageBatch> full = builder_.drainOne()) return std::move(*full);
            if (ended_) return std::nullopt;
            if (pieces_) {
                if (std::optional<QString> piece = pieces_->next()) {
                    builder_.append(*piece);
                } else {
                    pieces_.reset();
                    // The line feed goes in only once all pieces of a paragraph are through, so a
                    // paragraph that arrives in several pieces isn't split by it.
                    builder_.append(QStringLiteral("\n"));
                }
                continue;
            }
            const std::optional<QByteArray> line = lines_.next();
            if (!line) {
                // Set before the remainder is taken, so the call after the last passage returns
                // nothing rather than reading on.
                ended_ = true;
                std::optional<PassageBatch> rest = builder_.takeRest();
                // A remainder of nothing but white space, such as the line feeds of empty
                // paragraphs, yields no passage.
                if (rest && !rest->passages().front().text.trimmed().isEmpty()) return std::move(*rest);
                return std::nullopt;
            }
            const OfficeJson value = JsonVariant::parseTextOrThrow<OfficeJson>(std::string_view(line->constData(), std::size_t(line->size())));
            pieces_ = std::make_unique<OfficeCellPieces>(decodeOfficeCell(value, store_), token_);
        }
    }

private:
    std::shared_ptr<NativeScratchStore> store_;
    OfficeLineReader lines_;
    UnitTextBuilder builder_;
    CancelToken &token_;
    std::unique_ptr<OfficeCellPieces> pieces_;
    bool ended_ = false;
};

// One chunk of a table: its rows through the table chunker, under the table's header row.
class DocxExtractionSession::TableStream : public OfficeUnitStream {
public:
    // Every chunk reads the header row again from the start of the shared file, so chunks can be
    // rendered independently of each other.
    TableStream(DocxExtractionSession &session, const OfficeJson &unit, CancelToken &token) {
        const QString path = QString::fromStdString(unit.at("path").get<std::string>());
        const QString locator = QString::fromStdString(unit.at("locator").get<std::string>());
        {
            OfficeRowReader headerRows(path, 0, unit.at("headerEnd").get<qint64>(), session.package(), session.store_,
                                       token);
            std::optional<TableRow> header = headerRows.next();
            if (!header) throwDecodeFailed();
            header_ = std::make_shared<TableRow>(std::move(*header));
            // The range up to `headerEnd` must hold exactly one row; a second one means the record
            // and the file disagree. That row is released before the throw because nothing else
            // holds it.
            if (std::optional<TableRow> extra = headerRows.next()) {
                extra->release();
                throwDecodeFailed();
            }
        }
        rows_ = std::make_unique<OfficeRowReader>(path, unit.at("start").get<qint64>(), unit.at("end").get<qint64>(),
                                                  session.package(), session.store_, token);
        // `first` is the 1-based number of the chunk's first row in the table. The locator
        // callback ignores the row range it is given, so all passages of a chunk carry the unit's
        // locator.
        chunker_ = std::make_unique<TableChunker>(
            token, unit.at("first").get<qint64>(), header_, [locator](qint64, qint64) { return locator; },
            [this]() -> std::optional<TableRow> {
                // The previous row is released only when the chunker asks for the next one, so at
                // most one body row is held here at a time.
                releaseLast();
                std::optional<TableRow> row = rows_->next();
                if (row) last_ = *row;
                return row;
            });
    }
    // The chunker goes first because it shares the header and its callback uses `rows_` and
    // `last_`. Errors from releasing are swallowed, since an exception leaving a destructor would
    // end the process.
    ~TableStream() override {
        chunker_.reset();
        try {
            releaseLast();
            if (header_) header_->release();
        } catch (...) {
        }
    }
    std::optional<UnitBatch> next() override {
        std::optional<ExtractedPassage> passage = chunker_->next();
        if (!passage) return std::nullopt;
        return PassageBatch({std::move(*passage)});
    }

private:
    void releaseLast() {
        if (!last_) return;
        // Taken out of `last_` before the release, so a release that throws isn't attempted a
        // second time by the destructor.
        TableRow row = std::move(*last_);
        last_.reset();
        row.release();
    }
    std::shared_ptr<TableRow> header_;
    std::unique_ptr<OfficeRowReader> rows_;
    std::optional<TableRow> last_;
    std::unique_ptr<TableChunker> chunker_;
};

// ---- session ----

DocxExtractionSession::DocxExtractionSession(const QString &path, StagedDir dir, const ExtractionLimits &limits)
    : OfficeExtractionSession(path, std::move(dir), limits) {}

// Runs while this class's own members still exist; the base class destructor would come only after
// they are gone.
DocxExtractionSession::~DocxExtractionSession() { dropUnit(); }

std::unique_ptr<SpilledStringTable> DocxExtractionSession::freshPictures() {
    return std::make_unique<SpilledStringTable>(store_, namer());
}

// The current heading names the unit; without one, or with an empty one, it is numbered. With
// `parts_` at 2 the result is "part 3", so callers must ask before they increment `parts_`.
// Picture units don't advance the count.
QString DocxExtractionSession::locator() const {
    if (heading_ && !heading_->isEmpty()) return *heading_;
    return QStringLiteral("part ") + QString::number(parts_ + 1);
}

// Collects the ids of styles that carry an outline level from 0 to 8; a level of 9 doesn't make a
// heading. Levels outside a style, or in a style without an id, are ignored because `current` is
// empty there.
void DocxExtractionSession::readHeadingStyles(CancelToken &token) {
    const std::unique_ptr<XmlEventReader> events = package().events(kStyles, token);
    std::optional<QString> current;
    while (std::optional<XmlEvent> e = events->next()) {
        const QString local = xmlLocal(e->name);
        if (isStart(*e) && local == QLatin1String("style")) {
            current = xmlAttribute(*e, QStringLiteral("w:styleId"));
        } else if (isStart(*e) && local == QLatin1String("outlineLvl") && current) {
            if (officeGridValue(xmlAttribute(*e, QStringLiteral("w:val")).value_or(QString())) <= 8)
                headingStyles_->add(*current);
        } else if (isEnd(*e) && local == QLatin1String("style")) {
            current.reset();
        }
    }
}

// Compares piece by piece so that a stored id needn't be assembled into one string. The final
// length check rejects mere prefixes: a stored "Head" matches the first 4 characters of
// "Headline", but 4 is not 8.
bool DocxExtractionSession::isHeadingStyle(const QString &styleId, CancelToken &token) {
    for (qint64 i = 0; i < headingStyles_->end(); ++i) {
        OfficeCellPieces pieces(headingStyles_->textAt(i), token);
        qsizetype at = 0;
        bool same = true;
        while (std::optional<QString> piece = pieces.next()) {
            if (QStringView(styleId).mid(at, piece->size()) != *piece) {
                same = false;
                break;
            }
            at += piece->size();
        }
        if (same && at == styleId.size()) return true;
    }
    return false;
}

// Style ids have to be collected first, since `paragraph` looks them up while the document is
// being read. The styles part is optional.
void DocxExtractionSession::prepare(CancelToken &token) {
    headingStyles_ = std::make_unique<SpilledStringTable>(store_, namer());
    if (package().hasPart(kStyles)) readHeadingStyles(token);

    pictures_ = freshPictures();
    std::unique_ptr<OfficeRowsWriter> writer;
    int paragraphs = 0;
    // Closes the current text unit, if there is one. The locator is taken once, before `parts_`
    // grows, so the text and its pictures share the same name.
    const auto flush = [&] {
        if (!writer) return;
        writer->close();
        const QString at = locator();
        addUnit(OfficeJson{{"kind", "text"}, {"path", writer->path().toStdString()}, {"locator", at.toStdString()}});
        ++parts_;
        writer.reset();
        paragraphs = 0;
        flushPictures(at, token);
    };
    const auto closePictures = [this] {
        std::unique_ptr<SpilledStringTable> pictures = std::move(pictures_);
        if (pictures) pictures->close();
    };

    try {
        const std::unique_ptr<XmlEventReader> events = package().events(kDocument, token);
        while (std::optional<XmlEvent> e = events->next()) {
            token.check();
            // Only paragraphs and tables are acted on; other elements are merely passed through,
            // so paragraphs inside a wrapper element are still found.
            if (!isStart(*e)) continue;
            const QString local = xmlLocal(e->name);
            if (local == QLatin1String("p")) {
                // The paragraph's own pictures are collected apart: a heading's pictures belong to
                // the unit the heading starts.
                std::unique_ptr<SpilledStringTable> pending = std::move(pictures_);
                pictures_ = freshPictures();
                Paragraph para;
                try {
                    para = paragraph(*events, token);
                } catch (...) {
                    // Puts the unit's table back into `pictures_` so that the outer handler can
                    // close it. A failure to close the paragraph's own table is dropped in favour
                    // of the error already under way.
                    std::unique_ptr<SpilledStringTable> own = std::move(pictures_);
                    pictures_ = std::move(pending);
                    try {
                        own->close();
                    } catch (...) {
                    }
                    throw;
                }
                const std::unique_ptr<SpilledStringTable> own = std::move(pictures_);
                pictures_ = std::move(pending);
                // The work and the closing of `own` are passed as separate steps, so the
                // paragraph's table is closed along with the work that reads it.
                closeOfficeResources({[&] {
                                          if (para.heading) {
                                              // The order matters: the preceding unit is flushed
                                              // under its old heading, then the heading changes,
                                              // and only then do this paragraph's pictures join
                                              // `pictures_`. The heading paragraph itself becomes
                                              // the first line of the new unit.
                                              flush();
                                              heading_ = officeLabel(para.text, token);
                                          }
                                          for (qint64 i = 0; i < own->end(); ++i)
                                              pictures_->add(officeLabel(own->textAt(i), token, 16384));
                                          if (!writer) writer = std::make_unique<OfficeRowsWriter>(package());
                                          writer->record(encodeOfficeCell(para.text));
                                          if (++paragraphs == kParagraphsPerUnit) flush();
                                      },
                                      [&] { own->close(); }});
            } else if (local == QLatin1String("tbl")) {
                // Ends the running text unit so that units stay in document order. The heading
                // stays in force and also names the table's chunks.
                flush();
                table(*events, token);
            }
        }
        flush();
    } catch (...) {
        closeOfficeResources({[&] { writer.reset(); }, closePictures});
        throw;
    }
    closePictures();
}

// Expects the paragraph's start tag to be consumed already and reads through its matching end tag.
// `depth` counts paragraphs nested inside it, such as those of a text box; their text is kept, set
// off by line feeds, and a heading mark in one of them marks the whole paragraph.
DocxExtractionSession::Paragraph DocxExtractionSession::paragraph(XmlEventReader &events, CancelToken &token) {
    OfficeText text(package(), store_);
    bool inText = false;
    bool heading = false;
    int depth = 1;
    for (;;) {
        const XmlEvent e = nextEvent(events, token);
        if (isStart(e)) {
            const QString local = xmlLocal(e.name);
            if (local == QLatin1String("Fallback")) {
                skip(events, token);  // of alternative content only the first choice is read
                continue;
            }
            if (local == QLatin1String("p")) {
                text.append(QStringLiteral("\n"));
                ++depth;
            } else if (local == QLatin1String("outlineLvl")) {
                if (officeGridValue(xmlAttribute(e, QStringLiteral("w:val")).value_or(QString())) <= 8) heading = true;
            } else if (local == QLatin1String("pStyle")) {
                const QString style = xmlAttribute(e, QStringLiteral("w:val")).value_or(QString());
                // The name prefixes are tested first, which spares a scan of the stored ids and
                // also works without a styles part.
                if (style.startsWith(QLatin1String("Heading")) || style.startsWith(QLatin1String("Title")) ||
                    isHeadingStyle(style, token))
                    heading = true;
            } else if (local == QLatin1String("t")) {
                inText = true;
            } else if (local == QLatin1String("tab")) {
                text.append(QStringLiteral("\t"));
            } else if (local == QLatin1String("br") || local == QLatin1String("cr")) {
                text.append(QStringLiteral("\n"));
            }
            picture(e, token);
        } else if (isEnd(e)) {
            const QString local = xmlLocal(e.name);
            if (local == QLatin1String("t")) {
                inText = false;
            } else if (local == QLatin1String("p")) {
                if (depth == 1) break;
                text.append(QStringLiteral("\n"));
                --depth;
            }
        } else if (inText) {
            text.append(e.text);
        }
    }
    return {text.finish(), heading};
}

// Called for every start tag. A `blip` without an embedded id, for example one that is only
// linked, is passed over, as is an id the package can't resolve to a picture.
void DocxExtractionSession::picture(const XmlEvent &start, CancelToken &token) {
    if (xmlLocal(start.name) != QLatin1String("blip")) return;
    const std::optional<QString> id = xmlAttribute(start, QStringLiteral("r:embed"));
    if (!id) return;
    if (const std::optional<QString> path = package().picture(kDocument, *id, token)) pictures_->add(*path);
}

void DocxExtractionSession::flushPictures(const QString &locator, CancelToken &token) {
    for (qint64 i = 0; i < pictures_->end(); ++i) {
        const QString path = officeLabel(pictures_->textAt(i), token, 16384);
        addUnit(OfficeJson{{"kind", "picture"},
                           {"path", path.toStdString()},
                           {"locator", (locator + QStringLiteral(" (picture)")).toStdString()}});
    }
    // A fresh table is in place before the old one is closed, so `pictures_` stays usable if
    // closing fails.
    std::unique_ptr<SpilledStringTable> done = std::move(pictures_);
    pictures_ = freshPictures();
    done->close();
}

// Expects the start tag to be consumed already. It counts every element regardless of name, so it
// stops exactly at the matching end tag.
void DocxExtractionSession::skip(XmlEventReader &events, CancelToken &token) {
    for (int depth = 1;;) {
        const XmlEvent e = nextEvent(events, token);
        if (isStart(e)) {
            ++depth;
        } else if (isEnd(e)) {
            if (depth == 1) return;
            --depth;
        }
    }
}

// Writes the whole table to one file as a "row" record, its "cell" records and an "end" record per
// row, and cuts the body into chunks that are ranges of that file. Row 1 is the header and is kept
// out of the chunks. A table without rows adds no unit.
void DocxExtractionSession::table(XmlEventReader &events, CancelToken &token) {
    OfficeRowsWriter writer(package());
    qint64 rows = 0, headerEnd = 0, chunkStart = 0, inChunk = 0, column = 0, trailing = 0;
    int depth = 1;
    const auto padding = [&](qint64 count) {
        // Checked before anything is written, so an oversized span fails at once instead of
        // producing a flood of empty cells. Every cell passes through here, even with a count of
        // 0, so the limit holds for the width of the whole row.
        if (count + column > kMaxGridValue) throwDecodeFailed();
        for (qint64 i = 0; i < count; ++i) writer.record(OfficeJson::array({"cell", ""}));
        column += count;
    };
    const auto flush = [&] {
        if (inChunk == 0) return;
        // The records must be written out before the unit refers to their range.
        writer.flush();
        const QString at = locator();
        addUnit(OfficeJson{{"kind", "table"},
                           {"path", writer.path().toStdString()},
                           {"headerEnd", headerEnd},
                           {"start", chunkStart},
                           {"end", writer.end()},
                           {"first", rows - inChunk + 1},
                           {"locator", at.toStdString()}});
        ++parts_;
        flushPictures(at, token);
        chunkStart = writer.end();
        inChunk = 0;
    };
    for (;;) {
        const XmlEvent e = nextEvent(events, token);
        const QString local = xmlLocal(e.name);
        if (isStart(e)) {
            if (local == QLatin1String("tbl")) {
                ++depth;
                continue;
            }
            // `cell` consumes a cell together with any table inside it, so a greater depth arises
            // here only from a table nested outside a cell; its rows are ignored.
            if (depth != 1) continue;
            if (local == QLatin1String("tr")) {
                column = 0;
                writer.record(OfficeJson::array({"row", rows + 1}));
                // Cleared for each row, so that a `gridAfter` doesn't carry over to a later row
                // that has none.
                trailing = 0;
            } else if (local == QLatin1String("gridBefore")) {
                padding(officeGridValue(xmlAttribute(e, QStringLiteral("w:val")).value_or(QString())));
            } else if (local == QLatin1String("gridAfter")) {
                trailing = officeGridValue(xmlAttribute(e, QStringLiteral("w:val")).value_or(QString()));
            } else if (local == QLatin1String("tc")) {
                const auto [text, span] = cell(events, token);
                writer.record(OfficeJson::array({"cell", encodeOfficeCell(text)}));
                ++column;
                // Empty cells keep later columns aligned with the header. A row with `gridBefore`
                // 2, one cell spanning 3 and `gridAfter` 1 comes to 2 + 1 + 2 + 1 = 6 cells.
                padding(span - 1);
            }
        } else if (isEnd(e)) {
            if (local == QLatin1String("tr") && depth == 1) {
                padding(trailing);
                writer.record(OfficeJson::array({"end"}));
                ++rows;
                if (rows == 1) {
                    // The first chunk begins where the header ends.
                    headerEnd = chunkStart = writer.end();
                } else if (++inChunk == kRowsPerUnit) {
                    flush();
                }
            } else if (local == QLatin1String("tbl")) {
                if (depth > 1) {
                    --depth;
                    continue;
                }
                if (rows == 1) {  // a one-row table is its own header and its only row
                    // The chunk then covers the header's own range and `first` becomes 1 - 1 + 1 =
                    // 1; without this `inChunk` would be 0 and the table would be lost.
                    chunkStart = 0;
                    inChunk = 1;
                }
                flush();
                break;
            }
        }
    }
    writer.close();
}

// Flattens a cell, nested tables included, to a single line of text and returns it with the number
// of grid columns it spans. Only the outer cell's `gridSpan` counts.
std::pair<OfficeCell, qint64> DocxExtractionSession::cell(XmlEventReader &events, CancelToken &token) {
    OfficeText text(package(), store_);
    bool inText = false;
    bool needSpace = false;
    qint64 span = 1;
    int depth = 1;
    for (;;) {
        const XmlEvent e = nextEvent(events, token);
        const QString local = xmlLocal(e.name);
        if (isStart(e)) {
            if (local == QLatin1String("Fallback")) {
                skip(events, token);
                continue;
            }
            if (local == QLatin1String("tc")) {
                ++depth;
            } else if (local == QLatin1String("gridSpan") && depth == 1) {
                span = officeGridValue(xmlAttribute(e, QStringLiteral("w:val")).value_or(QString()));
                // A span of 0 would make the caller pad by -1 and move its column count backwards.
                if (span == 0) throwDecodeFailed();
            } else if (local == QLatin1String("t")) {
                inText = true;
            } else if (local == QLatin1String("tab") || local == QLatin1String("br")) {
                text.append(QStringLiteral(" "));
            }
            picture(e, token);
        } else if (isEnd(e)) {
            if (local == QLatin1String("t")) {
                inText = false;
            } else if (local == QLatin1String("p")) {
                // The space is only noted here and written before the next text, so paragraphs
                // "A", "" and "B" give "A B" with no doubled or trailing space.
                needSpace = !text.isEmpty();
            } else if (local == QLatin1String("tc")) {
                if (depth == 1) break;
                --depth;
            }
        } else if (inText) {
            if (needSpace) text.append(QStringLiteral(" "));
            text.append(e.text);
            needSpace = false;
        }
    }
    return {text.finish(), span};
}

// The keys read here must match those written by `prepare`, `table` and `flushPictures`. Any kind
// other than "picture" or "table" is rendered as text.
std::unique_ptr<OfficeUnitStream> DocxExtractionSession::render(const OfficeJson &unit, CancelToken &token) {
    const std::string kind = unit.at("kind").get<std::string>();
    const QString locator = QString::fromStdString(unit.at("locator").get<std::string>());
    if (kind == "picture")
        return pictureUnit(QString::fromStdString(unit.at("path").get<std::string>()), locator, token);
    if (kind == "table") return std::make_unique<TableStream>(*this, unit, token);
    return std::make_unique<TextStream>(store_, QString::fromStdString(unit.at("path").get<std::string>()), locator,
                                        token);
}

// The pointer is moved out first, so a second call finds no styles table to close. The base
// class's close is a step of its own and comes last, after the table built on its store.
void DocxExtractionSession::close() {
    closeOfficeResources({[this] {
                              std::unique_ptr<SpilledStringTable> styles = std::move(headingStyles_);
                              if (styles) styles->close();
                          },
                          [this] { OfficeExtractionSession::close(); }});
}
