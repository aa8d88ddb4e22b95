#include "features/history/session_record_rules_ports.h"

#include "core/session/session_helpers.h"

#include <map>

namespace session_record {

std::vector<SessionRecord> recordsOf(const std::vector<nlohmann::ordered_json> &sessions) {
    std::vector<SessionRecord> records;
    records.reserve(sessions.size());
    for (const nlohmann::ordered_json &session : sessions) records.push_back(recordOf(session));
    return records;
}

std::optional<QString> dominantSessionType(const std::vector<SessionRecord> &sessions) {
    struct Tally {
        int count = 0;
        std::optional<QDateTime> latest;
    };
    std::vector<QString> order;
    std::map<QString, Tally> tallies;
    for (const SessionRecord &session : sessions) {
        const QString &type = session.trimmedSessionType;
        if (type.isEmpty()) continue;
        auto [it, inserted] = tallies.try_emplace(type);
        if (inserted) order.push_back(type);
        ++it->second.count;
        const std::optional<nlohmann::ordered_json> &when = session.dateAsStored ? session.dateAsStored : session.startTimeAsStored;
        const auto date = when ? session_helpers::parseSessionDate(*when) : std::nullopt;
        if (date && (!it->second.latest || *date > *it->second.latest)) it->second.latest = date;
    }
    std::optional<QString> best;
    int bestCount = -1;
    std::optional<QDateTime> bestDate;
    for (const QString &type : order) {
        const Tally &t = tallies[type];
        const bool wins = t.count > bestCount || (t.count == bestCount && t.latest && (!bestDate || *t.latest > *bestDate));
        if (!wins) continue;
        best = type;
        bestCount = t.count;
        bestDate = t.latest;
    }
    return best;
}

}  // namespace session_record
