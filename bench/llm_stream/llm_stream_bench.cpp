// One recorded answer sent at full speed by a loopback server as server-sent events, read (a)
// through the gateway's `sendRequest` on the cloud proxy route (event decoding, chunk decoding,
// authorisation checks, shown-buffer publishing, an update callback that reads the buffer), or
// through the chat controller (the same route plus the chat answer decoding), and (b) by a bare
// QNetworkAccessManager POST that splits lines, parses each `data:` payload with nlohmann-json and
// appends choices[0].delta.content. Sizes: 200 chunks and 20,000 chunks. The two readers alternate
// within each iteration (the order flips every iteration); the gateway is made once, outside the
// timed runs. Reported: the median of each reader and their ratio (target: at most 1.5).
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <firebase/firebase_app.h>

#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/llm_controller.h"
#include "runtime/service_registry.h"
#include "runtime/preferences_store.h"
#include "features/assistant/firebase_proxy_service.h"
#include "core/config/deployment_config.h"
#include "features/assistant/llm_service.h"
#include "core/config/settings.h"
#include "support/bench_pairs.h"

namespace {

// A recap-shaped answer of plain words, or a chat-shaped one: a JSON object {"answer", "followups"}
// whose text streams over the chunks.
QByteArray answerBody(int chunks, bool chatShaped) {
    QByteArray body;
    for (int i = 0; i < chunks; ++i) {
        std::string content = "word" + std::to_string(i % 97) + " ";
        if (chatShaped && i == 0) content = "{\"answer\":\"" + content;
        if (chatShaped && i == chunks - 1) content += "\",\"followups\":[\"What next?\"]}";
        const nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", content}}}}})}};
        body += "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// Answers every POST with the prepared event stream and closes the connection.
class SseServer : public QTcpServer {
public:
    std::map<std::pair<int, bool>, QByteArray> bodies;
    int chunks = 200;
    bool chatShaped = false;
    SseServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    received->append(socket->readAll());
                    const qsizetype head = received->indexOf("\r\n\r\n");
                    if (head < 0) return;
                    const qsizetype lengthAt = received->toLower().indexOf("content-length:");
                    const qsizetype length = lengthAt < 0 ? 0 : received->mid(lengthAt + 15, received->indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
                    if (received->size() < head + 4 + length) return;
                    disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
                    auto &body = bodies[{chunks, chatShaped}];
                    if (body.isEmpty()) body = answerBody(chunks, chatShaped);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/proxyPortkeyHttp").arg(serverPort()); }
};

QCoro::Task<void> noop() { co_return; }

struct Fixture {
    QTemporaryDir dir;
    SseServer server;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<firebase::FirebaseApp> app;
    AiProcessingController *controller = nullptr;

    Fixture() {
        prefs = std::make_unique<PreferencesStore>(dir.path() + QStringLiteral("/prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        app = std::make_unique<firebase::FirebaseApp>(firebase::FirebaseOptions::forLocalServer(QUrl(server.url()), QStringLiteral("bench")));
        DeploymentConfig config = DeploymentConfig::builtIn();
        config.httpFunctionsDefault[QStringLiteral("proxyPortkeyHttp")] = server.url();
        config.httpFunctionsEu[QStringLiteral("proxyPortkeyHttp")] = server.url();
        DeploymentConfig::setCurrent(config);
        ProxyEnvironment env;
        env.app = [this] { return app.get(); };
        env.signedInUid = [] { return std::optional<QString>(QStringLiteral("bench-user")); };
        env.idToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
        FirebaseProxyServiceBase::setEnvironment(env);
        controller = registry().put(std::make_unique<AiProcessingController>([] { return noop(); }, [](QString, bool) { return noop(); }));
        controller->setPreferencesStore(prefs.get());
        // A gateway reads the AI processing choice start-up installs; without it every request is refused.
        LLMService::setAppServices({.processing = controller});
        Settings::instance().setAiProcessingProbe([]() -> std::optional<AiProcessingState> {
            auto *c = registry().find<AiProcessingController>();
            return c ? std::optional(AiProcessingState{c->isAuthorized(), c->mode()}) : std::nullopt;
        });
        wait(controller->acceptPermission(AiPermissionRecord{true, QStringLiteral("bench-user")}));
    }

    static void wait(QCoro::Task<void> task) {
        bool done = false;
        auto driver = [](QCoro::Task<void> t, bool *flag) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (...) {
            }
            *flag = true;
        }(std::move(task), &done);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

Request recapRequest() {
    Request request;
    request.maxTokens = 100'000;
    request.stream = true;
    request.messages = {{QStringLiteral("user"), QStringLiteral("recap")}};
    return request;
}

// One answer through the gateway's streamed request; its time in milliseconds.
double gatewayRun(LLMService &service, benchmark::State &state) {
    auto buffer = std::make_shared<QString>();
    qsizetype seen = 0;
    const auto started = Clock::now();
    Fixture::wait(service.sendRequest(buffer, [buffer, &seen] { seen = buffer->size(); }, QStringLiteral("summary"), recapRequest()));
    const double ms = millisecondsSince(started);
    benchmark::DoNotOptimize(seen);
    if (buffer->isEmpty()) state.SkipWithError("no answer");
    return ms;
}

// One chat question through the chat controller; its time in milliseconds.
double chatRun(LLMController &chat, benchmark::State &state) {
    QString answer;
    bool completed = false;
    ChatCallbacks callbacks;
    callbacks.onAnswer = [&answer](const QString &text) { answer = text; };
    callbacks.onComplete = [&completed] { completed = true; };
    QString failure;
    callbacks.onError = [&failure](const QString &message, std::optional<bool>) { failure = message; };
    const auto started = Clock::now();
    Fixture::wait(chat.sendRequest({{QStringLiteral("user"), QStringLiteral("what was decided?")}}, callbacks));
    const double ms = millisecondsSince(started);
    benchmark::DoNotOptimize(answer);
    if (!completed || answer.isEmpty()) state.SkipWithError(("no chat answer: " + failure).toStdString().c_str());
    return ms;
}

// One answer through the bare reader; its time in milliseconds.
double bareRun(QNetworkAccessManager &network, const QString &url) {
    const auto started = Clock::now();
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QByteArrayLiteral("{\"stream\":true}"));
    QString text;
    QByteArray pending;
    const auto consume = [&] {
        pending += reply->readAll();
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            const QByteArray line = pending.mid(start, end - start);
            if (!line.startsWith("data: ") || line == "data: [DONE]") continue;
            const auto json = nlohmann::json::parse(line.constBegin() + 6, line.constEnd(), nullptr, false);
            if (json.is_object()) text += QString::fromStdString(json["choices"][0]["delta"]["content"].get<std::string>());
        }
        pending.remove(0, start);
    };
    QObject::connect(reply, &QIODevice::readyRead, consume);
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    consume();
    const double ms = millisecondsSince(started);
    reply->deleteLater();
    benchmark::DoNotOptimize(text);
    return ms;
}

// The gateway's (or the chat controller's) reader against the bare reader on the same body,
// alternating which goes first; the iteration time is the product path's.
void alternate(benchmark::State &state, bool chat) {
    Fixture &f = fixture();
    f.server.chunks = int(state.range(0));
    f.server.chatShaped = chat;
    std::shared_ptr<LLMService> service;
    Fixture::wait([](std::shared_ptr<LLMService> *out) -> QCoro::Task<void> { *out = co_await LLMService::create(); }(&service));
    LLMController controller;
    controller.setConnectivityProbe([] { return true; });
    QNetworkAccessManager network;
    std::vector<double> product, bare;
    bool productFirst = true;
    for (auto _ : state) {
        double productMs = 0, bareMs = 0;
        const auto runProduct = [&] { productMs = chat ? chatRun(controller, state) : gatewayRun(*service, state); };
        if (productFirst) {
            runProduct();
            bareMs = bareRun(network, f.server.url());
        } else {
            bareMs = bareRun(network, f.server.url());
            runProduct();
        }
        productFirst = !productFirst;
        product.push_back(productMs);
        bare.push_back(bareMs);
        state.SetIterationTime(productMs / 1000.0);
    }
    const double productMedian = median(product), bareMedian = median(bare);
    state.counters["product_median_ms"] = productMedian;
    state.counters["bare_median_ms"] = bareMedian;
    state.counters["ratio_of_medians"] = bareMedian > 0 ? productMedian / bareMedian : 0;
}

void BM_GatewayAgainstBare(benchmark::State &state) { alternate(state, false); }
void BM_ChatControllerAgainstBare(benchmark::State &state) { alternate(state, true); }

// Three seconds of each; a run given a shorter time (BENCHMARK_MIN_TIME, the build's smoke run)
// takes that instead.
const double kMinSeconds = [] {
    const double given = qEnvironmentVariable("BENCHMARK_MIN_TIME").toDouble();
    return given > 0 ? given : 3.0;
}();

BENCHMARK(BM_GatewayAgainstBare)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(kMinSeconds);
BENCHMARK(BM_ChatControllerAgainstBare)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(kMinSeconds);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::vector<bench::Pair> pairs;
    for (const char *reader : {"Gateway", "ChatController"})
        for (const char *chunks : {"200", "20000"}) {
            char minTime[32];
            std::snprintf(minTime, sizeof minTime, "%.3f", kMinSeconds);
            const std::string run = std::string("BM_") + reader + "AgainstBare/" + chunks + "/min_time:" + minTime + "/manual_time";
            pairs.push_back({std::string("llm_stream_") + (reader[0] == 'G' ? "gateway_" : "chat_") + chunks, {run, "product_median_ms"},
                             {run, "bare_median_ms"}, 1.5, bench::Bound::atMost, "ms"});
        }
    bench::runPaired(pairs);
    LLMService::setAppServices({});
    registry().removeAll();
    return 0;
}
