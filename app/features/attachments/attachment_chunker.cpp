#include "attachment_chunker.h"

#include "attachment_failure_reason.h"

#include "runtime/whitespace_sets.h"  // words part at the pattern's \s: U+0085 (NEXT LINE) is not a space here

#include <QRegularExpression>

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

QString attachmentFailureReasonName(AttachmentFailureReason reason) {
    static const char *const names[kAttachmentFailureReasonCount] = {
        "unsupportedFormat", "decodeFailed",      "ocrFailed",       "ocrTimeout",     "ocrUnavailable",
        "originalMissing",   "passwordProtected", "extractFailed",   "iworkNoPreview", "webStorageFull"};
    const int i = attachmentFailureReasonIndex(reason);
    return i >= 0 && i < kAttachmentFailureReasonCount ? QString::fromLatin1(names[i]) : QString();
}

namespace {

bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

QString trimEnd(const QString &text) {
    qsizetype end = text.size();
    while (end > 0 && isPatternWhitespace(text.at(end - 1).unicode())) --end;
    return text.left(end);
}

}  // namespace

qint64 AttachmentChunker::weight(const QString &text) { return weight(QStringView(text)); }

qint64 AttachmentChunker::weight(QStringView text) {
    // Every passage of a prompt is weighed, several times: the digits are counted eight units at a
    // time, a unit being a digit when it lies at most 9 above '0'.
    const char16_t *const units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qint64 digits = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), base = _mm_set1_epi16('0'), nine = _mm_set1_epi16(9);
    while (n - i >= 8) {
        // A lane counts at most 4096 digits before it is emptied, far below 2^16.
        const qsizetype end = i + std::min<qsizetype>((n - i) / 8 * 8, 8 * 4096);
        __m128i count = zero;
        for (; i < end; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            const __m128i above = _mm_subs_epu16(_mm_sub_epi16(v, base), nine);
            count = _mm_sub_epi16(count, _mm_cmpeq_epi16(above, zero));
        }
        alignas(16) quint16 lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), count);
        for (const quint16 lane : lanes) digits += lane;
    }
#endif
    for (; i < n; ++i)
        if (isDigit(QChar(units[i]))) ++digits;
    return n + digits;
}

qint64 AttachmentChunker::estimateTokens(const QString &text) { return (weight(text) + 2) / 3; }

QList<AttachmentChunker::Chunk> AttachmentChunker::chunk(const QString &text, const QString &locator) {
    QList<Chunk> out;
    bool blank = true;
    for (QChar c : text)
        if (!isPatternWhitespace(c.unicode())) { blank = false; break; }
    if (blank) return out;

    // Words: a run of non-whitespace with the whitespace after it.
    std::vector<QString> words;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isPatternWhitespace(text.at(i).unicode())) ++i;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && !isPatternWhitespace(text.at(i).unicode())) ++i;
        while (i < n && isPatternWhitespace(text.at(i).unicode())) ++i;
        QString word = text.mid(start, i - start);
        // An over-long word is cut after its longest head within the budget, never after a high surrogate.
        while (weight(word) > kMaxWeight) {
            qsizetype cut = 0;
            qint64 w = 0;
            while (cut < word.size()) {
                const qint64 add = isDigit(word.at(cut)) ? 2 : 1;
                if (w + add > kMaxWeight) break;
                w += add;
                ++cut;
            }
            if (cut > 1 && word.at(cut - 1).isHighSurrogate()) --cut;
            if (cut == 0) cut = 1;
            words.push_back(word.left(cut));
            word = word.mid(cut);
        }
        if (!word.isEmpty()) words.push_back(word);
    }

    size_t start = 0;
    while (start < words.size()) {
        size_t end = start;
        qint64 w = 0;
        while (end < words.size()) {
            const qint64 ww = weight(words[end]);
            if (end > start && w + ww > kMaxWeight) break;
            w += ww;
            ++end;
        }
        QString joined;
        for (size_t k = start; k < end; ++k) joined += words[k];
        out.append(Chunk{qint64(out.size()), trimEnd(joined), locator});
        if (end >= words.size()) break;
        start = end - start > 5 ? end - 5 : end;
    }
    return out;
}
