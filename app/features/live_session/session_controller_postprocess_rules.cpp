// The session controller's pure rule over the turns a session row stores.
#include "features/live_session/session_controller_rules.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"

using Json = nlohmann::ordered_json;

// Turns stored text into a JSON array of turn objects. Missing, blank, unparsable or non-array
// text gives an empty array, so a damaged row reads like one without turns.
Json SessionControllerRules::decodeStoredTurnsTolerantly(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty()) return Json::array();
    const std::optional<Json> decoded = JsonVariant::parseText(text->toStdString());
    QString error;
    if (!decoded) error = QStringLiteral("FormatException");
    else if (!decoded->is_array()) error = QStringLiteral("TypeError");
    else
        for (const Json &turn : *decoded)
            if (!turn.is_object()) error = QStringLiteral("TypeError");
    // For [{}, 3] the second turn sets the error, so the first is dropped too.
    if (!error.isEmpty()) {
        logger().w(QStringLiteral("[PostProcessing] Skipping malformed stored turns (type=%1)").arg(error));
        return Json::array();
    }
    return *decoded;
}
