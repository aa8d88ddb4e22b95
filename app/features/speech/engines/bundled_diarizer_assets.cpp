/*
 * Puts bundled diarizer models in place and reports whether the enabled sets are ready. Callers
 * enter through ensureSeeded(), which lets them share one run of seed(); that run handles the host
 * models first and the sherpa-onnx set second. Host files are chosen from a manifest, grouped by
 * their top-level item, checked against size and SHA-256, written to a staging folder and then
 * renamed into place. Errors derived from std::exception end in seed() as a plain false.
 */
#include "features/speech/engines/bundled_diarizer_assets.h"

#include "core/config/platform_init.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/shared_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <functional>
#include <stdexcept>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

// A missing key or a value that is not a string gives an empty QString, so a malformed entry fails
// the later comparisons instead of throwing.
QString text(const Json &entry, const char *key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The fallback of -1 can equal no real file size, so an entry without an integer count never
// matches.
qint64 bytesOf(const Json &entry) {
    const auto it = entry.find("bytes");
    return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : -1;
}

// "a/b/c" → "a"; the rest after it, or the first component itself when there is none.
QString topLevel(const QString &file) { return file.section(QLatin1Char('/'), 0, 0); }
// For example "m.mlmodelc/weights/w.bin" gives "weights/w.bin", while the single file "v.json"
// stays "v.json".
QString insideItem(const QString &file) {
    const QString rest = file.section(QLatin1Char('/'), 1);
    return rest.isEmpty() ? file : rest;
}

// Compares presence and size only; the SHA-256 is checked while files are staged. One missing or
// differing file makes the whole group fail.
bool groupMatches(const QString &directory, const std::vector<Json> &group) {
    for (const Json &entry : group) {
        const QFileInfo info(QDir(directory).filePath(text(entry, "file")));
        if (!info.isFile() || info.size() != bytesOf(entry)) return false;
    }
    return true;
}

// Anything at the path, a dangling link included.
bool somethingAt(const QString &path) {
    // exists() follows links and is false for a dangling one, hence the second test.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Does nothing when the folder is gone, which is the normal case after the staging folder itself
// was renamed to its target.
void removeStaging(const QString &staging) {
    if (QFileInfo(staging).isDir()) QDir(staging).removeRecursively();
}

// Wraps the synchronous read as a task. Both parameters are taken by value so that the coroutine
// frame owns them.
QCoro::Task<QByteArray> readAssetTask(std::function<QByteArray(const QString &)> read, QString name) {
    co_return read(QString::fromLatin1(BundledDiarizerAssets::kSherpaAssetPrefix) + name);
}

// A failed call, an answer of another type and an empty string all come out as no directory.
QCoro::Task<std::optional<QString>> askHostForModelsDirectory() {
    try {
        MethodChannel channel(QStringLiteral("com.rozi.fluid_audio"));
        QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("offlineDiarizerModelsDirectory"));
        const QVariant answer = co_await std::move(asking);
        if (answer.typeId() == QMetaType::QString && !answer.toString().isEmpty()) co_return answer.toString();
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

// The App's: its bundled resources, the host's answer and the installed sherpa-onnx model set.
class AppDiarizerSources final : public BundledDiarizerAssets::Sources {
public:
    QByteArray readAsset(const QString &asset) override {
        // The ":/" prefix makes QFile read from the Qt resources compiled into the program.
        QFile file(QStringLiteral(":/") + asset);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("No bundled asset " + asset.toStdString());
        return file.readAll();
    }
    QCoro::Task<std::optional<QString>> hostModelsDirectory() override { return askHostForModelsDirectory(); }
    std::unique_ptr<SherpaOnnxModelRepository> sherpaRepository() override { return std::make_unique<SherpaOnnxModelRepository>(); }
};

}  // namespace

BundledDiarizerAssets &BundledDiarizerAssets::instance() {
    // Allocated once and never deleted, so its destructor does not run while the process shuts
    // down.
    static BundledDiarizerAssets *assets = new BundledDiarizerAssets(
        {PlatformInit::usesFluidAudioWhisperDiarization(), PlatformInit::isWhisperOfflineDiarizationSupported()},
        std::make_shared<AppDiarizerSources>());
    return *assets;
}

BundledDiarizerAssets::BundledDiarizerAssets(Gates gates, std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), gates_(gates), sources_(std::move(sources)) {
    // Later code uses the sources without a null check, so the constructor refuses null.
    if (!sources_) throw std::invalid_argument("BundledDiarizerAssets needs its sources");
}

BundledDiarizerAssets::~BundledDiarizerAssets() = default;

// The first caller starts the run and later ones wait for the same SharedTask. The local copy
// keeps that task alive even if the member is reset or this object is deleted during the wait.
QCoro::Task<bool> BundledDiarizerAssets::ensureSeeded() {
    QPointer<BundledDiarizerAssets> self(this);
    if (!running_) running_ = std::make_shared<SharedTask<bool>>(seed());
    std::shared_ptr<SharedTask<bool>> run = running_;
    QCoro::Task<bool> waiting = run->get();
    const bool result = co_await std::move(waiting);
    // Several callers wake up from one run. Comparing the pointers keeps a late one from clearing
    // a newer run that has been started meanwhile.
    if (self && running_ == run) running_.reset();
    co_return result;
}

// Starts from true, so with both gates off the answer is true. A false from the host models does
// not stop the sherpa-onnx step, but an exception there does.
QCoro::Task<bool> BundledDiarizerAssets::seed() {
    QPointer<BundledDiarizerAssets> self(this);
    bool result = true;
    bool failed = false;
    try {
        if (gates_.seedHostModels) {
            QCoro::Task<bool> seeding = seedHost();
            result = co_await std::move(seeding);
        }
        // This object may have been deleted during the wait above, so it is tested before its
        // members are read again.
        if (self && gates_.seedSherpaModels) {
            std::unique_ptr<SherpaOnnxModelRepository> repository = sources_->sherpaRepository();
            // Captures the shared pointer and not this, so reading goes on working if the object
            // goes away while the installation is running.
            std::function<QByteArray(const QString &)> read = [sources = sources_](const QString &asset) {
                return sources->readAsset(asset);
            };
            QCoro::Task<void> installing =
                repository->installFromAssets([read](QString name) { return readAssetTask(read, std::move(name)); });
            co_await std::move(installing);
            // The outcome is checked on the installed set itself. It can only lower the result, so
            // an earlier host failure is kept.
            if (!repository->isModelDownloaded()) result = false;
        }
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed) {
        logger().w(QStringLiteral("[BundledDiarizer] seed=unavailable"));
        co_return false;
    }
    logger().i(QStringLiteral("[BundledDiarizer] seed=") + (result ? QStringLiteral("ready") : QStringLiteral("unavailable")));
    co_return result;
}

// Cached after the first good parse. An unreadable or malformed manifest throws before the member
// is set, so the next call reads it again.
const Json &BundledDiarizerAssets::entries() {
    if (!entries_) {
        const QByteArray manifest = sources_->readAsset(QString::fromLatin1(kManifestAsset));
        const std::optional<Json> parsed = JsonVariant::parseText<Json>(manifest.toStdString());
        if (!parsed || !parsed->is_object() || !parsed->contains("files") || !(*parsed)["files"].is_array())
            throw std::runtime_error("Invalid diarizer asset manifest");
        entries_ = (*parsed)["files"];
    }
    return *entries_;
}

// Returns false when there is no directory, when an item is in the way or when the final check
// fails; bad content and write errors are thrown. Items placed before such a stop stay, and the
// next run skips them because they match.
QCoro::Task<bool> BundledDiarizerAssets::seedHost() {
    QCoro::Task<std::optional<QString>> asking = sources_->hostModelsDirectory();
    const std::optional<QString> directory = co_await std::move(asking);
    if (!directory || directory->isEmpty()) co_return false;
    QDir().mkpath(*directory);

    // Grouped because an item is moved into place as a whole: "m.mlmodelc/a", "m.mlmodelc/b" and
    // "v.json" make two groups, "m.mlmodelc" with two entries and "v.json" with one. A vector
    // keeps the manifest order.
    std::vector<std::pair<QString, std::vector<Json>>> groups;
    for (const Json &entry : entries()) {
        if (!entry.is_object() || text(entry, "backend") != QLatin1String("apple")) continue;
        const QString item = topLevel(text(entry, "file"));
        auto it = std::find_if(groups.begin(), groups.end(), [&item](const auto &g) { return g.first == item; });
        if (it == groups.end()) {
            groups.push_back({item, {}});
            it = std::prev(groups.end());
        }
        it->second.push_back(entry);
    }

    for (const auto &[item, group] : groups) {
        if (groupMatches(*directory, group)) continue;
        // An empty item, from an entry without a file name, would make the target the models
        // directory itself, so it is refused along with occupied paths.
        const QString target = QDir(*directory).filePath(item);
        // An item that does not match is never overwritten.
        if (item.isEmpty() || somethingAt(target)) co_return false;
        // The folder lies beside the target, which keeps the rename within one directory; the time
        // in its name sets it apart from the leftovers of earlier runs.
        const QString staging = target + QStringLiteral(".seed-") + QString::number(Clock::instance().now().toMSecsSinceEpoch() * 1000);
        try {
            if (!QDir().mkpath(staging)) throw std::runtime_error("Cannot create " + staging.toStdString());
            for (const Json &entry : group) {
                const QByteArray content = sources_->readAsset(text(entry, "asset"));
                const QString digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
                // Both checks come before anything is written. toHex() gives lower-case digits and
                // the comparison is case-sensitive, so the manifest must hold lower-case digests.
                if (content.size() != bytesOf(entry) || digest != text(entry, "sha256")) throw std::runtime_error("bundled_asset_checksum");
                const QString path = QDir(staging).filePath(insideItem(text(entry, "file")));
                QDir().mkpath(QFileInfo(path).absolutePath());
                // QSaveFile puts the file under its final name only on commit(), so a short write
                // leaves no partial file there.
                QSaveFile out(path);
                if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
                    throw std::runtime_error("Cannot write " + path.toStdString());
            }
            if (!somethingAt(target)) {
                // A compiled model is a directory, so the staging folder itself becomes the item;
                // a single file is taken out of the folder instead.
                const QString from = item.endsWith(QLatin1String(".mlmodelc")) ? staging : QDir(staging).filePath(item);
                QDir().rename(from, target);
            }
            // The result of rename() is not read; this check decides, and it also accepts a
            // matching item that someone else has put there meanwhile.
            if (!groupMatches(*directory, group)) {
                removeStaging(staging);
                co_return false;
            }
            removeStaging(staging);
        } catch (...) {
            // Clears the folder for any exception and passes it on, so a failed item leaves its
            // target untouched.
            removeStaging(staging);
            throw;
        }
    }
    co_return true;
}
