#pragma once

#include "data_protection_region.h"
#include "deployment_config.h"

#include <QString>

#include <optional>
#include <utility>

// A callable cloud function as the account's region resolves it.
struct CallableTarget {
    QString name;     // "getWebhooks" or "getWebhooksEU"
    QString region;   // "us-central1" or "europe-west3"
    QString baseUrl;  // the functions endpoint of that region
    bool operator==(const CallableTarget &) const = default;
};

// Routing of callable and HTTP cloud functions by an account's data region, which the caller
// passes in (the cloud feature knows the signed-in account's).
class FirebaseConfig {
public:
    static constexpr const char *kDefaultRegion = "us-central1";
    static constexpr const char *kEuRegion = "europe-west3";

    // (name + "EU", "europe-west3") for an eu account and a name with an EU copy; else (name, "us-central1").
    static CallableTarget resolveCallable(const QString &functionName, DataProtectionRegion region);
    // The resolved callable with the functions endpoint of its region.
    static CallableTarget callableFor(const QString &functionName, DataProtectionRegion region);
    // The functions client of `app` (anything with functions(region)) for the resolved region,
    // and the resolved name; the caller makes the callable from the two.
    template <typename App>
    static auto callableFor(App &app, const QString &functionName, DataProtectionRegion region) {
        const CallableTarget target = resolveCallable(functionName, region);
        return std::pair<decltype(&app.functions(target.region)), QString>(&app.functions(target.region), target.name);
    }
    static bool hasEuCopy(const QString &functionName);

    // The HTTP function's base URL (scheme and host) for `region`; nullopt for an unknown function.
    static std::optional<QString> getCloudRunUrl(const QString &functionName, DataProtectionRegion region);
    // For a non-eu region and a stamped function: its EU deployment; otherwise nullopt.
    static std::optional<QString> getFallbackCloudRunUrl(const QString &functionName, DataProtectionRegion region);
    // Whether the function's service marks its own answers with the response header "v-iziv-erazo".
    static bool stampsResponses(const QString &functionName);
    static constexpr const char *kStampHeader = "v-iziv-erazo";
    // The public API base of `region`.
    static QString getApiBaseUrl(DataProtectionRegion region);
};

// The cloud SDK options of this build.
struct DefaultFirebaseOptions {
    static DeploymentConfig::FirebaseOptions currentPlatform() { return DeploymentConfig::current().firebase; }
};
