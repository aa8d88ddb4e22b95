// End to end, a session whose processing never completed, processed again in the shipped program:
// the development cloud's demo account with the seeded meetings, one of them ("Follow-up call") left
// without its title, recap, notes and to-dos and holding its chat as the conversation text an
// earlier version stored, and the `rozi` executable offscreen with cloud sync on, driven through
// the UI driver plugin (ui_driver_plugin.cpp). The session's details offer to complete it; pressed,
// the recap request the development cloud's language-model proxy records (--record-proxy) carries
// the session's chat, and the session's cloud document keeps its conversation text.
#include "app_process.h"
#include "cloud_state.h"
#include "driven_app.h"
#include "speaking_pulse_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using rozi::test::DevCloud;
using rozi::test::spinUntil;
using namespace std::chrono_literals;

const QString kQuestion = QStringLiteral("Who sends the revised budget?");
const QString kAnswer = QStringLiteral("Ada sends it on Friday.");

QJsonObject text(const QString &value) { return QJsonObject{{"stringValue", value}}; }

// The documents of the session titled `title` in the state `value` (the session and its list
// entry), each with `edit` applied to its fields (`entry` true for the list entry); answers how
// many there were through `found`.
QJsonValue editSession(const QJsonValue &value, const QString &title, const std::function<void(QJsonObject &, bool entry)> &edit,
                       int &found) {
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray()) out.append(editSession(item, title, edit, found));
        return out;
    }
    if (!value.isObject()) return value;
    QJsonObject object = value.toObject();
    const QString name = object.value("name").toString();
    const bool session = name.contains("/sessions/"), entry = name.contains("/sessionList/");
    if ((session || entry) && object.value("fields").toObject().value("title").toObject().value("stringValue").toString() == title) {
        QJsonObject fields = object.value("fields").toObject();
        edit(fields, entry);
        object["fields"] = fields;
        ++found;
        return object;
    }
    for (auto it = object.begin(); it != object.end(); ++it) it.value() = editSession(it.value(), title, edit, found);
    return object;
}

TEST(HostSessionRetryEndToEnd, CompletingAnUnfinishedSessionSendsItsChatWithTheRecapRequest) {
    QTemporaryDir cloudDir;
    const QString cloudState = cloudDir.filePath("state.json");
    const std::optional<QByteArray> seeded =
        rozi::test::run(QStringLiteral(ROZI_SEED_MEETING_PATH), {"--state", cloudState}, QProcessEnvironment::systemEnvironment(), 120s);
    ASSERT_TRUE(seeded) << "the meetings could not be seeded";

    // "Follow-up call" as a session whose processing stopped before its recap, with its chat kept
    // as the conversation text of an earlier version.
    const QString conversations = "Q: " + kQuestion + "\nA: " + kAnswer;
    {
        QFile file(cloudState);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonDocument state = QJsonDocument::fromJson(file.readAll());
        file.close();
        int found = 0;
        const QJsonValue edited = editSession(state.object(), QStringLiteral("Follow-up call"), [&](QJsonObject &fields, bool entry) {
            fields["title"] = text(QStringLiteral("Session Summary"));
            if (entry) return;
            fields["recap"] = text(QString());
            fields["meeting_minutes"] = text(QString());
            fields.remove("user_todos");
            fields["conversations"] = text(conversations);
        }, found);
        ASSERT_EQ(found, 2) << "the seeded state has no \"Follow-up call\" with its list entry";
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(edited.toObject()).toJson(QJsonDocument::Compact));
    }

    DevCloud cloud;
    const QString proxyRecord = cloudDir.filePath("proxy.jsonl");
    ASSERT_TRUE(cloud.start(true, {"--state", cloudState, "--record-proxy", proxyRecord}));

    QTemporaryDir home;
    ASSERT_TRUE(rozi::test::writeFirstRunSeen(home.path(), ROZI_APP_VERSION));
    rozi::test::RunningApp app;
    QProcessEnvironment env = rozi::test::appEnvironment(cloud, home);
    env.insert("ROZI_DEV_CLOUD_SYNC", "on");
    ASSERT_TRUE(app.startDriven(QStringLiteral(ROZI_HOST_PATH), env, QStringLiteral(ROZI_UI_DRIVER_PLUGIN_PATH)))
        << "the UI driver was not loaded\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("resize 1600 1000")) << app.text().toStdString();

    ASSERT_TRUE(app.did("click railNav_1")) << app.text().toStdString();
    ASSERT_TRUE(app.did("clickWhere sessionTile title Session Summary")) << "the unfinished session is not listed\n"
                                                                          << app.text().toStdString();
    ASSERT_TRUE(app.did("wait recoveryAction")) << "the details do not offer to complete the session\n" << app.text().toStdString();
    ASSERT_TRUE(app.did("click recoveryAction")) << app.text().toStdString();

    const auto recapRequests = [&] {
        std::vector<QJsonObject> out;
        for (const QJsonObject &request : rozi::test::proxyRequests(proxyRecord))
            if (request.value("intent").toString() == QLatin1String("summary")) out.push_back(request);
        return out;
    };
    ASSERT_TRUE(spinUntil([&] { return !recapRequests().empty(); }, 60s)) << "no recap was asked of the proxy\n"
                                                                            << app.text().toStdString();
    const QString prompt = rozi::test::messagesText(recapRequests().front());
    EXPECT_TRUE(prompt.contains(kQuestion) && prompt.contains(kAnswer)) << prompt.toStdString();

    // The completed session's cloud document gets the proxy's recap and keeps its chat text.
    const auto followUp = [&]() -> std::optional<QJsonObject> {
        for (const auto &[name, fields] : rozi::test::cloudDocuments(cloudState, "/sessions/"))
            if (fields.value("conversations").toObject().value("stringValue").toString().contains(kQuestion) &&
                fields.value("recap").toObject().value("stringValue").toString().contains("A canned recap from the development cloud."))
                return fields;
        return std::nullopt;
    };
    EXPECT_TRUE(spinUntil([&] { return followUp().has_value(); }, 60s))
        << "the session's cloud document has no recap beside its chat text\n" << app.text().toStdString();
    app.quit();
}

}  // namespace
