#include "extraction_worker.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "features/attachments/attachment_staging.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include "framing/frame_buffer.h"
#include "runtime/json_variant.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <csignal>
#include <exception>
#include <stdexcept>

using json = nlohmann::json;

namespace {

const QString kTag = QStringLiteral("[ExtractionWorker] ");

[[noreturn]] void workerLost() { throw ExtractionException(AttachmentFailureReason::extractFailed, true); }

QString qstr(const json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

}  // namespace

const json &checkedExtractionReply(const json &reply) {
    const auto cancelled = reply.find("cancelled");
    if (cancelled != reply.end() && cancelled->is_boolean() && cancelled->get<bool>()) throw ExtractionCancelled();
    const auto failure = reply.find("failure");
    if (failure != reply.end() && !failure->is_null()) {
        std::optional<AttachmentFailureReason> reason;
        if (failure->is_number_integer()) reason = attachmentFailureReasonAt(failure->get<qint64>());
        const auto fatal = reply.find("fatal");
        const bool notFatal = fatal != reply.end() && fatal->is_boolean() && !fatal->get<bool>();
        throw ExtractionException(reason.value_or(AttachmentFailureReason::extractFailed), !notFatal);
    }
    return reply;
}

struct ExtractionWorker::ReplyWait {
    AsyncEvent done;
    std::optional<json> value;
};

struct ExtractionWorker::Outcome {
    AsyncEvent done;
    json value;
    std::exception_ptr error;
};

struct ExtractionWorker::Child {
    QProcess *process = nullptr;
    qint64 pid = 0;
    rozi::framing::FrameBuffer frames;
    QByteArray errorText;
    AsyncEvent ready;
    bool readyOk = false;
    bool gone = false;
    std::shared_ptr<ReplyWait> reply;
};

ExtractionWorker::ExtractionWorker(Options options, QObject *parent) : QObject(parent), options_(std::move(options)) {
    if (!options_.scratch) throw std::invalid_argument("The extraction worker needs its scratch directories");
}

ExtractionWorker::~ExtractionWorker() {
    if (child_ && child_->process) {
        QProcess *process = child_->process;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // A document still open when the client goes leaves no scratch folder behind.
    if (activeDir_)
        fireAndForget([scratch = options_.scratch, path = *activeDir_] { return scratch->releaseDir(path); },
                      kTag + QStringLiteral("The scratch folder of an open document was not removed"));
}

QString ExtractionWorker::workerProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/RoziExtractionWorker");
    if (QFileInfo(beside).isExecutable()) return beside;
#ifdef ROZI_EXTRACTION_WORKER_BUILD_PATH
    return QStringLiteral(ROZI_EXTRACTION_WORKER_BUILD_PATH);
#else
    return beside;
#endif
}

namespace {

// Scratch directories under the attachment staging; a staging gone makes none and deletes none.
class StagingScratch final : public ExtractionWorker::ScratchDirectories {
public:
    explicit StagingScratch(AttachmentStaging *staging) : staging_(staging) {}
    QCoro::Task<QString> createDir() override {
        QPointer<AttachmentStaging> staging = staging_;
        if (!staging) throw std::runtime_error("Attachment staging is not available");
        co_return co_await staging->createDir(QStringLiteral("extract"));
    }
    QCoro::Task<void> releaseDir(QString path) override {
        QPointer<AttachmentStaging> staging = staging_;
        if (staging) co_await staging->release(path);
    }

private:
    QPointer<AttachmentStaging> staging_;
};

}  // namespace

std::unique_ptr<ExtractionWorker> ExtractionWorker::createDocumentWorker(AttachmentStaging *staging) {
    Options options;
    options.program = workerProgram();
    options.arguments = {QStringLiteral("--factory=document")};
    options.scratch = std::make_shared<StagingScratch>(staging);
    return std::make_unique<ExtractionWorker>(std::move(options));
}

qint64 ExtractionWorker::workerPid() const { return child_ && !child_->gone ? child_->pid : 0; }

QString ExtractionWorker::activeDirectory() const { return activeDir_.value_or(QString()); }

// ---- the child process ----

void ExtractionWorker::spawn() {
    auto child = std::make_shared<Child>();
    child_ = child;
    auto *process = new QProcess(this);
    child->process = process;
    process->setProgram(options_.program);
    process->setArguments(options_.arguments);
    std::weak_ptr<Child> weak = child;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, weak] {
        if (auto c = weak.lock()) onOutput(c);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, weak] {
        if (auto c = weak.lock()) onErrorOutput(c);
    });
    connect(process, &QProcess::finished, this, [this, weak](int code, QProcess::ExitStatus status) {
        auto c = weak.lock();
        if (!c) return;
        onErrorOutput(c);
        if (status == QProcess::CrashExit || code != 0)
            logger().w(kTag + QStringLiteral("worker ended (%1 %2)")
                                  .arg(status == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("exit"))
                                  .arg(code));
        onGone(c);
    });
    connect(process, &QProcess::errorOccurred, this, [this, weak](QProcess::ProcessError error) {
        auto c = weak.lock();
        if (!c || error != QProcess::FailedToStart) return;
        logger().e(kTag + QStringLiteral("worker could not be started"), c->process->errorString());
        onGone(c);
    });
    process->start();
    child->pid = process->processId();
}

QCoro::Task<void> ExtractionWorker::start() {
    if (!child_) spawn();
    co_await awaitReady(child_);
}

QCoro::Task<void> ExtractionWorker::awaitReady(std::shared_ptr<Child> child) {
    if (!child) workerLost();
    if (!child->ready.isSet()) {
        armWatchdog(child, options_.limits.readyTimeout);
        co_await child->ready;
        if (child_ == child) disarmWatchdog();
    }
    if (!child->readyOk || child->gone) workerLost();
}

void ExtractionWorker::onOutput(const std::shared_ptr<Child> &child) {
    const QByteArray bytes = child->process->readAllStandardOutput();
    std::vector<std::string> frames;
    try {
        frames = rozi::framing::takeFrames(child->frames, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                           size_t(bytes.size()));
    } catch (const std::exception &e) {
        killChild(child, "broke the frame protocol");
        return;
    }
    for (const std::string &frame : frames) {
        if (child->gone) return;
        json message = JsonVariant::parseText<json>(frame).value_or(json(json::value_t::discarded));
        if (!message.is_object()) {
            killChild(child, "sent a frame that is not a JSON object");
            return;
        }
        const auto op = message.find("op");
        if (op != message.end() && op->is_string()) {
            const std::string name = op->get<std::string>();
            if (name == "ready") {
                child->readyOk = true;
                child->ready.set();
                continue;
            }
            if (name == "observation") continue;
        }
        if (auto wait = std::move(child->reply)) {
            child->reply.reset();
            wait->value = std::move(message);
            wait->done.set();
        }
    }
}

void ExtractionWorker::onErrorOutput(const std::shared_ptr<Child> &child) {
    child->errorText += child->process->readAllStandardError();
    for (;;) {
        const qsizetype nl = child->errorText.indexOf('\n');
        if (nl < 0) break;
        const QString line = QString::fromUtf8(child->errorText.left(nl)).trimmed();
        child->errorText.remove(0, nl + 1);
        if (line.startsWith(QLatin1String("INFO "))) {
            logger().i(line.mid(5));  // a report the worker makes as a line of its own
        } else if (!line.isEmpty()) {
            logger().w(kTag + line);
        }
    }
    // A line without its end is kept, but never without bound.
    if (child->errorText.size() > 64 * 1024) child->errorText.clear();
}

// Exit handling: forget the child, fail its start and the reply that waits.
void ExtractionWorker::onGone(const std::shared_ptr<Child> &child) {
    if (child->gone) return;
    child->gone = true;
    if (child_ == child) {
        child_.reset();
        disarmWatchdog();
    }
    QProcess *process = child->process;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    child->ready.set();
    if (auto wait = std::move(child->reply)) {
        child->reply.reset();
        wait->done.set();
    }
}

void ExtractionWorker::send(const std::shared_ptr<Child> &child, const json &message) {
    const std::string frame = rozi::framing::encodeFrame(message.dump(-1, ' ', false, json::error_handler_t::replace));
    child->process->write(frame.data(), qint64(frame.size()));
}

void ExtractionWorker::killChild(const std::shared_ptr<Child> &child, const char *why) {
    if (child->gone) return;
    logger().w(kTag + QStringLiteral("killing worker %1: %2").arg(child->pid).arg(QLatin1String(why)));
    if (child->pid > 0) ::kill(pid_t(child->pid), SIGKILL);
    // SIGKILL cannot be ignored: the wait only reaps the child so that it is gone for good.
    child->process->waitForFinished(5000);
    onGone(child);
}

void ExtractionWorker::armWatchdog(const std::shared_ptr<Child> &child, std::chrono::milliseconds limit) {
    disarmWatchdog();
    watchdog_ = Clock::instance().createTimer(this);
    watchdog_->setSingleShot(true);
    std::weak_ptr<Child> weak = child;
    connect(watchdog_, &ClockTimer::timeout, this, [this, weak] {
        if (auto c = weak.lock()) killChild(c, "no answer in time");
    });
    watchdog_->start(limit);
}

void ExtractionWorker::disarmWatchdog() {
    if (!watchdog_) return;
    watchdog_->stop();
    watchdog_->deleteLater();
    watchdog_ = nullptr;
}

// ---- requests ----

QCoro::Task<json> ExtractionWorker::request(std::string op, json arguments, bool cancellable) {
    if (cancellable && inFlight_) throw std::logic_error("Only one extraction request may be in flight");
    auto outcome = std::make_shared<Outcome>();
    if (cancellable) {
        inFlight_ = true;
        cancelLatch_ = outcome;
    }
    auto previous = chainTail_;
    auto done = std::make_shared<AsyncEvent>();
    chainTail_ = done;
    perform(std::move(op), std::move(arguments), generation_, cancellable, previous, done, outcome);
    co_await outcome->done;
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return outcome->value;
}

QCoro::Task<void> ExtractionWorker::perform(std::string op, json arguments, quint64 generation, bool cancellable,
                                            std::shared_ptr<AsyncEvent> previous, std::shared_ptr<AsyncEvent> done,
                                            std::shared_ptr<Outcome> outcome) {
    QPointer<ExtractionWorker> self(this);
    if (previous) co_await *previous;
    json value;
    std::exception_ptr error;
    try {
        if (!self) workerLost();
        co_await start();
        if (!self) workerLost();
        if (op == "open") {
            if (activeDir_) throw std::logic_error("Close the active document before opening another");
            const QString dir = co_await options_.scratch->createDir();
            if (!self) workerLost();
            activeDir_ = dir;
            arguments["scratch"] = dir.toStdString();
        }
        if (cancellable && generation != generation_) throw ExtractionCancelled();
        auto child = child_;
        if (!child || !child->readyOk || child->gone) workerLost();
        auto wait = std::make_shared<ReplyWait>();
        child->reply = wait;
        arguments["op"] = op;
        send(child, arguments);
        armWatchdog(child, op == "open" ? options_.limits.openTimeout : options_.limits.requestTimeout);
        co_await wait->done;
        if (!self) workerLost();
        if (child_ == child) disarmWatchdog();
        if (!wait->value) workerLost();
        if (cancellable && generation != generation_) throw ExtractionCancelled();
        value = checkedExtractionReply(*wait->value);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && cancellable) {
        inFlight_ = false;
        if (cancelLatch_ == outcome) cancelLatch_.reset();
    }
    if (!outcome->done.isSet()) {
        outcome->value = std::move(value);
        outcome->error = error;
        outcome->done.set();
    }
    done->set();
}

QCoro::Task<ExtractionOpenResult> ExtractionWorker::open(QString path, QString mime) {
    json arguments = json::object();
    arguments["path"] = path.toStdString();
    arguments["mime"] = mime.toStdString();
    const json reply = co_await request(std::string("open"), std::move(arguments));
    const auto count = reply.find("count");
    if (count == reply.end() || !count->is_number_integer() || count->get<qint64>() < 0) workerLost();
    co_return ExtractionOpenResult{count->get<qint64>(), qstr(reply.value("noun", json()))};
}

QCoro::Task<UnitBatch> ExtractionWorker::next(qint64 index) {
    json arguments = json::object();
    arguments["index"] = index;
    const json reply = co_await request(std::string("next"), std::move(arguments));
    const std::string kind = reply.value("kind", std::string());
    if (kind == "end") co_return UnitEnd{};
    if (kind == "ocr") co_return OcrRequest{qstr(reply.value("path", json())), qstr(reply.value("locator", json()))};
    QList<ExtractedPassage> passages;
    const auto list = reply.find("passages");
    if (kind != "passages" || list == reply.end() || !list->is_array()) workerLost();
    for (const json &p : *list) {
        if (!p.is_object()) workerLost();
        passages.append(ExtractedPassage{qstr(p.value("text", json())), qstr(p.value("locator", json()))});
    }
    co_return PassageBatch(std::move(passages));
}

QCoro::Task<QList<TokenStats>> ExtractionWorker::stats(QStringList texts, QStringList terms) {
    if (inFlight_) co_return LocalChunkTokenizer::compute(texts, terms);
    json textList = json::array();
    for (const QString &t : texts) textList.push_back(t.toStdString());
    json termList = json::array();
    for (const QString &t : terms) termList.push_back(t.toStdString());
    json arguments = json::object();
    arguments["texts"] = std::move(textList);
    arguments["terms"] = std::move(termList);
    const json reply = co_await request(std::string("stats"), std::move(arguments), false);
    QList<TokenStats> out;
    const auto list = reply.find("stats");
    if (list == reply.end() || !list->is_array()) workerLost();
    for (const json &entry : *list) {
        TokenStats stats;
        stats.length = entry.value("length", qint64(0));
        const auto frequencies = entry.find("frequencies");
        if (frequencies != entry.end() && frequencies->is_object())
            for (auto it = frequencies->begin(); it != frequencies->end(); ++it)
                if (it.value().is_number_integer())
                    stats.frequencies.insert(QString::fromStdString(it.key()), it.value().get<qint64>());
        out.append(stats);
    }
    co_return out;
}

QCoro::Task<void> ExtractionWorker::releaseActive() {
    if (!activeDir_) co_return;
    const QString path = *activeDir_;
    activeDir_.reset();
    co_await options_.scratch->releaseDir(path);
}

QCoro::Task<void> ExtractionWorker::close() {
    QPointer<ExtractionWorker> self(this);
    if (auto tail = chainTail_) co_await *tail;
    if (!self) co_return;
    std::exception_ptr failure;
    if (child_ && child_->readyOk && !child_->gone) {
        try {
            co_await request(std::string("close"), json::object(), false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
    }
    co_await releaseActive();
    if (failure) std::rethrow_exception(failure);
}

void ExtractionWorker::cancel() {
    ++generation_;
    if (auto latch = cancelLatch_; latch && !latch->done.isSet()) {
        latch->error = std::make_exception_ptr(ExtractionCancelled());
        latch->done.set();
    }
    if (child_ && child_->readyOk && !child_->gone) {
        auto child = child_;
        send(child, json{{"op", "cancel"}});
        // A worker stuck in native code never sees its token: it gets a short grace, then goes.
        if (inFlight_ && child->reply) armWatchdog(child, options_.limits.cancelGrace);
    }
}
