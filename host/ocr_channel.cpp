#include "ocr_channel.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

namespace {

const QString kChannel = QStringLiteral("com.rozi.ocr");
const QString kFailed = QStringLiteral("ocr_failed");

}  // namespace

OcrChannel::OcrChannel(QString program, QStringList arguments, QObject *parent)
    : QObject(parent), program_(std::move(program)), arguments_(std::move(arguments)) {}

void OcrChannel::registerHandler() {
    QPointer<OcrChannel> self(this);
    ChannelRegistry::instance().setMethodHandler(kChannel, [self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("recognizeText")) throw MissingPluginException(method);
        if (!self) throw PlatformException(QStringLiteral("ocr_unavailable"), QStringLiteral("Text recognition is not available"));
        return self->recognizeText(argument);
    });
}

QCoro::Task<QVariant> OcrChannel::recognizeText(QVariant argument) {
    const QString path = argument.toMap().value(QStringLiteral("path")).toString();
    if (path.isEmpty()) throw PlatformException(kFailed, QStringLiteral("recognizeText needs a path"));
    // One recognition at a time, in call order.
    auto previous = tail_;
    auto done = std::make_shared<AsyncEvent>();
    tail_ = done;
    if (previous) co_await *previous;
    try {
        QVariant result = co_await run(path);
        done->set();
        co_return result;
    } catch (...) {
        done->set();
        throw;
    }
}

QCoro::Task<QVariant> OcrChannel::run(QString path) {
    const qint64 started = Clock::instance().monotonicMs();
    auto finished = std::make_shared<AsyncEvent>();
    auto timedOut = std::make_shared<bool>(false);
    QProcess process;
    process.setProgram(program_);
    process.setArguments(arguments_ + QStringList{QStringLiteral("--ocr=") + path});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Tesseract's OpenMP threads only slow a single small page down on a busy machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // Queued: the waiting coroutine owns the process and must not end inside its signals.
    QObject::connect(&process, &QProcess::finished, &process, [finished] { finished->set(); }, Qt::QueuedConnection);
    QObject::connect(
        &process, &QProcess::errorOccurred, &process,
        [finished](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) finished->set();
        },
        Qt::QueuedConnection);
    ClockTimer *timer = Clock::instance().createTimer(&process);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, &process, [&process, timedOut] {
        *timedOut = true;
        process.kill();
        process.waitForFinished(5000);
    });
    process.start();
    timer->start(kLimit);
    co_await *finished;
    timer->stop();

    const QByteArray errors = process.readAllStandardError().trimmed();
    if (!errors.isEmpty()) logger().d(QStringLiteral("[OCR] ") + QString::fromUtf8(errors.left(2000)));
    if (*timedOut) throw PlatformException(kFailed, QStringLiteral("Text recognition timed out"));
    if (process.error() == QProcess::FailedToStart)
        throw PlatformException(QStringLiteral("ocr_unavailable"), QStringLiteral("Text recognition cannot start"));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw PlatformException(kFailed, QStringLiteral("Text recognition ended abnormally"));

    const QVariantList list = linesOfReply(process.readAllStandardOutput());
    QVariantMap result;
    result.insert(QStringLiteral("lines"), list);
    result.insert(QStringLiteral("engine"), QStringLiteral("tesseract"));
    result.insert(QStringLiteral("elapsedMs"), Clock::instance().monotonicMs() - started);
    co_return result;
}

QVariantList OcrChannel::linesOfReply(const QByteArray &out) {
    const nlohmann::json reply = JsonVariant::parseText<nlohmann::json>(out).value_or(nlohmann::json());
    if (!reply.is_object()) throw PlatformException(kFailed, QStringLiteral("Text recognition gave no result"));
    if (const auto error = reply.find("error"); error != reply.end() && error->is_string()) {
        const QString code = QString::fromStdString(error->get<std::string>());
        // A message of another kind is left out rather than failing the read.
        const auto message = reply.find("message");
        throw PlatformException(code, message != reply.end() && message->is_string() ? QString::fromStdString(message->get<std::string>())
                                                                                     : QString());
    }
    const auto lines = reply.find("lines");
    if (lines == reply.end() || !lines->is_array()) throw PlatformException(kFailed, QStringLiteral("Text recognition gave no lines"));
    QVariantList list;
    for (const auto &line : *lines)
        if (line.is_string()) list.append(QString::fromStdString(line.get<std::string>()));
    return list;
}
