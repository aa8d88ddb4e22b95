// The development cloud's language-model proxy: canned answers in the proxy's own reply forms, so
// a development run's recaps, notes, overviews, chat answers, custom session types, topics drafted
// from a session, speaker names and transcript clean-ups are written on this machine.
#include "fake_cloud.h"
#include "fake_cloud_internal.h"
#include "fake_stream.h"

#include <QTimer>

#include <algorithm>

namespace firebase::fake {

namespace {

using detail::Json;

// The text of every message of a request, one after another.
std::string promptOf(const Json &body) {
    std::string out;
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array()) return out;
    for (const Json &m : *messages)
        if (m.is_object())
            if (const auto content = m.find("content"); content != m.end() && content->is_string()) out += content->get<std::string>() + "\n";
    return out;
}

// The rest of the line of `prompt` that begins with `label`; empty when no line does.
std::string lineAfter(const std::string &prompt, const std::string &label) {
    for (std::size_t at = 0; at < prompt.size();) {
        const std::size_t end = std::min(prompt.find('\n', at), prompt.size());
        if (prompt.compare(at, label.size(), label) == 0) return prompt.substr(at + label.size(), end - at - label.size());
        at = end + 1;
    }
    return {};
}

// A custom session type for the description the user gave: named after its first words, built on
// the first built-in type and icon the request lists.
std::string sessionTypeAnswer(const std::string &prompt) {
    const std::size_t catalogue = prompt.find("Built-in session types (id | name | what it is for):\n");
    std::string base = "business_meetings";
    if (catalogue != std::string::npos) {
        const std::size_t from = prompt.find('\n', catalogue) + 1;
        const std::string first = prompt.substr(from, prompt.find('\n', from) - from);
        if (const std::size_t bar = first.find(" | "); bar != std::string::npos && bar > 0) base = first.substr(0, bar);
    }
    const std::string icons = lineAfter(prompt, "Icon keys: ");
    const std::string icon = icons.substr(0, icons.find(','));
    QString name = QString::fromStdString(lineAfter(prompt, "about_these_conversations: ")).simplified();
    if (name.size() > 40) name = name.left(name.lastIndexOf(u' ', 40) > 0 ? name.lastIndexOf(u' ', 40) : 40);
    if (name.size() < 2) name = QStringLiteral("Development session");
    const Json answer = {{"name", detail::s(name)},
                         {"icon_key", icon},
                         {"base_session_type", base},
                         {"notes_outline", Json::array({"Overview", "Decisions", "Next steps"})},
                         {"quick_prompts", Json::array({{{"label", "What was decided?"}, {"prompt", "What did we decide in this session?"}}})}};
    return answer.dump();
}

// A structured transcript clean-up gives each requested turn back as it came.
std::string cleanupAnswer(const std::string &prompt) {
    Json turns = Json::array();
    const std::size_t from = prompt.rfind("\n{");
    if (from != std::string::npos) {
        const std::optional<Json> batch = rest::parse(QByteArray::fromStdString(prompt.substr(from + 1)));
        if (batch && batch->is_object())
            if (const auto requested = batch->find("turns"); requested != batch->end() && requested->is_array())
                for (const Json &t : *requested)
                    if (t.is_object() && t.contains("id") && t.contains("text")) turns.push_back({{"id", t["id"]}, {"text", t["text"]}});
    }
    return Json{{"turns", turns}}.dump();
}

// Request kinds told apart by what their prompt asks for (several share an intent, or send none),
// each answered in the form its caller parses; the first whose mark the prompt holds answers.
struct PromptKind {
    const char *mark;
    std::string (*answer)(const std::string &prompt);
};

const PromptKind kPromptKinds[] = {
    {"You set up a custom session type for Rozi", sessionTypeAnswer},
    {"Draft a reusable Topic for an ongoing relationship",
     [](const std::string &) {
         return std::string(R"({"name":"Development topic","context":"A canned topic brief from the development cloud: the people, the project and its open threads."})");
     }},
    {R"(Return only JSON {"app_user_labels": [2]})", [](const std::string &) { return std::string(R"({"app_user_labels":[]})"); }},
    // An empty map is a correct answer: the stand-in knows no names.
    {R"({"speakers":[{"id":1,"name":"Name")", [](const std::string &) { return std::string(R"({"speakers":[]})"); }},
    {R"(Return ONLY JSON {"turns":[{"id":0,"text":"cleaned text"}]})", cleanupAnswer},
    {R"(RESPONSE FORMAT: Reply as JSON. Put your answer in "answer")",
     [](const std::string &) {
         return std::string(
             R"({"answer":"A canned answer from the development cloud.","followups":["What was decided?","Who owns the next step?"]})");
     }},
};

// The answer for one request, in the form its caller parses.
std::string cannedAnswer(const QString &intent, const Json &body) {
    const std::string prompt = promptOf(body);
    for (const PromptKind &kind : kPromptKinds)
        if (prompt.find(kind.mark) != std::string::npos) return kind.answer(prompt);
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
        const std::string answer = cannedAnswer(intent, body);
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
