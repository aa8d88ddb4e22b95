/*
 * Measures transcript text and JSON values in UTF-8 bytes and checks an upload pair against the
 * limits. Plain text is counted by utf8Length without encoding it, while turn lists and non-string
 * values are first dumped as compact JSON and the size of that dump is taken.
 */
#include "core/transcript/transcript_write_guard.h"

#include "core/transcript/transcript_text_util.h"

using Json = nlohmann::ordered_json;

namespace {

// UTF-8 length without building the encoded text, matching QString::toUtf8 (which every writer
// uses): a lone surrogate is written as one replacement byte.
qint64 utf8Length(const QString &text) {
    qint64 bytes = 0;
    const qsizetype n = text.size();
    const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) bytes += 1;
        else if (c < 0x800) bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            // A surrogate pair is one code point of 4 bytes; the extra step keeps its low half
            // from being counted again.
            bytes += 4;
            ++i;
        } else if (QChar::isSurrogate(c)) bytes += 1;
        else bytes += 3;
    }
    return bytes;
}

}  // namespace

qint64 TranscriptWriteGuard::replacementBytes(const QString &text) { return utf8Length(text); }

qint64 TranscriptWriteGuard::appendBytes(const QString &text, qint64 runningTotal) {
    return runningTotal + utf8Length(text);
}

qint64 TranscriptWriteGuard::segmentsPayloadBytes(const Json &segments) {
    return qint64(transcript_text::dumpCompact(segments).size());
}

qint64 TranscriptWriteGuard::segmentsPayloadBytes(const TranscriptTurnList &turns) {
    return segmentsPayloadBytes(transcriptTurnsToJson(turns));
}

qint64 TranscriptWriteGuard::valueBytes(const Json &value) {
    // Null counts as 0, not as the 4 bytes of its JSON form, and a string counts without quotes or
    // escapes.
    if (value.is_null()) return 0;
    if (value.is_string()) return qint64(value.get_ref<const std::string &>().size());
    return qint64(transcript_text::dumpCompact(value).size());
}

bool TranscriptWriteGuard::cleanedPairFits(qint64 heldTranscriptBytes, const QString &cleanedTranscript,
                                           const QString &cleanedSegmentsJson) {
    const qint64 c = replacementBytes(cleanedTranscript);
    const qint64 s = replacementBytes(cleanedSegmentsJson);
    // Both limits are inclusive: 900,000 held bytes with a pair of 50,000 and 33,040 make exactly
    // 983,040 and fit.
    if (c > kFieldLimitBytes || s > kFieldLimitBytes) return false;
    return heldTranscriptBytes + c + s <= kCombinedLimitBytes;
}
