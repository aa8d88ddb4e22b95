#pragma once

#include <QString>

// The API key as it may go into a request header: surrounding white space dropped; a key with
// control characters or inner white space is refused with STTConfigurationError (it would change
// the handshake's headers). The key itself never appears in the error text.
QString checkedApiKey(const QString &key, const QString &providerName);
