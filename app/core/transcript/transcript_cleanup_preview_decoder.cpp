/*
 * Decodes a JSON answer one UTF-16 code unit at a time, so turn texts can be shown before the
 * answer is complete. The outer decoder follows depth and keys to find the top-level "turns" array
 * and starts a TurnParser for each object in it. That parser hands every unit to a stream for
 * "text" and uses a key lexer of its own to read "id". All state lives in members, so a chunk may
 * end anywhere, even inside an escape. The turns can be read between chunks, and project() joins
 * them with speaker labels.
 */
#include "core/transcript/transcript_cleanup_preview_decoder.h"

#include "runtime/whitespace_sets.h"

#include <QStringList>

#include <cmath>

namespace {

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The character a one-letter JSON escape stands for (n → newline); none for u and invalid ones.
std::optional<char16_t> simpleEscape(char16_t c) {
    switch (c) {
    case u'"': return u'"';
    case u'\\': return u'\\';
    case u'/': return u'/';
    case u'b': return u'\b';
    case u'f': return u'\f';
    case u'n': return u'\n';
    case u'r': return u'\r';
    case u't': return u'\t';
    default: return std::nullopt;
    }
}

// Decodes a complete JSON string body; nullopt on a bad or unfinished escape.
std::optional<QString> decodeCompleteBody(QStringView body) {
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char16_t c = body[i].unicode();
        if (c != u'\\') {
            out.append(QChar(c));
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        if (const auto plain = simpleEscape(body[i].unicode())) {
            out.append(QChar(*plain));
            continue;
        }
        if (body[i] != u'u' || i + 4 >= body.size()) return std::nullopt;
        int v = 0;
        for (int k = 1; k <= 4; ++k) {
            const int h = hexValue(body[i + k].unicode());
            if (h < 0) return std::nullopt;
            v = v * 16 + h;
        }
        // Each escape adds one code unit, so an escaped surrogate pair becomes one character once
        // both halves are appended.
        out.append(QChar(char16_t(v)));
        i += 4;
    }
    return out;
}

using transcript_preview::JsonStringTracker;

// Tracks the keys of one JSON object as code units stream in: skips string contents (escapes
// included), decodes each key of the top-level object, and the colon after it. What is left for the
// caller is the first code unit of a value (valueKey() names its key) or a structural character.
class JsonKeyLexer {
public:
    // True when c was taken here: string content, whitespace, or the colon after a key.
    bool consume(char16_t c) {
        // String content is taken before anything else, so a brace, comma or colon inside a string
        // cannot change the depth or the key state.
        if (string_.inside()) {
            if (string_.take(c)) {
                // A key with a bad escape decodes to nullopt and so matches no field name.
                lastKey_ = string_.key();
                awaitingColon_ = true;
            }
            return true;
        }
        if (isJsonWhitespace(c)) return true;
        if (awaitingColon_) {
            // Anything but a colon after a key drops that key, and the code unit goes back to the
            // caller as structure.
            awaitingColon_ = false;
            if (c == u':') {
                awaitingValue_ = true;
                return true;
            }
            lastKey_.reset();
        }
        return false;
    }

    // Whether the code unit just refused by consume() begins a value.
    bool awaitingValue() const { return awaitingValue_; }
    // The key of that value when it is a member of the top-level object.
    std::optional<QString> valueKey() const { return depth_ == 1 ? lastKey_ : std::nullopt; }
    // The pending value has been dealt with.
    void endValue() {
        awaitingValue_ = false;
        lastKey_.reset();
    }

    int depth() const { return depth_; }

    // Takes a code unit that consume() refused, once any pending value has ended.
    void structural(char16_t c) {
        switch (c) {
        case u'"':
            // Only a string in key position of the top-level object is captured; values and nested
            // strings are merely skipped.
            string_.open(depth_ == 1 && expectingKey_);
            expectingKey_ = false;
            break;
        case u'{':
        case u'[':
            // A top-level array raises the depth but expects no keys.
            if (depth_ == 0 && c == u'{') expectingKey_ = true;
            ++depth_;
            break;
        case u'}':
        case u']':
            --depth_;
            expectingKey_ = false;
            break;
        case u',':
            // Commas in nested containers are ignored; only one between top-level members makes
            // the next string a key.
            if (depth_ == 1) {
                expectingKey_ = true;
                lastKey_.reset();
                awaitingColon_ = awaitingValue_ = false;
            }
            break;
        default: break;
        }
    }

private:
    JsonStringTracker string_;
    std::optional<QString> lastKey_;
    int depth_ = 0;
    bool expectingKey_ = false, awaitingColon_ = false, awaitingValue_ = false;
};

// Follows the first top-level JSON object of a stream and decodes the string value of one of its
// keys as it arrives (escapes included, even when split across chunks). Stops after that value's
// closing quote; a bad escape ends it as failed.
class JsonStringFieldStream {
public:
    explicit JsonStringFieldStream(QString field) : field_(std::move(field)) {}

    bool hasBegun() const { return begun_; }
    bool failed() const { return failed_; }
    const QString &value() const { return value_; }

    void add(char16_t c) {
        // After the value, a failure or the end of the first top-level container, further input is
        // ignored, so text that follows the JSON cannot alter the result.
        if (done_ || failed_ || closed_) return;
        if (inValue_) return addValueCode(c);
        if (lexer_.consume(c)) return;
        if (lexer_.awaitingValue()) {
            // Only a string counts. A number or object under the same key goes on to structural(),
            // which keeps the depth right.
            const bool ours = c == u'"' && lexer_.valueKey() == field_;
            lexer_.endValue();
            if (ours) {
                inValue_ = begun_ = true;
                // The opening quote is not part of the value, and it must not reach the lexer,
                // which would open a string of its own.
                return;
            }
        }
        lexer_.structural(c);
        if ((c == u'}' || c == u']') && lexer_.depth() == 0) closed_ = true;
    }

private:
    void addValueCode(char16_t c) {
        if (hexLeft_ > 0) {
            const int h = hexValue(c);
            if (h < 0) {
                failed_ = true;
                return;
            }
            hexValue_ = hexValue_ * 16 + h;
            if (--hexLeft_ == 0) value_.append(QChar(char16_t(hexValue_)));
            return;
        }
        if (escaped_) {
            escaped_ = false;
            if (const auto plain = simpleEscape(c)) value_.append(QChar(*plain));
            else if (c == u'u') {
                hexLeft_ = 4;
                hexValue_ = 0;
            } else failed_ = true;
            return;
        }
        if (c == u'\\') escaped_ = true;
        else if (c == u'"') {
            inValue_ = false;
            done_ = true;
        } else value_.append(QChar(c));
    }

    JsonKeyLexer lexer_;
    QString field_;
    QString value_;
    int hexLeft_ = 0;
    int hexValue_ = 0;
    // done_ marks the closing quote of the wanted value, closed_ the end of the enclosing
    // container.
    bool begun_ = false, done_ = false, failed_ = false, closed_ = false;
    bool inValue_ = false, escaped_ = false;
};

}  // namespace

namespace transcript_preview {

void JsonStringTracker::open(bool captureKey) {
    inside_ = true;
    capturing_ = captureKey;
    raw_.clear();
}

bool JsonStringTracker::take(char16_t c) {
    if (escaped_) escaped_ = false;
    else if (c == u'\\') escaped_ = true;
    else if (c == u'"') {
        inside_ = false;
        // The flag is copied before it is cleared, so the result is true only at the closing quote
        // of a captured key.
        const bool closedKey = capturing_;
        capturing_ = false;
        return closedKey;
    }
    if (capturing_) raw_.append(QChar(c));
    return false;
}

std::optional<QString> JsonStringTracker::key() const { return decodeCompleteBody(raw_); }

std::optional<QString> decodeJsonStringBody(const QString &body) {
    // Without a backslash there is nothing to decode. Otherwise the body is wrapped as the value
    // of a one-key object and run through the stream that decodes live text, so both follow the
    // same escape rules.
    if (!body.contains(u'\\')) return body;
    JsonStringFieldStream stream(QStringLiteral("_"));
    for (QStringView piece : {QStringView(u"{\"_\":\""), QStringView(body), QStringView(u"\"}")})
        for (QChar c : piece) stream.add(c.unicode());
    if (!stream.hasBegun() || stream.failed()) return std::nullopt;
    return stream.value();
}

bool isJsonNumberContinue(char16_t c) {
    return c == u'+' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == u'E' || c == u'e';
}

}  // namespace transcript_preview

using transcript_preview::isJsonNumberContinue;

// One turn object of the "turns" array: its id and the decoded text so far.
class TranscriptCleanupPreviewDecoder::TurnParser {
public:
    JsonStringFieldStream textDecoder{QStringLiteral("text")};
    std::optional<qint64> id;

    void addCode(char16_t c) {
        // The text stream has its own lexer and must see every unit, so it comes before the early
        // returns of the id handling.
        textDecoder.add(c);
        if (inNumber_) {
            if (isJsonNumberContinue(c)) {
                numberBuffer_.append(QChar(c));
                return;
            }
            // A number has no closing mark, so the first unit that cannot belong to it ends it. In
            // {"id":12,"text" the comma commits 12 and is then handled below as structure.
            commitNumber();
        }
        if (lexer_.consume(c)) return;
        if (lexer_.awaitingValue()) {
            if (lexer_.valueKey() == QStringLiteral("id")) {
                if (c == u'-' || (c >= u'0' && c <= u'9')) {
                    lexer_.endValue();
                    inNumber_ = true;
                    numberBuffer_ = QString(QChar(c));
                    return;
                }
                // A later "id" that is not a number cancels an earlier one.
                id.reset();
            }
            lexer_.endValue();
        }
        lexer_.structural(c);
    }

private:
    void commitNumber() {
        inNumber_ = false;
        bool ok = false;
        const double value = numberBuffer_.toDouble(&ok);
        numberBuffer_.clear();
        // 12, 12.0 and 1.2e1 all give 12, while 1.5 clears the id. The bound stays below 2^53,
        // where doubles still hold every integer exactly.
        if (ok && std::isfinite(value) && std::floor(value) == value && std::abs(value) < 9.0e15) id = qint64(value);
        else id.reset();
    }

    JsonKeyLexer lexer_;
    QString numberBuffer_;
    bool inNumber_ = false;
};

TranscriptCleanupPreviewDecoder::TranscriptCleanupPreviewDecoder() = default;
// Defined here because destroying the owned parsers needs the complete TurnParser type.
TranscriptCleanupPreviewDecoder::~TranscriptCleanupPreviewDecoder() = default;
TranscriptCleanupPreviewDecoder::TranscriptCleanupPreviewDecoder(TranscriptCleanupPreviewDecoder &&) noexcept = default;
TranscriptCleanupPreviewDecoder &TranscriptCleanupPreviewDecoder::operator=(TranscriptCleanupPreviewDecoder &&) noexcept = default;

void TranscriptCleanupPreviewDecoder::addChunk(QStringView text) {
    for (QChar c : text) addCode(c.unicode());
}

void TranscriptCleanupPreviewDecoder::dropParsers() { parsers_.clear(); }

void TranscriptCleanupPreviewDecoder::addCode(char16_t c) {
    // Tested before the switch below changes the depth: 2 means directly inside the turns array of
    // the top-level object.
    const bool turnStart = !string_.inside() && c == u'{' && inTurnsArray_ && depth_ == 2;
    if (turnStart) parsers_.push_back(std::make_unique<TurnParser>());
    // The parser gets the opening brace as well, so its own depth count starts at the turn object.
    // The closing brace still arrives at depth 3 and reaches it too.
    if (!parsers_.empty() && (depth_ > 2 || turnStart)) parsers_.back()->addCode(c);

    const auto isTurnsValue = [this] { return awaitingValue_ && depth_ == 1 && lastKey_ == QStringLiteral("turns"); };
    if (string_.inside()) {
        if (string_.take(c)) {
            lastKey_ = string_.key();
            awaitingColon_ = true;
        }
        return;
    }
    switch (c) {
    case u'"': {
        const bool key = depth_ == 1 && expectingKey_;
        string_.open(key);
        expectingKey_ = false;
        if (!key) {
            if (isTurnsValue()) {
                // A repeated "turns" key replaces the earlier one, even when its value is not an
                // array, so the turns gathered so far are dropped.
                dropParsers();
                inTurnsArray_ = false;
            }
            awaitingValue_ = false;
            lastKey_.reset();
        }
        return;
    }
    case u'\t':
    case u'\n':
    case u'\r':
    // Whitespace returns before the key and value state is touched, so it may stand on either side
    // of the colon.
    case u' ': return;
    case u'[':
    case u'{':
        // Must run before the depth is raised and the key forgotten, as isTurnsValue() reads both.
        if (isTurnsValue()) {
            dropParsers();
            inTurnsArray_ = c == u'[';
        }
        awaitingValue_ = false;
        lastKey_.reset();
        if (depth_ == 0 && c == u'{') expectingKey_ = true;
        ++depth_;
        return;
    case u']':
    case u'}':
        // At depth 2 this bracket closes the turns array itself; arrays inside a turn close at a
        // greater depth.
        if (inTurnsArray_ && depth_ == 2 && c == u']') inTurnsArray_ = false;
        --depth_;
        expectingKey_ = false;
        return;
    default: break;
    }
    if (awaitingColon_) {
        awaitingColon_ = false;
        if (c == u':') awaitingValue_ = true;
        else lastKey_.reset();
    } else if (awaitingValue_) {
        // Handles values such as null or a number. The first character settles the matter, and the
        // rest of the word finds no pending state and has no effect.
        if (isTurnsValue()) {
            dropParsers();
            inTurnsArray_ = false;
        }
        awaitingValue_ = false;
        lastKey_.reset();
    } else if (c == u',' && depth_ == 1) {
        lastKey_.reset();
        awaitingColon_ = awaitingValue_ = false;
        expectingKey_ = true;
    }
}

QList<TranscriptCleanupPreviewTurn> TranscriptCleanupPreviewDecoder::turns() const {
    QList<TranscriptCleanupPreviewTurn> out;
    // A turn is listed once its text string has opened, even if still empty, and its id may be
    // unset at that point.
    for (const auto &p : parsers_)
        if (p->textDecoder.hasBegun()) out.push_back({p->id, p->textDecoder.value()});
    return out;
}

QString TranscriptCleanupPreviewDecoder::project(const QSet<qint64> &batchIds, const TranscriptTurnList &allTurns,
                                                 const TranscriptSpeakerLabels &speakers) const {
    QStringList pieces;
    for (const auto &t : turns()) {
        // The id comes from the answer, so it is checked against the batch and the list bounds
        // before it is used as an index. A turn whose id has not yet arrived shows without a label
        // until a later call.
        const bool labelled = t.id && batchIds.contains(*t.id) && *t.id >= 0 && *t.id < allTurns.size() &&
                              allTurns[*t.id].speakerId >= 0;
        if (!labelled) {
            pieces << t.text;
            continue;
        }
        const TranscriptTurn &turn = allTurns[*t.id];
        // The name stored in the turn is used when the labels give none for this speaker.
        const QString label = speakers.resolveSpeakerId(turn.speakerId).value_or(turn.speakerName);
        pieces << label + QStringLiteral(":\n") + t.text;
    }
    return pieces.join(QStringLiteral("\n\n"));
}
