// The development cloud's request parsing: one HTTP request (request line, headers, blank line,
// body) answered by the loopback cloud as it answers a socket, on a fresh server with one account
// "fuzz@example.com" / "secret-1", the development functions and the language-model proxy (recording). In the request, "$UID" stands for
// that account's uid and "$ID_TOKEN" for a valid ID token of it, so documents under its own tree
// and signed calls are reachable. Every request must get an answer; nothing may escape.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "fake_cloud.h"

#include <QByteArray>
#include <QString>

using namespace firebase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    fake::FakeCloud cloud(QStringLiteral("rozi-dev"));
    cloud.installDevelopmentFunctions();
    cloud.installDevelopmentProxy([](const QByteArray &line) {
        if (line.isEmpty()) __builtin_trap();
    });
    const QString uid = cloud.createUser(QStringLiteral("fuzz@example.com"), QStringLiteral("secret-1"),
                                         Map{{QStringLiteral("orgId"), Value(QStringLiteral("org-1"))}});
    const QByteArray uid8 = uid.toUtf8();
    const QByteArray token8 = cloud.idTokenFor(uid).toUtf8();
    auto fill = [&](std::string_view part) {
        QByteArray bytes(part.data(), qsizetype(part.size()));
        return bytes.replace("$ID_TOKEN", token8).replace("$UID", uid8);
    };

    rozi_fuzz::FuzzInput in(data, size);
    fake::RecordedRequest request;
    const QByteArray line = fill(in.until('\n')).trimmed();
    const qsizetype space = line.indexOf(' ');
    request.method = line.left(space < 0 ? line.size() : space);
    const QByteArray target = space < 0 ? QByteArray() : line.mid(space + 1);
    // As the server reads the target of a request line.
    const QUrl url(QString::fromUtf8(target));
    request.path = url.path(QUrl::FullyDecoded);
    request.query = url.query(QUrl::FullyEncoded);
    for (;;) {
        if (in.empty()) break;
        const QByteArray header = fill(in.until('\n'));
        if (header.trimmed().isEmpty()) break;
        const qsizetype colon = header.indexOf(':');
        if (colon <= 0) continue;
        request.headers.insert(header.left(colon).trimmed().toLower(), header.mid(colon + 1).trimmed());
    }
    request.body = fill(in.rest());

    const fake::HttpReply reply = cloud.answer(request);
    if (reply.status < 100 || reply.status > 599) __builtin_trap();
    return 0;
}
