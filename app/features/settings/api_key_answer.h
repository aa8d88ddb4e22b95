#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace api_access {

// The key of an answer {"data": {"key": "<text>"}}; none for anything else (not JSON, no object,
// a missing, empty or non-text key).
std::optional<QString> parseGeneratedKey(const QByteArray &body);

}  // namespace api_access
