// The development cloud's language-model proxy: canned answers in the proxy's own reply forms, so
// a development run's recaps, notes, overviews and chat answers are written on this machine.
#include "fake_cloud.h"
#include "fake_cloud_internal.h"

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

// Three deltas cut at character boundaries (the answers are ASCII), then the end mark.
QByteArray streamedAnswer(const std::string &answer) {
    const std::size_t third = answer.size() / 3;
    QByteArray out = deltaEvent(answer.substr(0, third));
    out += deltaEvent(answer.substr(third, third));
    out += deltaEvent(answer.substr(2 * third));
    return out + "data: [DONE]\n\n";
}

HttpReply reply(int status, QByteArray body, QByteArray contentType = "application/json") {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

}  // namespace

void FakeCloud::installDevelopmentProxy(ProxyRecorder record) {
    const auto route = [this, record](const RecordedRequest &r) {
        if (r.method != "POST") return reply(405, R"({"error":"POST only"})");
        const QString auth = QString::fromUtf8(r.headers.value("authorization"));
        QString errorName;
        const std::optional<Caller> caller = auth.startsWith(QLatin1String("Bearer ")) ? verify(auth.mid(7), &errorName) : std::nullopt;
        if (!caller) return reply(401, R"({"error":"Unauthenticated"})");
        if (r.body.size() > kMaxProxyBodyBytes) return reply(413, R"({"error":"The request is too large"})");
        const std::optional<Json> payload = rest::parse(r.body);
        if (!payload || !payload->is_object() || !payload->contains("body") || !(*payload)["body"].is_object())
            return reply(400, R"({"error":"The body is not a proxy request"})");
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
            return reply(200, QByteArray::fromStdString(whole.dump()));
        }
        return reply(200, streamedAnswer(answer), "text/event-stream");
    };
    setHttpRoute(QStringLiteral("/us-central1/proxyPortkeyHttp"), route);
    setHttpRoute(QStringLiteral("/europe-west3/proxyPortkeyHttp"), route);
}

}  // namespace firebase::fake
