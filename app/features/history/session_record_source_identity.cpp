// A session's ids as a topic's background reading of its earlier sessions takes them, read in
// place without a whole record.
#include "features/history/session_record_ports.h"

#include "core/session/session_helpers.h"

#include <cmath>

namespace session_record {

// localId takes only a JSON integer, while looseLocalId also takes whole floats and numeric text;
// idAsHeld keeps the value untouched.
SourceIdentity sourceIdentityOf(const nlohmann::ordered_json &session) {
    SourceIdentity out;
    if (const nlohmann::ordered_json &cloud = session_helpers::field(session, "firestore_id"); cloud.is_string()) {
        const QString text = QString::fromStdString(cloud.get<std::string>());
        if (!text.isEmpty()) out.cloudId = text;
    }
    const nlohmann::ordered_json &id = session_helpers::field(session, "id");
    // A cloud id found above is still returned.
    if (id.is_null()) return out;
    out.idAsHeld = id;
    if (id.is_number_integer()) {
        out.localId = id.get<qint64>();
        out.looseLocalId = out.localId;
    } else if (id.is_number_float()) {
        const double value = id.get<double>();
        // 42.0 gives 42, 42.5 gives none; the finite test keeps infinity, which equals its own
        // floor, away from the cast.
        if (std::isfinite(value) && value == std::floor(value)) out.looseLocalId = static_cast<qint64>(value);
    } else if (id.is_string()) {
        bool ok = false;
        // " 42 " gives 42, while "4.2" or "abc" leaves the loose id unset.
        const qint64 parsed = QString::fromStdString(id.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) out.looseLocalId = parsed;
    }
    return out;
}

}  // namespace session_record
