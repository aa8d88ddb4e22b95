#pragma once

#include "document_extractor.h"
#include "table_chunker.h"
#include "text_decoding.h"

#include <memory>
#include <optional>

// Plain text and Markdown: windows of at most 20,000 code units, one passage each ("part N").
class TextExtractionSession : public ExtractionSession {
public:
    TextExtractionSession(const QString &path, StagedDir dir);
    ExtractionOpenResult open(CancelToken &token) override;
    UnitBatch next(qint64 index, CancelToken &token) override;
    void close() override;

private:
    IoByteSource source_;
    NativeScratchStore scratch_;
    std::unique_ptr<TextWindows> windows_;
    qint64 position_ = -1;
    std::optional<QString> current_;
    bool delivered_ = false;
    qint64 count_ = 0;
};

// Comma-separated records; the first is the header, the others go in units of 200 rows as
// table passages ("rows 2–201").
class CsvExtractionSession : public ExtractionSession {
public:
    static constexpr qint64 kRowsPerUnit = 200;
    CsvExtractionSession(const QString &path, StagedDir dir);
    ~CsvExtractionSession() override;
    ExtractionOpenResult open(CancelToken &token) override;
    UnitBatch next(qint64 index, CancelToken &token) override;
    void close() override;

    class Parser;

private:
    void reset(CancelToken &token);
    std::optional<TableRow> takeRow(CancelToken &token);

    IoByteSource source_;
    std::shared_ptr<NativeScratchStore> scratch_;
    std::unique_ptr<Parser> rowReader_;
    std::unique_ptr<TableChunker> passageReader_;
    std::shared_ptr<TableRow> header_;
    std::shared_ptr<TableChunker::HeaderLayout> headerLayout_;  // of header_, shared by its units
    std::optional<TableRow> lastRow_;
    qint64 unitCount_ = 0;
    qint64 dataRowCount_ = 0;
    qint64 rowsTaken_ = 0;
    qint64 currentUnit_ = -1;
    qint64 cellSerial_ = 0;
    qint64 recordSerial_ = 0;
};

// The CSV record parser over decoded text. In counting mode rows stay empty and nothing is
// written; in collecting mode cells over 4,096 code units spill to scratch files.
class CsvExtractionSession::Parser {
public:
    Parser(IoByteSource &source, CancelToken &token, std::shared_ptr<NativeScratchStore> scratch, bool collect,
           qint64 &cellSerial, qint64 &recordSerial);
    ~Parser();
    // The next record's row; decodeFailed (fatal) on a stray or unterminated quote.
    std::optional<TableRow> next();
    // The next record without its row: what counting needs. Whether there was one.
    bool skip();

private:
    struct CellSink;
    enum class State : quint8 { cellStart, unquoted, quoted, quotePending, afterCr };
    bool advance();
    bool count();
    // Counting over one piece from at_: whether a record ended there, none when the piece ran out.
    template <typename Unit>
    std::optional<bool> countIn(const Unit *units, qsizetype n);
    bool separate(char16_t u);
    int takePlainCells();
    void newRow();
    void newCell();
    void finishCell();
    void endRecord(char16_t lineEnd);
    std::shared_ptr<NativeScratchStore> rowScope();
    void abortAll();

    DecodedText text_;
    CancelToken &token_;
    std::shared_ptr<NativeScratchStore> scratch_;
    bool collect_;
    qint64 &cellSerial_;
    qint64 &recordSerial_;
    std::optional<TableRow> row_;
    std::optional<TableRow> done_;  // the record advance() ended, when collecting
    std::shared_ptr<NativeScratchStore> rowScope_;  // made on the record's first spill
    qint64 rowSerial_ = 0;
    qint64 lastRowCells_ = 0;  // a record's cells and text, room for which the next one starts with
    qsizetype lastRowUnits_ = 0;
    std::unique_ptr<CellSink> cell_;
    QString piece_;
    std::vector<qsizetype> runEnds_;  // where the cells of a run of plain cells end
    std::optional<QByteArray> bytes_;  // the piece when counting a UTF-8 text, read as bytes
    qsizetype at_ = 0;
    bool ended_ = false;
    State state_ = State::cellStart;
    bool rowStarted_ = false;
};
