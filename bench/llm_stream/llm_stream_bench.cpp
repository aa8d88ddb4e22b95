// One recorded answer sent at full speed by a loopback server as server-sent events, read (a)
// through the gateway's `sendRequest` on the cloud proxy route (event decoding, chunk decoding,
// authorisation checks, shown-buffer publishing, an update callback that reads the buffer) and
// (b) by a bare QNetworkAccessManager POST that splits lines, parses each `data:` payload with
// nlohmann-json and appends choices[0].delta.content. Sizes: 200 chunks and 20,000 chunks.
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <firebase/firebase_app.h>

#include "controllers/ai_processing_controller.h"
#include "main/service_registry.h"
#include "runtime/preferences_store.h"
#include "services/firebase_proxy_service.h"
#include "utils/deployment_config.h"
#include "utils/llm_service.h"
#include "utils/settings.h"

namespace {

QByteArray answerBody(int chunks) {
    QByteArray body;
    for (int i = 0; i < chunks; ++i) {
        const nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", "word" + std::to_string(i % 97) + " "}}}}})}};
        body += "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// Answers every POST with the prepared event stream and closes the connection.
class SseServer : public QTcpServer {
public:
    std::map<int, QByteArray> bodies;
    int chunks = 200;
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
                    auto &body = bodies[chunks];
                    if (body.isEmpty()) body = answerBody(chunks);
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

void BM_GatewaySendRequest(benchmark::State &state) {
    Fixture &f = fixture();
    f.server.chunks = int(state.range(0));
    for (auto _ : state) {
        auto buffer = std::make_shared<QString>();
        qsizetype seen = 0;
        std::shared_ptr<LLMService> service;
        Fixture::wait([](std::shared_ptr<LLMService> *out) -> QCoro::Task<void> { *out = co_await LLMService::create(); }(&service));
        Request request;
        request.maxTokens = 100'000;
        request.stream = true;
        request.messages = {{QStringLiteral("user"), QStringLiteral("recap")}};
        Fixture::wait(service->sendRequest(buffer, [buffer, &seen] { seen = buffer->size(); }, QStringLiteral("summary"), request));
        benchmark::DoNotOptimize(seen);
        if (buffer->isEmpty()) state.SkipWithError("no answer");
    }
}

void BM_BareNetworkReader(benchmark::State &state) {
    Fixture &f = fixture();
    f.server.chunks = int(state.range(0));
    QNetworkAccessManager network;
    for (auto _ : state) {
        QNetworkRequest request{QUrl(f.server.url())};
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
        reply->deleteLater();
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_GatewaySendRequest)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareNetworkReader)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    registry().removeAll();
    return 0;
}
