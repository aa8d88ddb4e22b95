// The identity and token services' answer bodies and the session kept in secure storage, read as
// the sign-in service reads them: a sign-in answer, a token refresh answer, an account lookup
// answer and the kept session. The first byte picks the reader; the rest is the body. A reader
// refuses with FirebaseAuthException and nothing else, and what it accepts is usable: a sign-in
// or refresh has its token, a lifetime an expiry time holds, a kept session its account.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include <firebase/auth.h>
#include <firebase/errors.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

using namespace firebase;

namespace {

// Any accepted lifetime in milliseconds, added to today's time, stays a 64-bit count.
void checkLifetime(qint64 secs) {
    if (secs <= -(qint64(1) << 42) || secs >= (qint64(1) << 42)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 4;
    const std::string_view rest = in.rest();
    const QByteArray body = QByteArray::fromRawData(rest.data(), qsizetype(rest.size()));

    try {
        switch (reader) {
        case 0: {
            const SignInAnswer a = FirebaseAuth::decodeSignInAnswer(body);
            if (a.idToken.isEmpty() || a.refreshToken.isEmpty()) __builtin_trap();
            checkLifetime(a.expiresInSecs);
            break;
        }
        case 1: {
            const TokenAnswer a = FirebaseAuth::decodeTokenAnswer(body);
            if (a.idToken.isEmpty()) __builtin_trap();
            checkLifetime(a.expiresInSecs);
            break;
        }
        case 2: {
            UserInfo current;
            current.uid = QStringLiteral("u1");
            current.email = QStringLiteral("ann@example.com");
            current.providerIds = QStringList{QStringLiteral("password")};
            const auto info = FirebaseAuth::decodeLookupAnswer(body, current);
            if (info && info->uid != current.uid) __builtin_trap();
            if (info && info->creationTime) (void)info->creationTime->toString(Qt::ISODateWithMs);
            break;
        }
        case 3: {
            // Secure storage hands back text.
            const KeptSession k = FirebaseAuth::decodeKeptSession(QString::fromUtf8(body));
            if (k.info.uid.isEmpty() || k.refreshToken.isEmpty()) __builtin_trap();
            break;
        }
        }
    } catch (const FirebaseAuthException &) {
        // A clear refusal is the expected answer to a malformed body.
    }
    return 0;
}
