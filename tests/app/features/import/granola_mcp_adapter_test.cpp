// Granola's meetings through its MCP tools on a loopback TLS fake: cursor pages with only the
// captured meetings, details with omitted meetings, the account's e-mail, and tool errors.
#include "features/import/granola_mcp_adapter.h"

#include "features/import/granola_markup_parser.h"
#include "features/import/meeting_import_parse_exception.h"
#include "fake_mcp_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

// A complete adapter talking to the fake server over real TLS. The lambdas capture this, so a
// world has to stay where it was built. The adapter is declared last and so destroyed first, while
// the network manager and the server its client uses still exist.
struct GranolaWorld {
    std::optional<TestCertificate> cert;
    std::unique_ptr<FakeMcpServer> server;
    QNetworkAccessManager network;
    std::vector<Json> calls;  // each tools/call's params
    // A null first value means a successful call; one that is not null is sent as structured
    // content and marks the answer as an error. A test must set this before the first tool call,
    // since calling an empty std::function throws.
    std::function<std::pair<Json, QString>(const Json &params)> tool;  // structured content and text
    std::unique_ptr<GranolaMcpAdapter> adapter;

    GranolaWorld() {
        QString error;
        cert = makeTestCertificate(&error);
        EXPECT_TRUE(cert) << error.toStdString();
        server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
        server->handler = [this](const FakeMcpServer::Received &r) {
            // Other methods get the fake's default answers and are not recorded, so calls[0] is
            // the first tool call whatever was exchanged before it.
            if (r.method() != "tools/call") return server->defaultAnswer(r);
            const Json params = r.message["params"];
            calls.push_back(params);
            // The script is looked up at the time of the call, which lets a test replace it
            // between two steps.
            const auto [structured, text] = tool(params);
            Json result{{"content", Json::array({Json{{"type", "text"}, {"text", text.toStdString()}}})}};
            // An empty object is not null, so a test can report an error that has no code by
            // returning Json::object().
            if (!structured.is_null()) {
                result["structuredContent"] = structured;
                result["isError"] = true;
            }
            return FakeMcpServer::Answer{200, FakeMcpServer::result(r.message, result), "application/json", {}};
        };
        // The adapter gets a factory and not a finished client; the client is built when the
        // adapter runs the factory's task.
        adapter = std::make_unique<GranolaMcpAdapter>([this]() -> QCoro::Task<std::shared_ptr<McpHttpClient>> {
            McpHttpClient::Options o;
            o.endpoint = QUrl(server->endpoint());
            o.network = &network;
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // The certificate is made for this test and no system authority knows it, so it is set
            // as the CA list. The change is made on a copy of the default configuration, which
            // leaves other connections as they were.
            tls.setCaCertificates({cert->certificate});
            o.tls = tls;
            o.token = [](bool) -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
            co_return std::make_shared<McpHttpClient>(std::move(o));
        });
    }
};

std::vector<QString> idsOf(const std::vector<SourceMeetingRef> &refs) {
    std::vector<QString> out;
    for (const SourceMeetingRef &r : refs) out.push_back(r.id);
    return out;
}

// The script tells three calls apart: a listing without a cursor gets the first page, a listing
// with one gets the last page, and anything else gets the details.
TEST(GranolaMcpAdapter, ListsTheCapturedMeetingsPageByPageAndFetchesTheirNotes) {
    GranolaWorld w;
    w.tool = [](const Json &params) -> std::pair<Json, QString> {
        const Json &args = params["arguments"];
        if (params["name"] == "list_meetings" && !args.contains("cursor"))
            return {nullptr, R"(<meetings_data><meeting id="a" title="A" meeting_at="2024-05-01T09:00:00Z" captured_by_me="true"/>
                <meeting id="b" captured_by_me="false"/></meetings_data><pagination has_more="true" next_cursor="c2"/>)"};
        if (params["name"] == "list_meetings")
            return {nullptr, R"(<meetings_data><meeting id="a" captured_by_me="true"/><meeting id="c" meeting_at="2024-05-02T09:00:00Z" captured_by_me="true"/></meetings_data>
                <pagination has_more="false"/>)"};
        return {nullptr, R"(<meetings_data><meeting id="a" title="A"><summary>Agreed</summary></meeting></meetings_data>
            <omitted_meetings><meeting_id>c</meeting_id></omitted_meetings>)"};
    };
    std::unique_ptr<MeetingListing> listing = w.adapter->listMeetings();
    // One call to next gives one page. After the page with has_more="false", the third call gives
    // an empty optional, which ends the listing.
    const auto first = runTask(listing->next());
    const auto second = runTask(listing->next());
    ASSERT_TRUE(first && second);
    // "b" was not captured by the user, so it is filtered out here and counted below.
    EXPECT_EQ(idsOf(*first), (std::vector<QString>{"a"}));
    EXPECT_EQ(idsOf(*second), (std::vector<QString>{"c"}));  // "a" again is listed once
    EXPECT_FALSE(runTask(listing->next()));
    // The count covers "b" alone; the second appearance of "a" is a duplicate and does not count
    // as skipped.
    EXPECT_EQ(w.adapter->skippedNotCaptured(), 1);
    // Comparing the dumped text also checks that the first request has no cursor. It depends on
    // the key order, which ordered_json keeps.
    EXPECT_EQ(w.calls[0]["arguments"].dump(), R"({"time_range":"last_30_days","limit":100})");
    EXPECT_EQ(w.calls[1]["arguments"]["cursor"], "c2");

    // Both pages are joined, so the fetch below asks for "a" and "c" in the order they were
    // listed.
    std::vector<SourceMeetingRef> refs = *first;
    refs.insert(refs.end(), second->begin(), second->end());
    const std::vector<ImportedMeeting> meetings = runTask(w.adapter->fetch(refs));
    ASSERT_EQ(meetings.size(), 1u);  // "c" was omitted
    EXPECT_EQ(meetings[0].summary, "Agreed");
    EXPECT_EQ(meetings[0].readiness, ImportReadiness::Ready);
    // The last recorded call holds both ids, so the two meetings were asked for in one request.
    EXPECT_EQ(w.calls.back()["arguments"].dump(), R"({"meeting_ids":["a","c"]})");
}

// One world goes through several scripts in turn, and a new listing is opened for the later errors
// so that cursors already seen play no part.
TEST(GranolaMcpAdapter, ARepeatedCursorTheAccountAndToolErrors) {
    GranolaWorld w;
    w.tool = [](const Json &params) -> std::pair<Json, QString> {
        if (params["name"] == "get_account_info") return {nullptr, R"({"email":"ada@example.com"})"};
        return {nullptr, R"(<pagination has_more="true" next_cursor="same"/>)"};
    };
    EXPECT_EQ(runTask(w.adapter->describeAccount()).email, QStringLiteral("ada@example.com"));
    std::unique_ptr<MeetingListing> listing = w.adapter->listMeetings();
    // The first page is accepted although it has no meetings. The second answers with the cursor
    // it was asked for, and following that would go round forever, so it must end in an error.
    runTask(listing->next());
    try {
        runTask(listing->next());
        ADD_FAILURE() << "the cursor came back";
    } catch (const MeetingImportParseException &e) {
        EXPECT_EQ(e.code, "granola_repeated_cursor");
    }

    w.tool = [](const Json &) -> std::pair<Json, QString> {
        // The error object is empty, so there is no code to go by and the sentence in the text
        // leads to the exception.
        return {Json::object(), QStringLiteral("Unauthorized: user has not created a Granola account yet.")};
    };
    // The temporary listing lives until the end of the full expression, so it outlives the task
    // that runTask is driving.
    EXPECT_THROW(runTask(w.adapter->listMeetings()->next()), GranolaNoAccount);
    w.tool = [](const Json &) -> std::pair<Json, QString> { return {Json{{"error", Json{{"code", "rate_limit"}, {"retry_after_seconds", -3}}}}, QString()}; };
    try {
        runTask(w.adapter->listMeetings()->next());
        ADD_FAILURE() << "no rate limit";
    } catch (const MeetingSourceRateLimited &e) {
        EXPECT_FALSE(e.retryAfterSeconds);  // negative values are dropped for Granola
    }
}

}  // namespace
