/*
 * Turns a byte source into UTF-16 strings in two stages. DecodedText picks the encoding from the
 * first bytes, then reads chunk after chunk from `at_`, passing UTF-8 to Utf8StreamDecoder and
 * pairing UTF-16 bytes itself. Whatever a chunk boundary splits (a sequence, a byte pair, a
 * surrogate pair) waits in members for the next chunk, so chunks must be decoded in order.
 * TextWindows pulls those pieces and regroups them into windows that prefer to end at a line feed.
 */
#include "text_decoding.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Zero marks a byte that can't start a sequence: a stray continuation byte (80 to BF), C0 and C1,
// which could only begin overlong forms, and F5 upward, which would pass U+10FFFF.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `b` may follow `lead` as the second byte (the ranges that exclude overlong forms and
// surrogates).
bool validSecond(unsigned char lead, unsigned char b) {
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    // F4 90 would already start a value above U+10FFFF.
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
    return b >= 0x80 && b <= 0xBF;
}

// Values past U+FFFF take two units: U+1F600 becomes D83D DE00.
void appendCodePoint(QString &out, char32_t cp) {
    if (cp >= 0x10000) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(char16_t(cp));
    }
}

}  // namespace

QString Utf8StreamDecoder::decode(const char *bytes, qsizetype length) {
    QString out;
    // Enough for the worst case: no byte yields more than one unit, since four bytes make at most
    // a surrogate pair and each U+FFFD uses up at least one byte.
    out.reserve(length + carried_);
    qsizetype i = 0;
    auto byteAt = [&](qsizetype k) -> unsigned char {
        // k counts from the start of the carried bytes.
        return k < carried_ ? carry_[k] : static_cast<unsigned char>(bytes[k - carried_]);
    };
    const qsizetype total = carried_ + length;
    while (i < total) {
        // The run is read straight from `bytes`, so carried bytes must be used up first.
        if (i >= carried_) {
            // ASCII, the common case, is copied a run at a time.
            const char *run = bytes + (i - carried_);
            const char *end = bytes + length;
            const char *stop = run;
            // Eight bytes a step while none has its high bit set.
            for (quint64 word; end - stop >= 8; stop += 8) {
                std::memcpy(&word, stop, sizeof word);
                if (word & 0x8080808080808080ull) break;
            }
            while (stop < end && static_cast<unsigned char>(*stop) < 0x80) ++stop;
            if (stop > run) {
                out += QLatin1StringView(run, stop - run);
                i += stop - run;
                continue;
            }
        }
        const unsigned char lead = byteAt(i);
        const int need = sequenceLength(lead);
        if (need == 1) {
            out += QChar(char16_t(lead));
            ++i;
            continue;
        }
        if (need == 0) {
            out += QChar(kReplacement);
            ++i;
            continue;
        }
        // Check as many continuation bytes as are here; the maximal valid prefix of a broken
        // sequence becomes one U+FFFD and decoding resumes at the offending byte.
        int have = 1;
        bool broken = false;
        while (have < need && i + have < total) {
            const unsigned char b = byteAt(i + have);
            const bool ok = have == 1 ? validSecond(lead, b) : (b >= 0x80 && b <= 0xBF);
            if (!ok) {
                broken = true;
                break;
            }
            ++have;
        }
        // For E2 82 41, `have` is 2 at the break: one U+FFFD, then 41 is read again as 'A'. For ED
        // A0 80 it is 1, and A0 and 80 each give a U+FFFD of their own.
        if (broken) {
            out += QChar(kReplacement);
            i += have;
            continue;
        }
        if (have < need) {
            // Incomplete at the end of this piece: carry it into the next call.
            unsigned char keep[4];
            for (int k = 0; k < have; ++k) keep[k] = byteAt(i + k);
            for (int k = 0; k < have; ++k) carry_[k] = keep[k];
            // At most three bytes are kept. With E2 82 here and AC opening the next call, that
            // call sees all three from index 0 and yields U+20AC.
            carried_ = have;
            return out;
        }
        // The mask strips the length bits of the lead; each continuation byte then adds six bits.
        // E2 82 AC goes 2, 0x82, 0x20AC.
        char32_t cp = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        for (int k = 1; k < need; ++k) cp = (cp << 6) | (byteAt(i + k) & 0x3F);
        appendCodePoint(out, cp);
        i += need;
    }
    carried_ = 0;
    return out;
}

QString Utf8StreamDecoder::finish() {
    if (carried_ == 0) return {};
    carried_ = 0;
    return QString(QChar(kReplacement));
}

DecodedText::DecodedText(IoByteSource &source, CancelToken &token) : source_(source), token_(token) {
    length_ = source_.length();
    // A file shorter than three bytes gives a shorter head, hence the size checks. Without a mark,
    // `at_` stays 0 and the mode UTF-8.
    const QByteArray head = source_.read(0, std::min<qint64>(length_, 3));
    if (head.size() >= 2 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xFE) {
        mode_ = Mode::Utf16Le;
        at_ = 2;
    } else if (head.size() >= 2 && uchar(head[0]) == 0xFE && uchar(head[1]) == 0xFF) {
        mode_ = Mode::Utf16Be;
        at_ = 2;
    } else if (head.size() == 3 && uchar(head[0]) == 0xEF && uchar(head[1]) == 0xBB && uchar(head[2]) == 0xBF) {
        at_ = 3;
    }
}

std::optional<QString> DecodedText::next() {
    // A chunk may decode to nothing, such as a lone lead byte, so reading goes on until there is
    // text: an empty piece is never returned.
    while (!done_) {
        token_.check();
        if (at_ >= length_) {
            // Set before the leftovers are returned, so that the call after them ends the text.
            done_ = true;
            if (mode_ == Mode::Utf8) {
                QString rest = utf8_.finish();
                if (!rest.isEmpty()) return rest;
            } else if (pendingHigh_ != 0 || oddByte_ >= 0) {
                return QString(QChar(kReplacement));
            }
            return std::nullopt;
        }
        const qint64 want = std::min(kChunkBytes, length_ - at_);
        const QByteArray chunk = source_.read(at_, want);
        at_ += chunk.size();
        QString piece;
        if (mode_ == Mode::Utf8) {
            piece = utf8_.decode(chunk.constData(), chunk.size());
        } else {
            piece.reserve(chunk.size() / 2 + 2);
            qsizetype k = 0;
            // A high surrogate is held back until the next unit, perhaps in the next chunk, shows
            // whether it has a pair. D83D followed by 0041 gives U+FFFD and 'A'.
            auto push = [&](char16_t u) {
                if (pendingHigh_ != 0) {
                    if (QChar::isLowSurrogate(u)) {
                        piece += QChar(pendingHigh_);
                        piece += QChar(u);
                        pendingHigh_ = 0;
                        return;
                    }
                    piece += QChar(kReplacement);
                    pendingHigh_ = 0;
                }
                if (QChar::isHighSurrogate(u)) {
                    pendingHigh_ = u;
                } else if (QChar::isLowSurrogate(u)) {
                    piece += QChar(kReplacement);
                } else {
                    piece += QChar(u);
                }
            };
            auto unitOf = [&](unsigned char a, unsigned char b) -> char16_t {
                return mode_ == Mode::Utf16Le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
            };
            // -1 means no byte is waiting, as 0 is a valid half of a unit. The waiting byte pairs
            // with the first of this chunk, and the loop below starts at 1.
            if (oddByte_ >= 0 && chunk.size() > 0) {
                push(unitOf(uchar(oddByte_), uchar(chunk[0])));
                oddByte_ = -1;
                k = 1;
            }
            for (; k + 1 < chunk.size(); k += 2) push(unitOf(uchar(chunk[k]), uchar(chunk[k + 1])));
            if (k < chunk.size()) oddByte_ = uchar(chunk[k]);
        }
        if (!piece.isEmpty()) return piece;
    }
    return std::nullopt;
}

// Moves the same `at_` as next() but bypasses `utf8_`, so a sequence carried by next() would be
// lost: read one object through only one of the two.
std::optional<QByteArray> DecodedText::nextBytes() {
    if (mode_ != Mode::Utf8) throw std::logic_error("Only a UTF-8 text is read as bytes");
    token_.check();
    if (done_ || at_ >= length_) {
        done_ = true;
        return std::nullopt;
    }
    QByteArray chunk = source_.read(at_, std::min(kChunkBytes, length_ - at_));
    at_ += chunk.size();
    return chunk;
}

TextWindows::TextWindows(IoByteSource &source, CancelToken &token) : text_(source, token), token_(token) {}

std::optional<QString> TextWindows::next() {
    for (;;) {
        if (c_ >= piece_.size()) {
            if (ended_) break;
            std::optional<QString> piece = text_.next();
            if (!piece) {
                ended_ = true;
                break;
            }
            piece_ = std::move(*piece);
            c_ = 0;
            continue;
        }
        token_.check();
        qsizetype take = std::min(kWindow - buffer_.size(), piece_.size() - c_);
        // Keeps a surrogate pair in one window. At the piece's end no check is needed, as pieces
        // don't end on a high surrogate.
        if (take > 0 && c_ + take < piece_.size() && piece_.at(c_ + take - 1).isHighSurrogate()) --take;
        buffer_ += QStringView(piece_).mid(c_, take);
        c_ += take;
        // `take` is 0 only when one unit of room is left and a pair comes next; the window must go
        // out at 19,999 units then, or the loop would never advance.
        if (buffer_.size() == kWindow || take == 0) {
            const qsizetype nl = buffer_.lastIndexOf(QLatin1Char('\n'));
            // With the last line feed at 19,989, the window takes 19,990 units and the other 10
            // open the next one. Without a line feed the whole buffer goes.
            const qsizetype cut = nl >= 0 ? nl + 1 : buffer_.size();
            QString window = buffer_.left(cut);
            buffer_.remove(0, cut);
            if (!window.isEmpty()) return window;
        }
    }
    // The rest goes out as the last window, whether or not it ends in a line feed.
    if (!buffer_.isEmpty()) {
        QString window = std::move(buffer_);
        buffer_.clear();
        return window;
    }
    return std::nullopt;
}
