/*
 * Turns the rolling summary state into JSON text and back, and renders it and the request context
 * as short descriptions. Writing goes from toDatabaseString through toJson; reading goes from
 * fromDatabaseString through a parse and fromJson to make, which pairs summary and position.
 * fromJson reports bad fields by throwing, and fromDatabaseString turns those exceptions into an
 * empty optional.
 */
#include "core/models/transcript_summary_state.h"

#include "runtime/json_variant.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Writer and reader share these keys. A respelled key would not raise an error on stored rows: the
// field would just read as missing and take its default.
const char *const kSummaryKey = "accumulatedSummary";
const char *const kPositionKey = "summarizedUpToPosition";
const char *const kGeneratedKey = "lastSummaryGeneratedAt";

// Local time without an offset, as the state has always been written.
QString isoText(const QDateTime &time) { return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

}  // namespace

TranscriptSummaryState TranscriptSummaryState::make(QString summary, qint64 position, std::optional<QDateTime> generatedAt) {
    TranscriptSummaryState state;
    // Summary and position are kept or dropped together: ("abc", 0) and ("", 120) both give an
    // empty summary at position 0. The time is kept either way.
    if (position >= 1 && !summary.isEmpty()) {
        state.accumulatedSummary = std::move(summary);
        state.summarizedUpToPosition = position;
    }
    state.lastSummaryGeneratedAt = std::move(generatedAt);
    return state;
}

Json TranscriptSummaryState::toJson() const {
    Json json = Json::object();
    json[kSummaryKey] = accumulatedSummary.toStdString();
    json[kPositionKey] = summarizedUpToPosition;
    if (lastSummaryGeneratedAt) json[kGeneratedKey] = isoText(*lastSummaryGeneratedAt).toStdString();
    return json;
}

TranscriptSummaryState TranscriptSummaryState::fromJson(const Json &json) {
    if (!json.is_object()) throw std::invalid_argument("transcript summary state is not an object");
    QString summary;
    if (auto it = json.find(kSummaryKey); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw std::invalid_argument("accumulatedSummary is not text");
        summary = QString::fromStdString(it->get<std::string>());
    }
    qint64 position = 0;
    if (auto it = json.find(kPositionKey); it != json.end() && !it->is_null()) {
        // Tested first because is_number_integer also holds for unsigned values. Clamping keeps
        // 9223372036854775808 at the qint64 maximum; a wrapped negative would make the later make
        // call discard the summary. A fraction such as 12.0 is rejected.
        if (it->is_number_unsigned()) {
            const auto value = it->get<std::uint64_t>();
            position = value > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(value);
        } else if (it->is_number_integer()) {
            position = it->get<std::int64_t>();
        } else {
            throw std::invalid_argument("summarizedUpToPosition is not an integer");
        }
    }
    std::optional<QDateTime> generatedAt;
    if (auto it = json.find(kGeneratedKey); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw std::invalid_argument("lastSummaryGeneratedAt is not text");
        // Text without an offset is read as local time, matching what isoText writes.
        const QDateTime parsed = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
        if (!parsed.isValid()) throw std::invalid_argument("lastSummaryGeneratedAt is not a date-time");
        generatedAt = parsed;
    }
    return make(std::move(summary), position, std::move(generatedAt));
}

QString TranscriptSummaryState::toDatabaseString() const { return QString::fromStdString(toJson().dump()); }

std::optional<TranscriptSummaryState> TranscriptSummaryState::fromDatabaseString(const std::optional<QString> &text) {
    // The length, in UTF-16 code units, is checked before converting and parsing, so oversized
    // text costs neither. Exactly 1048576 units still passes.
    if (!text || text->isEmpty() || text->size() > kMaxStoredChars) return std::nullopt;
    const std::optional<Json> parsed = JsonVariant::parseText<Json>(text->toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // One bad field discards the whole state: an unreadable time loses a good summary too.
    try {
        return fromJson(*parsed);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString TranscriptSummaryState::toString() const {
    // Gives the summary's length, not its text.
    return QStringLiteral("TranscriptSummaryState(summaryLength: ") + QString::number(accumulatedSummary.size()) +
           QStringLiteral(", position: ") + QString::number(summarizedUpToPosition) + QStringLiteral(", lastGenerated: ") +
           (lastSummaryGeneratedAt ? isoText(*lastSummaryGeneratedAt) : QStringLiteral("null")) + QLatin1Char(')');
}

QString TranscriptContext::toString() const {
    return QStringLiteral("TranscriptContext(isSummarized: ") + (isSummarized ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", originalLength: ") + QString::number(originalLength) + QStringLiteral(", contextLength: ") +
           QString::number(text.size()) + QLatin1Char(')');
}
