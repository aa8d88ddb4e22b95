// The prompt translation as start-up wires it to the language-model gateway: a German list update
// sends one whole "translation" request through the cloud proxy (8192 tokens, system then user
// message, the language's English name) and leaves one shared cache document.
#include "shell/shell_services.h"
#include "shell/prompt_translation_wiring.h"
#include "support/prompt_translation_cloud_twin.h"
#include "support/prompt_translation_sources_twin.h"
#include "support/topic_chat_pane_sources_twin.h"
#include "features/cloud/account_cloud.h"

#include "features/accounts/user_repository.h"
#include "features/meeting_types/prompt_translation_service.h"
#include "features/session_details/session_chat_services.h"
#include "shell/session_chat_wiring.h"
#include "shell/topic_chat_wiring.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "app/features/meeting_types/built_in_types_fixture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include "features/accounts/account_screen_services.h"

namespace {

using json = nlohmann::json;

// The gateway fixture supplies the fake cloud, the signed-in app, the proxy's path and run(); the
// tests here add only the wiring.
class PromptTranslationWiring : public llm_test::GatewayFixture {};

TEST_F(PromptTranslationWiring, AGermanListIsOneWholeTranslationRequestAndOneCacheDocument) {
    rozi::test::importBuiltInSessionTypes();  // as start-up does before the translation runs
    nlohmann::ordered_json library = builtInTranslationLibrary();
    // Guards the erase below, which needs at least two entries for begin() + 2 to be valid.
    ASSERT_GE(library["meetingTypes"].size(), 2u);
    // Keeps the first two types so that the scripted answer can cover the whole list. The next
    // line pins the second one, because the answer names it and the check on value(1) relies on
    // its position.
    library["meetingTypes"].erase(library["meetingTypes"].begin() + 2, library["meetingTypes"].end());
    ASSERT_EQ(library["meetingTypes"][1]["meetingType"], "lecture_class");
    const std::string answer =
        R"({"translations":[{"meeting_type":"business_meetings","meeting_type_name":"Geschäftstreffen","meeting_type_description":"Teambesprechungen und Kundentermine."},)"
        R"({"meeting_type":"lecture_class","meeting_type_name":"Vorlesungen und Webinare","meeting_type_description":"Besser lernen in Vorlesungen."}]})";
    // Collects every request body, so that a list split over several requests would show as more
    // than one entry. The route holds this by reference, so it must outlive the run.
    std::vector<QByteArray> bodies;
    cloud_.setHttpRoute(usPath(), [&](const firebase::fake::RecordedRequest &r) {
        bodies.push_back(r.body);
        // The reply has the model's text under choices[0].message.content. That text is itself
        // JSON carried as a string, hence the separate answer.
        const json reply = {{"choices", json::array({{{"message", {{"content", answer}}}}})}};
        return firebase::fake::HttpReply{200, QByteArray::fromStdString(reply.dump()), "application/json", {}};
    });

    PromptTranslationCloudTwin::Script se;
    se.database = [this] { return &app_->firestore(QStringLiteral("(default)")); };
    se.breadcrumb = [](CrashBreadcrumb) {};
    PromptTranslationService service(se);
    PromptTranslationSourcesTwin::Script e;
    // The sources are the ones start-up wires, here without a user repository; only the library is
    // replaced, by the shortened one. The language is therefore passed in explicitly as "de"
    // below.
    e.base = promptTranslationSources(nullptr, nullptr);
    e.library = [library]() -> QCoro::Task<nlohmann::ordered_json> { co_return library; };
    PromptTranslationController controller(&service, e);
    run(controller.checkAndUpdateMeetingTypeTranslations(QStringLiteral("de")));

    ASSERT_EQ(bodies.size(), 1u);
    const json payload = json::parse(bodies[0].toStdString());
    EXPECT_EQ(payload["headers"]["v-urer-azazad"], "translation");
    EXPECT_EQ(payload["body"]["stream"], false);
    EXPECT_EQ(payload["body"]["max_tokens"], 8192);
    ASSERT_EQ(payload["body"]["messages"].size(), 2u);
    EXPECT_EQ(payload["body"]["messages"][0]["role"], "system");
    // The prompt must give the model the language's English name next to its code.
    EXPECT_NE(payload["body"]["messages"][0]["content"].get<std::string>().find("into German (ISO de)."), std::string::npos);
    EXPECT_EQ(payload["body"]["messages"][1]["role"], "user");
    // The user message is a JSON document inside a JSON string and has to be parsed a second time.
    // Both types are in it, which together with the single body shows that the list was not split.
    EXPECT_EQ(json::parse(payload["body"]["messages"][1]["content"].get<std::string>())["meeting_types"].size(), 2u);

    EXPECT_EQ(controller.translationVersion(), 1);
    ASSERT_TRUE(controller.getTranslationsForLanguage("de").has_value());
    // Translations are looked up by the type's position in the list, so 1 is lecture_class.
    EXPECT_EQ(controller.getTranslationsForLanguage("de")->value(1).meetingTypeName, "Vorlesungen und Webinare");
    // One document for the whole list and not one for each type. Its id is "ml_", the language
    // code and 64 lower-case hexadecimal digits.
    const QStringList docs = cloud_.documentPaths("(default)", "shared_translations_v3/");
    ASSERT_EQ(docs.size(), 1);
    EXPECT_TRUE(QRegularExpression("^shared_translations_v3/ml_de_[0-9a-f]{64}$").match(docs[0]).hasMatch()) << docs[0].toStdString();
}

// Without an account the repository holds the device's language, which is nobody's choice: the
// translation sees "en" and does nothing until a user is signed in.
TEST_F(PromptTranslationWiring, TheLanguageIsEnglishUntilAUserIsSignedIn) {
    firebase::FirebaseApp::setInstance(app_.get());
    // The registry owns the repository. The raw pointer it hands back is then named to the account
    // screens and to the shell's services, which share that one object.
    auto *users = ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(registry().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
    users->setCurrentLanguage(QStringLiteral("de"));
    const std::shared_ptr<PromptTranslationController::Sources> e = promptTranslationSources(users, nullptr);
    // Records what the watcher reports. It is registered after "de" was set, and that language is
    // not reported back to it.
    QStringList seen;
    QObject receiver;
    e->watchLanguage(&receiver, [&seen](QString code) { seen << code; });
    EXPECT_EQ(e->currentLanguage(), "de");
    run(app_->auth().signOut());
    EXPECT_EQ(e->currentLanguage(), "en");
    // While signed out the repository's language can change, but the translation still sees "en".
    // The watcher therefore reports only the step from "de" to "en" and nothing for "fr".
    users->setCurrentLanguage(QStringLiteral("fr"));
    EXPECT_EQ(seen, QStringList{"en"});
    firebase::FirebaseApp::setInstance(nullptr);
}

// The session chat's and the topic chat's prompts sheets and chips read what the controller holds
// for the signed-in user's language: a German type update reaches them and tells them to redraw, and so does a new
// language; signed out they are English again. Also when the chat services were made before the
// controller was registered, as at start-up.
class SessionChatTranslations : public PromptTranslationWiring, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionChatTranslations, TheSessionChatReadsTheHeldTranslationsOfTheUsersLanguage) {
    MeetingType type;
    type.meetingType = QStringLiteral("sales_meeting");
    type.meetingTypeName = QStringLiteral("Sales Meeting");
    // Two goals with two prompts and one prompt, so three translations are expected. The scripted
    // answer refers to them by zero-based indexes: goal 0 with prompt 1 is "Next", answered as
    // "Weiter".
    type.goals = {Goal{"Understand", {Prompt{"Summary", "Summarize so far", "Long 1"}, Prompt{"Next", "What next?", "Long 2"}}},
                  Goal{"Decide", {Prompt{"Options", "List the options", "Long 3"}}}};
    const json goals = json::array({{{"goal_index", 0}, {"goal_text", "Verstehen"}}, {{"goal_index", 1}, {"goal_text", "Entscheiden"}}});
    const json prompts = json::array({{{"goal_index", 0}, {"prompt_index", 0}, {"short_prompt", "Zusammenfassung"}, {"friendly_prompt", "Fasse zusammen"}},
                                      {{"goal_index", 0}, {"prompt_index", 1}, {"short_prompt", "Weiter"}, {"friendly_prompt", "Was nun?"}},
                                      {{"goal_index", 1}, {"prompt_index", 0}, {"short_prompt", "Optionen"}, {"friendly_prompt", "Liste sie"}}});
    const std::string answer = json{{"goals", goals}, {"prompts", prompts}}.dump();
    cloud_.setHttpRoute(usPath(), [&](const firebase::fake::RecordedRequest &) {
        const json reply = {{"choices", json::array({{{"message", {{"content", answer}}}}})}};
        return firebase::fake::HttpReply{200, QByteArray::fromStdString(reply.dump()), "application/json", {}};
    });
    firebase::FirebaseApp::setInstance(app_.get());
    auto *users = ShellServicesHost::app().name(&ShellServices::users, account_screen_services::nameUsers(registry().put(std::make_unique<UserRepository>(std::make_shared<AppAccountDatabase>(), std::make_shared<AppDataProtectionDetection>()))));
    users->setCurrentLanguage(QStringLiteral("de"));
    HeldPromptTranslationSources::app().name(nullptr, users);  // as start-up names the repository
    PromptTranslationCloudTwin::Script se;
    se.database = [this] { return &app_->firestore(QStringLiteral("(default)")); };
    se.breadcrumb = [](CrashBreadcrumb) {};
    PromptTranslationService service(se);
    const bool madeFirst = GetParam();
    std::unique_ptr<SessionChatServices> chat;
    // A topic's chat, whose prompts sheet lists the same type (a topic shared by invitation keeps
    // no chat of its own, so nothing else is read).
    std::unique_ptr<TopicChatPaneModel> topicChat;
    // Makes both chats in one go, so that the two orders of creation differ only in when this is
    // called. The topic chat keeps the start-up environment except for the meeting type, which is
    // fixed to the one above.
    const auto makeChats = [&] {
        chat.reset(session_chat_wiring::createSessionChatServices(nullptr));
        TopicChatPaneTwin topicEnv(topicChatPaneEnvironment());
        topicEnv.meetingType = [type](const Topic &) { return std::optional<MeetingType>(type); };
        topicChat = std::make_unique<TopicChatPaneModel>(topicEnv);
        Topic topic;
        topic.id = 3;
        topic.name = QStringLiteral("Accounts");
        topic.isShared = true;
        topicChat->setTopic(topic, true);
    };
    if (madeFirst) makeChats();
    auto *controller = registry().put(std::make_unique<PromptTranslationController>(&service, promptTranslationSources(users, nullptr)));
    // The held sources are the link between the chats and the controller. Naming the controller
    // here is what lets chats that were made earlier reach it.
    HeldPromptTranslationSources::app().name(controller, users);
    if (!madeFirst) makeChats();
    // The spies are set up only now because in one of the two orders the chats have just been
    // made. They also start from zero here, so the counts below leave out signals sent during the
    // wiring.
    QSignalSpy redraws(chat.get(), &SessionChatServices::promptsChanged);
    QSignalSpy topicRedraws(topicChat.get(), &TopicChatPaneModel::promptsChanged);
    EXPECT_EQ(chat->interfaceLanguage(), "de");
    // The language is already German but nothing has been fetched, so the chat reports no value
    // and not an empty list.
    EXPECT_FALSE(chat->promptTranslations("sales_meeting", "de").has_value());

    run(controller->checkAndUpdateTranslations(type));
    EXPECT_GE(redraws.count(), 1);
    const auto held = chat->promptTranslations("sales_meeting", "de");
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(held->size(), 3);
    EXPECT_EQ(held->value(1).shortPrompt, "Weiter");
    EXPECT_EQ(held->value(1).friendlyPrompt, "Was nun?");
    const auto goalTitles = chat->goalTranslations("sales_meeting", "de");
    ASSERT_TRUE(goalTitles.has_value());
    EXPECT_EQ(goalTitles->value(1), (GoalTranslation{1, "Entscheiden"}));
    // Translations are held by language: the German ones are not offered when French is asked for.
    EXPECT_FALSE(chat->promptTranslations("sales_meeting", "fr").has_value());
    EXPECT_GE(topicRedraws.count(), 1);
    // The second argument is the original text, which comes back when nothing is held. Here the
    // translation wins; after the switch to French the same call returns "Decide".
    EXPECT_EQ(topicChat->goalTitle(1, QStringLiteral("Decide")), QStringLiteral("Entscheiden"));
    EXPECT_EQ(topicChat->promptRowText(0, 1, QStringLiteral("Next")), QStringLiteral("Weiter"));

    // The counts so far are remembered, so that the signals of the German update are not taken for
    // those of the language change. No events are processed in between, so the redraw must come
    // within setCurrentLanguage() itself.
    const int before = redraws.count();
    const int topicBefore = topicRedraws.count();
    users->setCurrentLanguage(QStringLiteral("fr"));
    EXPECT_GT(redraws.count(), before);
    EXPECT_GT(topicRedraws.count(), topicBefore);
    EXPECT_EQ(topicChat->goalTitle(1, QStringLiteral("Decide")), QStringLiteral("Decide")) << "nothing held in French";
    EXPECT_EQ(chat->interfaceLanguage(), "fr");
    run(app_->auth().signOut());
    EXPECT_EQ(chat->interfaceLanguage(), "en");
    // The chats go before the held sources are cleared, so they do not outlive what they read
    // from. Those sources and the app instance are process-wide and would otherwise carry this
    // test's objects into the next one.
    chat.reset();
    topicChat.reset();
    HeldPromptTranslationSources::app().name(nullptr, nullptr);
    firebase::FirebaseApp::setInstance(nullptr);
}

// Bool() runs the test once for each order, and the names say which of them failed.
INSTANTIATE_TEST_SUITE_P(PromptTranslationWiring, SessionChatTranslations, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("madeBeforeTheController") : std::string("madeAfterIt"); });

}  // namespace
