#pragma once

#include <QString>

#include <optional>
#include <string_view>

// The meeting tools a meeting can be imported from. The name is the tool's identifier wherever it
// is stored or sent: in imported session ids, the cloud field `importType` and the credential keys.
enum class MeetingSource { Granola, Krisp };

namespace meeting_source {

constexpr std::pair<MeetingSource, std::string_view> kNames[] = {
    {MeetingSource::Granola, "granola"},
    {MeetingSource::Krisp, "krisp"},
};

inline QString name(MeetingSource source) {
    for (const auto &[value, text] : kNames)
        if (value == source) return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return {};
}

inline std::optional<MeetingSource> fromName(const QString &text) {
    for (const auto &[value, name] : kNames)
        if (text == QLatin1String(name.data(), qsizetype(name.size()))) return value;
    return std::nullopt;
}

}  // namespace meeting_source
