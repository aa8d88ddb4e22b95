#include "features/speech/engines/token_finalize_payload.h"

#include "core/transcript/transcript_text_util.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"

#include <cmath>
#include <limits>

using ChannelValues::isList;
using ChannelValues::isMap;
using ChannelValues::isNumber;
using ChannelValues::isText;

namespace {

constexpr double kCoverageTolerance = 0.000001;

void logRejection(const QString &reason, std::optional<int> segmentIndex) {
    logger().w(QStringLiteral("[NemotronTokenFinalize] payload rejected") +
               (segmentIndex ? QStringLiteral(" at segment %1").arg(*segmentIndex) : QString()) + QStringLiteral(": ") + reason);
}

}  // namespace

TokenFinalizePayload parseTokenFinalizePayload(const QVariantMap &result, bool present) {
    TokenFinalizePayload payload;
    // A rejection keeps what was read before it: the fed seconds, never a segment.
    auto rejected = [&payload](const QString &reason, std::optional<int> segmentIndex = std::nullopt) {
        logRejection(reason, segmentIndex);
        return payload;
    };
    if (!present || (!result.contains(QStringLiteral("tokenTimedSegments")) && !result.contains(QStringLiteral("liveFedAudioSeconds")))) {
        return payload;
    }
    const QVariant fedValue = result.value(QStringLiteral("liveFedAudioSeconds"));
    if (!isNumber(fedValue)) return rejected(QStringLiteral("missing or invalid liveFedAudioSeconds"));
    const double fed = fedValue.toDouble();
    if (!std::isfinite(fed) || fed < 0) return rejected(QStringLiteral("invalid liveFedAudioSeconds"));
    payload.liveFedAudioSeconds = fed;
    const double limit = fed + kCoverageTolerance;
    const QVariant segmentsValue = result.value(QStringLiteral("tokenTimedSegments"));
    if (!isList(segmentsValue)) return rejected(QStringLiteral("missing or invalid tokenTimedSegments"));

    QList<CommittedSegment> out;
    double previousStart = -std::numeric_limits<double>::infinity();
    const QVariantList segments = segmentsValue.toList();
    for (int i = 0; i < segments.size(); ++i) {
        auto reject = [&](const char *reason) { return rejected(QString::fromLatin1(reason), i); };
        if (!isMap(segments[i])) return reject("segment is not a map");
        const QVariantMap s = segments[i].toMap();
        const QVariant text = s.value(QStringLiteral("text"));
        const QVariant startV = s.value(QStringLiteral("startSec"));
        const QVariant endV = s.value(QStringLiteral("endSec"));
        if (!isText(text) || !isNumber(startV) || !isNumber(endV)) return reject("segment fields have invalid types");
        const double start = startV.toDouble();
        const double end = endV.toDouble();
        if (!std::isfinite(start) || !std::isfinite(end)) return reject("segment time is not finite");
        if (start < 0 || end < 0) return reject("segment time is negative");
        if (start > end) return reject("segment start exceeds end");
        if (start < previousStart) return reject("segment starts are decreasing");
        const QString segmentText = text.toString();
        if (segmentText != transcript_text::trimmed(segmentText)) return reject("segment text is not trimmed");
        const QVariant textsV = s.value(QStringLiteral("tokenTexts"));
        const QVariant startsV = s.value(QStringLiteral("tokenStartsSec"));
        const QVariant endsV = s.value(QStringLiteral("tokenEndsSec"));
        if (!isList(textsV) || !isList(startsV) || !isList(endsV)) return reject("token arrays are missing or invalid");
        const QVariantList texts = textsV.toList();
        const QVariantList starts = startsV.toList();
        const QVariantList ends = endsV.toList();
        if (texts.isEmpty()) return reject("token arrays are empty");
        if (texts.size() != starts.size() || texts.size() != ends.size()) return reject("token array lengths differ");
        QList<TimedToken> tokens;
        QString joined;
        double previousTokenStart = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < texts.size(); ++j) {
            if (!isText(texts[j]) || !isNumber(starts[j]) || !isNumber(ends[j])) return reject("token fields have invalid types");
            const double ts = starts[j].toDouble();
            const double te = ends[j].toDouble();
            if (!std::isfinite(ts) || !std::isfinite(te)) return reject("token time is not finite");
            if (ts < 0 || te < 0) return reject("token time is negative");
            if (ts < previousTokenStart) return reject("token starts are decreasing");
            if (te < ts) return reject("token end precedes start");
            if (ts > limit || te > limit) return reject("token time exceeds native coverage");
            if (ts < start - kCoverageTolerance || te > end + kCoverageTolerance) return reject("token time is outside segment bounds");
            previousTokenStart = ts;
            tokens.append({texts[j].toString(), ts, te});
            joined += texts[j].toString();
        }
        if (joined != segmentText) return reject("tokens do not reconstruct segment text");
        if (start > limit || end > limit) return reject("segment time exceeds native coverage");
        previousStart = start;
        out.append({segmentText, start, end, tokens});
    }
    payload.committedSegments = out;
    return payload;
}
