/*
 * Hands out the working-folder path of the voice detection model and parses the voice detection
 * part of a stored configuration. ensurePath first tries the cached path_, then joins a
 * preparation already under way, and otherwise starts one and publishes it in preparation_. The
 * starter records a path or an error in that shared record before setting its event, so waiters
 * read a settled outcome. Parsing is static and touches none of this state.
 */
#include "features/speech/engines/whisper_vad_model.h"

#include "core/files/background_worker.h"
#include "runtime/async_event.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

// Shared by the member, the starter and the waiters, so a waiter can still read the outcome after
// preparation_ has been reset. Path or error is filled before done is set.
struct WhisperVadModel::Preparation {
    AsyncEvent done;
    std::optional<QString> path;
    std::optional<QString> error;
};

WhisperVadModel::WhisperVadModel(WhisperAssets *assets, QString workingDirectory, QObject *parent)
    : QObject(parent), assets_(assets), workingDirectory_(std::move(workingDirectory)) {
    if (!assets_) throw std::invalid_argument("WhisperVadModel needs its assets");
}

WhisperVadModel::~WhisperVadModel() = default;

WhisperVadState WhisperVadModel::readStoredSetting(const QString &stored) {
    WhisperVadState state;
    const auto json = JsonVariant::parseTextOrThrow<nlohmann::json>(stored.toStdString());
    // Valid JSON of another kind, such as a list, gives the defaults; text that does not parse has
    // already thrown above.
    if (!json.is_object()) {
        logger().w(QStringLiteral("[WhisperEngine] Ignoring non-map stored VAD configuration"));
        return state;
    }
    if (auto it = json.find("vadEnabled"); it != json.end() && it->is_boolean()) state.enabled = it->get<bool>();
    if (auto it = json.find("vadThreshold"); it != json.end()) {
        if (it->is_number()) {
            state.threshold = it->get<double>();
        } else if (it->is_string()) {
            bool ok = false;
            const double parsed = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
            if (ok && std::isfinite(parsed)) state.threshold = parsed;
        }
    }
    return state;
}

namespace {

bool sameFileContents(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // The size check spares reading a file that must differ. A missing file reports size 0 and
    // then fails to open, so it counts as different even from empty bytes.
    if (f.size() != bytes.size() || !f.open(QIODevice::ReadOnly)) return false;
    return f.readAll() == bytes;
}

}  // namespace

QCoro::Task<QString> WhisperVadModel::ensurePath() {
    // The object may be destroyed while this coroutine is suspended, so the members are updated at
    // the end only if self is still set.
    QPointer<WhisperVadModel> self(this);
    if (path_) {
        // A copy: co_return of a non-const lvalue moves from it, which would empty the cached path.
        if (QFileInfo::exists(*path_)) co_return QString(*path_);
        path_.reset();
    }
    if (preparation_) {
        const auto pending = preparation_;
        co_await pending->done;
        if (pending->error) throw WhisperEngineException(*pending->error);
        if (pending->path) co_return QString(*pending->path);  // a copy for each waiter
    }
    auto preparation = std::make_shared<Preparation>();
    preparation_ = preparation;
    const QString name = QString::fromLatin1(kVadModel);
    const QString path = workingDirectory_ + QLatin1Char('/') + name;
    try {
        // One turn of the loop, so concurrent callers find this preparation and share it.
        co_await yieldToEventLoop();
        const std::optional<QByteArray> data = assets_->loadAsset(QStringLiteral("assets/models/") + name);
        if (!data) throw WhisperEngineException(QStringLiteral("Model file not found in assets: ") + name);
        // The working folder may hold an older build's copy: the host would refuse it and decode
        // without detection, so it is replaced.
        if (!sameFileContents(path, *data)) {
            assets_->writeFile(path, *data);
            logger().i(QStringLiteral("[WhisperEngine] Copied VAD model to ") + QFileInfo(path).fileName());
        }
    } catch (const std::exception &e) {
        // Waiters get this text as a WhisperEngineException, while the starter rethrows the
        // original exception. With preparation_ cleared, the next call tries again.
        preparation->error = QString::fromStdString(e.what());
        preparation->done.set();
        if (self && preparation_ == preparation) preparation_.reset();
        if (self) path_.reset();
        throw;
    }
    preparation->path = path;
    preparation->done.set();
    if (self) {
        path_ = path;
        if (preparation_ == preparation) preparation_.reset();
    }
    co_return path;
}
