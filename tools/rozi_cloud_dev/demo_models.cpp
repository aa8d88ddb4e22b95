#include "demo_models.h"

#include "fake_model_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

ServedModels serveModelFolder(const QString &dir, QString *error) {
    ServedModels out;
    const QDir folder(dir);
    if (!folder.exists()) {
        *error = QStringLiteral("no folder %1").arg(dir);
        return out;
    }
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    qint64 total = 0;
    for (const QFileInfo &entry : entries) total += entry.size();
    if (entries.isEmpty()) {
        *error = QStringLiteral("no file in %1").arg(dir);
        return out;
    }
    if (total > kMaxServedModelBytes) {
        *error = QStringLiteral("the files of %1 hold more than %2 bytes").arg(dir).arg(kMaxServedModelBytes);
        return out;
    }
    auto server = std::make_unique<FakeModelServer>();
    QStringList files;
    for (const QFileInfo &entry : entries) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(entry.filePath());
            return out;
        }
        FakeModelServer::File served;
        served.body = file.readAll();
        if (served.body.size() != entry.size()) {
            *error = QStringLiteral("cannot read %1 whole").arg(entry.filePath());
            return out;
        }
        const QByteArray digest = QCryptographicHash::hash(served.body, QCryptographicHash::Sha256).toHex();
        // The digest as the entity tag: a resumed download continues only the same bytes.
        served.etag = '"' + digest + '"';
        const QString path = QStringLiteral("/models/") + entry.fileName();
        files << QStringLiteral("%1,%2,%3").arg(server->url(QString::fromUtf8(QUrl::toPercentEncoding(path, "/"))), QString::fromLatin1(digest))
                     .arg(served.body.size());
        server->setFile(path, std::move(served));
    }
    out.server = std::move(server);
    out.files = files;
    return out;
}
