// Krisp's meetings imported through its MCP tools on a loopback TLS fake: the search pages by
// offset, the documents ten at a time, tool errors, and a repeated import that fetches nothing.
#include "features/import/krisp_mcp_adapter.h"

#include "features/import/imported_meeting_row.h"
#include "features/import/krisp_parser.h"
#include "features/import/meeting_import_parse_exception.h"
#include "features/import/meeting_import_run.h"
#include "fake_mcp_server.h"
#include "support/run_task.h"
#include "support/test_certificate.h"
#include "meeting_import_run_twin.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <set>

using Json = nlohmann::ordered_json;
using namespace rozi::test;

namespace {

const QString kUser = QStringLiteral("u1");

// Renders the index in hexadecimal, zero-padded to 32 characters, so each index gets its own id of
// fixed length: 10 ends in "0a" and 24 in "18".
QString meetingId(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')); }

// A Krisp account with `count` meetings.
struct KrispWorld {
    std::optional<TestCertificate> cert;
    std::unique_ptr<FakeMcpServer> server;
    QNetworkAccessManager network;
    std::vector<qint64> offsets;
    std::vector<std::size_t> documentBatches;
    std::optional<Json> toolError;  // answered once to the next tool call
    std::unique_ptr<KrispMcpAdapter> adapter;
    int count = 25;

    KrispWorld() {
        QString error;
        cert = makeTestCertificate(&error);
        EXPECT_TRUE(cert) << error.toStdString();
        server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
        server->handler = [this](const FakeMcpServer::Received &r) { return answer(r); };
        // The factory is a coroutine lambda: its captures live in the closure, not in the
        // coroutine frame, so the closure has to outlive each task it starts.
        adapter = std::make_unique<KrispMcpAdapter>([this]() -> QCoro::Task<std::shared_ptr<McpHttpClient>> {
            McpHttpClient::Options o;
            o.endpoint = QUrl(server->endpoint());
            o.network = &network;
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // Replaces the system's root certificates with the fake's own, without which the TLS
            // handshake with the loopback server would be refused.
            tls.setCaCertificates({cert->certificate});
            o.tls = tls;
            o.token = [](bool) -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
            co_return std::make_shared<McpHttpClient>(std::move(o));
        });
    }

    FakeMcpServer::Answer answer(const FakeMcpServer::Received &r) {
        // The session set-up takes the default path, so it neither uses up `toolError` nor adds to
        // the logs.
        if (r.method() != "tools/call") return server->defaultAnswer(r);
        if (toolError) {
            // Copied before the reset, which destroys the stored value.
            const Json structured = *toolError;
            toolError.reset();
            // A tool error travels as HTTP 200 with `isError` in the result, so the adapter has to
            // find it in the body and not in the status.
            return {200, FakeMcpServer::result(r.message, Json{{"isError", true}, {"content", Json::array()}, {"structuredContent", structured}}), "application/json", {}};
        }
        const Json &params = r.message["params"];
        const Json &args = params["arguments"];
        if (params["name"] == "search_meetings") {
            const qint64 offset = args["offset"].get<qint64>();
            offsets.push_back(offset);
            Json meetings = Json::array();
            // The end is the smaller of the count and offset plus limit. With 25 meetings, offset
            // 0 lists 0 to 24 when the limit allows it, and offset 25 gives an empty page.
            for (qint64 i = offset; i < std::min<qint64>(count, offset + args["limit"].get<qint64>()); ++i)
                meetings.push_back(Json{{"meeting_id", meetingId(int(i)).toStdString()},
                                        {"name", "Meeting " + std::to_string(i)},
                                        {"date", "2024-05-01T09:00:00Z"},
                                        {"duration_seconds", 600}});
            return {200, FakeMcpServer::result(r.message, Json{{"content", Json::array()}, {"structuredContent", Json{{"meetings", meetings}}}}),
                    "application/json", {}};
        }
        documentBatches.push_back(args["ids"].size());
        Json content = Json::array();
        for (const Json &id : args["ids"]) {
            const Json doc{{"id", id}, {"name", "Doc"}, {"summary", Json::array({"Agreed"})},
                           {"transcript", "**{{Speaker_1}} | 00:05**\nHello"}};
            // Each document is a text item with a header line above its JSON, the shape that
            // `parseKrispDocuments` takes apart.
            content.push_back(Json{{"type", "text"}, {"text", "--- Document " + id.get<std::string>() + " ---\n" + doc.dump()}});
        }
        return {200, FakeMcpServer::result(r.message, Json{{"content", content}}), "application/json", {}};
    }
};

// Keeps only the ids of inserted rows. Passing the same store to two runs is what lets the second
// one find the meetings of the first.
struct Store : ImportedMeetingStore {
    std::set<QString> stored;
    QCoro::Task<bool> hasLocalRow(QString sessionId, QString) override { co_return stored.count(sessionId) > 0; }
    QCoro::Task<MeetingImportItemOutcome> insertImportedMeeting(bool, QString, ImportedMeetingRow row, std::function<bool()>) override {
        // The row's `firestore_id` has to equal the session id that `hasLocalRow` is asked about,
        // or a repeated import would not recognise its own rows.
        stored.insert(QString::fromStdString(row.values["firestore_id"].get<std::string>()));
        co_return MeetingImportItemOutcome::Imported;
    }
};

// Runs one whole import and returns when it has ended. Admission and region answer yes and the
// current user stays the importing one, so none of these conditions holds the import back.
MeetingImportSummary runImport(std::shared_ptr<Store> store, std::shared_ptr<KrispMcpAdapter> adapter) {
    MeetingImportRunTwin::Script m;
    m.adapter = adapter;
    m.writer = store;
    m.userId = kUser;
    m.currentUserId = [] { return kUser; };
    m.cloudAdmission = []() -> QCoro::Task<bool> { co_return true; };
    m.regionReady = [] { return true; };
    m.fallbackTitle = QStringLiteral("Krisp meeting");
    MeetingImportRun run(std::move(m));
    return runTask(run.run());
}

std::shared_ptr<KrispMcpAdapter> adapterOf(KrispWorld &w) {
    // The run owns its adapter; hand it the world's.
    return std::shared_ptr<KrispMcpAdapter>(w.adapter.get(), [](KrispMcpAdapter *) {});
}

TEST(KrispMcpAdapter, ImportsEveryMeetingTenDocumentsAtATimeAndNothingTwice) {
    KrispWorld w;
    auto store = std::make_shared<Store>();
    const MeetingImportSummary first = runImport(store, adapterOf(w));
    EXPECT_EQ(first.imported(), 25);
    // The first page brings all 25 meetings, and the empty one at offset 25 ends the listing. The
    // documents then go out as 10 + 10 + 5.
    EXPECT_EQ(w.offsets, (std::vector<qint64>{0, 25}));
    EXPECT_EQ(w.documentBatches, (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_TRUE(store->stored.count(importedMeetingSessionId(meetingId(0), MeetingSource::Krisp, kUser)));

    // A new world starts with empty logs while the store is kept, so an empty `documentBatches`
    // shows that the second run asked for no document at all.
    KrispWorld again;
    const MeetingImportSummary second = runImport(store, adapterOf(again));
    EXPECT_EQ(second.alreadyInRozi(), 25);
    EXPECT_TRUE(again.documentBatches.empty());
}

TEST(KrispMcpAdapter, MapsToolErrorsAndRefusesBadBatchesBeforeAnyCall) {
    KrispWorld w;
    w.toolError = Json{{"error", Json{{"code", "rate_limit"}, {"retry_after_seconds", 12}}}};
    try {
        runTask(w.adapter->listMeetings()->next());
        ADD_FAILURE() << "no rate limit";
    } catch (const MeetingSourceRateLimited &e) {
        EXPECT_EQ(e.retryAfterSeconds, 12);
    }
    // Set again because the first tool call consumed the earlier error.
    w.toolError = Json{{"error", Json{{"code", "paid_plan_required"}}}};
    EXPECT_THROW(runTask(w.adapter->listMeetings()->next()), KrispPaidPlanRequired);

    // One more than the ten documents a batch may hold. The server's request count stays the same
    // across this refusal and the empty fetch, so neither reaches the network.
    std::vector<SourceMeetingRef> eleven(11);
    for (SourceMeetingRef &r : eleven) r.source = MeetingSource::Krisp;
    const std::size_t before = w.server->received().size();
    EXPECT_THROW(runTask(w.adapter->fetch(eleven)), MeetingImportParseException);
    EXPECT_TRUE(runTask(w.adapter->fetch({})).empty());
    EXPECT_EQ(w.server->received().size(), before);

    // A second close must do no harm, and a listing begun afterwards has to fail as cancelled.
    w.adapter->close();
    w.adapter->close();
    try {
        runTask(w.adapter->listMeetings()->next());
        ADD_FAILURE() << "no failure after close";
    } catch (const McpException &e) {
        EXPECT_EQ(e.code, "cancelled");
    }
}

}  // namespace
