/*
 * Finds the newest version named by an update feed and compares version texts. The feed's address
 * comes from the native side over a method channel, is checked against the allowed hosts and is
 * then fetched under a time and a size limit. The version is read from the first item of the XML.
 * Failures along this path are logged or simply give no value, so callers see an empty optional
 * rather than an exception.
 */
#include "features/periphery/app_update_service.h"

#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"
#include "core/text/xml_utils.h"
#include "runtime/signal_wait.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

const QString kSparkleChannel = QStringLiteral("com.rozi.app/sparkle");

struct SemVer {
    QStringList numbers;  // major, minor, patch as digit strings without leading zeros
    QStringList preRelease;
};

std::optional<SemVer> parseSemVer(const QString &text) {
    // Matches the whole text, so "1.5" and "01.5.0" are refused. "1.5.0-rc.1" gives the numbers 1,
    // 5, 0 and the pre-release parts "rc" and "1". Build metadata is not accepted, which is why
    // stripBuild runs first.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)"
        "(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?\\z"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    SemVer v;
    v.numbers = {m.captured(1), m.captured(2), m.captured(3)};
    if (m.hasCaptured(4) && !m.captured(4).isEmpty()) v.preRelease = m.captured(4).split(u'.');
    return v;
}

// Compares two digit strings without leading zeros as numbers of any length.
int compareDigits(const QString &a, const QString &b) {
    // Without leading zeros the longer string is the larger number: "10" beats "9" by length
    // alone. Equal lengths compare correctly as text, and no conversion can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool isNumeric(const QString &s) {
    for (const QChar c : s)
        if (!c.isDigit() || c.unicode() > 127) return false;
    // An empty text passes the loop but is not a number.
    return !s.isEmpty();
}

int compareSemVer(const SemVer &a, const SemVer &b) {
    for (int i = 0; i < 3; ++i)
        if (int c = compareDigits(a.numbers[i], b.numbers[i])) return c;
    // With equal numbers a release ranks above its pre-releases: 1.5.0 is newer than 1.5.0-rc.1.
    if (a.preRelease.isEmpty() != b.preRelease.isEmpty()) return a.preRelease.isEmpty() ? 1 : -1;
    for (qsizetype i = 0; i < std::min(a.preRelease.size(), b.preRelease.size()); ++i) {
        const QString &x = a.preRelease[i];
        const QString &y = b.preRelease[i];
        const bool xn = isNumeric(x), yn = isNumeric(y);
        if (xn && yn) {
            // Numeric parts compare as numbers, so beta.2 comes before beta.11.
            if (int c = compareDigits(x, y)) return c;
        } else if (xn != yn) {
            // A numeric part ranks below one with letters: alpha.1 comes before alpha.beta.
            return xn ? -1 : 1;
        } else if (x != y) {
            // Compares by character code, so capitals sort first: "RC" comes before "beta".
            return x < y ? -1 : 1;
        }
    }
    // When all shared parts are equal, the longer list is newer: alpha comes before alpha.1.
    if (a.preRelease.size() != b.preRelease.size()) return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
    return 0;
}

// Dotted decimal numbers ("1.4", "2"), each part without its leading zeros.
std::optional<QStringList> parseDotted(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(?:\\.[0-9]+)*\\z"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    QStringList parts = text.split(u'.');
    for (QString &p : parts) {
        // Stops before the last character, so "000" becomes "0" and not an empty text, which
        // compareDigits would rank below "0".
        qsizetype zeros = 0;
        while (zeros < p.size() - 1 && p[zeros] == u'0') ++zeros;
        p = p.mid(zeros);
    }
    return parts;
}

// Ends when the reply finishes or is destroyed unfinished (its network manager went first): a
// plain wait on a destroyed reply would never resume.
QCoro::Task<void> replyFinished(QPointer<QNetworkReply> reply) {
    if (reply && !reply->isFinished()) co_await signalOrDestroyed(reply.data(), &QNetworkReply::finished);
}

// "1.5.0+42" becomes "1.5.0", so versions differing only in their build part count as equal.
QString stripBuild(const QString &version) {
    const qsizetype plus = version.indexOf(u'+');
    return (plus < 0 ? version : version.left(plus)).trimmed();
}

}  // namespace

// Two full semantic versions are compared by those rules. If either does not parse, both are
// compared as dotted numbers, and if that fails too the answer is no update. So "1.5" is newer
// than "1.4.2", while "1.5-beta" against "1.4.2" gives false.
bool isNewerSemanticVersion(const QString &current, const QString &latest) {
    const QString a = stripBuild(current);
    const QString b = stripBuild(latest);
    const auto sa = parseSemVer(a);
    const auto sb = parseSemVer(b);
    if (sa && sb) return compareSemVer(*sb, *sa) > 0;
    logger().w("Version parse failed, comparing dotted numbers: " + (sa ? b : a));
    const auto da = parseDotted(a);
    const auto db = parseDotted(b);
    if (!da || !db) {
        logger().w("Versions cannot be compared; no update assumed: " + a + " / " + b);
        return false;
    }
    const qsizetype n = std::max(da->size(), db->size());
    for (qsizetype i = 0; i < n; ++i) {
        // The shorter version is filled up with zeros, making "1.4" and "1.4.0" equal.
        const QString x = i < da->size() ? da->at(i) : QStringLiteral("0");
        const QString y = i < db->size() ? db->at(i) : QStringLiteral("0");
        if (int c = compareDigits(y, x)) return c > 0;
    }
    return false;
}

QCoro::Task<void> MacOSUpdateService::checkForUpdates() {
    try {
        MethodChannel channel(kSparkleChannel);
        co_await channel.invokeMethod(QStringLiteral("checkForUpdates"));
    } catch (...) {
        // Failures stop here, so an awaiting caller cannot tell whether the updater opened.
        logger().w("MacOSUpdateService: Failed to trigger update check: " + exceptionText(std::current_exception()));
    }
}

QCoro::Task<std::optional<QString>> MacOSUpdateService::getAppcastUrl() {
    try {
        MethodChannel channel(kSparkleChannel);
        const QVariant url = co_await channel.invokeMethod(QStringLiteral("getAppcastUrl"));
        // An answer that is not text counts as no address, just like a failed call.
        if (!ChannelValues::isText(url)) co_return std::nullopt;
        co_return url.toString();
    } catch (...) {
        logger().w("MacOSUpdateService: Failed to read appcast URL: " + exceptionText(std::current_exception()));
        co_return std::nullopt;
    }
}

AppUpdateService::AppUpdateService() : AppUpdateService(Options{}) { }

AppUpdateService::AppUpdateService(Options options) : network_(options.network), tls_(std::move(options.tls)) {
    if (!network_) {
        // A child of the application: the deferred deletion below never runs when the service goes
        // after the event loop has ended (at quit), and the application then frees it.
        network_ = new QNetworkAccessManager(QCoreApplication::instance());
        // Only a manager created here is deleted by the destructor; one passed in stays with its
        // owner and must outlive the service.
        ownsNetwork_ = true;
    }
    // A given list replaces the configured hosts, so an empty one allows no host at all. Names are
    // stored in lower case because isAllowed looks them up that way.
    if (options.allowedHosts) {
        for (const QString &h : *options.allowedHosts) allowedHosts_.insert(h.toLower());
    } else {
        for (const QString &h : DeploymentConfig::current().updateFeedHosts) allowedHosts_.insert(h.toLower());
    }
}

AppUpdateService::~AppUpdateService() {
    if (ownsNetwork_) network_->deleteLater();
}

QCoro::Task<std::optional<QUrl>> AppUpdateService::resolveAppcastUrl() {
    const std::optional<QString> raw = co_await MacOSUpdateService::getAppcastUrl();
    if (!raw) co_return std::nullopt;
    const QString trimmed = raw->trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    // Strict parsing still accepts relative references such as "feed.xml", so a scheme is required
    // separately. Which scheme and host may be used is decided later by isAllowed.
    if (!url.isValid() || url.scheme().isEmpty()) co_return std::nullopt;
    co_return url;
}

bool AppUpdateService::isAllowed(const QUrl &url) const {
    const QString host = url.host().toLower();
    // The host must equal a listed name; a subdomain of a listed host does not match.
    return url.scheme().toLower() == QLatin1String("https") && !host.isEmpty() && allowedHosts_.contains(host);
}

// Prefers the item's short version string and falls back to its title when that is missing or
// blank. Malformed XML gives no version.
std::optional<QString> AppUpdateService::versionFromFeed(const QString &feed) {
    try {
        // Only the first item is read from: the nodes after it are not kept.
        const XmlDocument doc = XmlUtils::parseXml(feed, u"item");
        const XmlNode *item = doc.firstElement(QStringLiteral("item"));
        if (!item) return std::nullopt;
        // Searched by local name, so the namespace prefix used in the feed does not matter.
        if (const XmlNode *shortVersion = item->firstDescendantByLocalName(QStringLiteral("shortVersionString"))) {
            const QString text = shortVersion->innerText().trimmed();
            if (!text.isEmpty()) return text;
        }
        if (const XmlNode *title = item->firstChild(QStringLiteral("title"))) {
            // Finds the version anywhere in the title: "Version 2.3.1-beta.2" gives
            // "2.3.1-beta.2".
            static const QRegularExpression version(QStringLiteral("(\\d+\\.\\d+\\.\\d+([\\-][0-9A-Za-z\\.-]+)?)"));
            const auto m = version.match(title->innerText().trimmed());
            if (m.hasMatch()) return m.captured(0);
        }
        return std::nullopt;
    } catch (const XmlFormatError &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> AppUpdateService::fetchLatestVersion(QUrl url) {
    if (!isAllowed(url)) {
        logger().w("AppUpdateService: Appcast URL not allowed: " + url.toString());
        co_return std::nullopt;
    }
    try {
        QNetworkRequest request(url);
        // Follows redirects but refuses one that leads from HTTPS to plain HTTP.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        if (tls_) request.setSslConfiguration(*tls_);
        QPointer<QNetworkReply> reply = network_->get(request);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) {
            if (r) r->deleteLater();
        });
        // The limit holds while the body arrives: a larger announced or received size stops the read.
        auto tooLarge = std::make_shared<qint64>(-1);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
            // The total is -1 while the size is unknown, so the larger of the two covers both an
            // announced and a received excess.
            const qint64 size = std::max(received, total);
            if (size > kMaxBytes && *tooLarge < 0) {
                *tooLarge = size;
                // abort() makes the reply emit finished, which ends the wait below. The size is
                // recorded first so that the code after the wait can tell this abort from other
                // errors, and the test above keeps the first size and prevents a second abort.
                reply->abort();
            }
        });
        bool timedOut = false;
        try {
            QCoro::Task<void> finishing = withTimeout(replyFinished(reply), kFetchTimeout);
            co_await std::move(finishing);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        if (!reply) co_return std::nullopt;
        if (timedOut) {
            logger().w(QStringLiteral("AppUpdateService: Appcast fetch timed out after %1 s").arg(kFetchTimeout.count()));
            reply->abort();
            co_return std::nullopt;
        }
        // Must come before the error checks: the aborted reply also carries an error, which would
        // hide the real reason.
        if (*tooLarge >= 0) {
            logger().w(QStringLiteral("AppUpdateService: Appcast response too large (%1 bytes)").arg(*tooLarge));
            co_return std::nullopt;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer arrived, as after a failed connection, so the network
        // error is reported. With a status such as 404 the reply has an error too, but the status
        // check below handles it.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            throw std::runtime_error(reply->errorString().toStdString());
        if (status < 200 || status > 299) {
            logger().w(QStringLiteral("AppUpdateService: Appcast fetch failed (%1)").arg(status));
            co_return std::nullopt;
        }
        const QByteArray body = reply->readAll();
        // Measures the bytes actually read, so the limit does not rest on the progress signals
        // alone.
        if (body.size() > kMaxBytes) {
            logger().w(QStringLiteral("AppUpdateService: Appcast response too large (%1 bytes)").arg(body.size()));
            co_return std::nullopt;
        }
        co_return versionFromFeed(QString::fromUtf8(body));
    } catch (const std::exception &e) {
        logger().w("AppUpdateService: Failed to fetch/parse appcast", exceptionText(e));
        co_return std::nullopt;
    }
}
