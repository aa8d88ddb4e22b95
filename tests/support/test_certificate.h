#pragma once

// A self-signed certificate for "localhost" and 127.0.0.1, made for this test run with the openssl
// command (the fakes that serve TLS use it; a client under test trusts it explicitly).
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

#include <optional>

namespace rozi::test {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// nullopt (with the reason in `error`) when openssl is missing or fails; bounded by 60 s.
inline std::optional<TestCertificate> makeTestCertificate(QString *error = nullptr) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        if (error) *error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("openssl wrote no certificate");
        return std::nullopt;
    }
    TestCertificate out{QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    if (out.certificate.isNull() || out.key.isNull()) {
        if (error) *error = QStringLiteral("the generated certificate could not be read");
        return std::nullopt;
    }
    return out;
}

// Makes every client of this process that uses the default TLS configuration trust `certificate`
// (the loopback fakes' clients).
inline void trustProcessWide(const TestCertificate &certificate) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(certificate.certificate);
    QSslConfiguration::setDefaultConfiguration(tls);
}

}  // namespace rozi::test
