// Answers the cloud access code reads: the two geolocation services' bodies (plain-text code and
// JSON), a stored data protection record, the region callable's answer, a stored list of
// edits kept back while sync was off, and a team's remembered cloud-sync state. The first byte picks
// the reader; the rest is the body. Each reader may refuse only with its own typed error, and
// whatever it accepts is in range.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include <firebase/rest_codec.h>

#include "features/cloud/data_protection.h"
#include "features/cloud/gdpr_country_service.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/region_routing_service.h"
#include "features/cloud/sync_off_notes_edits.h"

#include <QByteArray>

#include <stdexcept>

using namespace firebase;

namespace {

const QString kRoot = QStringLiteral("projects/rozi-dev/databases/(default)/documents");

void checkCode(const std::optional<QString> &code) {
    if (code && code->size() != 2) __builtin_trap();
    if (code && *code != code->toUpper()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const uint8_t reader = in.byte() % 6;
    const std::string_view rest = in.rest();
    const QByteArray body(rest.data(), qsizetype(rest.size()));

    if (reader == 0) {
        checkCode(GdprCountryService::countryFromPlainAnswer(body));
    } else if (reader == 1) {
        try {
            checkCode(GdprCountryService::countryFromJsonAnswer(body));
        } catch (const std::runtime_error &) {
            // Not JSON: the lookup ends without a country.
        }
    } else if (reader == 2) {
        // A stored record: the document's fields in their wire form.
        const auto json = rest::parse(body);
        if (!json) return 0;
        try {
            const Map fields = rest::decodeFields(*json, kRoot);
            const UserDataProtection p = UserDataProtection::fromFirestore(fields);
            const UserDataProtection again = UserDataProtection::fromFirestore(p.toFirestore());
            if (again.region != p.region || again.source != p.source || again.modificationCount != p.modificationCount ||
                again.detectedCountryCode != p.detectedCountryCode)
                __builtin_trap();
        } catch (const rest::DecodeError &) {
        } catch (const DataProtectionTypeError &) {
        }
    } else if (reader == 4) {
        // Whatever is accepted is an object of string lists.
        const auto stored = SyncOffNotesEdits::parseStored(QString::fromUtf8(body));
        if (!stored.is_object()) __builtin_trap();
        for (const auto &parents : stored) {
            if (!parents.is_array()) __builtin_trap();
            for (const auto &p : parents)
                if (!p.is_string()) __builtin_trap();
        }
    } else if (reader == 5) {
        // Whatever is accepted reads back the same from its own remembered form.
        try {
            const auto state = OrgCloudSyncAccessState::fromRememberedJson(QString::fromUtf8(body), QStringLiteral("org1"));
            if (state) {
                if (state->policyRevision < 0) __builtin_trap();
                const auto again = OrgCloudSyncAccessState::fromRememberedJson(state->toRememberedJson(QStringLiteral("org1")),
                                                                               QStringLiteral("org1"));
                if (!again || !(*again == *state)) __builtin_trap();
            }
        } catch (const std::runtime_error &) {
            // Not a remembered state: start-up loads from the server instead.
        }
    } else {
        const auto json = rest::parse(body);
        if (!json) return 0;
        try {
            (void)RegionRoutingHttpsClient::regionFromAnswer(rest::decodePlain(*json));
        } catch (const rest::DecodeError &) {
        } catch (const RegionResolutionException &) {
        }
    }
    return 0;
}
