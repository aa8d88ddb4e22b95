#pragma once

// What the office readers keep on disk while they read a document of any size: cells (a string or
// a spilled text) and their JSON form, an append-only string table that spills past a count or
// size, a sparse index by number, a text accumulator and a JSON-lines writer.
#include "features/attachments/extraction/ooxml_package.h"
#include "features/attachments/extraction/table_rows.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <functional>
#include <memory>
#include <optional>

// A cell of an office document: a string or a spilled text.
using OfficeCell = TableCell;

// A string stays a string; a text in a file becomes [key, offset, length]; an in-memory spilled
// text becomes its string.
nlohmann::ordered_json encodeOfficeCell(const OfficeCell &cell);
// The reverse of encodeOfficeCell; any other JSON value fails with decodeFailed.
OfficeCell decodeOfficeCell(const nlohmann::ordered_json &value, std::shared_ptr<NativeScratchStore> store);

// The text of a cell piece by piece (each at most 65,536 code units).
class OfficeCellPieces {
public:
    OfficeCellPieces(const OfficeCell &cell, CancelToken &token);
    std::optional<QString> next();

private:
    std::optional<QString> text_;
    std::unique_ptr<SpilledTextSlices> slices_;
};

// The first `limit` code units of a cell's text (never half a surrogate pair), trimmed; reads no
// further than it needs.
QString officeLabel(const OfficeCell &cell, CancelToken &token, qsizetype limit = 60);

// Pieces of at most 65,536 code units of a text, never splitting a surrogate pair.
class OfficeTextPieces {
public:
    explicit OfficeTextPieces(const QString &text) : text_(text) {}
    std::optional<QString> next();

private:
    const QString &text_;
    qsizetype at_ = 0;
};

using ScratchNamer = std::function<QString(const QString &prefix)>;

// An append-only list of strings held in memory while small (`maxEntries` entries and 8 MiB of
// UTF-8), then moved for good to a data file and an offsets file of 16-byte records.
class SpilledStringTable {
public:
    static constexpr qint64 kMemoryBytes = 8 << 20;
    static constexpr qsizetype kBufferBytes = 65536;

    SpilledStringTable(std::shared_ptr<NativeScratchStore> store, ScratchNamer newPath, qint64 maxEntries = 20000);
    void add(const QString &text);
    // One entry given as pieces (a pull source; std::nullopt ends it). Always spills first.
    void addPieces(const std::function<std::optional<QString>()> &pieces);
    // Entry `index`: its text in memory before the table spilled, a range of the data file after.
    // An index outside 0 … end − 1 is std::out_of_range.
    SpilledText textAt(qint64 index);
    qint64 end() const { return end_; }
    bool spilled() const { return data_ != nullptr || offsets_ != nullptr; }
    void close();

private:
    void spill();
    void beginEntry();
    void writePiece(const QString &piece);
    void endEntry();
    void flushData();
    void flushOffsets();

    std::shared_ptr<NativeScratchStore> store_;
    ScratchNamer newPath_;
    qint64 maxEntries_;
    QStringList memory_;
    qint64 memoryBytes_ = 0;
    qint64 end_ = 0;
    qint64 dataLength_ = 0;
    qint64 offsetsWritten_ = 0;
    qint64 entryStart_ = 0;
    std::shared_ptr<IoScratchFile> data_, offsets_, reader_;
    QString dataPath_;
    QByteArray dataBuffer_, offsetsBuffer_;
    QStringEncoder encoder_{QStringEncoder::Utf8};
    bool closed_ = false;
};

// A sparse map from a 32-bit unsigned key to a string, on disk: one 8-byte slot per key holding the
// 1-based number of the value in a table.
class OfficeIndex {
public:
    explicit OfficeIndex(OfficeScratch &scratch, std::shared_ptr<NativeScratchStore> store);
    void put(qint64 key, const QString &value);
    // At most the first 16,384 code units of the value, trimmed; none for a key never put.
    std::optional<QString> labelAt(qint64 key, CancelToken &token);
    void close();

private:
    void flush();
    SpilledStringTable values_;
    std::shared_ptr<IoScratchFile> file_;
    qint64 extent_ = 0;
    qint64 runStart_ = 0;
    QByteArray buffer_;
};

// One long text (a paragraph, a cell): a string while short, written to its own scratch file in
// pieces of about 4,096 code units once it grows.
class OfficeText {
public:
    static constexpr qsizetype kPending = 4096;
    OfficeText(OfficeScratch &scratch, std::shared_ptr<NativeScratchStore> store)
        : scratch_(scratch), store_(std::move(store)) {}
    ~OfficeText();
    void append(const QString &text);
    bool isEmpty() const { return !file_ && bytes_ == 0 && pending_.isEmpty(); }
    // The text as a string, or (written out, or `spill`) as a spilled text by key; an empty text
    // is the empty string.
    OfficeCell finish(bool spill = false);
    void abort();

private:
    void writeOut();
    OfficeScratch &scratch_;
    std::shared_ptr<NativeScratchStore> store_;
    QString pending_;
    std::shared_ptr<IoScratchFile> file_;
    QString path_;
    qint64 bytes_ = 0;
};

// JSON lines in a scratch file; `end` counts every recorded byte, written or not.
class OfficeRowsWriter {
public:
    OfficeRowsWriter(OfficeScratch &scratch);
    ~OfficeRowsWriter();
    const QString &path() const { return path_; }
    qint64 end() const { return end_; }
    void record(const nlohmann::ordered_json &value);
    void flush();
    void close();

private:
    QString path_;
    std::shared_ptr<IoScratchFile> file_;
    QByteArray pending_;  // recorded lines not yet written (flushed past 32 KiB)
    qint64 end_ = 0;
};

// The JSON text of a value as the office readers write it: compact, UTF-8, one line.
QString officeJson(const nlohmann::ordered_json &value);
