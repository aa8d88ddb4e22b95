// The prompt translation as start-up wires it to the language-model gateway: a German list update
// sends one whole "translation" request through the cloud proxy (8192 tokens, system then user
// message, the language's English name) and leaves one shared cache document.
#include "shell/prompt_translation_wiring.h"

#include "features/accounts/user_repository.h"
#include "features/meeting_types/prompt_translation_service.h"

#include "app/features/assistant/llm_gateway_fixture.h"
#include "app/features/meeting_types/built_in_types_fixture.h"

#include <QRegularExpression>

namespace {

using json = nlohmann::json;

class PromptTranslationWiring : public llm_test::GatewayFixture {};

TEST_F(PromptTranslationWiring, AGermanListIsOneWholeTranslationRequestAndOneCacheDocument) {
    rozi::test::importBuiltInSessionTypes();  // as start-up does before the translation runs
    nlohmann::ordered_json library = builtInTranslationLibrary();
    ASSERT_GE(library["meetingTypes"].size(), 2u);
    library["meetingTypes"].erase(library["meetingTypes"].begin() + 2, library["meetingTypes"].end());
    ASSERT_EQ(library["meetingTypes"][1]["meetingType"], "lecture_class");
    const std::string answer =
        R"({"translations":[{"meeting_type":"business_meetings","meeting_type_name":"Geschäftstreffen","meeting_type_description":"Teambesprechungen und Kundentermine."},)"
        R"({"meeting_type":"lecture_class","meeting_type_name":"Vorlesungen und Webinare","meeting_type_description":"Besser lernen in Vorlesungen."}]})";
    std::vector<QByteArray> bodies;
    cloud_.setHttpRoute(usPath(), [&](const firebase::fake::RecordedRequest &r) {
        bodies.push_back(r.body);
        const json reply = {{"choices", json::array({{{"message", {{"content", answer}}}}})}};
        return firebase::fake::HttpReply{200, QByteArray::fromStdString(reply.dump()), "application/json", {}};
    });

    PromptTranslationService::Environment se;
    se.database = [this] { return &app_->firestore(QStringLiteral("(default)")); };
    se.breadcrumb = [](CrashBreadcrumb) {};
    PromptTranslationService service(se);
    PromptTranslationController::Environment e = promptTranslationEnvironment();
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
    EXPECT_NE(payload["body"]["messages"][0]["content"].get<std::string>().find("into German (ISO de)."), std::string::npos);
    EXPECT_EQ(payload["body"]["messages"][1]["role"], "user");
    EXPECT_EQ(json::parse(payload["body"]["messages"][1]["content"].get<std::string>())["meeting_types"].size(), 2u);

    EXPECT_EQ(controller.translationVersion(), 1);
    ASSERT_TRUE(controller.getTranslationsForLanguage("de").has_value());
    EXPECT_EQ(controller.getTranslationsForLanguage("de")->value(1).meetingTypeName, "Vorlesungen und Webinare");
    const QStringList docs = cloud_.documentPaths("(default)", "shared_translations_v3/");
    ASSERT_EQ(docs.size(), 1);
    EXPECT_TRUE(QRegularExpression("^shared_translations_v3/ml_de_[0-9a-f]{64}$").match(docs[0]).hasMatch()) << docs[0].toStdString();
}

// Without an account the repository holds the device's language, which is nobody's choice: the
// translation sees "en" and does nothing until a user is signed in.
TEST_F(PromptTranslationWiring, TheLanguageIsEnglishUntilAUserIsSignedIn) {
    firebase::FirebaseApp::setInstance(app_.get());
    auto *users = registry().put(std::make_unique<UserRepository>());
    users->setCurrentLanguage(QStringLiteral("de"));
    PromptTranslationController::Environment e = promptTranslationEnvironment();
    QStringList seen;
    QObject receiver;
    e.watchLanguage(&receiver, [&seen](QString code) { seen << code; });
    EXPECT_EQ(e.currentLanguage(), "de");
    run(app_->auth().signOut());
    EXPECT_EQ(e.currentLanguage(), "en");
    users->setCurrentLanguage(QStringLiteral("fr"));
    EXPECT_EQ(seen, QStringList{"en"});
    firebase::FirebaseApp::setInstance(nullptr);
}

}  // namespace
