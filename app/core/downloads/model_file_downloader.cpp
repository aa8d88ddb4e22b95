/*
 * Fetches one model file over HTTP, trying the primary URL and then the fallback, and continues an
 * interrupted partial where its record allows. The failover loop runs attempt() for a URL; that
 * picks downloadTo() for a fresh body or resumeFrom() for a remainder, then runs the caller's
 * check. All of them share one Call, whose url, partial, validator and recordedTotal are set anew
 * for each attempt. With a control, bytes gather in a partial per URL that is renamed to the
 * target at the end; without one they are written straight to the target path. Side files next to
 * the partial record where its bytes came from and how far an append had got.
 */
#include "model_file_downloader.h"
#include "core/files/file_digest.h"

#include "core/ai/local_ai_state_error.h"
#include "runtime/logger.h"
#include "model_file_diagnostics.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"

#include <QCryptographicHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Headers = std::map<QByteArray, QByteArray>;

namespace {

// A file-system failure of a side file or the partial.
[[noreturn]] void fileError(const QString &what, const QFileDevice &file) {
    // Thrown as a filesystem_error so that reasonOf() reports Disk and not Network.
    throw std::filesystem::filesystem_error(what.toStdString(), std::error_code(int(file.error()), std::generic_category()));
}

// Names must be given in lower case, as downloadTo() stores them. A missing header and an empty
// one look the same to the caller.
QByteArray header(const Headers &headers, const char *name) {
    const auto it = headers.find(QByteArray(name));
    return it == headers.end() ? QByteArray() : it->second;
}

// Empty, malformed, negative or overflowing text gives nothing, so callers treat a broken number
// like an absent one.
std::optional<qint64> nonNegative(const QByteArray &text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

// The strong entity tag, else Last-Modified, else nothing.
std::optional<QString> responseValidator(const Headers &headers) {
    // A weak tag does not promise identical bytes, which joining two parts of a file depends on,
    // so it is passed over.
    const QByteArray etag = header(headers, "etag");
    if (!etag.isEmpty() && !etag.startsWith("W/")) return QString::fromLatin1(etag);
    const QByteArray modified = header(headers, "last-modified");
    if (!modified.isEmpty()) return QString::fromLatin1(modified);
    return std::nullopt;
}

// The size of the whole file, not of the body: for "bytes 1000-4999/5000" this is 5000, while
// Content-Length would say 4000.
std::optional<qint64> remoteTotal(const Headers &headers) {
    static const QRegularExpression range(QStringLiteral("^bytes \\d+-\\d+/(\\d+)$"));
    const auto match = range.match(QString::fromLatin1(header(headers, "content-range")));
    if (match.hasMatch()) return nonNegative(match.captured(1).toLatin1());
    return nonNegative(header(headers, "content-length"));
}

// An absent file counts as removed; false means that a deletion failed.
bool removeIfExists(const QString &path) { return !QFile::exists(path) || QFile::remove(path); }

// The bytes are complete under the temporary name before the final name is touched, so a reader
// does not find a half-written record there.
void writeFileAtomically(const QString &tmpPath, const QString &finalPath, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(finalPath).absolutePath());
    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)) fileError(QStringLiteral("open"), tmp);
    if (tmp.write(bytes) != bytes.size() || !tmp.flush()) fileError(QStringLiteral("write"), tmp);
    tmp.close();
    // QFile::rename does not overwrite, so the old file has to go first.
    removeIfExists(finalPath);
    if (!QFile::rename(tmpPath, finalPath)) fileError(QStringLiteral("rename"), tmp);
}

// Status 0 means that no HTTP answer has been read.
struct HttpOutcome {
    int status = 0;
    Headers headers;
};

// The state of one call.
struct Call {
    ModelFileDownloadRequest request;
    QStringList urls;
    // True whenever there is a control, or when the request asks for resuming.
    bool resumable = false;
    // Set when an attempt has ended; the stop hook waits on it before it touches files. The
    // failover loop installs a new one per round.
    std::shared_ptr<AsyncEvent> attemptDone = std::make_shared<AsyncEvent>();
    // The control's token for the current request; stays empty without a control.
    std::shared_ptr<DownloadCancelToken> requestToken;
    // The reply in flight, for the stop hook to abort. It is cleared once the transfer ends.
    QPointer<QNetworkReply> running;
    QString url;
    QString partial;
    // This and the total below come from the partial's record and describe the file its bytes
    // belong to. A resumed answer must agree with whichever of them is set.
    std::optional<QString> validator;
    std::optional<qint64> recordedTotal;

    bool hasControl() const { return bool(request.control); }

    // Called before steps that write or replace files. Cancelling is tested first because it ends
    // the whole call, whereas a pause is thrown as ManagerBusy, which the failover loop takes as a
    // reason to wait and try the same URL again. Without a control this does nothing, and the
    // caller's cancelToken acts through downloadTo() and the loop.
    void requireRunning() const {
        if (!request.control) return;
        if (request.control->isCancelled()) throw SpeechModelDownloadCancelled();
        if (request.control->isPaused() || (requestToken && requestToken->isCancelled()))
            throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    }

    void progress(qint64 received, qint64 total) const {
        if (request.onProgress) request.onProgress(received, total);
    }

    // With a control each URL has its own partial, so bytes from two servers do not mix. Without
    // one the URLs share the target path, and the recorded URL tells attempt() whose bytes lie
    // there.
    QString partialPath(const QString &forUrl) const {
        return hasControl() ? ModelFileDownload::partialPathFor(request.targetPath, forUrl) : request.targetPath;
    }

    // Removes a partial and its side files. keepFile spares the file itself; bestEffort logs a
    // failed deletion and goes on, while otherwise the first failure throws and the remaining
    // names are left.
    void deletePartialArtifacts(const QString &p, bool bestEffort = false, bool keepFile = false) const {
        const QStringList suffixes = {QString(), QStringLiteral(".range"), QStringLiteral(".resume.json"),
                                      QStringLiteral(".resume.json.tmp"), QStringLiteral(".range.resume.json"),
                                      QStringLiteral(".range.resume.json.tmp"), QStringLiteral(".rollback"),
                                      QStringLiteral(".rollback.tmp")};
        for (const QString &suffix : suffixes) {
            if (suffix.isEmpty() && keepFile) continue;
            const QString path = p + suffix;
            if (removeIfExists(path)) continue;
            const auto error = std::make_exception_ptr(
                std::filesystem::filesystem_error("delete", std::make_error_code(std::errc::permission_denied)));
            if (!bestEffort) std::rethrow_exception(error);
            logger().w(QStringLiteral("Model download cleanup failed: ") +
                       modelOperationFailure(ModelFileOperation::download, error));
        }
    }

    // Writes down which URL, validator and total the bytes at `path` belong to, for attempt() to
    // read later. Unknown values are stored as null.
    void recordIdentity(const QString &path, const Headers &headers) const {
        Json record;
        record["url"] = url.toStdString();
        const auto v = responseValidator(headers);
        record["validator"] = v ? Json(v->toStdString()) : Json(nullptr);
        const auto total = remoteTotal(headers);
        record["total"] = total ? Json(*total) : Json(nullptr);
        writeFileAtomically(path + QStringLiteral(".resume.json.tmp"), path + QStringLiteral(".resume.json"),
                            QByteArray::fromStdString(record.dump()));
    }

    // After P has taken bytes from the .range file, that file's record becomes P's record.
    // QFile::copy refuses an existing destination, hence the removal before it.
    void adoptRangeIdentity() const {
        const QString rangeRecord = partial + QStringLiteral(".range.resume.json");
        if (!QFile::exists(rangeRecord)) return;
        removeIfExists(partial + QStringLiteral(".resume.json"));
        if (!QFile::copy(rangeRecord, partial + QStringLiteral(".resume.json")))
            throw std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::io_error));
    }
};

// The SHA-256 of a body fed chunk by chunk, computed on its own thread in the order fed. The
// chunks are Qt's shared byte arrays, so feeding copies nothing; a destroyed digest drops what it
// has not hashed yet and stops its thread.
class BodyDigest {
public:
    BodyDigest() : worker_([this] { run(); }) {}
    ~BodyDigest() {
        {
            // A body given up on is not hashed to its end: the thread stops at once.
            const std::lock_guard guard(lock_);
            closed_ = true;
            chunks_.clear();
        }
        wake_.notify_one();
        // Waits at most for the chunk being hashed, since the queue was emptied above.
        worker_.join();
    }
    void addData(const QByteArray &chunk) {
        {
            const std::lock_guard guard(lock_);
            chunks_.push_back(chunk);
        }
        wake_.notify_one();
    }
    // Waits for the chunks fed so far and answers their digest (lowercase hexadecimal).
    QString finish() {
        // The worker uses hash_ without holding the lock, so the result is read only after
        // drained_ says that the worker is done with it. Chunks fed after that would not be
        // hashed.
        std::unique_lock guard(lock_);
        closed_ = true;
        wake_.notify_one();
        done_.wait(guard, [this] { return drained_; });
        return QString::fromLatin1(hash_.result().toHex());
    }

private:
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            // The wait ends for a chunk or for closing. Closing is looked at only after the queue
            // has run empty, so finish() covers each chunk fed before it.
            wake_.wait(guard, [this] { return closed_ || !chunks_.empty(); });
            while (!chunks_.empty()) {
                const QByteArray chunk = std::move(chunks_.front());
                chunks_.pop_front();
                // Hashing runs unlocked so that addData() on the event loop need not wait for it.
                guard.unlock();
                hash_.addData(chunk);
                guard.lock();
            }
            if (closed_) break;
        }
        drained_ = true;
        done_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<QByteArray> chunks_;
    bool closed_ = false, drained_ = false;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    // Declared last: the lock, the queue and the hash must exist before the thread starts to use
    // them.
    std::thread worker_;
};

// One GET of the URL being tried, its body written to `path` from offset 0.
QCoro::Task<HttpOutcome> downloadTo(std::shared_ptr<Call> call, QString path, qint64 start, bool preserveOnError) {
    // `start` shapes the Range header and the progress figures only; the file at `path` receives
    // just the body of this answer.
    call->requireRunning();
    std::shared_ptr<DownloadCancelToken> token;
    if (call->request.control) {
        token = call->request.control->tokenForRequest();
        call->requestToken = token;
        if (call->request.cancelToken) {
            // The caller's token may outlive this request, so its callback holds the request's
            // token weakly.
            std::weak_ptr<DownloadCancelToken> weak = token;
            call->request.cancelToken->onCancel([weak] {
                if (auto t = weak.lock()) t->cancel(QStringLiteral("Model download cancelled"));
            });
        }
    } else {
        token = call->request.cancelToken;
    }

    QNetworkRequest request{QUrl(call->url)};
    if (start > 0) {
        // An offset of 1000 asks for "bytes=1000-", the rest of the file. If-Range makes a server
        // whose file has changed send the whole new file with status 200, which resumeFrom()
        // handles as a replacement.
        request.setRawHeader("range", "bytes=" + QByteArray::number(start) + "-");
        if (call->validator) request.setRawHeader("if-range", call->validator->toLatin1());
    }
    // Offsets and recorded sizes count the file's own bytes, so a compressed body would not fit
    // them.
    if (call->resumable) request.setRawHeader("accept-encoding", "identity");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // Shared with the callbacks, because a token's callback can still be run after this coroutine
    // has ended.
    struct Exchange {
        bool headersSeen = false;
        bool finished = false;
        bool timedOut = false;
        bool cancelled = false;
    };
    auto exchange = std::make_shared<Exchange>();
    QNetworkReply *reply = call->request.network->get(request);
    call->running = reply;
    QPointer<ClockTimer> timer = Clock::instance().createTimer(reply);
    timer->setSingleShot(true);
    // Every event wakes the reading loop below through a fresh event per wait.
    auto wakeHolder = std::make_shared<std::shared_ptr<AsyncEvent>>(std::make_shared<AsyncEvent>());
    const auto wake = [wakeHolder] { (*wakeHolder)->set(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [exchange, wake] {
        exchange->headersSeen = true;
        wake();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, wake);
    QObject::connect(reply, &QNetworkReply::finished, reply, [exchange, wake] {
        exchange->finished = true;
        wake();
    });
    QObject::connect(timer, &ClockTimer::timeout, reply, [exchange, wake] {
        exchange->timedOut = true;
        wake();
    });
    if (token) {
        QPointer<QNetworkReply> guard(reply);
        token->onCancel([exchange, wake, guard] {
            // The loop tests this flag before `finished`, so the abort below is reported as a
            // cancel and not as a connection error.
            exchange->cancelled = true;
            if (guard) guard->abort();
            wake();
        });
    }
    // One timer serves both limits: this one until the headers are handled, then the receive
    // limit, started anew at each wake. A slow transfer that keeps delivering therefore does not
    // time out.
    timer->start(std::chrono::seconds(ModelFileDownload::kConnectTimeoutSeconds));

    QFile file(path);
    // The body is hashed as it is written, on a thread of its own, so that its check need not
    // read the file again and the event loop never waits on the hash.
    BodyDigest digest;
    HttpOutcome outcome;
    qint64 written = 0;
    qint64 total = -1;
    bool opened = false;
    std::exception_ptr failure;
    try {
        for (;;) {
            // An event that is already set means something happened while the last round was at
            // work, so there is no wait. The new event goes in before any state is read; a signal
            // arriving later in the round sets that one and is not lost.
            if (!(*wakeHolder)->isSet()) {
                auto current = *wakeHolder;
                co_await *current;
            }
            *wakeHolder = std::make_shared<AsyncEvent>();
            if (exchange->cancelled) throw ModelDownloadHttpError(QStringLiteral("cancel"));
            if (exchange->timedOut) {
                reply->abort();
                // The kind matters later: the failover loop retries the same URL after
                // "receiveTimeout" but not after "connectionTimeout".
                throw ModelDownloadHttpError(exchange->headersSeen ? QStringLiteral("receiveTimeout")
                                                                   : QStringLiteral("connectionTimeout"));
            }
            // Runs once, at the first wake with headers or with the end of the exchange.
            if (!opened && (exchange->headersSeen || exchange->finished)) {
                outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                for (const auto &pair : reply->rawHeaderPairs()) outcome.headers[pair.first.toLower()] = pair.second;
                if (outcome.status == 0) {
                    throw ModelDownloadHttpError(QStringLiteral("connectionError"), std::nullopt, int(reply->error()));
                }
                if (outcome.status < 200 || outcome.status > 299) {
                    reply->abort();
                    // The headers travel with the error because resumeFrom() reads Content-Range
                    // from a 416 answer.
                    throw ModelDownloadHttpError(QStringLiteral("badResponse"), outcome.status, std::nullopt,
                                                 outcome.headers);
                }
                call->requireRunning();
                QDir().mkpath(QFileInfo(path).absolutePath());
                // Truncates only now, after a 2xx status, so a refused request leaves what is
                // already at `path` untouched.
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fileError(QStringLiteral("open"), file);
                opened = true;
                // Recorded before the first body byte, so that a transfer cut off at any later
                // point can still be matched with its source.
                if (call->resumable || call->hasControl()) call->recordIdentity(path, outcome.headers);
                call->requireRunning();
                if (const auto length = nonNegative(header(outcome.headers, "content-length"))) total = *length;
            }
            if (opened) {
                // Also reached on the wake that reports the end, so the last bytes are read before
                // the loop is left.
                const QByteArray chunk = reply->readAll();
                if (!chunk.isEmpty()) {
                    call->requireRunning();
                    if (file.write(chunk) != chunk.size()) fileError(QStringLiteral("write"), file);
                    digest.addData(chunk);
                    written += chunk.size();
                    // Progress speaks of the whole file: with start 1000, Content-Length 4000 and
                    // 500 bytes written it reports 1500 of 5000. An unknown total is passed on as
                    // -1.
                    call->progress(written + start, total < 0 ? total : total + start);
                }
                timer->start(std::chrono::seconds(ModelFileDownload::kReceiveTimeoutSeconds));
            }
            if (exchange->finished) {
                // Here the status is known, which lets failureInWords() tell a body cut short from
                // a server that was not reached.
                if (reply->error() != QNetworkReply::NoError)
                    throw ModelDownloadHttpError(QStringLiteral("connectionError"), outcome.status, int(reply->error()));
                break;
            }
        }
        call->requireRunning();
        if (!file.flush()) fileError(QStringLiteral("flush"), file);
        file.close();
        const bool encoded = !header(outcome.headers, "content-encoding").isEmpty();
        // A controlled download accepts only plain bytes, and a request for the whole file must be
        // answered with 200. Anything else loses its artifacts and fails as Verify.
        if (call->hasControl() && (encoded || (start == 0 && outcome.status != 200))) {
            call->deletePartialArtifacts(path);
            throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
        }
        // Content-Length counts encoded bytes, so it can be compared with the file only when there
        // was no encoding.
        if (!encoded) {
            if (const auto length = nonNegative(header(outcome.headers, "content-length"));
                length && QFileInfo(path).size() != *length)
                throw LocalAiStateError("Model download ended before Content-Length");
        }
        if (call->resumable && !call->hasControl()) call->recordIdentity(path, outcome.headers);
        // The digest covers just the bytes fed to it, so it is recorded only if the closed file
        // has exactly that size.
        if (QFileInfo(path).size() == written) rememberFileSha256(path, digest.finish());
    } catch (...) {
        failure = std::current_exception();
    }
    if (timer) timer->stop();
    call->running.clear();
    reply->deleteLater();
    if (file.isOpen()) file.close();
    if (failure) {
        // A partial is kept for a later resume only when the server said it answers ranges;
        // otherwise the next attempt starts over, and the bytes would only take room meanwhile.
        const bool serverRanges =
            outcome.status == 206 || header(outcome.headers, "accept-ranges").trimmed().toLower() == "bytes";
        // Nothing is deleted if the file was never opened or a control is present. With
        // preserveOnError the partial survives only for a server that answers ranges, and
        // otherwise goes together with its records. Without it just the file is removed;
        // resumeFrom() clears the records of a .range file.
        if (opened && !call->hasControl() && (!preserveOnError || !serverRanges)) {
            if (preserveOnError) call->deletePartialArtifacts(path, true);
            else QFile::remove(path);
        }
        std::rethrow_exception(failure);
    }
    co_return outcome;
}

QCoro::Task<bool> runCheck(const std::function<QCoro::Task<bool>(QString)> &check, QString path) {
    // No check given means that the file is accepted.
    if (!check) co_return true;
    auto checking = check(path);
    co_return co_await std::move(checking);
}

// The complete re-download in P.range replaces P once it passed its check.
QCoro::Task<void> replaceWithRangeFile(std::shared_ptr<Call> call, qint64 offset) {
    const QString range = call->partial + QStringLiteral(".range");
    // P stays untouched until the new file has passed, so a failed replacement does not cost the
    // bytes already held. With 1000 bytes in P, a "whole" file of 800 is refused here.
    if (QFileInfo(range).size() < offset) throw LocalAiStateError("Replacement model download is shorter than sidecar");
    const auto &check = call->request.validateReplacement ? call->request.validateReplacement : call->request.validate;
    if (check) {
        bool accepted = false;
        try {
            auto checking = runCheck(check, range);
            accepted = co_await std::move(checking);
        } catch (...) {
            // With a control, a check that throws and one that answers false both become Verify;
            // without a control the check's own error passes through.
            if (call->hasControl()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
            throw;
        }
        if (!accepted) {
            if (call->hasControl()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
            throw LocalAiStateError("Replacement model download failed validation");
        }
    }
    // The check may have taken long, so a pause or cancel during it has to be noticed before P is
    // deleted.
    call->requireRunning();
    removeIfExists(call->partial);
    // A copy, not a rename: resumeFrom() removes the .range file itself when it cleans up.
    if (!QFile::copy(range, call->partial))
        throw std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::io_error));
    call->adoptRangeIdentity();
}

QCoro::Task<void> restartFromZero(std::shared_ptr<Call> call, qint64 offset) {
    // Reports zero of one, so that the bar falls back to the start instead of keeping the old
    // partial's share.
    call->progress(0, 1);
    auto downloading = downloadTo(call, call->partial + QStringLiteral(".range"), 0, false);
    co_await std::move(downloading);
    auto replacing = replaceWithRangeFile(call, offset);
    co_await std::move(replacing);
}

// The remainder goes to a .range file first and joins P only if the answer proves that it fits. A
// matching 206 is appended, a 200 replaces P, any other accepted answer restarts from zero, and a
// 416 means either that P is already whole or that a restart is needed.
QCoro::Task<void> resumeFrom(std::shared_ptr<Call> call, qint64 offset) {
    const QString P = call->partial;
    const QString range = P + QStringLiteral(".range");
    std::exception_ptr failure;
    try {
        std::optional<HttpOutcome> response;
        // A handler may not contain co_await, so the catch below only sets this flag and the
        // restart happens after it.
        bool unsatisfiable = false;
        try {
            auto downloading = downloadTo(call, range, offset, false);
            response = co_await std::move(downloading);
        } catch (const ModelDownloadHttpError &e) {
            if (e.status != 416) throw;
            const QByteArray contentRange = e.headers.count("content-range") ? e.headers.at("content-range") : QByteArray();
            const bool complete = contentRange == "bytes */" + QByteArray::number(offset) &&
                                  (!call->recordedTotal || *call->recordedTotal == offset) &&
                                  (!call->validator || call->validator == responseValidator(e.headers));
            if (complete) {
                logger().i(QStringLiteral("Model download sidecar is already complete; validating."));
            } else {
                logger().i(QStringLiteral("Model download range was not satisfiable; restarting."));
                unsatisfiable = true;
            }
        }
        if (unsatisfiable) {
            auto restarting = restartFromZero(call, offset);
            co_await std::move(restarting);
        } else if (response) {
            static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
            const auto match = pattern.match(QString::fromLatin1(header(response->headers, "content-range")));
            const auto S = match.hasMatch() ? nonNegative(match.captured(1).toLatin1()) : std::nullopt;
            const auto E = match.hasMatch() ? nonNegative(match.captured(2).toLatin1()) : std::nullopt;
            const auto R = match.hasMatch() ? nonNegative(match.captured(3).toLatin1()) : std::nullopt;
            const qint64 L = QFileInfo(range).size();
            const auto I = responseValidator(response->headers);
            // The validator and total are compared only if the record held them. The range must
            // start exactly at the end of P, and its last position must lie inside the total when
            // one is given.
            const bool continues = response->status == 206 && (!call->validator || call->validator == I) &&
                                   (!call->recordedTotal || R == call->recordedTotal) && S == offset && E &&
                                   (!R || *E < *R);
            // The length must match the announced range: for offset 1000 and "bytes
            // 1000-4999/5000", 4999 - 1000 + 1 = 4000 bytes must be in the .range file.
            if (continues && *E - offset + 1 == L) {
                // Notes P's size before the append. If the append breaks off, attempt() cuts P
                // back to this size; the note is removed only after the joined size has been
                // confirmed.
                writeFileAtomically(P + QStringLiteral(".rollback.tmp"), P + QStringLiteral(".rollback"),
                                    QByteArray::number(offset));
                QFile out(P);
                QFile in(range);
                if (!out.open(QIODevice::Append) || !in.open(QIODevice::ReadOnly)) fileError(QStringLiteral("append"), out);
                while (!in.atEnd()) {
                    // Blocks of 1 MiB keep a large remainder out of memory.
                    const QByteArray block = in.read(1 << 20);
                    if (out.write(block) != block.size()) fileError(QStringLiteral("append"), out);
                }
                out.flush();
                out.close();
                if (QFileInfo(P).size() != offset + L) throw LocalAiStateError("Failed to append resumed model download");
                removeIfExists(P + QStringLiteral(".rollback"));
                call->adoptRangeIdentity();
                // The appended bytes and their record stay in place, so a next attempt at this URL
                // starts from the longer partial.
                if (!(R && *E + 1 >= *R)) throw LocalAiStateError("Resumed model download is not yet complete");
            } else if (response->status == 200) {
                // The server sent the whole file instead of the range, so .range holds a complete
                // candidate and no second request is needed.
                auto replacing = replaceWithRangeFile(call, offset);
                co_await std::move(replacing);
            } else {
                logger().i(QStringLiteral("Server returned an invalid model range; restarting."));
                auto restarting = restartFromZero(call, offset);
                co_await std::move(restarting);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared after success and failure alike, which is why the exception was held back until
    // here.
    removeIfExists(range);
    removeIfExists(P + QStringLiteral(".range.resume.json"));
    removeIfExists(P + QStringLiteral(".range.resume.json.tmp"));
    if (failure) std::rethrow_exception(failure);
}

// The reason a controlled download finally reports. HTTP errors and incomplete bodies both fall
// through to Network.
DesktopSpeechDownloadReason reasonOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const SpeechModelDownloadFailure &e) {
        return e.reason;
    } catch (const std::filesystem::filesystem_error &) {
        return DesktopSpeechDownloadReason::Disk;
    } catch (...) {
    }
    return DesktopSpeechDownloadReason::Network;
}

// True only for a stall after the headers had arrived, the one failure that is retried on the same
// URL without a control.
bool isReceiveTimeout(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ModelDownloadHttpError &e) {
        return e.kind == QLatin1String("receiveTimeout");
    } catch (...) {
    }
    return false;
}

// One attempt on the URL being tried (steps 5 to 13): the URL on success.
QCoro::Task<void> attempt(std::shared_ptr<Call> call) {
    const QString P = call->partial;
    // Side files without their partial describe bytes that no longer exist, and would mislead the
    // resume logic below.
    if (call->resumable && !QFile::exists(P)) call->deletePartialArtifacts(P, false, true);
    std::optional<Json> record;
    if (call->resumable && QFile::exists(P + QStringLiteral(".resume.json"))) {
        QFile file(P + QStringLiteral(".resume.json"));
        Json parsed = file.open(QIODevice::ReadOnly) ? JsonVariant::parseText<Json>(file.readAll()).value_or(Json(Json::value_t::discarded)) : Json();
        // A damaged record becomes an empty object; it has no url, so `matches` is false and the
        // download starts over. A missing record, in contrast, counts as matching.
        record = parsed.is_object() ? parsed : Json::object();
    }
    const bool matches = !record || (record->contains("url") && (*record)["url"].is_string() &&
                                     QString::fromStdString((*record)["url"].get<std::string>()) == call->url);
    call->validator.reset();
    call->recordedTotal.reset();
    if (record && matches) {
        // A key missing from the record reads as null here and leaves the field unset.
        if ((*record)["validator"].is_string()) call->validator = QString::fromStdString((*record)["validator"].get<std::string>());
        if ((*record)["total"].is_number_integer() && (*record)["total"].get<int64_t>() >= 0)
            call->recordedTotal = (*record)["total"].get<int64_t>();
    }
    // A controlled download resumes only with a validator to prove that the file is still the
    // same. Without a control, a partial with no validator may be continued too.
    const bool mayResume = call->resumable && matches && (!call->hasControl() || call->validator);
    removeIfExists(P + QStringLiteral(".rollback.tmp"));
    if (QFile::exists(P + QStringLiteral(".rollback"))) {
        // A leftover note means that an append broke off. With "1000" noted and 2500 bytes in P, P
        // is cut to 1000 so that no half-appended tail is kept. If resuming is ruled out the note
        // is just dropped, because P will be written from zero.
        if (mayResume && QFile::exists(P)) {
            QFile rollback(P + QStringLiteral(".rollback"));
            if (rollback.open(QIODevice::ReadOnly)) {
                const auto n = nonNegative(rollback.readAll());
                if (n && QFileInfo(P).size() >= *n) QFile(P).resize(*n);
            }
        }
        removeIfExists(P + QStringLiteral(".rollback"));
    }
    // Zero sends the body straight into P; any other offset keeps P and goes through the .range
    // file.
    const qint64 offset = mayResume && QFile::exists(P) ? QFileInfo(P).size() : 0;
    removeIfExists(P + QStringLiteral(".range"));
    if (offset == 0) {
        auto downloading = downloadTo(call, P, 0, call->resumable);
        co_await std::move(downloading);
    } else {
        auto resuming = resumeFrom(call, offset);
        co_await std::move(resuming);
    }
    if (!QFile::exists(P) || QFileInfo(P).size() == 0) throw LocalAiStateError("Download completed but file is invalid");
    if (call->request.validate) {
        bool accepted = false;
        try {
            auto checking = runCheck(call->request.validate, P);
            accepted = co_await std::move(checking);
        } catch (...) {
            // A check that throws leaves the partial in place, while one that answers false has it
            // deleted below.
            if (call->hasControl()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
            throw;
        }
        if (!accepted) {
            // The rejected bytes go with their resume records: nothing of them stays behind.
            call->deletePartialArtifacts(P, true);
            if (call->hasControl()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Verify);
            throw LocalAiStateError("Downloaded file failed validation");
        }
    }
    // Last chance for a pause or cancel to stop the file from taking its final name.
    call->requireRunning();
    if (call->hasControl()) {
        // QFile::rename will not overwrite, so an older target is removed first. The partials of
        // all URLs go afterwards, best effort, because the download has already succeeded by then.
        removeIfExists(call->request.targetPath);
        if (!QFile::rename(P, call->request.targetPath))
            throw std::filesystem::filesystem_error("rename", std::make_error_code(std::errc::io_error));
        for (const QString &u : call->urls) call->deletePartialArtifacts(call->partialPath(u), true);
    } else if (call->resumable) {
        // P is the target itself here, so keepFile spares it and only the side files go.
        call->deletePartialArtifacts(P, true, true);
    }
}

}  // namespace

// Hashing turns a key of any length and characters into 64 hexadecimal digits that fit a file
// name. The same key leads to the same path, which is how a later run finds its partial again.
QString ModelFileDownload::partialPathFor(const QString &targetPath, const QString &key) {
    return targetPath + QLatin1Char('.') +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".partial");
}

namespace {

// What a user is told of a failed attempt.
QString failureInWords(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ModelDownloadHttpError &e) {
        // The tests go from specific to general: redirects come before the plain HTTP status, and
        // the bare status test comes last, as it would otherwise also catch the answers named
        // above it.
        if (e.osCode == int(QNetworkReply::TooManyRedirectsError) || (e.status && *e.status >= 300 && *e.status < 400))
            return QStringLiteral("The server redirected too many times");
        if (e.kind == QLatin1String("badResponse") && e.status) return QStringLiteral("The server answered HTTP %1").arg(*e.status);
        if (e.kind == QLatin1String("connectionTimeout") || e.kind == QLatin1String("receiveTimeout"))
            return QStringLiteral("The server stopped answering");
        if (e.kind == QLatin1String("cancel")) return QStringLiteral("Cancelled");
        // Cut after the server had answered: the body stopped short.
        if (e.status) return QStringLiteral("The download ended before the whole file arrived");
        return QStringLiteral("The server could not be reached");
    } catch (const LocalAiStateError &) {
        return QStringLiteral("The download ended before the whole file arrived");
    } catch (...) {
    }
    return QStringLiteral("The file could not be saved");
}

}  // namespace

// Success returns the URL that delivered the file. When all URLs fail, a controlled call throws
// the last reason and an uncontrolled one returns nothing; cancelling likewise throws with a
// control and returns nothing without.
QCoro::Task<std::optional<QString>> downloadModelFileWithFailover(ModelFileDownloadRequest request) {
    auto call = std::make_shared<Call>();
    call->request = std::move(request);
    if (!call->request.primaryUrl.isEmpty()) call->urls << call->request.primaryUrl;
    if (!call->request.fallbackUrl.isEmpty()) call->urls << call->request.fallbackUrl;
    call->resumable = call->request.resume || call->hasControl();
    if (call->request.control) {
        // The call owns the control through its request and the control keeps this hook, so a
        // strong pointer here would make a cycle that is never freed.
        std::weak_ptr<Call> weak = call;
        call->request.control->setStopHook([weak](bool cancelled) -> QCoro::Task<void> {
            auto c = weak.lock();
            if (!c) co_return;
            if (c->running) c->running->abort();
            // Takes its own reference, since the loop replaces attemptDone in its next round.
            // Waiting for the attempt to end means its files are closed before any are deleted; a
            // pause skips the deletion and keeps the partials.
            auto done = c->attemptDone;
            co_await *done;
            if (cancelled)
                for (const QString &u : c->urls) c->deletePartialArtifacts(c->partialPath(u), true);
        });
    }
    std::optional<DesktopSpeechDownloadReason> lastReason;
    for (int i = 0; i < call->urls.size(); ++i) {
        // Counted per URL, so the fallback gets its own retries.
        int timeouts = 0;
        for (;;) {
            if (call->request.control) {
                auto checkpoint = call->request.control->checkpoint();
                co_await std::move(checkpoint);
            }
            if (call->request.cancelToken && call->request.cancelToken->isCancelled()) co_return std::nullopt;
            // The fallback starts its progress from zero again.
            if (i > 0) call->progress(0, 1);
            call->attemptDone = std::make_shared<AsyncEvent>();
            call->requestToken.reset();
            logger().i(QStringLiteral("Attempting model download"));
            call->url = call->urls[i];
            call->partial = call->partialPath(call->url);
            std::exception_ptr failure;
            try {
                auto trying = attempt(call);
                co_await std::move(trying);
            } catch (...) {
                failure = std::current_exception();
            }
            // Set on success and failure alike, before the outcome is handled, or a waiting stop
            // hook would hang.
            call->attemptDone->set();
            if (!failure) {
                logger().i(QStringLiteral("Model download successful"));
                co_return call->url;
            }
            logger().w(QStringLiteral("Model download failed: ") + modelOperationFailure(ModelFileOperation::download, failure));
            const auto &control = call->request.control;
            // Tested before the pause below, so that a cancelled download ends instead of going
            // back to the checkpoint.
            if (control && control->isCancelled()) throw SpeechModelDownloadCancelled();
            bool busy = false;
            try {
                std::rethrow_exception(failure);
            } catch (const SpeechModelDownloadFailure &e) {
                busy = e.reason == DesktopSpeechDownloadReason::ManagerBusy;
            } catch (...) {
            }
            // An interruption by pause is not a failure: it skips lastReason, onFailure and the
            // timeout count.
            if (control && (control->isPaused() || (call->requestToken && call->requestToken->isCancelled()) || busy))
                continue;  // the checkpoint waits for resume, then the same URL again
            lastReason = reasonOf(failure);
            if (call->request.onFailure) call->request.onFailure(failureInWords(failure));
            if (!call->resumable && QFile::exists(call->partial)) QFile::remove(call->partial);
            // Up to three stalls are retried on this URL, making four tries in all; a kept partial
            // lets a retry continue from its end. The fourth stall moves on to the next URL.
            if (call->resumable && isReceiveTimeout(failure) && timeouts < 3 &&
                !(call->request.cancelToken && call->request.cancelToken->isCancelled())) {
                ++timeouts;
                continue;
            }
            break;
        }
    }
    // lastReason is empty only if there was no URL to try, and Network stands in for it then.
    if (call->request.control) throw SpeechModelDownloadFailure(lastReason.value_or(DesktopSpeechDownloadReason::Network));
    co_return std::nullopt;
}
