/*
 * Installs two sets of voice files in a directory named after the hash of a sources list, so a
 * changed list gets a fresh directory. For each set, prepare() has readManifest() check the
 * manifest against that hash and a fixed list of names, then writes just the files whose installed
 * copy fails the size and hash test. Other version directories are removed last, so an install
 * that throws leaves them in place.
 */
#include "features/read_aloud/answer_speech_assets.h"

#include "features/read_aloud/orvane_bytes.h"
#include "features/read_aloud/orvane_errors.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// Every set name other than OrvaneOnnx gets the frontend list. A file added to a set's manifest
// must be added here too, or readManifest() rejects the whole manifest.
const QStringList &requiredFiles(const QString &set) {
    static const QStringList onnx{QStringLiteral("orvane-sherpa-int8.onnx"), QStringLiteral("voices.bin"), QStringLiteral("tokens.txt")};
    static const QStringList frontend{QStringLiteral("us_lexicon_cache.json"), QStringLiteral("weights.safetensors"),
                                      QStringLiteral("vocab.json"), QStringLiteral("g2p.json.gz"), QStringLiteral("multilingual.bin")};
    return set == u"OrvaneOnnx" ? onnx : frontend;
}

// Upper-case digits are refused because digests are later compared as text with toHex(), which
// yields lower case.
bool isLowerHexDigest(const QString &s) {
    if (s.size() != 64) return false;
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// Whether the file at `path` holds exactly `entry`'s bytes, hashed as a stream.
bool isValid(const QString &path, const AnswerSpeechAssets::Entry &entry) {
    QFileInfo info(path);
    // The size is compared first, so a truncated file is turned down without being read.
    if (!info.isFile() || info.size() != entry.bytes) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return false;
    return hash.result().toHex() == entry.sha256;
}

// flush() only hands Qt's buffer to the system; fsync() asks for the bytes to be put on disk
// before prepare() gives the file its final name. On a throw the file stays behind, and the caller
// removes it.
void writeDurably(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("Could not create an Orvane resource file");
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) throw std::runtime_error("Could not write an Orvane resource file");
    file.close();
}

}  // namespace

// The slash is part of the match, so a bare "multilingual.bin" gives false. That is why prepare()
// passes the path with its base in front.
bool AnswerSpeechAssets::isMultilingualPath(const QString &path) {
    return path.endsWith(QLatin1String("/multilingual.bin")) || path.endsWith(QLatin1String("/g2p.json.gz"));
}

std::vector<AnswerSpeechAssets::Entry> AnswerSpeechAssets::readManifest(const QByteArray &bytes, const QString &set, const QString &version) {
    if (bytes.size() > kMaxManifestBytes) throw OrvaneFormatError("Invalid Orvane resource manifest");
    const Json manifest = orvane::jsonObject(bytes, "Invalid Orvane resource manifest");
    // A missing key becomes a null value, so absent and wrongly typed fields fail the same type
    // test, here and in the loop below.
    const Json source = manifest.contains("sourcesSha256") ? manifest["sourcesSha256"] : Json();
    if (!source.is_string() || QString::fromStdString(source.get<std::string>()) != version) throw OrvaneFormatError("Orvane source mismatch");
    auto invalid = [] { throw OrvaneFormatError("Invalid Orvane resource manifest"); };
    if (!manifest.contains("files") || !manifest["files"].is_array()) invalid();
    // Each accepted name is struck off this copy. If tokens.txt is listed twice, the second finds
    // nothing to remove and the manifest is invalid; if it is not listed at all, it is left over
    // and the set counts as incomplete.
    QStringList remaining = requiredFiles(set);
    std::vector<Entry> entries;
    for (const Json &file : manifest["files"]) {
        if (!file.is_object()) invalid();
        const Json path = file.contains("path") ? file["path"] : Json();
        if (!path.is_string() || !remaining.removeOne(QString::fromStdString(path.get<std::string>()))) invalid();
        const Json size = file.contains("bytes") ? file["bytes"] : Json();
        if (!size.is_number_integer() || size.get<qint64>() <= 0 || size.get<qint64>() > kMaxFileBytes) invalid();
        const Json digest = file.contains("sha256") ? file["sha256"] : Json();
        if (!digest.is_string() || !isLowerHexDigest(QString::fromStdString(digest.get<std::string>()))) invalid();
        entries.push_back({QString::fromStdString(path.get<std::string>()), size.get<qint64>(), QByteArray::fromStdString(digest.get<std::string>())});
    }
    if (!remaining.isEmpty()) throw OrvaneFormatError("Incomplete Orvane resources");
    return entries;
}

QString AnswerSpeechAssets::prepare(bool includeMultilingual) {
    const QByteArray sources = loadAsset_(QStringLiteral("native_models/orvane_sources.json"));
    // The hash of the list's exact bytes serves both as the directory name and as the value each
    // manifest must carry in sourcesSha256.
    const QString version = QString::fromLatin1(QCryptographicHash::hash(sources, QCryptographicHash::Sha256).toHex());
    const QString versionDirectory = supportDirectory_ + QStringLiteral("/answer-speech/v1-") + version;
    if (!QDir().mkpath(versionDirectory)) throw std::runtime_error("Could not create the Orvane resource directory");
    for (const QString set : {QStringLiteral("OrvaneOnnx"), QStringLiteral("OrvaneFrontend")}) {
        const QString base = QStringLiteral("native_models/") + set + u'/';
        const std::vector<Entry> entries = readManifest(loadAsset_(base + QStringLiteral("manifest.json")), set, version);
        for (const Entry &entry : entries) {
            // Skipped files are not checked either; a later call that includes them adds them to
            // the same directory.
            if (!includeMultilingual && isMultilingualPath(base + entry.path)) continue;
            const QString target = versionDirectory + u'/' + set + u'/' + entry.path;
            if (isValid(target, entry)) continue;
            if (!QDir().mkpath(QFileInfo(target).path())) throw std::runtime_error("Could not create the Orvane resource directory");
            // The process id and a counter that rises with every file written keep partial names
            // apart, as in tokens.txt.partial-4120-0 and then vocab.json.partial-4120-1.
            const QString partial = target + QStringLiteral(".partial-") + QString::number(QCoreApplication::applicationPid()) + u'-' +
                                    QString::number(partialCounter_++);
            try {
                const QByteArray bytes = loadAsset_(base + entry.path);
                // Checked in memory before anything is written, so corrupt bundle bytes never
                // replace an installed file.
                if (bytes.size() != entry.bytes || QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != entry.sha256)
                    throw OrvaneFormatError("Corrupt bundled Orvane resource", entry.path);
                writeDurably(partial, bytes);
                // QFile::rename() does not overwrite, so a target that failed isValid() has to be
                // removed first.
                if (QFileInfo::exists(target) && !QFile::remove(target)) throw std::runtime_error("Could not replace an Orvane resource file");
                if (!QFile::rename(partial, target)) throw std::runtime_error("Could not publish an Orvane resource file");
            } catch (...) {
                QFile::remove(partial);
                throw;
            }
            QFile::remove(partial);
        }
    }
    // Reached only when both sets are complete; a throw above skips the cleanup.
    retireSiblings(versionDirectory);
    return versionDirectory;
}

void AnswerSpeechAssets::retireSiblings(const QString &versionDirectory) const {
    const QFileInfo version(versionDirectory);
    const QFileInfo parent(version.path());
    // With a symbolic link in place of either directory nothing is deleted, since the removal
    // would then act wherever the link leads.
    if (parent.isSymLink() || !parent.isDir() || version.isSymLink() || !version.isDir()) return;
    QDir dir(version.path());
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // entryInfoList() reports no error, only an empty list, so a directory that is gone has to be
    // noticed separately.
    if (!dir.exists()) {
        logger().w(QStringLiteral("[AnswerSpeech] Old resource listing failed: ") + QStringLiteral("FileSystemException"));
        return;
    }
    for (const QFileInfo &entry : entries) {
        // With v1-aaa, v1-bbb and cache side by side and v1-bbb current, only v1-aaa is a
        // candidate.
        if (entry.fileName() == version.fileName() || !entry.fileName().startsWith(QLatin1String("v1-"))) continue;
        if (entry.isSymLink() || !entry.isDir()) continue;
        // A failed removal is only logged: the new version is already installed, and the next
        // prepare() tries again.
        if (!QDir(entry.absoluteFilePath()).removeRecursively())
            logger().w(QStringLiteral("[AnswerSpeech] Old resource cleanup failed: ") + QStringLiteral("FileSystemException"));
    }
}
