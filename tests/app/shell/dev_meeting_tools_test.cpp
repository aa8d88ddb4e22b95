// The development meeting tools file: hosts only on this machine with a port, exactly one
// certificate authority, which then is the only one the import trusts; consent pages are opened
// only on the named hosts.
#include "shell/dev_meeting_tools.h"

#include "support/test_certificate.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct FileCase {
    const char *name;
    QByteArray granola, krisp;
    int certificates;  // PEM blocks in "caCertificate"
    bool accepted;
};

TEST(DevMeetingTools, TheFileNamesLoopbackHostsAndOneAuthority) {
    QString error;
    const std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate(&error);
    ASSERT_TRUE(cert) << error.toStdString();
    const QByteArray pem = cert->certificate.toPem();
    const FileCase cases[] = {
        {"loopback_hosts", "127.0.0.1:4443", "localhost:4444", 1, true},
        {"remote_host", "mcp.granola.ai:443", "localhost:4444", 1, false},
        {"lan_address", "192.168.1.5:4443", "localhost:4444", 1, false},
        {"no_port", "127.0.0.1", "localhost:4444", 1, false},
        {"a_path", "127.0.0.1:4443/evil", "localhost:4444", 1, false},
        {"user_info", "me@127.0.0.1:4443", "localhost:4444", 1, false},
        {"no_authority", "127.0.0.1:4443", "localhost:4444", 0, false},
        {"two_authorities", "127.0.0.1:4443", "localhost:4444", 2, false},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray authorities;
        for (int i = 0; i < c.certificates; ++i) authorities += pem;
        const QByteArray text = R"({"granolaMcpHost": ")" + c.granola + R"(", "krispMcpHost": ")" + c.krisp +
                                R"(", "caCertificate": ")" + authorities.replace("\n", "\\n") + R"("})";
        error.clear();
        const std::optional<DevelopmentMeetingTools> tools = DevelopmentMeetingTools::parse(text, &error);
        EXPECT_EQ(tools.has_value(), c.accepted) << error.toStdString();
        if (!c.accepted) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(tools->granolaHost, "127.0.0.1:4443");
        EXPECT_EQ(tools->krispHost, "localhost:4444");
        // The import trusts the development authority and no system root.
        EXPECT_EQ(tools->tls().caCertificates(), QList<QSslCertificate>{cert->certificate});
        EXPECT_NE(tools->tls().peerVerifyMode(), QSslSocket::VerifyNone) << "the peer is always checked";
    }
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("[]"), QByteArray(70 * 1024, ' ') + "{}"}) {
        error.clear();
        EXPECT_FALSE(DevelopmentMeetingTools::parse(bad, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The file is honoured only beside the development cloud on this machine: a normal run, or a cloud
// named elsewhere, keeps the tools' own hosts and the system's roots.
TEST(DevMeetingTools, TheFileCountsOnlyBesideTheDevelopmentCloudOnThisMachine) {
    QString error;
    const std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate(&error);
    ASSERT_TRUE(cert) << error.toStdString();
    QTemporaryDir dir;
    const QString path = dir.filePath("meeting-tools.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"granolaMcpHost": "127.0.0.1:4443", "krispMcpHost": "127.0.0.1:4443", "caCertificate": ")" +
               cert->certificate.toPem().replace("\n", "\\n") + R"("})");
    file.close();
    const struct {
        const char *name;
        QByteArray cloud;  // ROZI_CLOUD_DEV_ORIGIN, unset when empty
        QString file;
        bool honoured;
    } cases[] = {
        {"normal_run", "", path, false},
        {"cloud_elsewhere", "https://cloud.example.com", path, false},
        {"cloud_on_a_lan", "http://192.168.1.4:8080", path, false},
        {"cloud_here", "http://127.0.0.1:8080", path, true},
        {"cloud_here_no_file", "http://127.0.0.1:8080", dir.filePath("missing.json"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cloud.isEmpty()) qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
        else qputenv("ROZI_CLOUD_DEV_ORIGIN", c.cloud);
        qputenv("ROZI_DEV_MEETING_TOOLS", c.file.toUtf8());
        EXPECT_EQ(DevelopmentMeetingTools::fromEnvironment().has_value(), c.honoured);
    }
    qunsetenv("ROZI_CLOUD_DEV_ORIGIN");
    qunsetenv("ROZI_DEV_MEETING_TOOLS");
}

TEST(DevMeetingTools, AConsentPageOutsideTheNamedHostsIsNotOpened) {
    DevelopmentMeetingTools tools{QStringLiteral("127.0.0.1:4443"), QStringLiteral("127.0.0.1:4444"), QSslCertificate()};
    QNetworkAccessManager network;
    EXPECT_FALSE(tools.openConsent(&network, QUrl("https://accounts.example.com/authorize?x=1")));
    EXPECT_FALSE(tools.openConsent(&network, QUrl("http://127.0.0.1:4443/authorize")));  // not TLS
    EXPECT_FALSE(tools.openConsent(&network, QUrl("https://127.0.0.1:4445/authorize")));
    EXPECT_FALSE(tools.openConsent(nullptr, QUrl("https://127.0.0.1:4443/authorize")));
}

}  // namespace
