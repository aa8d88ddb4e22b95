// rozi-cloud-dev's Granola and Krisp host: the file it writes is one the App's development reader
// accepts (loopback hosts, one authority), and calls of other shapes than the App's are refused
// with an answer while the host goes on serving.
#include "demo_meeting_tools.h"

#include "fake_mcp_server.h"
#include "shell/dev_meeting_tools.h"
#include "support/run_task.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(DemoMeetingTools, TheAppAcceptsItsFileAndOddCallsAreRefusedWithoutEndingTheHost) {
    QTemporaryDir dir;
    const QString path = dir.filePath("meeting-tools.json");
    QString error;
    const std::unique_ptr<FakeMcpServer> host = startDemoMeetingTools(path, QStringLiteral("demo@rozi.dev"), 3, &error);
    ASSERT_TRUE(host) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<DevelopmentMeetingTools> tools = DevelopmentMeetingTools::parse(file.readAll(), &error);
    ASSERT_TRUE(tools) << error.toStdString();
    EXPECT_EQ(tools->granolaHost, tools->krispHost);

    QNetworkAccessManager network;
    // One call to the host over the App's TLS: its HTTP status and body.
    const auto call = [&](const QByteArray &body) {
        QNetworkRequest request(QUrl(QStringLiteral("https://%1/mcp").arg(tools->krispHost)));
        request.setSslConfiguration(tools->tls());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(30'000);
        QNetworkReply *reply = network.post(request, body);
        EXPECT_TRUE(rozi::test::spinUntil([&] { return reply->isFinished(); }));
        const std::pair<int, QByteArray> answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        reply->deleteLater();
        return answer;
    };
    const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
    const struct {
        const char *name;
        QByteArray body;
    } odd[] = {
        {"params_not_an_object", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":[1]})"},
        {"no_params", R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"},
        {"name_not_text", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":7}})"},
        {"method_not_text", R"({"jsonrpc":"2.0","id":1,"method":[]})"},
        {"offset_not_a_number", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":{"offset":"x"}}})"},
        {"arguments_not_an_object", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_meetings","arguments":3}})"},
        {"deeply_nested", deep},
    };
    for (const auto &c : odd) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.body).first, 400);
    }
    // An offset before the first meeting reads none outside the list: all three, from the first.
    const auto [status, body] =
        call(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_meetings","arguments":{"offset":-5}}})");
    ASSERT_EQ(status, 200);
    const nlohmann::json reply = nlohmann::json::parse(body.toStdString());
    const nlohmann::json &meetings = reply["result"]["structuredContent"]["meetings"];
    ASSERT_EQ(meetings.size(), 3u);
    EXPECT_EQ(meetings[0]["meeting_id"], "krisp-budget");
}

}  // namespace
