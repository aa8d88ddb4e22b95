#include "features/read_aloud/speech_worker_main.h"

#include "features/read_aloud/answer_speech_assets.h"
#include "features/read_aloud/speech_worker_protocol.h"
#include "framing/frame_buffer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

std::mutex outputMutex;
// The App's end of the message stream: the process's first standard output. Standard output
// itself then goes to standard error, so log lines and library output never reach the stream.
int messageOutput = STDOUT_FILENO;

void writeAll(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(outputMutex);
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(messageOutput, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return;  // the App is gone; the input's end follows
        at += size_t(n);
    }
}

// A file of the bundle, when it is a plain file within the size bound.
std::optional<QByteArray> readBundleFile(const QString &path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > AnswerSpeechAssets::kMaxFileBytes) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// The bundle's files by key, as far as the manifests name them. Keys of multilingual files go to
// `multilingual` and are read only when a request needs them.
QMap<QString, QByteArray> readBundle(const QString &bundle, QSet<QString> &multilingual) {
    QMap<QString, QByteArray> assets;
    const QString sourcesKey = QStringLiteral("native_models/orvane_sources.json");
    const std::optional<QByteArray> sources = readBundleFile(bundle + u'/' + sourcesKey);
    if (!sources) return assets;
    assets.insert(sourcesKey, *sources);
    const QString version = QString::fromLatin1(QCryptographicHash::hash(*sources, QCryptographicHash::Sha256).toHex());
    for (const char *setName : {"OrvaneOnnx", "OrvaneFrontend"}) {
        const QString set = QString::fromLatin1(setName);
        const QString manifestKey = QStringLiteral("native_models/") + set + QStringLiteral("/manifest.json");
        const std::optional<QByteArray> manifest = readBundleFile(bundle + u'/' + manifestKey);
        if (!manifest) continue;
        assets.insert(manifestKey, *manifest);
        std::vector<AnswerSpeechAssets::Entry> entries;
        try {
            entries = AnswerSpeechAssets::readManifest(*manifest, set, version);
        } catch (const std::exception &) {
            continue;  // the installer refuses the manifest with its own message
        }
        for (const auto &entry : entries) {
            const QString key = QStringLiteral("native_models/") + set + u'/' + entry.path;
            if (AnswerSpeechAssets::isMultilingualPath(key)) {
                multilingual.insert(key);
                continue;
            }
            if (const std::optional<QByteArray> bytes = readBundleFile(bundle + u'/' + key)) assets.insert(key, *bytes);
        }
    }
    return assets;
}

// Reads frames from standard input until a whole one is there; none at the input's end or on a
// broken frame.
class InputFrames {
public:
    std::optional<QVariantMap> next() {
        for (;;) {
            if (!pending_.empty()) {
                const std::string payload = std::move(pending_.front());
                pending_.erase(pending_.begin());
                if (std::optional<QVariantMap> message = speech_worker::decodeMessage(payload)) return message;
                return std::nullopt;
            }
            char chunk[65536];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            try {
                pending_ = rozi::framing::takeFrames(buffer_, reinterpret_cast<const uint8_t *>(chunk), size_t(n));
            } catch (const rozi::framing::FrameError &) {
                return std::nullopt;
            }
        }
    }

private:
    rozi::framing::FrameBuffer buffer_{{}, speech_worker::kToWorkerFrameLimit};
    std::vector<std::string> pending_;
};

QString text(const QVariantMap &map, const char *key) { return map.value(QString::fromLatin1(key)).toString(); }

}  // namespace

int speechWorkerMain(int argc, char **argv, const std::map<std::string, AnswerSpeechWorker::EngineFactory> &engines,
                     const QString &multilingualSourceSha256) {
    // Ends with the App, and leaves no core file with the text being read.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    if (::getppid() == 1) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    messageOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (messageOutput < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

    std::string engineName = "library";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--engine=", 0) == 0) engineName = arg.substr(9);
    }
    const auto engine = engines.find(engineName);
    if (engine == engines.end()) {
        std::fprintf(stderr, "unknown speech engine\n");
        return 2;
    }

    InputFrames input;
    const std::optional<QVariantMap> startMessage = input.next();
    if (!startMessage || text(*startMessage, "type") != u"start") return 2;
    const QString bundle = text(*startMessage, "bundle");
    QSet<QString> multilingualKeys;
    AnswerSpeechWorker::Start start;
    if (!bundle.isEmpty()) start.assets = readBundle(bundle, multilingualKeys);
    start.support = text(*startMessage, "support");
    start.resources = text(*startMessage, "resources");
    start.temporary = text(*startMessage, "temporary");
    start.nativeRoot = text(*startMessage, "nativeRoot");
    start.engine = engine->second;
    start.multilingualSourceSha256 = multilingualSourceSha256;

    AnswerSpeechWorker worker(std::move(start));
    QObject::connect(&worker, &AnswerSpeechWorker::sent, &worker, [](const QVariantMap &message) {
        try {
            writeAll(speech_worker::encodeFrame(message, speech_worker::kFromWorkerFrameLimit));
        } catch (const std::exception &) {
        }
    }, Qt::DirectConnection);
    worker.start();

    while (std::optional<QVariantMap> message = input.next()) {
        QVariantMap posted = *message;
        if (text(posted, "type") == u"speak") {
            // The App names the multilingual files it wants sent along; only the manifests' own.
            QVariantMap assets;
            for (const QVariant &key : posted.value(QStringLiteral("assets")).toList()) {
                const QString name = key.toString();
                if (!multilingualKeys.contains(name)) continue;
                if (const std::optional<QByteArray> bytes = readBundleFile(bundle + u'/' + name)) assets.insert(name, *bytes);
            }
            posted.insert(QStringLiteral("assets"), assets);
        }
        worker.post(posted);
        if (text(posted, "type") == u"dispose") {
            worker.wait();
            return 0;
        }
    }
    // The input ended without "dispose": the destructor disposes quietly.
    return 0;
}
