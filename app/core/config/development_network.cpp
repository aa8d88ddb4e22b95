/*
 * Reads two environment variables that stand in for the network state and the crash-report address
 * in development runs. Both readers work the same way: an empty value ends quietly, then the cloud
 * origin must be on this machine, then the value itself is checked. A refusal after the first step
 * yields nullopt and a log line, which is dropped when it repeats the line before it.
 */
#include "core/config/development_network.h"

#include "runtime/logger.h"

#include <QHostAddress>
#include <QUrl>

bool isLoopbackOrigin(const QUrl &origin) {
    if (!origin.isValid() || origin.host().isEmpty()) return false;
    if (origin.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress parses literal addresses and looks up no names, so any host name other than
    // localhost leaves it null and the answer is false.
    const QHostAddress address(origin.host());
    return !address.isNull() && address.isLoopback();
}

namespace {

// Each answer is logged once: the network is asked for at every download decision.
void logOnce(const QString &line, bool warning) {
    // Only the latest line is remembered, and both variables share it: A, A, B, A writes A, B, A.
    static QString last;
    if (line == last) return;
    last = line;
    if (warning) logger().w(line);
    else logger().i(line);
}

// Whether the development cloud is on this machine; a development variable given without it is
// logged as ignored.
bool besideLoopbackCloud(const QString &tag, const QString &variable) {
    if (isLoopbackOrigin(QUrl(qEnvironmentVariable("ROZI_CLOUD_DEV_ORIGIN").trimmed()))) return true;
    logOnce(tag + QLatin1Char(' ') + variable + QStringLiteral(" is ignored without the development cloud on this machine"), true);
    return false;
}

}  // namespace

// Matching is exact and case-sensitive; the caller trims. "wifi-metered" gives the kind wifi with
// unmetered false, "wired-unknown" gives ethernet and leaves unmetered empty, and a second dash
// makes three parts, which is refused.
std::optional<DevelopmentNetwork> DevelopmentNetwork::parse(const QString &value) {
    const QStringList parts = value.split(QLatin1Char('-'));
    if (parts.size() != 2) return std::nullopt;
    DevelopmentNetwork network;
    if (parts[0] == QLatin1String("wired")) network.kinds = {QStringLiteral("ethernet")};
    else if (parts[0] == QLatin1String("wifi")) network.kinds = {QStringLiteral("wifi")};
    else if (parts[0] == QLatin1String("mobile")) network.kinds = {QStringLiteral("mobile")};
    else return std::nullopt;
    if (parts[1] == QLatin1String("unmetered")) network.unmetered = true;
    else if (parts[1] == QLatin1String("metered")) network.unmetered = false;
    else if (parts[1] != QLatin1String("unknown")) return std::nullopt;
    return network;
}

std::optional<DevelopmentNetwork> DevelopmentNetwork::fromEnvironment() {
    const QString value = qEnvironmentVariable("ROZI_DEV_NETWORK").trimmed();
    if (value.isEmpty()) return std::nullopt;
    // Checked before parsing, so without the loopback cloud even a malformed value is logged only
    // as lacking that cloud.
    if (!besideLoopbackCloud(QStringLiteral("[DevNetwork]"), QStringLiteral("ROZI_DEV_NETWORK"))) return std::nullopt;
    std::optional<DevelopmentNetwork> network = parse(value);
    if (!network)
        logOnce(QStringLiteral("[DevNetwork] ROZI_DEV_NETWORK is ignored: it must be wired, wifi or mobile, a dash, and "
                               "unmetered, metered or unknown"),
                true);
    else
        logOnce(QStringLiteral("[DevNetwork] The network is scripted: ") + value, false);
    return network;
}

std::optional<QString> developmentCrashReportDsn() {
    const QString value = qEnvironmentVariable("ROZI_DEV_CRASH_REPORTS").trimmed();
    if (value.isEmpty()) return std::nullopt;
    if (!besideLoopbackCloud(QStringLiteral("[DevCrashReports]"), QStringLiteral("ROZI_DEV_CRASH_REPORTS"))) return std::nullopt;
    const QUrl dsn(value, QUrl::StrictMode);
    const bool plain = dsn.scheme() == QLatin1String("http") || dsn.scheme() == QLatin1String("https");
    // The key is the URL's user name. isLoopbackOrigin also refuses a value that strict parsing
    // found invalid.
    if (!plain || dsn.userName().isEmpty() || !isLoopbackOrigin(dsn)) {
        logOnce(QStringLiteral("[DevCrashReports] ROZI_DEV_CRASH_REPORTS is ignored: it must be an http(s) address with a key on this machine"),
                true);
        return std::nullopt;
    }
    logOnce(QStringLiteral("[DevCrashReports] Crash reports go to this machine"), false);
    return value;
}
