#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

// Splits a server-sent event body into its `data: ` objects as the bytes arrive. Lines end at LF,
// CR or CRLF; other lines, undecodable payloads (a warning) and non-objects are skipped; "[DONE]"
// ends the body; a line that is not UTF-8 is malformed. Memory is bounded by the longest line.
class ProxySseDecoder {
public:
    enum class Status { NeedMore, Chunk, Done, Malformed };
    // A line still unfinished past this size ends the stream as malformed: a peer that sends
    // without line breaks must not grow the buffer for as long as bytes keep coming.
    static constexpr qsizetype kMaxLineBytes = 8 * 1024 * 1024;
    void append(const QByteArray &bytes) { pending_.append(bytes); }
    // Bytes held: the current unfinished line and lines not yet read.
    qsizetype heldBytes() const { return pending_.size() - start_; }
    // The input has ended: a last line without its line break still counts.
    void endOfInput();
    Status next(nlohmann::json *chunk);

private:
    QByteArray pending_;
    qsizetype start_ = 0;     // first byte not yet read as a line
    qsizetype scanFrom_ = 0;  // where the search for the next line break goes on
    bool ended_ = false;
};
