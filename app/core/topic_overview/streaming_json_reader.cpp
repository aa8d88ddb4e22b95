#include "core/topic_overview/streaming_json_reader.h"

#include "runtime/json_variant.h"

using Json = nlohmann::ordered_json;

namespace {

bool isJsonSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
bool isNumberChar(QChar c) { return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u'e' || c == u'E'; }

}  // namespace

StreamingJsonReader::StreamingJsonReader(Sink sink, int maxDepth, qsizetype maxChars)
    : sink_(std::move(sink)), maxDepth_(maxDepth), maxChars_(maxChars) {}

void StreamingJsonReader::fail(const char *what) const { throw Error(what); }

void StreamingJsonReader::feed(QStringView chunk) {
    for (const QChar c : chunk) {
        if (expect_ == Expect::done) return;
        if (++read_ > maxChars_) fail("answer too long");
        step(c);
    }
}

void StreamingJsonReader::finish() {
    if (expect_ == Expect::done) return;
    // A number or literal at the very end of a bare top-level value.
    if ((token_ == Token::number || token_ == Token::literal) && stack_.empty()) {
        endToken();
        if (expect_ == Expect::done) return;
    }
    fail("unexpected end of input");
}

void StreamingJsonReader::open(char kind) {
    if (int(stack_.size()) >= maxDepth_) fail("nesting too deep");
    stack_.push_back(kind);
    sink_(kind == '{' ? Event::beginObject : Event::beginArray, {}, Json());
    expect_ = kind == '{' ? Expect::keyOrEnd : Expect::valueOrEnd;
}

void StreamingJsonReader::close(char kind) {
    stack_.pop_back();
    sink_(kind == '{' ? Event::endObject : Event::endArray, {}, Json());
    valueDone();
}

void StreamingJsonReader::valueDone() { expect_ = stack_.empty() ? Expect::done : Expect::commaOrEnd; }

void StreamingJsonReader::endToken() {
    const Token kind = token_;
    token_ = Token::none;
    if (kind == Token::number) {
        std::optional<Json> number = JsonVariant::parseText(buffer_.toStdString());
        if (!number || !number->is_number()) fail("invalid number");
        sink_(Event::value, {}, *number);
    } else if (kind == Token::literal) {
        Json value;
        if (buffer_ == QLatin1String("true")) value = true;
        else if (buffer_ == QLatin1String("false")) value = false;
        else if (buffer_ == QLatin1String("null")) value = nullptr;
        else fail("invalid literal");
        sink_(Event::value, {}, value);
    }
    buffer_.clear();
    valueDone();
}

void StreamingJsonReader::beginValue(QChar c) {
    if (c == u'{') return open('{');
    if (c == u'[') return open('[');
    if (c == u'"') {
        token_ = Token::string;
        stringIsKey_ = false;
        buffer_.clear();
        return;
    }
    if (c == u'-' || (c >= u'0' && c <= u'9')) {
        token_ = Token::number;
        buffer_ = c;
        return;
    }
    if (c == u't' || c == u'f' || c == u'n') {
        token_ = Token::literal;
        buffer_ = c;
        return;
    }
    fail("unexpected character");
}

void StreamingJsonReader::step(QChar c) {
    switch (token_) {
    case Token::string:
        if (c == u'"') {
            token_ = Token::none;
            if (stringIsKey_) {
                sink_(Event::key, buffer_, Json());
                expect_ = Expect::colon;
            } else {
                sink_(Event::value, {}, Json(buffer_.toStdString()));
                valueDone();
            }
            buffer_.clear();
        } else if (c == u'\\') {
            token_ = Token::escape;
        } else if (c.unicode() < 0x20) {
            fail("control character in string");
        } else {
            buffer_ += c;
        }
        return;
    case Token::escape:
        token_ = Token::string;
        switch (c.unicode()) {
        case '"': buffer_ += u'"'; return;
        case '\\': buffer_ += u'\\'; return;
        case '/': buffer_ += u'/'; return;
        case 'b': buffer_ += u'\b'; return;
        case 'f': buffer_ += u'\f'; return;
        case 'n': buffer_ += u'\n'; return;
        case 'r': buffer_ += u'\r'; return;
        case 't': buffer_ += u'\t'; return;
        case 'u':
            token_ = Token::unicode;
            unicodeDigits_ = 0;
            unicodeValue_ = 0;
            return;
        default: fail("invalid escape");
        }
    case Token::unicode: {
        const int digit = QStringView(&c, 1).toInt(nullptr, 16);
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) fail("invalid unicode escape");
        unicodeValue_ = ushort(unicodeValue_ * 16 + digit);
        if (++unicodeDigits_ == 4) {
            buffer_ += QChar(unicodeValue_);
            token_ = Token::string;
        }
        return;
    }
    case Token::number:
        if (isNumberChar(c)) {
            buffer_ += c;
            return;
        }
        endToken();
        break;  // the terminator is read below
    case Token::literal:
        if (c >= u'a' && c <= u'z') {
            buffer_ += c;
            if (buffer_.size() > 5) fail("invalid literal");
            return;
        }
        endToken();
        break;
    case Token::none:
        break;
    }
    if (expect_ == Expect::done) return;
    if (isJsonSpace(c)) return;
    switch (expect_) {
    case Expect::value:
        return beginValue(c);
    case Expect::valueOrEnd:
        if (c == u']') return close('[');
        return beginValue(c);
    case Expect::keyOrEnd:
        if (c == u'}') return close('{');
        [[fallthrough]];
    case Expect::key:
        if (c != u'"') fail("expected a property name");
        token_ = Token::string;
        stringIsKey_ = true;
        buffer_.clear();
        return;
    case Expect::colon:
        if (c != u':') fail("expected ':'");
        expect_ = Expect::value;
        return;
    case Expect::commaOrEnd:
        if (c == u',') {
            expect_ = stack_.back() == '{' ? Expect::key : Expect::value;
            return;
        }
        if (c == u'}' && stack_.back() == '{') return close('{');
        if (c == u']' && stack_.back() == '[') return close('[');
        fail("expected ',' or a closing bracket");
    case Expect::done:
        return;
    }
}
