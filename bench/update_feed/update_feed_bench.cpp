// The update feed: the tolerant reader on a 1 MiB malformed feed (12 tag names, 3 unclosed
// elements, stray CDATA closers; plain names only, as the repair counts a prefixed or self-closing
// tag as never closed) against a strict parse of the text it repairs to, and the fetch
// of a well-formed 1 MiB feed over loopback TLS against a bare GET of the same bytes.
#include "features/periphery/app_update_service.h"
#include "core/text/xml_utils.h"

#include "fake_model_server.h"
#include "support/test_certificate.h"
#include "support/bench_pairs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr qsizetype kFeedBytes = 1'048'576;

QString item(int i, bool stray) {
    return QStringLiteral("<item><title>Version 1.%1.0</title><description><![CDATA[Fixes &amp; changes %1]]>%2"
                          "</description><pubDate>Mon, 0%3 Jan 2026</pubDate><link>https://rozi.app/r/%1</link>"
                          "<guid>r-%1</guid><category>release</category><version>1.%1.0</version></item>")
        .arg(i)
        .arg(stray ? QStringLiteral(" ]]> ") : QString())
        .arg(i % 9 + 1);
}

// Opens rss and channel and one point that are never closed, with stray "]]>" in the channel's
// title ahead of every CDATA section (the repair removes surplus closers from the left).
QString malformedFeed() {
    QString feed = QStringLiteral("<rss xmlns:sparkle=\"s\"><channel><title>Rozi ]]> releases ]]></title>"
                                  "<key_points><point>a<point>b</point></key_points>");
    for (int i = 0; feed.size() < kFeedBytes - 2048; ++i) feed += item(i, false);
    return feed;
}

QByteArray wellFormedFeed() {
    QByteArray feed = "<rss xmlns:sparkle=\"s\"><channel>";
    for (int i = 0; feed.size() < kFeedBytes - 2048; ++i) feed += item(i, false).toUtf8();
    feed += "</channel></rss><!--";
    feed += QByteArray(kFeedBytes - feed.size() - 3, 'x');
    feed += "-->";
    return feed;
}

void BM_TolerantParseOfMalformedFeed(benchmark::State &state) {
    const QString feed = malformedFeed();
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(XmlUtils::parseXml(feed));
        } catch (const XmlFormatError &e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * feed.size() * 2);
}

// A hostile feed: 1 MiB of distinct tag names, none closed. The repair balances a bounded number
// of names, so the read ends (in a format error) in about the time of a few dozen scans.
void BM_TolerantParseOfAFeedOfDistinctNames(benchmark::State &state) {
    QString feed = QStringLiteral("<rss><channel><item><title>Version 1.0.0</title>");
    for (int i = 0; feed.size() < kFeedBytes - 16; ++i) feed += QStringLiteral("<n%1>").arg(i);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(XmlUtils::parseXml(feed));
        } catch (const XmlFormatError &) {
        }
    }
    state.SetBytesProcessed(state.iterations() * feed.size() * 2);
}

void BM_StrictParseOfRepairedFeed(benchmark::State &state) {
    const QString repaired = XmlUtils::sanitizeXml(XmlUtils::ensureProperTagNesting(malformedFeed()));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(XmlUtils::parseStrict(repaired));
        } catch (const XmlFormatError &e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * repaired.size() * 2);
}

void BM_BareQtStreamReaderOfRepairedFeed(benchmark::State &state) {
    const QString repaired = XmlUtils::sanitizeXml(XmlUtils::ensureProperTagNesting(malformedFeed()));
    for (auto _ : state) {
        QXmlStreamReader reader(repaired);
        while (!reader.atEnd()) reader.readNext();
        if (reader.hasError()) state.SkipWithError("the repaired feed does not parse");
    }
}

struct Server {
    std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate();
    std::unique_ptr<FakeModelServer> server;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    Server() {
        server = std::make_unique<FakeModelServer>(cert->certificate, cert->key);
        server->setFile("/feed.xml", {wellFormedFeed()});
        tls.setCaCertificates({cert->certificate});
    }
};

Server &server() {
    static Server s;
    return s;
}

template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> out;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        out = co_await std::move(task);
        loop.quit();
    };
    auto driver = run();
    if (!out) loop.exec();
    return *out;
}

void BM_FetchFeedOverLoopbackTls(benchmark::State &state) {
    QNetworkAccessManager network;
    AppUpdateService::Options options;
    options.network = &network;
    options.allowedHosts = QSet<QString>{QStringLiteral("localhost")};
    options.tls = server().tls;
    AppUpdateService service(options);
    const QUrl url(server().server->url("/feed.xml"));
    for (auto _ : state) {
        const auto version = wait(service.fetchLatestVersion(url));
        if (!version) state.SkipWithError("no version read");
    }
}

void BM_BareGetOfTheSameBytes(benchmark::State &state) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server().server->url("/feed.xml")));
    request.setSslConfiguration(server().tls);
    for (auto _ : state) {
        QNetworkReply *reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        benchmark::DoNotOptimize(reply->readAll());
        reply->deleteLater();
    }
}

}  // namespace

BENCHMARK(BM_TolerantParseOfMalformedFeed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TolerantParseOfAFeedOfDistinctNames)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StrictParseOfRepairedFeed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareQtStreamReaderOfRepairedFeed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FetchFeedOverLoopbackTls)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareGetOfTheSameBytes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The tolerant read of a malformed feed within a few strict parses of its repair; the hostile
    // feed of distinct names, whose repair is bounded, within a few tolerant reads of a malformed
    // feed of the same size (an unbounded repair takes minutes); the fetch within a few bare GETs.
    return bench::runPaired({
        {"update_feed_tolerant_read", {"BM_TolerantParseOfMalformedFeed/repeats:5"}, {"BM_StrictParseOfRepairedFeed/repeats:5"}, 4.0},
        {"update_feed_distinct_names", {"BM_TolerantParseOfAFeedOfDistinctNames/repeats:5"},
         {"BM_TolerantParseOfMalformedFeed/repeats:5"}, 6.0},
        {"update_feed_fetch", {"BM_FetchFeedOverLoopbackTls/repeats:5"}, {"BM_BareGetOfTheSameBytes/repeats:5"}, 4.0},
    });
}
