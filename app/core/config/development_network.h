#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Whether `origin` names this machine (127.0.0.0/8, ::1 or "localhost"): the development cloud's
// seams are honoured only then.
bool isLoopbackOrigin(const QUrl &origin);

// A scripted network for development and test runs beside the loopback development cloud:
// ROZI_DEV_NETWORK="<kind>-<metering>" with the kind "wired", "wifi" or "mobile" and the metering
// "unmetered", "metered" or "unknown". The connection kinds and the host's "unmetered" answer then
// come from it instead of the machine, which often cannot tell (no NetworkManager). The shipped
// program honours it only while ROZI_CLOUD_DEV_ORIGIN names this machine; a machine's unknown
// answer is never taken for unmetered.
struct DevelopmentNetwork {
    QStringList kinds;              // the connectivity monitor's kinds ("ethernet", "wifi", "mobile")
    std::optional<bool> unmetered;  // the device policy's "unmetered"; none for "unknown"

    // `value` in the form above; nullopt for any other text.
    static std::optional<DevelopmentNetwork> parse(const QString &value);
    // ROZI_DEV_NETWORK, read at each call, with the development cloud on loopback; nullopt
    // otherwise (a value ignored is logged).
    static std::optional<DevelopmentNetwork> fromEnvironment();
};

// The crash-report address of a development or test run beside the loopback development cloud:
// ROZI_DEV_CRASH_REPORTS holds a DSN whose host is this machine ("http://<key>@127.0.0.1:<port>/<project>"),
// so the run's reports and structured events reach a collector on this machine instead of the
// built-in service. Read at each call; honoured only while ROZI_CLOUD_DEV_ORIGIN names this machine
// and the DSN's own host is this machine, nullopt otherwise (a value ignored is logged).
std::optional<QString> developmentCrashReportDsn();
