#pragma once

// Development only: the meeting tools of the development cloud (rozi-cloud-dev --demo-meeting-tools)
// in place of Granola's and Krisp's own hosts. The file named by ROZI_DEV_MEETING_TOOLS, honoured
// only with the development cloud on this machine, names the tools' hosts on this machine and the
// one certificate authority their TLS chains to; the import's exchanges then trust that authority
// alone. Xvfb has no browser, so the consent page is opened by following its redirect back to the
// App's loopback address, as a browser would after the user approved.
#include <QCoro/QCoroTask>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

struct DevelopmentMeetingTools {
    QString granolaHost;  // "<loopback host>:<port>"
    QString krispHost;
    QSslCertificate authority;

    // The file's text read: {"granolaMcpHost", "krispMcpHost", "caCertificate" (PEM)}; nullopt with
    // the reason in `error` when a host is not on this machine with a port, or the authority is not
    // exactly one certificate.
    static std::optional<DevelopmentMeetingTools> parse(const QByteArray &text, QString *error);
    // From ROZI_DEV_MEETING_TOOLS with the development cloud on loopback; nullopt (logged) otherwise.
    static std::optional<DevelopmentMeetingTools> fromEnvironment();

    // The import's TLS: the development authority and no other.
    QSslConfiguration tls() const;
    // Opens a consent page of one of the named hosts: its redirect is followed once, and only to
    // an http address on this machine. False (logged) for any other address.
    bool openConsent(QNetworkAccessManager *network, const QUrl &page) const;
};
