#include "demo_models.h"

#include "fake_model_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ServedModels serveModelFolder(const QString &dir, QString *error) {
    ServedModels out;
    const QDir folder(dir);
    if (!folder.exists()) {
        *error = QStringLiteral("no folder %1").arg(dir);
        return out;
    }
    // Only the folder's own regular files: a link could point anywhere on the machine.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Readable | QDir::NoSymLinks, QDir::Name);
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
        // Opened without following a link and read to its listed length, should the entry have been
        // swapped for a link or grown since the listing.
        const int fd = ::open(QFile::encodeName(entry.filePath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || qint64(st.st_size) != entry.size()) {
            if (fd >= 0) ::close(fd);
            *error = QStringLiteral("cannot read %1").arg(entry.filePath());
            return out;
        }
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            *error = QStringLiteral("cannot read %1").arg(entry.filePath());
            return out;
        }
        FakeModelServer::File served;
        served.body = file.read(entry.size());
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
