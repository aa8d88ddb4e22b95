/*
 * Plays two meeting services on one local TLS host, with the tool name in each call deciding which
 * service's data is answered. At start the certificate is made, the server gets its two handlers,
 * and last the description file is written with the server's address. Tool calls then run through
 * answer(), which reads fixed tables and a Krisp list built once at start, so the same call gets
 * the same meetings for the whole run.
 */
#include "demo_meeting_tools.h"

#include "fake_mcp_server.h"
#include "support/test_certificate.h"

#include <QDateTime>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <QUrl>
#include <QUrlQuery>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

// Points at string literals only, which live as long as the program, so the tables own nothing.
struct DemoMeeting {
    const char *id, *title, *at, *summary, *transcript;
};

const DemoMeeting kGranola[] = {
    {"granola-roadmap", "Roadmap sync", "2026-12-01T09:00:00Z", "Agreed the Q1 roadmap.", "Ana: Q1 starts with search.\nBen: Agreed."},
    {"granola-hiring", "Hiring plan", "2026-12-02T14:00:00Z", "Two engineers by March.", "Ana: We hire two engineers."},
    {"granola-retro", "Sprint retro", "2026-12-03T16:30:00Z", "Fewer meetings on Fridays.", "Ben: Fridays stay free."},
};

const DemoMeeting kKrispNamed[] = {
    {"krisp-budget", "Budget review", "2026-12-04T10:00:00Z", "The Q3 budget is approved.", "Hello, the budget is approved."},
    {"krisp-vendor", "Vendor call", "2026-12-05T11:00:00Z", "The vendor sends a new quote.", "We will send the quote on Monday."},
    {"krisp-launch", "Launch prep", "2026-12-06T15:00:00Z", "Launch moves to January.", "The launch moves to January."},
};

// Same fields as DemoMeeting but owning the text, because made-up meetings are put together at run
// time and have no literal to point to.
struct KrispMeeting {
    std::string id, title, at, summary, transcript;
};

// The three named meetings first, then made-up ones a day apart before them, up to `count`.
std::vector<KrispMeeting> krispMeetings(int count) {
    std::vector<KrispMeeting> out;
    for (const DemoMeeting &m : kKrispNamed)
        if (int(out.size()) < count) out.push_back({m.id, m.title, m.at, m.summary, m.transcript});
    // Numbering goes on after the named ones. With `count` 5 this makes n = 4 and 5:
    // "krisp-demo-004" on 2026-11-26 and "krisp-demo-005" on 2026-11-25. With 3 or fewer it makes
    // none, and a count of zero or below gives an empty list.
    for (int n = int(out.size()) + 1; n <= count; ++n) {
        const QString at = QDateTime(QDate(2026, 11, 30), QTime(9, 0), Qt::UTC).addDays(-n).toString(Qt::ISODate);
        out.push_back({QStringLiteral("krisp-demo-%1").arg(n, 3, 10, QChar('0')).toStdString(), "Weekly sync " + std::to_string(n),
                       at.toStdString(), "Sync number " + std::to_string(n) + " went through the plan.",
                       "The plan for week " + std::to_string(n) + " is on track."});
    }
    return out;
}

// Wraps `body` as the one text item of a tool result. A JSON body travels as a string inside the
// JSON answer, so the receiver has to parse it a second time.
FakeMcpServer::Answer text(const FakeMcpServer::Received &r, const std::string &body) {
    const Json result{{"content", Json::array({Json{{"type", "text"}, {"text", body}}})}};
    return {200, FakeMcpServer::result(r.message, result), "application/json", {}};
}

// Titles, summaries and transcripts go between tags or inside double quotes, where a bare <, & or
// " would break the markup. Ids and times are inserted unescaped, so the table must keep those
// characters out of them.
std::string escaped(const char *value) { return QString::fromUtf8(value).toHtmlEscaped().toStdString(); }

FakeMcpServer::Answer answer(FakeMcpServer &server, const QString &email, const std::vector<KrispMeeting> &kKrisp,
                             const FakeMcpServer::Received &r) {
    if (r.method() != "tools/call") return server.defaultAnswer(r);
    // Any client of this machine may call: a field of another shape than the App sends is refused.
    const auto p = r.message.find("params");
    // Checked before value() is used below, because value() throws on anything that is not an
    // object.
    if (p == r.message.end() || !p->is_object()) return {400, {}, "text/plain", {}};
    const Json &params = *p;
    const std::string tool = params.value("name", std::string());
    const Json arguments = params.value("arguments", Json::object());
    // Missing arguments have become an empty object by now and pass; only ones sent with another
    // type are refused.
    if (!arguments.is_object()) return {400, {}, "text/plain", {}};
    if (tool == "get_account_info") return text(r, Json{{"email", email.toStdString()}}.dump());
    if (tool == "list_meetings") {
        std::string out = "<meetings_data>";
        for (const DemoMeeting &m : kGranola)
            out += std::string("<meeting id=\"") + m.id + "\" title=\"" + escaped(m.title) + "\" meeting_at=\"" + m.at +
                   "\" captured_by_me=\"true\"/>";
        // The whole table fits one answer, so no further page is announced and the call's
        // arguments are not looked at.
        return text(r, out + "</meetings_data><pagination has_more=\"false\"/>");
    }
    if (tool == "get_meetings") {
        std::string out = "<meetings_data>";
        // Answers follow the order of the ids asked for. An id that matches no meeting adds
        // nothing, and one asked for twice is answered twice.
        for (const Json &id : arguments.value("meeting_ids", Json::array()))
            for (const DemoMeeting &m : kGranola)
                if (id == m.id)
                    out += std::string("<meeting id=\"") + m.id + "\" title=\"" + escaped(m.title) + "\" meeting_at=\"" + m.at +
                           "\"><summary>" + escaped(m.summary) + "</summary><private_notes>" + escaped(m.transcript) +
                           "</private_notes></meeting>";
        return text(r, out + "</meetings_data>");
    }
    if (tool == "search_meetings") {
        // Keeps the loop's start inside the list: with three meetings an offset of 7 becomes 3 and
        // gives an empty page, and -1 becomes 0. Everything from the offset on comes back at once.
        const qint64 offset = std::clamp(arguments.value("offset", qint64(0)), qint64(0), qint64(kKrisp.size()));
        Json meetings = Json::array();
        for (qint64 i = offset; i < qint64(kKrisp.size()); ++i)
            meetings.push_back(Json{{"meeting_id", kKrisp[i].id}, {"name", kKrisp[i].title}, {"date", kKrisp[i].at}, {"duration_seconds", 1800}});
        // The meetings travel as structured content, with the plain content list left empty,
        // unlike the answers made by text().
        return {200, FakeMcpServer::result(r.message, Json{{"content", Json::array()}, {"structuredContent", Json{{"meetings", meetings}}}}),
                "application/json", {}};
    }
    if (tool == "get_multiple_documents") {
        Json content = Json::array();
        const Json ids = arguments.value("ids", Json::array());
        // Each batch asked for, so that a run can see how the App splits its fetches.
        std::printf("rozi-cloud-dev krisp documents %zu\n", ids.size());
        // Output to a pipe or file is buffered in blocks, so without the flush a run watching it
        // would see the line late.
        std::fflush(stdout);
        for (const Json &id : ids)
            for (const KrispMeeting &m : kKrisp)
                if (id == m.id) {
                    const Json doc{{"id", m.id}, {"name", m.title}, {"summary", Json::array({m.summary})},
                                   {"transcript", std::string("**{{Speaker_1}} | 00:05**\n") + m.transcript}};
                    // One text item per document: a header line such as "--- Document krisp-budget
                    // ---", then the document's JSON.
                    content.push_back(Json{{"type", "text"}, {"text", std::string("--- Document ") + m.id + " ---\n" + doc.dump()}});
                }
        return {200, FakeMcpServer::result(r.message, Json{{"content", content}}), "application/json", {}};
    }
    return text(r, "Unknown tool");
}

}  // namespace

std::unique_ptr<FakeMcpServer> startDemoMeetingTools(const QString &file, const QString &email, int krispCount, QString *error) {
    const std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate(error);
    // Nothing has been started yet, and the reason is left to makeTestCertificate, which was
    // handed `error`.
    if (!cert) return nullptr;
    auto server = std::make_unique<FakeMcpServer>(cert->certificate, cert->key);
    FakeMcpServer *raw = server.get();
    // The handler is held by the server itself, so it takes a plain pointer; returning the
    // unique_ptr moves ownership but not the object, so the pointer stays good while the server
    // lives. The Krisp list is built here once and kept in the handler.
    server->handler = [raw, email, krisp = krispMeetings(krispCount)](const FakeMcpServer::Received &r) {
        return answer(*raw, email, krisp, r);
    };
    // Each consent page asked for, with how its code is challenged and the scopes asked (not its
    // state), so that a run can see what the App asks for.
    server->oauthHandler = [](const FakeMcpServer::HttpReceived &r) -> std::optional<FakeMcpServer::Answer> {
        if (r.method == "GET" && r.path == QLatin1String("/authorize")) {
            const QUrlQuery q(r.query);
            std::printf("rozi-cloud-dev meeting tools authorize code_challenge_method=%s scope=%s\n",
                        q.queryItemValue(QStringLiteral("code_challenge_method")).toUtf8().constData(),
                        q.queryItemValue(QStringLiteral("scope")).toUtf8().constData());
            std::fflush(stdout);
        }
        // Returned for the logged request as well: this handler only watches and gives no answer
        // of its own.
        return std::nullopt;
    };
    // Host and port without the scheme; both services get the same value.
    const QString host = QUrl(server->base()).authority();
    const Json description{{"granolaMcpHost", host.toStdString()},
                           {"krispMcpHost", host.toStdString()},
                           {"caCertificate", cert->certificate.toPem().toStdString()}};
    // QSaveFile writes to a temporary file and renames it on commit, so a reader waiting for
    // `file` never finds it half written. On failure the return destroys the server too.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::fromStdString(description.dump(2))) < 0 || !out.commit()) {
        if (error) *error = QStringLiteral("cannot write ") + file;
        return nullptr;
    }
    return server;
}
