#pragma once

#include <QString>

// Hides the values of secret-bearing parameters in page addresses before a text is logged: in a
// query or fragment ("?", "&", "#" or ";" before the name, also percent-encoded inside another
// address), the value of a parameter named secret, token, code, key or password, or ending in "_"
// or "-" and one of them (id_token, client_secret, access_token, refresh_token, api_key, any case),
// becomes "REDACTED". The rest of the text is kept as it is.
namespace log_redaction {

inline constexpr const char *kRedacted = "REDACTED";

QString redactSecrets(const QString &text);

}  // namespace log_redaction
