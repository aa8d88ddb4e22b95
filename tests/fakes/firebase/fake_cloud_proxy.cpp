// The development cloud's language-model proxy: canned answers in the proxy's own reply forms, so
// a development run's recaps, notes, overviews and chat answers are written on this machine.
#include "fake_cloud.h"
#include "fake_cloud_internal.h"
#include "fake_stream.h"

#include <QTimer>

#include <algorithm>

namespace firebase::fake {

namespace {

using detail::Json;

// The answer for one intent, in the form its caller parses.
std::string cannedAnswer(const QString &intent) {
    if (intent == QLatin1String("summary"))
        return R"({"title":"Development recap","recap_markdown":"## Overview\nA canned recap from the development cloud.\n\n## Key Points\n- The meeting was recorded and transcribed on this machine.","user_todos":[{"text":"Review the canned recap","dueDate":null}],"suggested_topic":null})";
    if (intent == QLatin1String("meeting_minutes"))
        return "```markdown\n# Meeting notes\n\n## Summary\n- Canned notes from the development cloud.\n```";
    if (intent == QLatin1String("topic_overview"))
        return R"({"topicName":"Development topic","sessionType":"business_meetings","overviewParagraphs":["A canned overview from the development cloud.","Its second paragraph."],"insightSections":[{"sectionId":"action_items","title":"Actions","items":[{"type":"task","text":"Review the canned overview"}]}],"metadata":{"sessionCount":1,"insightsEnabled":true},"prepNote":null})";
    if (intent == QLatin1String("highlight_analysis"))
        return R"({"title":"A canned highlight","cleaned_quote":"A moment of the meeting.","main_idea":"The development cloud noted this moment.","insight":"Canned notes stand in for the model on this machine."})";
    return "A canned answer from the development cloud.";
}

QByteArray deltaEvent(const std::string &text) {
    const Json chunk = {{"choices", Json::array({{{"delta", {{"content", text}}}}})}};
    return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
}

// Small deltas, as a model's tokens come, each cut on a UTF-8 character boundary, then the end mark.
QList<QByteArray> streamedEvents(const std::string &answer) {
    constexpr std::size_t kDeltaBytes = 48;
    QList<QByteArray> events;
    for (std::size_t at = 0; at < answer.size();) {
        std::size_t end = std::min(answer.size(), at + kDeltaBytes);
        while (end < answer.size() && end > at + 1 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) --end;
        events.push_back(deltaEvent(answer.substr(at, end - at)));
        at = end;
    }
    events.push_back("data: [DONE]\n\n");
    return events;
}

HttpReply reply(int status, QByteArray body, QByteArray contentType = "application/json") {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

// One request's answer: a whole reply, or the events of a stream in order.
struct ProxyAnswer {
    HttpReply whole;
    QList<QByteArray> events;
};

// Writes the events from `next` on, one chunk each with the pause between them, then ends the
// answer. The timer belongs to the exchange, so an exchange that is gone writes nothing more.
void paceEvents(StreamedExchange *exchange, QList<QByteArray> events, qsizetype next, int pauseMs) {
    if (exchange->ended() || exchange->clientClosed()) return;
    exchange->write(events.at(next));
    if (++next == events.size()) {
        exchange->finish();
        return;
    }
    QTimer::singleShot(pauseMs, exchange, [exchange, events = std::move(events), next, pauseMs]() mutable {
        paceEvents(exchange, std::move(events), next, pauseMs);
    });
}

}  // namespace

void FakeCloud::installDevelopmentProxy(ProxyRecorder record) {
    const auto answerFor = [this, record](const RecordedRequest &r) -> ProxyAnswer {
        if (r.method != "POST") return {reply(405, R"({"error":"POST only"})"), {}};
        const QString auth = QString::fromUtf8(r.headers.value("authorization"));
        QString errorName;
        const std::optional<Caller> caller = auth.startsWith(QLatin1String("Bearer ")) ? verify(auth.mid(7), &errorName) : std::nullopt;
        if (!caller) return {reply(401, R"({"error":"Unauthenticated"})"), {}};
        if (r.body.size() > kMaxProxyBodyBytes) return {reply(413, R"({"error":"The request is too large"})"), {}};
        const std::optional<Json> payload = rest::parse(r.body);
        if (!payload || !payload->is_object() || !payload->contains("body") || !(*payload)["body"].is_object())
            return {reply(400, R"({"error":"The body is not a proxy request"})"), {}};
        const Json &body = (*payload)["body"];
        QString intent;
        if (const auto h = payload->find("headers"); h != payload->end() && h->is_object())
            intent = detail::jsonText(*h, "v-urer-azazad");
        const auto streamFlag = body.find("stream");
        const bool stream = streamFlag == body.end() || !streamFlag->is_boolean() || streamFlag->get<bool>();
        if (record) {
            const Json line = {{"path", detail::s(r.path)}, {"uid", detail::s(caller->uid)}, {"intent", detail::s(intent)},
                               {"stream", stream}, {"body", body}};
            record(QByteArray::fromStdString(line.dump()));
        }
        const std::string answer = cannedAnswer(intent);
        if (!stream) {
            const Json whole = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", answer}}}}})}};
            return {reply(200, QByteArray::fromStdString(whole.dump())), {}};
        }
        return {reply(200, {}, "text/event-stream"), streamedEvents(answer)};
    };
    // Requests over the wire are answered as a stream, paced; the whole form serves answer() and
    // the faults that replay a request.
    const auto whole = [answerFor](const RecordedRequest &r) {
        ProxyAnswer a = answerFor(r);
        if (!a.events.isEmpty()) a.whole.body = a.events.join();
        return a.whole;
    };
    const auto streamed = [answerFor](StreamedExchange &e) {
        ProxyAnswer a = answerFor(e.request());
        if (a.events.isEmpty()) {
            e.reply(a.whole.status, a.whole.body, a.whole.contentType);
            return;
        }
        e.begin(200);
        paceEvents(&e, std::move(a.events), 0, kProxyStreamPauseMs);
    };
    for (const QString &path : {QStringLiteral("/us-central1/proxyPortkeyHttp"), QStringLiteral("/europe-west3/proxyPortkeyHttp")}) {
        setHttpRoute(path, whole);
        setStreamRoute(path, streamed, Exchanges::Unkept);
    }
}

}  // namespace firebase::fake
