#include "extraction_worker_io.h"

#include "extraction_limits.h"
#include "features/attachments/keyword_ranker.h"

#include "framing/frame_buffer.h"
#include "json/json_parse_text.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROZI_ADDRESS_SANITIZER 1
#endif
#endif

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using json = nlohmann::json;

namespace {

QString qstr(const json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

std::string utf8(const QString &text) { return text.toStdString(); }

// The request's "op"; empty when it is missing or not a string, which the engine answers as an
// unknown request.
std::string opOf(const json &message) {
    const auto it = message.find("op");
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class WorkerLoop {
public:
    WorkerLoop(const SessionFactory &factory, int inFd, int outFd) : factory_(factory), in_(inFd), out_(outFd) {}

    int run() {
        send(json{{"op", "ready"}});
        std::thread engine([this] { engineLoop(); });
        rozi::framing::FrameBuffer buffer;
        int code = 0;
        std::vector<uint8_t> chunk(64 * 1024);
        for (;;) {
            const ssize_t n = ::read(in_, chunk.data(), chunk.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                code = 75;
                break;
            }
            std::vector<std::string> frames;
            try {
                frames = rozi::framing::takeFrames(buffer, chunk.data(), size_t(n));
            } catch (const std::exception &) {
                code = 76;
                break;
            }
            for (std::string &frame : frames) receive(frame);
        }
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (token_) token_->cancel();
        }
        wake_.notify_all();
        engine.join();
        return code;
    }

private:
    void receive(const std::string &frame) {
        json message = JsonVariant::parseText<json>(frame).value_or(json(json::value_t::discarded));
        if (!message.is_object()) {
            send(json{{"failure", 7}});
            return;
        }
        const std::string op = opOf(message);
        if (op == "cancel") {
            std::lock_guard lock(mutex_);
            if (token_) token_->cancel();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (busy_) {
                // Answered at once, outside the engine; the request in hand goes on.
            } else {
                busy_ = true;
                // A document's token is made as its "open" arrives, so a "cancel" read right
                // after it stops that document even before the engine has picked the open up.
                if (op == "open") token_ = std::make_shared<CancelToken>();
                queue_.push_back(Request{std::move(message), token_});
                wake_.notify_all();
                return;
            }
        }
        send(json{{"failure", 7}});
    }

    void engineLoop() {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) break;
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            json reply;
            try {
                reply = handle(request.message, request.token);
            } catch (const ExtractionCancelled &) {
                reply = json{{"cancelled", true}};
            } catch (const ExtractionException &e) {
                reply = json{{"failure", attachmentFailureReasonIndex(e.reason())}, {"fatal", e.fatal()}};
            } catch (const std::exception &e) {
                std::fprintf(stderr, "request failed: %s\n", e.what());
                reply = json{{"failure", 7}};
            } catch (...) {
                reply = json{{"failure", 7}};
            }
            {
                // Idle again before the reply leaves: the client may send its next request the
                // moment the reply arrives, and that request must not find the worker busy.
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            send(reply);
        }
        // The input ended: release what the open document holds.
        if (session_) {
            try {
                session_->close();
            } catch (...) {
            }
            session_.reset();
        }
    }

    // `token` is the one current when the request arrived (for "open", the new document's).
    json handle(const json &message, std::shared_ptr<CancelToken> token) {
        const std::string op = opOf(message);
        if (!token) token = std::make_shared<CancelToken>();
        if (op == "open") {
            if (session_) {
                // A document left open by a client that lost it: release it first, while the
                // token it was given still exists.
                auto old = std::move(session_);
                try {
                    old->close();
                } catch (...) {
                }
            }
            sessionToken_ = token;
            const QString scratch = qstr(message.value("scratch", json()));
            // The session writes only inside this directory and deletes it at close: it must be
            // one the client made, never the working directory or a path relative to it.
            if (scratch.isEmpty() || !QDir::isAbsolutePath(scratch) || !QFileInfo(scratch).isDir())
                throw std::invalid_argument("open without a scratch directory");
            StagedDir dir(scratch, [](const QString &path) { removeDirectoryTree(path); });
            session_ = factory_(qstr(message.value("path", json())), qstr(message.value("mime", json())), dir);
            const ExtractionOpenResult result = session_->open(*token);
            token->check();
            return json{{"count", result.count}, {"noun", utf8(result.noun)}};
        }
        if (op == "next") {
            token->check();
            if (!session_) throw std::logic_error("No open document");
            const json index = message.value("index", json());
            if (!index.is_number_integer()) throw std::invalid_argument("next without an index");
            UnitBatch batch = session_->next(index.get<qint64>(), *token);
            token->check();
            if (const auto *passages = std::get_if<PassageBatch>(&batch)) {
                json list = json::array();
                for (const ExtractedPassage &p : passages->passages())
                    list.push_back(json{{"text", utf8(p.text)}, {"locator", utf8(p.locator)}});
                return json{{"kind", "passages"}, {"passages", std::move(list)}};
            }
            if (const auto *ocr = std::get_if<OcrRequest>(&batch))
                return json{{"kind", "ocr"}, {"path", utf8(ocr->path)}, {"locator", utf8(ocr->locator)}};
            return json{{"kind", "end"}};
        }
        if (op == "stats") {
            QSet<QString> terms;
            for (const json &t : message.value("terms", json::array())) terms.insert(qstr(t));
            json list = json::array();
            for (const json &t : message.value("texts", json::array())) {
                const TokenStats stats = KeywordRanker::tokenStats(qstr(t), terms);
                json frequencies = json::object();
                for (auto it = stats.frequencies.cbegin(); it != stats.frequencies.cend(); ++it)
                    frequencies[utf8(it.key())] = it.value();
                list.push_back(json{{"length", stats.length}, {"frequencies", std::move(frequencies)}});
            }
            return json{{"stats", std::move(list)}};
        }
        if (op == "close") {
            if (session_) {
                auto session = std::move(session_);
                session->close();
            }
            return json{{"closed", true}};
        }
        throw std::invalid_argument("unknown request " + op);
    }

    void send(const json &message) {
        std::string frame;
        try {
            frame = rozi::framing::encodeFrame(message.dump(-1, ' ', false, json::error_handler_t::replace));
        } catch (const rozi::framing::FrameError &) {
            // A reply larger than one frame (a hostile document's huge locator): the request
            // fails, the worker goes on.
            std::fprintf(stderr, "reply too large for one frame\n");
            frame = rozi::framing::encodeFrame(json{{"failure", 7}}.dump());
        }
        std::lock_guard lock(writeMutex_);
        size_t at = 0;
        while (at < frame.size()) {
            const ssize_t n = ::write(out_, frame.data() + at, frame.size() - at);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The client is gone; nothing can be answered any more.
                std::_Exit(74);
            }
            at += size_t(n);
        }
    }

    const SessionFactory &factory_;
    int in_;
    int out_;
    std::mutex mutex_;
    std::mutex writeMutex_;
    std::condition_variable wake_;
    struct Request {
        json message;
        std::shared_ptr<CancelToken> token;
    };

    std::deque<Request> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    // The token "cancel" sets; replaced by the reading thread as each "open" arrives.
    std::shared_ptr<CancelToken> token_;
    // The token the open session was given; kept (on the engine thread) until that session is
    // closed, since sessions may hold on to it between requests.
    std::shared_ptr<CancelToken> sessionToken_;
    std::unique_ptr<ExtractionSession> session_;
};

}  // namespace

int runExtractionWorker(const SessionFactory &factory, int inFd, int outFd) {
    WorkerLoop loop(factory, inFd, outFd);
    return loop.run();
}

bool applyWorkerLimits() {
    // Killed with the App; no core files of a crash on a hostile document; bounded address space.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return false;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(ROZI_ADDRESS_SANITIZER)
    // AddressSanitizer reserves far more address space than any limit that would still matter.
    const ExtractionLimits limits;
    const rlimit address{rlim_t(limits.addressSpaceBytes), rlim_t(limits.addressSpaceBytes)};
    ::setrlimit(RLIMIT_AS, &address);
#endif
    return true;
}

int extractionWorkerMain(int argc, char **argv, const std::map<std::string, SessionFactory> &factories) {
    std::string name = "document";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--factory=", 0) == 0) {
            name = arg.substr(10);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 64;
        }
    }
    const auto found = factories.find(name);
    if (found == factories.end()) {
        std::fprintf(stderr, "unknown factory %s\n", name.c_str());
        return 64;
    }
    if (!applyWorkerLimits()) return 0;
    std::signal(SIGPIPE, SIG_IGN);
    return runExtractionWorker(found->second, STDIN_FILENO, STDOUT_FILENO);
}
