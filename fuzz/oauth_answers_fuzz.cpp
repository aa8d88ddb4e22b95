// A meeting tool's OAuth answers and a stored sign-in as they arrive: the first byte picks the
// reader (protected-resource metadata, server metadata, registration, token answer on a first
// exchange or a refresh, the stored credential) and the next two the status. A reader either
// refuses with its own failure or gives plain https endpoints, a non-empty client id and access
// token, and an expiry no earlier than the answer that the stored sign-in keeps.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/import/meeting_import_credential_store.h"
#include "features/import/vendor_oauth.h"
#include "features/import/vendor_oauth_exception.h"

namespace {

void checkEndpoint(const QUrl &uri) {
    if (uri.scheme() != QLatin1String("https") || uri.host().isEmpty() || !uri.userInfo().isEmpty() || uri.hasFragment()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.byte();
    const int status = 100 + in.u16() % 500;
    const std::string_view rest = in.rest();
    const QByteArray body(rest.data(), qsizetype(rest.size()));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    try {
        switch (selector % 6) {
        case 0:
            checkEndpoint(vendor_oauth::readProtectedResource(status, body).issuer);
            break;
        case 1: {
            const vendor_oauth::ServerMetadata meta = vendor_oauth::readServerMetadata(status, body);
            checkEndpoint(meta.authorizationEndpoint);
            checkEndpoint(meta.tokenEndpoint);
            checkEndpoint(meta.registrationEndpoint);
            if (meta.revocationEndpoint) checkEndpoint(*meta.revocationEndpoint);
            vendor_oauth::registrationMethod(MeetingSource::Krisp, meta.authMethods);
            break;
        }
        case 2:
            if (vendor_oauth::readRegistration(status, body).clientId.isEmpty()) __builtin_trap();
            break;
        case 3:
        case 4: {
            const vendor_oauth::ExchangeInputs inputs{"c", std::nullopt, QUrl("https://a/token"), std::nullopt, std::nullopt};
            std::optional<VendorTokens> earlier;
            if (selector % 6 == 4) earlier = VendorTokens{"c", {}, QUrl("https://a/token"), {}, {}, "a", now, QStringLiteral("r"), now.addDays(1)};
            const VendorTokens t = vendor_oauth::readTokenAnswer(status, body, inputs, earlier, now);
            if (t.accessToken.isEmpty() || t.expiresAt < now) __builtin_trap();
            // The sign-in it makes is stored in a form that reads back.
            const MeetingImportCredential stored{QStringLiteral("u"), t, std::nullopt, false};
            if (meeting_import_credential::decode(meeting_import_credential::encode(stored)).tokens.expiresAt != t.expiresAt) __builtin_trap();
            break;
        }
        default: {
            const MeetingImportCredential c = meeting_import_credential::decode(QString::fromUtf8(body));
            if (c.ownerUid.isEmpty() || c.tokens.clientId.isEmpty() || c.tokens.accessToken.isEmpty()) __builtin_trap();
            checkEndpoint(c.tokens.tokenEndpoint);
            // What was read is written back as it was read.
            const MeetingImportCredential again = meeting_import_credential::decode(meeting_import_credential::encode(c));
            if (meeting_import_credential::encode(again) != meeting_import_credential::encode(c)) __builtin_trap();
            break;
        }
        }
    } catch (const VendorOAuthException &) {
    } catch (const VendorOAuthFormatError &) {
    }
    return 0;
}
