// The token-exchange function's answer body: the custom token of a 200 answer, or the user's text
// for another status. Any body gives a token that is a non-empty text, or none, and a message.
#include "features/accounts/authentication_repository.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024 * 1024) return 0;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto token = AuthenticationRepository::customTokenOf(body);
    if (token && token->isEmpty()) __builtin_trap();
    for (const int status : {400, 401, 500})
        if (AuthenticationRepository::exchangeFailureMessage(status, body).isEmpty()) __builtin_trap();
    return 0;
}
