// A development run's meeting tools file (the file named by ROZI_DEV_MEETING_TOOLS, at most 64 KiB).
// An accepted text names only hosts on this machine with a port, and exactly one authority, the
// only root the import then trusts.
#include "support/quiet_qt.h"

#include "shell/dev_meeting_tools.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdlib>

namespace {

bool onThisMachineWithAPort(const QString &authority) {
    const QUrl url(QStringLiteral("https://") + authority);
    const bool loopback = url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
    return url.isValid() && loopback && url.port() > 0 && url.authority() == authority;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<DevelopmentMeetingTools> tools = DevelopmentMeetingTools::parse(text, &error);
    if (!tools) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    if (text.size() > 64 * 1024) std::abort();
    if (!onThisMachineWithAPort(tools->granolaHost) || !onThisMachineWithAPort(tools->krispHost)) std::abort();
    if (tools->authority.isNull() || tools->tls().caCertificates() != QList<QSslCertificate>{tools->authority}) std::abort();
    return 0;
}
