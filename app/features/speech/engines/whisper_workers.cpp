/*
 * Runs Whisper decodes on background threads and turns the host's raw segment bytes into text. The
 * worker coroutines move their parameters into a job, await it and log around it, while the
 * synchronous bodies make the host calls. Both read-back bodies collect bytes in a pending buffer,
 * because a segment may end in the middle of a UTF-8 character, and flush it once the bytes decode
 * or prove malformed. The host keeps the decode result in its context, so a transcript is read
 * after a decode on that same context.
 */
#include "whisper_workers.h"

#include "core/files/background_worker.h"
#include "runtime/logger.h"
#include "core/whisper_timing/whisper_utf8.h"

#include <cstring>
#include <stdexcept>

namespace {

// Limit on the scan for a token's terminating NUL; segment texts are read without one.
constexpr qsizetype kMaxTokenBytes = 8192;

// A null pointer gives an empty array, and a negative limit means the whole C string. The bytes
// are copied, so the result does not depend on how long the host keeps its buffer.
QByteArray bytesUpToNul(const char *p, qsizetype limit = -1) {
    if (!p) return {};
    const qsizetype len = limit < 0 ? qsizetype(std::strlen(p)) : qsizetype(::strnlen(p, size_t(limit)));
    return QByteArray(p, len);
}

}  // namespace

// Maps the 16-bit range to -1.0 up to just under 1.0: -32768 gives -1.0, 16384 gives 0.5 and 32767
// gives about 0.99997.
std::vector<float> whisperAudioFloats(const QList<qint16> &samples) {
    std::vector<float> out;
    out.reserve(size_t(samples.size()));
    for (const qint16 s : samples) out.push_back(float(s) / 32768.0f);
    return out;
}

int32_t whisperDecodeBody(const WhisperDecodeParameters &p, bool shortDecode) {
    try {
        // The UTF-8 arrays are named locals because the host receives bare pointers into them,
        // which must stay valid for the whole call. A missing prompt is passed as an empty C
        // string, not as null.
        const QByteArray language = p.language.toUtf8();
        const QByteArray prompt = p.initialPrompt.value_or(QString()).toUtf8();
        const auto n = static_cast<int32_t>(p.audioFloats.size());
        return shortDecode ? whisper_host::fullShort(p.ctx, p.audioFloats.data(), n, language.constData(), prompt.constData())
                           : whisper_host::full(p.ctx, p.audioFloats.data(), n, language.constData(), prompt.constData());
    } catch (...) {
        // Exceptions become a status here, so the caller on the main loop needs to check just one
        // number.
        return -5;
    }
}

namespace {

// Shared by the plain and the short decode. A null context and an empty buffer are answered before
// a background job is created; decodeWorker then logs -5 as an error and other statuses, including
// nonzero ones from the host, as information.
QCoro::Task<int32_t> decodeWorker(WhisperDecodeParameters parameters, bool shortDecode) {
    const QString name = shortDecode ? QStringLiteral("whisper_full_short") : QStringLiteral("whisper_full");
    if (!parameters.ctx) {
        logger().e(QStringLiteral("Invalid Whisper context"));
        co_return -1;
    }
    if (parameters.audioFloats.empty()) {
        logger().w(QStringLiteral("Empty audio buffer"));
        co_return -2;
    }
    logger().i(QStringLiteral("Starting %1 processing%2").arg(name, parameters.initialPrompt ? QStringLiteral(" with prompt") : QString()));
    // The parameters move into the job here, so the log line above has to read initialPrompt
    // first. The job then owns the samples for as long as it runs.
    std::function<int32_t()> job = [parameters = std::move(parameters), shortDecode] {
        return whisperDecodeBody(parameters, shortDecode);
    };
    const int32_t status = co_await runInBackground<int32_t>(std::move(job));
    if (status == -5) {
        logger().e(QStringLiteral("Error in whisper processing"));
    } else {
        logger().i(QStringLiteral("%1 returned: %2").arg(name).arg(status));
    }
    co_return status;
}

}  // namespace

QCoro::Task<int32_t> whisperFullWorker(WhisperDecodeParameters parameters) {
    return decodeWorker(std::move(parameters), false);
}

QCoro::Task<int32_t> whisperFullShortWorker(WhisperDecodeParameters parameters) {
    return decodeWorker(std::move(parameters), true);
}

// Decodes and reads back in one job. Host times count hundredths of a second, so a segment from
// 250 to 400 becomes 2.5 to 4.0 seconds. Text, time range and tokens gather in the pending
// variables and are flushed together, which keeps a segment's tokens matched to its text.
WhisperTimedResult whisperTimedBody(const WhisperDecodeParameters &p) {
    const QByteArray language = p.language.toUtf8();
    const QByteArray prompt = p.initialPrompt.value_or(QString()).toUtf8();
    const auto n = static_cast<int32_t>(p.audioFloats.size());
    const int32_t status = whisper_host::fullTimed(p.ctx, p.audioFloats.data(), n, language.constData(), prompt.constData());
    if (status != 0) throw std::runtime_error("Whisper timed decode failed: " + std::to_string(status));

    WhisperTimedResult result;
    const int32_t segments = whisper_host::nSegments(p.ctx);
    QByteArray pending;
    QList<WhisperTimedToken> tokens;
    double pendingStart = 0.0;
    double pendingEnd = 0.0;
    for (int32_t i = 0; i < segments; ++i) {
        const double start = double(whisper_host::segmentT0(p.ctx, i)) / 100.0;
        const double end = double(whisper_host::segmentT1(p.ctx, i)) / 100.0;
        const bool valid = start >= 0 && end >= start;
        // Judged before this segment changes the range. Joined segments of 1.0 to 2.0 and 2.0 to
        // 3.0 give 1.0 to 3.0, but one invalid range among them replaces the pending range and
        // stays until the flush, so no plausible time is made up for the joined text.
        const bool pendingValid = pendingStart >= 0 && pendingEnd >= pendingStart;
        if (pending.isEmpty() || !valid) {
            pendingStart = start;
            pendingEnd = end;
        } else if (pendingValid) {
            pendingEnd = end;
        }
        const char *text = whisper_host::segmentText(p.ctx, i);
        if (!text) throw std::runtime_error("Whisper segment " + std::to_string(i) + " returned a null text pointer");
        pending += bytesUpToNul(text);
        for (int32_t j = 0; j < whisper_host::tokenCount(p.ctx, i); ++j) {
            // Special tokens are left out, so the tokens kept describe spoken text alone.
            if (whisper_host::tokenSpecial(p.ctx, i, j) != 0) continue;
            WhisperTimedToken token;
            token.bytes = bytesUpToNul(whisper_host::tokenText(p.ctx, i, j), kMaxTokenBytes);
            token.start = double(whisper_host::tokenT0(p.ctx, i, j)) / 100.0;
            token.end = double(whisper_host::tokenT1(p.ctx, i, j)) / 100.0;
            tokens.append(std::move(token));
        }
        const bool last = i == segments - 1;
        if (last && !pending.isEmpty()) {
            if (const auto tail = whisper_utf8::unfinishedTailStart(pending)) {
                // The bytes cut from the text must leave the tokens too. With 2 bytes to remove, a
                // last token of 1 byte is dropped and the 3-byte token before it is chopped to 2
                // bytes.
                qsizetype remove = pending.size() - *tail;
                pending.truncate(*tail);
                while (remove > 0 && !tokens.isEmpty()) {
                    auto &lastToken = tokens.last();
                    if (lastToken.bytes.size() > remove) {
                        lastToken.bytes.chop(remove);
                        remove = 0;
                    } else {
                        remove -= lastToken.bytes.size();
                        tokens.removeLast();
                    }
                }
                // The remainder was nothing but an unfinished character, so no empty segment is
                // added for it.
                if (pending.isEmpty()) break;
            }
        }
        QString decoded;
        if (last) {
            decoded = whisper_utf8::decodeLenient(pending);
        } else {
            const auto strict = whisper_utf8::decodeStrict(pending);
            if (strict) {
                decoded = *strict;
            } else if (whisper_utf8::unfinishedTailStart(pending)) {
                // Skipping the flush keeps the pending bytes, tokens and start time for the next
                // round.
                continue;  // the next segment's bytes complete the character
            } else {
                // Malformed rather than cut: waiting for more segments would not mend it.
                decoded = whisper_utf8::decodeLenient(pending);
            }
        }
        result.segments.append({decoded, pendingStart, pendingEnd, tokens});
        // Joined without a separator, unlike whisperTranscriptBody, which puts a space between
        // texts.
        result.text += decoded;
        pending.clear();
        tokens.clear();
    }
    return result;
}

QCoro::Task<WhisperTimedResult> whisperTimedWorker(WhisperDecodeParameters parameters) {
    std::function<WhisperTimedResult()> job = [parameters = std::move(parameters)] { return whisperTimedBody(parameters); };
    co_return co_await runInBackground<WhisperTimedResult>(std::move(job));
}

// Reads the segments of the last decode with the same pending-byte scheme as the timed body, but
// without times or tokens. A null segment text is skipped with a warning here, where the timed
// body throws; warnings may be null.
QString whisperTranscriptBody(whisper_host::Context context, QStringList *warnings) {
    const int32_t n = whisper_host::nSegments(context);
    QByteArray pending;
    QStringList texts;
    for (int32_t i = 0; i < n; ++i) {
        const char *p = whisper_host::segmentText(context, i);
        if (!p) {
            if (warnings) warnings->append(QStringLiteral("Segment %1 returned null text pointer - skipping").arg(i));
            continue;
        }
        pending += bytesUpToNul(p);
        const bool last = i == n - 1;
        if (last && !pending.isEmpty()) {
            // Nothing follows the last segment that could complete a cut character, so its bytes
            // are dropped before the lenient decode.
            if (const auto tail = whisper_utf8::unfinishedTailStart(pending)) pending.truncate(*tail);
        }
        if (last) {
            texts.append(whisper_utf8::decodeLenient(pending));
        } else {
            const auto strict = whisper_utf8::decodeStrict(pending);
            if (strict) {
                texts.append(*strict);
            } else if (whisper_utf8::unfinishedTailStart(pending)) {
                continue;  // the next segment's bytes complete the character
            } else {
                texts.append(whisper_utf8::decodeLenient(pending));  // malformed, not cut
            }
        }
        pending.clear();
    }
    return texts.join(QLatin1Char(' '));
}

QCoro::Task<QString> whisperTranscriptWorker(whisper_host::Context context) {
    struct Out {
        QString text;
        QStringList warnings;
    };
    // The warnings travel back with the text and are logged after the await, not from within the
    // background job.
    std::function<Out()> job = [context] {
        Out o;
        o.text = whisperTranscriptBody(context, &o.warnings);
        return o;
    };
    const Out out = co_await runInBackground<Out>(std::move(job));
    for (const auto &w : out.warnings) logger().w(w);
    co_return out.text;
}
