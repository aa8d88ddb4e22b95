#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

// An incremental JSON reader: text arrives in chunks split anywhere, and every complete token is
// handed on at once as an event. It reads one top-level value and ignores what follows it. Nesting
// past `maxDepth` and more than `maxChars` of input are refused.
class StreamingJsonReader {
public:
    enum class Event { beginObject, endObject, beginArray, endArray, key, value };
    // `text` is the key for `key`; `value` the primitive (string, number, boolean or null) for `value`.
    using Sink = std::function<void(Event event, const QString &text, const nlohmann::ordered_json &value)>;

    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr qsizetype kMaxChars = 256 * 1024;

    StreamingJsonReader(Sink sink, int maxDepth, qsizetype maxChars = kMaxChars);

    // Reads one chunk; throws Error for malformed text. Does nothing once the top-level value is complete.
    void feed(QStringView chunk);
    // The input ended; throws Error unless the top-level value was complete.
    void finish();
    bool isComplete() const { return expect_ == Expect::done; }
    int depth() const { return int(stack_.size()); }

private:
    enum class Expect { value, valueOrEnd, key, keyOrEnd, colon, commaOrEnd, done };
    enum class Token { none, string, number, literal, escape, unicode };

    void step(QChar c);
    void beginValue(QChar c);
    void valueDone();
    void endToken();
    void open(char kind);
    void close(char kind);
    [[noreturn]] void fail(const char *what) const;

    Sink sink_;
    int maxDepth_;
    qsizetype maxChars_;
    qsizetype read_ = 0;
    std::vector<char> stack_;
    Expect expect_ = Expect::value;
    Token token_ = Token::none;
    bool stringIsKey_ = false;
    QString buffer_;
    int unicodeDigits_ = 0;
    ushort unicodeValue_ = 0;
};
