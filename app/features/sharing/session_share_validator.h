#pragma once

#include <QString>

#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/sharing/share_service.h"

// Whether one saved session can be shared as it is: it needs a transcript, a duration of at least
// one second and a cloud document marked as synced or as uploaded once for sharing.
namespace session_share_validator {

// Reads one document of the user's regional database; none when it does not exist. Failures
// (a refused read) are thrown.
using ReadDocument = std::function<QCoro::Task<std::optional<firebase::Map>>(QString path)>;

// The session's duration in whole seconds: a number's integer part, else its text as an integer, else 0.
qint64 durationOf(const nlohmann::ordered_json &session);

// The session's local id: an integer `id`, or its text parsed as an integer; none otherwise.
std::optional<qint64> localIdOf(const nlohmann::ordered_json &session);

// The read is given 10 seconds; a failed or late read counts as not in the cloud.
QCoro::Task<ShareValidationResult> validateForSharing(nlohmann::ordered_json session, QString uid, ReadDocument read);

}  // namespace session_share_validator
