// Translating the built-in library: the strict reading of the model's answers (one table per
// kind), the hashes and document ids that key the shared cache, the check of cached documents
// that any client may have written, and the controller on the loopback cloud with a scripted
// model and the virtual clock: one request per language and window, the cache reused, refused
// writes absorbed, and a failed type update clearing only its own language.
#include "features/meeting_types/prompt_translation_controller.h"
#include "features/meeting_types/prompt_translation_service.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/secure_storage.h"

#include "fake_cloud.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"

#include "support/prompt_translation_cloud_twin.h"
#include "support/prompt_translation_sources_twin.h"
#include "support/run_task.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using Service = PromptTranslationService;

// Lets failed comparisons print readable text. GoogleTest finds it by argument-dependent look-up
// in QString's own namespace, the global one, so it cannot move into the unnamed namespace below.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Five types: enough for the unchanged-ratio rule to be tested in tenths.
Json library() {
    // Each type has two translatable texts, name and description, so the library has ten fields
    // and one unchanged field is 0.1 of the ratio. The icon is not translated.
    Json types = Json::array();
    for (int i = 1; i <= 5; ++i)
        types.push_back({{"meetingType", "t" + std::to_string(i)},
                         {"meetingTypeName", "Name " + std::to_string(i)},
                         {"meetingTypeDescription", "Description " + std::to_string(i)},
                         {"meetingTypeIcon", "x"}});
    return {{"meetingTypes", types}};
}

// A German answer for the library whose first `unchanged` of its ten fields keep the source text.
Json listTranslations(int unchanged) {
    Json out = Json::array();
    // Counts fields across all types, name before description. With unchanged = 7, types 1 to 3
    // and the name of type 4 keep their source text, and "DE Description 4" is the first
    // translated one.
    int field = 0;
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i);
        const std::string name = (field++ < unchanged ? "" : "DE ") + ("Name " + n);
        const std::string description = (field++ < unchanged ? "" : "DE ") + ("Description " + n);
        out.push_back({{"meeting_type", "t" + n}, {"meeting_type_name", name}, {"meeting_type_description", description}});
    }
    return out;
}
// The default of 0 gives an answer in which each field is translated, the plain accepted case.
QString listAnswer(int unchanged = 0) { return QString::fromStdString(Json{{"translations", listTranslations(unchanged)}}.dump()); }

// Two goals with two and one quick prompts.
MeetingType typeFixture() {
    // Eight translatable fields: two goal texts plus a short and a friendly text for each of three
    // prompts. The long texts are not among them.
    MeetingType t;
    t.meetingType = "sales_meeting";
    t.meetingTypeName = "Sales Meeting";
    t.goals = {Goal{"Understand", {Prompt{"Summary", "Summarize so far", "Long 1"}, Prompt{"Next", "What next?", "Long 2"}}},
               Goal{"Decide", {Prompt{"Options", "List the options", "Long 3"}}}};
    return t;
}

// Matches typeFixture by index: goals 0 and 1, and below it the prompts (0,0), (0,1) and (1,0),
// since prompt_index starts again at 0 in each goal.
Json typeGoals() { return Json::array({{{"goal_index", 0}, {"goal_text", "Verstehen"}}, {{"goal_index", 1}, {"goal_text", "Entscheiden"}}}); }
Json typePrompts() {
    return Json::array({{{"goal_index", 0}, {"prompt_index", 0}, {"short_prompt", "Zusammenfassung"}, {"friendly_prompt", "Fasse zusammen"}},
                        {{"goal_index", 0}, {"prompt_index", 1}, {"short_prompt", "Weiter"}, {"friendly_prompt", "Was nun?"}},
                        {{"goal_index", 1}, {"prompt_index", 0}, {"short_prompt", "Optionen"}, {"friendly_prompt", "Liste sie"}}});
}
QString typeAnswer() { return QString::fromStdString(Json{{"goals", typeGoals()}, {"prompts", typePrompts()}}.dump()); }

// Turns the outcome into text that can stand in a table: empty means accepted, otherwise it is the
// error message. Only TranslationError is caught, so an exception of another type fails the test.
QString parseListError(const QString &language, const QString &answer) {
    try {
        Service::parseListTranslationResponse(language, answer, library());
    } catch (const TranslationError &e) {
        return e.message();
    }
    return {};
}

// The same for a type answer, always read against typeFixture.
QString parseTypeError(const QString &language, const QString &answer) {
    try {
        Service::parseTypeTranslationResponse(language, answer, typeFixture());
    } catch (const TranslationError &e) {
        return e.message();
    }
    return {};
}

// Json here is the ordered variant, so keys come out in the order they were added and whole
// strings can be compared.
QString dump(const Json &j) { return QString::fromStdString(j.dump()); }

TEST(AppServicesPromptTranslation, LanguageFormsAndDocumentIds) {
    struct Case {
        const char *in, *normalised, *base;
    } cases[] = {
        {"pt_br", "pt-BR", "pt"}, {" EN ", "en", "en"},      {"zh_tw", "zh-TW", "zh"}, {"ZH-tw", "zh-TW", "zh"},
        {"en-GB", "en-GB", "en"}, {"sr-latn-rs", "sr-LATN", "sr"}, {"", "", ""},
    };
    // Normalising is given the raw text and has to trim it itself, while baseLanguage gets it
    // trimmed. In "sr-latn-rs" only the first two parts survive and the second is put in capitals:
    // "sr-LATN".
    for (const auto &c : cases) {
        EXPECT_EQ(Service::normalizeLanguage(c.in), c.normalised) << c.in;
        EXPECT_EQ(Service::baseLanguage(QString(c.in).trimmed()), c.base) << c.in;
    }
    // Has the length and alphabet of a hex SHA-256, which is all the id builders need here.
    const QString hash(64, QLatin1Char('a'));
    EXPECT_EQ(Service::buildListDocId("zh_tw", hash), "ml_zh-TW_" + hash);
    // The type name is lowercased, and its space and dot become underscores: "My Type.v2" gives
    // my_type_v2.
    EXPECT_EQ(Service::buildTypeDocId("My Type.v2", "de", hash), "mt_my_type_v2_de_" + hash);
    // A language code from the user document cannot leave the collection.
    EXPECT_EQ(Service::buildListDocId("de/../../users/x", hash), "ml_de_______users_x_" + hash);
}

TEST(AppServicesPromptTranslation, HashesFollowTheSourceTextsOnly) {
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    // Base for the comparisons that follow: each variant changes a copy of it and is checked
    // against the same hash.
    Json lib = library();
    const QString listHash = Service::calculateListHash(lib);
    EXPECT_TRUE(hex.match(listHash).hasMatch()) << listHash.toStdString();
    // The entries are sorted by id, and keys other than the three texts do not count.
    Json reordered = lib;
    // After the reversal, entry 0 is t5, so the next line changes its icon. Order and icon differ
    // together, and the hash must still be equal.
    std::reverse(reordered["meetingTypes"].begin(), reordered["meetingTypes"].end());
    reordered["meetingTypes"][0]["meetingTypeIcon"] = "other";
    EXPECT_EQ(Service::calculateListHash(reordered), listHash);
    Json edited = lib;
    // One changed source text is enough for a new hash. As the hash is part of the document id,
    // translations of the old text are then no longer found.
    edited["meetingTypes"][2]["meetingTypeDescription"] = "Changed";
    EXPECT_NE(Service::calculateListHash(edited), listHash);
    // The hash is SHA-256 of the compact sorted array.
    Json expected = Json::array();
    for (int i = 1; i <= 5; ++i)
        expected.push_back({{"meeting_type", "t" + std::to_string(i)},
                            {"name", "Name " + std::to_string(i)},
                            {"description", "Description " + std::to_string(i)}});
    // Rebuilds the hash from its parts, so it fixes the key names, their order and the compact
    // form. A change to any of them would give new document ids and leave the cached translations
    // unused.
    EXPECT_EQ(listHash, QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(expected.dump()),
                                                                     QCryptographicHash::Sha256)
                                                .toHex()));

    const MeetingType type = typeFixture();
    const QString typeHash = Service::calculateTypeHash(type);
    EXPECT_TRUE(hex.match(typeHash).hasMatch());
    MeetingType swapped = type;
    // Unlike in the list, order counts here: translations refer to prompts by index, so after a
    // swap the old ones would stand beside the wrong prompts.
    std::swap(swapped.goals[0].prompts[0], swapped.goals[0].prompts[1]);
    EXPECT_NE(Service::calculateTypeHash(swapped), typeHash);
    MeetingType longer = type;
    longer.goals[1].prompts[0].longPrompt += "!";  // the long prompt is only context, yet a source text
    EXPECT_NE(Service::calculateTypeHash(longer), typeHash);
}

TEST(AppServicesPromptTranslation, RequestsCarryTheSourceAndTheKindsSchema) {
    // The request is itself JSON text, so it is parsed back and checked by field.
    const Json list = Json::parse(Service::buildListTranslationRequest(library(), "German").toStdString());
    EXPECT_EQ(list["target_language_name"], "German");
    EXPECT_EQ(list["meeting_types"].size(), 5u);
    // Comparing the full text also shows that the icon is left out. The request says "name" and
    // "description", while the answers use "meeting_type_name" and "meeting_type_description".
    EXPECT_EQ(dump(list["meeting_types"][0]), R"({"meeting_type":"t1","name":"Name 1","description":"Description 1"})");

    const Json type = Json::parse(Service::buildTypeTranslationRequest(typeFixture(), "German").toStdString());
    EXPECT_EQ(type["meeting_type"], "sales_meeting");
    // Prompts of all goals are sent as one flat list. Entry 2 is the only prompt of the second
    // goal, hence goal_index 1 and prompt_index 0.
    EXPECT_EQ(dump(type["prompts"][2]),
              R"({"goal_index":1,"prompt_index":0,"short_prompt":"Options","friendly_prompt":"List the options","long_prompt_context":"Long 3"})");

    const QString listSystem = Service::translationSystemPrompt("German", "de", TranslationRequestKind::List);
    const QString typeSystem = Service::translationSystemPrompt("German", "de", TranslationRequestKind::Type);
    EXPECT_TRUE(listSystem.startsWith("You are a professional translator. The source strings are in American English. "
                                      "Translate them into German (ISO de).\n\nRules:\n1. "));
    EXPECT_TRUE(listSystem.contains("Keep placeholders like {user_name} unchanged.\n\nReturn a SINGLE JSON object"));
    // The list prompt ends with rule 5; rule 6, on the long prompt's context, is added only for a
    // type, whose request is the one that carries that field.
    EXPECT_FALSE(listSystem.contains("6. "));
    EXPECT_TRUE(typeSystem.contains("unchanged.\n6. \"long_prompt_context\" is context only"));
    EXPECT_TRUE(typeSystem.endsWith("    ...\n  ]\n}\n"));
}

TEST(AppServicesPromptTranslation, ListAnswersAreReadStrictly) {
    Json missingOne = listTranslations(0);
    // Removes t2. What is left is t1, t3, t4, t5, so the next erase at position 2 removes t4.
    missingOne.erase(missingOne.begin() + 1);
    missingOne.erase(missingOne.begin() + 2);
    Json foreign = listTranslations(0);
    // Entry 4 was t5, so t5 is now missing as well; the expected message shows that the unknown id
    // is reported first. The duplicate below works the same way.
    foreign[4]["meeting_type"] = "x";
    Json duplicate = listTranslations(0);
    duplicate[4]["meeting_type"] = "t1";
    Json blank = listTranslations(0);
    blank[2]["meeting_type_description"] = "  ";
    Json numberName = listTranslations(0);
    numberName[0]["meeting_type_name"] = 3;
    Json nullId = listTranslations(0);
    // Null is read as an absent field and gives "missing", while a number in a text field gives
    // "must be string".
    nullId[0]["meeting_type"] = nullptr;
    const auto wrap = [](const Json &t) { return dump(Json{{"translations", t}}); };
    // The limit is strict: 6 of 10 unchanged is 0.60 and passes, 7 of 10 is 0.70 and fails. For
    // en-GB even 10 of 10 passes. An absent list is read as an empty one and so reports all five
    // ids, whereas a list of the wrong type is an error of its own.
    struct Case {
        const char *name;
        QString language, answer, error;  // error "" = accepted
    } cases[] = {
        {"plain", "de", listAnswer(), ""},
        {"json_fence", "de", "```json\n" + listAnswer() + "\n```", ""},
        {"bare_fence", "de", "  ```" + listAnswer() + "```  ", ""},
        {"ratio_0.60_passes", "de", listAnswer(6), ""},
        {"ratio_0.70_fails", "de", listAnswer(7), "list unchanged-ratio 0.70 > 0.6"},
        {"british_skips_the_ratio", "en-GB", listAnswer(10), ""},
        {"missing_two", "de", wrap(missingOne), "missing {t2, t4}"},
        {"unexpected", "de", wrap(foreign), "unexpected meeting_type x"},
        {"duplicate", "de", wrap(duplicate), "duplicate meeting_type t1"},
        {"blank_description", "de", wrap(blank), "list entry missing fields"},
        {"number_name", "de", wrap(numberName), "meeting_type_name must be string"},
        {"null_id_is_absent", "de", wrap(nullId), "meeting_type missing"},
        {"not_a_list", "de", R"({"translations": {"t1": 1}})", "translations must be a list, got Map"},
        {"element_not_object", "de", R"({"translations": [1]})", "translation at index 0 is not an object"},
        {"absent_list", "de", "{}", "missing {t1, t2, t3, t4, t5}"},
        {"array", "de", "[]", "not a JSON object"},
    };
    // The case name is printed with a failure, as the error text alone would not tell which row it
    // was.
    for (const auto &c : cases) EXPECT_EQ(parseListError(c.language, c.answer), c.error) << c.name;

    // Prose before a fence is not JSON; an answer past the size bound is refused before decoding.
    const QString prose = parseListError("de", "Here:\n```json\n" + listAnswer() + "\n```");
    EXPECT_TRUE(prose.startsWith("JSON decode failed: ")) << prose.toStdString();
    EXPECT_FALSE(prose.contains("last read")) << prose.toStdString();  // the message quotes no answer text
    // Leading spaces are legal JSON and the answer after them is good, so only the size bound can
    // cause this refusal.
    EXPECT_TRUE(parseListError("de", QString(Service::kMaxAnswerBytes + 1, QLatin1Char(' ')) + listAnswer())
                    .startsWith("JSON decode failed: "));
    // Names are trimmed and kept in answer order.
    Json padded = listTranslations(0);
    // The padding goes in before the swap, so the padded t1 ends up in second place. The checks
    // below therefore cover both trimming and order.
    padded[0]["meeting_type_name"] = "  DE Name 1 ";
    std::swap(padded[0], padded[1]);
    const auto list = Service::parseListTranslationResponse("de", wrap(padded), library());
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].meetingType, "t2");
    EXPECT_EQ(list[1], (MeetingTypeTranslation{"t1", "DE Name 1", "DE Description 1"}));
}

TEST(AppServicesPromptTranslation, TypeAnswersAreReadStrictly) {
    // Each case edits new copies of the good goals and prompts, so one case cannot affect the
    // next.
    const auto with = [](const std::function<void(Json &goals, Json &prompts)> &edit) {
        Json goals = typeGoals();
        Json prompts = typePrompts();
        edit(goals, prompts);
        return dump(Json{{"goals", goals}, {"prompts", prompts}});
    };
    Json unchangedGoals = typeGoals();
    // Only the third prompt keeps its German texts, which makes two translated fields.
    unchangedGoals[0]["goal_text"] = "Understand";
    unchangedGoals[1]["goal_text"] = "Decide";
    Json unchangedPrompts = typePrompts();
    unchangedPrompts[0]["short_prompt"] = "Summary";
    unchangedPrompts[0]["friendly_prompt"] = "Summarize so far";
    unchangedPrompts[1]["short_prompt"] = "Next";
    unchangedPrompts[1]["friendly_prompt"] = "What next?";
    // 6 of 8 fields unchanged: 0.75.
    const QString mostlyEnglish = dump(Json{{"goals", unchangedGoals}, {"prompts", unchangedPrompts}});
    // Counts come before contents: the extra prompt is a copy of the first, yet the count is
    // reported and not the duplicate. An index must be an integer by JSON type, so 0.0 and "0" are
    // refused. Ranges follow the goal: (1,1) fails because goal 1 has a single prompt. An index
    // above the signed 64-bit range is reported as the largest such value and does not wrap to a
    // negative number.
    struct Case {
        const char *name;
        QString answer, error;
    } cases[] = {
        {"plain", typeAnswer(), ""},
        {"one_goal_short", with([](Json &g, Json &) { g.erase(g.begin()); }), "goal count 1 != expected 2"},
        {"prompt_extra", with([](Json &, Json &p) { p.push_back(p[0]); }), "prompt count 4 != expected 3"},
        {"goals_not_list", R"({"goals": "a", "prompts": []})", "goals must be a list, got String"},
        {"goal_not_object", with([](Json &g, Json &) { g[1] = 2; }), "goal at index 1 is not an object"},
        {"goal_index_double", with([](Json &g, Json &) { g[0]["goal_index"] = 0.0; }), "goal_index must be int, got double"},
        {"goal_index_missing", with([](Json &g, Json &) { g[0].erase("goal_index"); }), "goal_index missing"},
        {"goal_blank", with([](Json &g, Json &) { g[1]["goal_text"] = " "; }), "goal missing fields"},
        {"goal_duplicate", with([](Json &g, Json &) { g[1]["goal_index"] = 0; }), "duplicate goal_index 0"},
        {"goal_out_of_range", with([](Json &g, Json &) { g[1]["goal_index"] = 2; }), "goal_index 2 out of range"},
        {"prompt_goal_index_text", with([](Json &, Json &p) { p[0]["goal_index"] = "0"; }),
         "prompt goal_index must be int, got String"},
        {"prompt_index_missing", with([](Json &, Json &p) { p[2].erase("prompt_index"); }), "prompt_index missing"},
        {"friendly_number", with([](Json &, Json &p) { p[1]["friendly_prompt"] = 1; }), "friendly_prompt must be string"},
        {"prompt_blank", with([](Json &, Json &p) { p[1]["short_prompt"] = ""; }), "prompt missing fields"},
        {"prompt_duplicate", with([](Json &, Json &p) { p[1]["prompt_index"] = 0; }), "duplicate prompt index 0:0"},
        {"prompt_out_of_range", with([](Json &, Json &p) { p[2]["prompt_index"] = 1; }), "prompt index (1,1) out of range"},
        {"prompt_negative_goal", with([](Json &, Json &p) { p[2]["goal_index"] = -1; }), "prompt index (-1,0) out of range"},
        {"huge_index", with([](Json &g, Json &) { g[1]["goal_index"] = 18446744073709551615ull; }),
         "goal_index 9223372036854775807 out of range"},
        {"mostly_english", mostlyEnglish, "unchanged-ratio 0.75 > 0.6"},
    };
    for (const auto &c : cases) EXPECT_EQ(parseTypeError("de", c.answer), c.error) << c.name;
    // The same answer is accepted for British English, where the ratio is not applied.
    EXPECT_EQ(parseTypeError("en-GB", mostlyEnglish), "");

    // Prompts nested in their goals take the goal's index.
    Json nested = typeGoals();
    nested[0]["prompts"] = Json::array({{{"prompt_index", 0}, {"short_prompt", "A"}, {"friendly_prompt", "a"}},
                                        {{"prompt_index", 1}, {"short_prompt", "B"}, {"friendly_prompt", "b"}}});
    // This prompt claims goal 0 but lies inside goal 1. The place wins, so it is read as (1,0)
    // below; taken at its word it would be a duplicate of (0,0).
    nested[1]["prompts"] = Json::array({{{"goal_index", 0}, {"prompt_index", 0}, {"short_prompt", "C"}, {"friendly_prompt", "c"}}});
    // The answer has no "prompts" at the top level at all; the nested ones alone fill the expected
    // three.
    const TypeTranslation result = Service::parseTypeTranslationResponse("de", dump(Json{{"goals", nested}}), typeFixture());
    ASSERT_EQ(result.prompts.size(), 3);
    EXPECT_EQ(result.prompts[2], (PromptTranslation{1, 0, "C", "c"}));
    EXPECT_EQ(result.goals[1], (GoalTranslation{1, "Entscheiden"}));
}

// A cached document passes the answer's structure rules or is refused; the unchanged ratio is not
// asked of it (British English documents keep most texts).
TEST(AppServicesPromptTranslation, CachedDocumentsPassTheStructureRules) {
    // Empty means the document was accepted. The messages are the same as for the model's answers.
    const auto cachedListError = [](const Json &translations) -> QString {
        try {
            Service::readCachedList(Json{{"kind", "list"}, {"translations", translations}}, library());
        } catch (const TranslationError &e) {
            return e.message();
        }
        return {};
    };
    Json foreign = listTranslations(0);
    foreign[3]["meeting_type"] = "evil";
    Json twice = listTranslations(0);
    twice[3]["meeting_type"] = "t1";
    Json empty = listTranslations(0);
    empty[0]["meeting_type_name"] = "";
    Json marker = listTranslations(0);
    // An object where a text belongs: it has to be refused as a non-string and not turned into
    // text.
    marker[0]["meeting_type_name"] = Json{{"$unsupported", true}};
    EXPECT_EQ(cachedListError(listTranslations(10)), "");
    EXPECT_EQ(cachedListError(foreign), "unexpected meeting_type evil");
    EXPECT_EQ(cachedListError(twice), "duplicate meeting_type t1");
    EXPECT_EQ(cachedListError(empty), "list entry missing fields");
    EXPECT_EQ(cachedListError(marker), "meeting_type_name must be string");
    // A cached list must be complete as well: with only t1 present, the other four are named as
    // missing.
    EXPECT_EQ(cachedListError(Json::array({listTranslations(0)[0]})), "missing {t2, t3, t4, t5}");

    // Counterpart for type documents, read against typeFixture.
    const auto cachedTypeError = [](const Json &doc) -> QString {
        try {
            Service::readCachedType(doc, typeFixture());
        } catch (const TranslationError &e) {
            return e.message();
        }
        return {};
    };
    Json outOfRange = typePrompts();
    // Goal 0 has prompts 0 and 1, so 7 points past its end.
    outOfRange[1]["prompt_index"] = 7;
    EXPECT_EQ(cachedTypeError(Json{{"goals", typeGoals()}, {"prompts", typePrompts()}}), "");
    EXPECT_EQ(cachedTypeError(Json{{"goals", typeGoals()}, {"prompts", outOfRange}}), "prompt index (0,7) out of range");
    // Our documents keep prompts at the top: nested ones in a cached copy are not looked for.
    Json nested = typeGoals();
    // Nesting is accepted in a model's answer but not here, so the count is 0 although three
    // prompts are in the document.
    nested[0]["prompts"] = typePrompts();
    EXPECT_EQ(cachedTypeError(Json{{"goals", nested}}), "prompt count 0 != expected 3");
}

// ---- the controller and the cache on the loopback cloud

class TranslationCloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The jump of 50 years comes before the cloud and the app exist, so none of their timers
        // can fall due through it.
        clock_->advance(std::chrono::hours(24 * 365 * 50));
        ASSERT_NE(cloud_.start(), 0);
        app_ = std::make_unique<firebase::FirebaseApp>(cloud_.clientOptions(dir_.filePath("cache")));
        // Has to be set before the sign-in below, so that the session goes to memory and not to
        // the machine's own key store.
        app_->auth().setSecureStorage(&storage_);
        cloud_.createUser("a@rozi.dev", "secret-pw");
        rozi::test::runTask(app_->auth().signInWithEmailAndPassword("a@rozi.dev", "secret-pw"));

        PromptTranslationCloudTwin::Script se;
        se.database = [this] { return &app_->firestore(QStringLiteral("(default)")); };
        // Breadcrumbs are how the tests tell a cache hit from a miss or a refused write; each one
        // also has its category checked here.
        se.breadcrumb = [this](CrashBreadcrumb b) {
            EXPECT_EQ(b.category, "translation_v3");
            breadcrumbs_.push_back(b.message.value_or(QString()));
        };
        service_ = std::make_unique<Service>(se);
    }

    // A controller over the fixture's language, type and scripted model.
    std::unique_ptr<PromptTranslationController> controller() {
        PromptTranslationSourcesTwin::Script e;
        // Read at the moment of the call, so a test switches the language of an existing
        // controller by assigning language_.
        e.currentLanguage = [this] { return language_; };
        // Nothing fires by itself: a test calls the stored handler. The context object is ignored
        // here, so the handler must not be called once its controller is gone.
        e.watchLanguage = [this](QObject *, std::function<void(QString)> h) { onLanguage_ = std::move(h); };
        e.currentMeetingType = [this] { return type_; };
        e.watchMeetingType = [this](QObject *, std::function<void(MeetingType)> h) { onType_ = std::move(h); };
        e.library = []() -> QCoro::Task<Json> { co_return library(); };
        e.translate = [this](QString intent, PromptTranslationController::ModelRequest r) { return answer(intent, r); };
        // Knows two languages only: any code but "de" is called French.
        e.englishName = [](QString code) { return code == "de" ? QStringLiteral("German") : QStringLiteral("French"); };
        return std::make_unique<PromptTranslationController>(service_.get(), e);
    }

    // The arguments are taken by value because the coroutine can be suspended at the gate long
    // after the caller's own copies are gone.
    QCoro::Task<QString> answer(QString intent, PromptTranslationController::ModelRequest r) {
        EXPECT_EQ(intent, "translation");
        EXPECT_EQ(r.maxTokens, 8192);
        // Recorded before the gate, so a test can wait for the request count and know that the
        // call is now held.
        requests_.push_back(r);
        AsyncEvent *gate = gate_;
        if (gate) co_await *gate;
        // Looked at only after the gate opens. An empty queue plays an unreachable model, and the
        // error is deliberately not a TranslationError, which stands for a bad answer.
        if (answers_.empty()) throw std::runtime_error("model unreachable");
        const QString a = answers_.front();
        answers_.pop_front();
        co_return a;
    }

    // Tells the two kinds apart by the plural key: a type request has "meeting_type" but no
    // "meeting_types".
    bool listRequest(const PromptTranslationController::ModelRequest &r) const { return r.user.contains("meeting_types"); }
    int count(const QString &breadcrumb) const { return int(std::count(breadcrumbs_.begin(), breadcrumbs_.end(), breadcrumb)); }
    QStringList translationDocs() const { return cloud_.documentPaths("(default)", "shared_translations_v3/"); }
    void advance(std::chrono::milliseconds by) { clock_->advance(by); }

    // First member, so the virtual clock is in place before the others are built and goes after
    // they are destroyed. In the same way the cloud and the storage outlive the app, and the app
    // outlives the service.
    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    firebase::fake::FakeCloud cloud_;
    InMemorySecureStorage storage_;
    std::unique_ptr<firebase::FirebaseApp> app_;
    std::unique_ptr<Service> service_;

    QString language_ = "de";
    MeetingType type_ = typeFixture();
    std::function<void(QString)> onLanguage_;
    std::function<void(MeetingType)> onType_;
    std::deque<QString> answers_;
    std::vector<PromptTranslationController::ModelRequest> requests_;
    // Null lets the model answer at once. Otherwise it points at an event local to the test, so
    // held calls must be finished before that test returns.
    AsyncEvent *gate_ = nullptr;
    QStringList breadcrumbs_;
};

using AppControllersPromptTranslation = TranslationCloudFixture;

TEST_F(AppControllersPromptTranslation, GermanListIsTranslatedOnceThenReadFromTheCache) {
    type_ = MeetingType{"business_meetings", "Business Meetings", "", "", {}};  // no goals: nothing to ask
    answers_ = {listAnswer()};
    auto c = controller();
    c->onInit();
    // Version 2 is one step for the list and one for the type without goals, which moves the
    // version without a request.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return c->getTranslationsForLanguage("de").has_value() && c->translationVersion() == 2; }));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(requests_[0].system.startsWith("You are a professional translator."));
    EXPECT_TRUE(requests_[0].system.contains("(ISO de)"));
    EXPECT_TRUE(listRequest(requests_[0]));
    // Position 4 is the fifth entry, t5, in the order of the answer.
    EXPECT_EQ(c->getTranslationsForLanguage("de")->value(4), (MeetingTypeTranslation{"t5", "DE Name 5", "DE Description 5"}));

    const QStringList docs = translationDocs();
    ASSERT_EQ(docs.size(), 1);
    // The id carries the kind, the language and the library's hash, so another client with the
    // same library looks for the same document.
    EXPECT_TRUE(QRegularExpression("^shared_translations_v3/ml_de_[0-9a-f]{64}$").match(docs[0]).hasMatch()) << docs[0].toStdString();
    const firebase::Map doc = *cloud_.document("(default)", docs[0]);
    EXPECT_EQ(doc.value(u"kind").toString(), "list");
    EXPECT_EQ(doc.value(u"language").toString(), "de");
    EXPECT_EQ(doc.value(u"schema_version").toInteger(), 1);
    EXPECT_TRUE(doc.value(u"created_at").toTimestamp().has_value());
    EXPECT_EQ(doc.value(u"translations").array().size(), 5u);
    EXPECT_EQ(count("list_save_ok"), 1);

    // Within the window nothing happens; afterwards the shared cache answers, not the model.
    rozi::test::runTask(c->checkAndUpdateMeetingTypeTranslations("de"));
    // Still 1: the repeated call ended before it even looked into the cache.
    EXPECT_EQ(count("list_cache_miss"), 1);
    advance(std::chrono::milliseconds(2000));
    auto fresh = controller();  // another client: nothing in memory
    rozi::test::runTask(fresh->checkAndUpdateMeetingTypeTranslations("de"));
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(count("list_cache_hit"), 1);
    // One step only, since this controller was asked for the list and not for a type.
    EXPECT_EQ(fresh->translationVersion(), 1);
    EXPECT_EQ(fresh->getTranslationsForLanguage("de"), c->getTranslationsForLanguage("de"));
    // English is never translated.
    rozi::test::runTask(fresh->checkAndUpdateMeetingTypeTranslations("en"));
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(AppControllersPromptTranslation, ConcurrentListCallsShareOneModelRequest) {
    // Holds the first call inside the model, so that the second surely arrives while the first is
    // unfinished.
    AsyncEvent gate;
    gate_ = &gate;
    answers_ = {listAnswer()};
    auto c = controller();
    auto first = c->checkAndUpdateMeetingTypeTranslations("de");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return requests_.size() == 1; }));
    auto second = c->checkAndUpdateMeetingTypeTranslations("de");
    gate.set();
    // The second task is awaited first on purpose: when it returns, the list must already be held,
    // which the next line checks before the first task is awaited.
    rozi::test::runTask(std::move(second));  // released when the first one is done
    EXPECT_TRUE(c->getTranslationsForLanguage("de").has_value());
    rozi::test::runTask(std::move(first));
    EXPECT_EQ(requests_.size(), 1u);
    // The waiting call neither asked the model nor published the list a second time.
    EXPECT_EQ(c->translationVersion(), 1);
}

// Any client may write the cache: a document made for this language and library whose content names
// a type the library lacks is a miss, and the fresh translation is held though the cache refuses
// to overwrite it.
TEST_F(AppControllersPromptTranslation, ForeignCachedListIsAMissAndARefusedWriteKeepsTheResult) {
    // Hash and id come from the same functions the controller uses, so the planted document is the
    // very one it will look up.
    const QString hash = Service::calculateListHash(library());
    const QString path = "shared_translations_v3/" + Service::buildListDocId("de", hash);
    firebase::Array items;
    // Only the third id is wrong. One foreign entry is enough to refuse the whole document,
    // including the four with known ids.
    for (int i = 1; i <= 5; ++i)
        items.push_back(firebase::Map{{"meeting_type", i == 3 ? QString("injected") : "t" + QString::number(i)},
                                      {"meeting_type_name", "<b>Evil</b>"},
                                      {"meeting_type_description", "x"}});
    // Placed before writes are refused, so the cache holds the bad document when the controller
    // tries to save its own.
    cloud_.putDocument("(default)", path,
                       firebase::Map{{"kind", "list"}, {"language", "de"}, {"source_hash", hash},
                                     {"translations", firebase::Value(items)}, {"schema_version", 1}});
    cloud_.refuseWrites("shared_translations_v3");
    answers_ = {listAnswer()};
    auto c = controller();
    rozi::test::runTask(c->checkAndUpdateMeetingTypeTranslations("de"));
    EXPECT_EQ(count("list_cache_malformed"), 1);
    EXPECT_EQ(count("list_cache_hit"), 0);
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(count("list_save_rejected_existing"), 1);
    ASSERT_TRUE(c->getTranslationsForLanguage("de").has_value());
    // Entry 2 is t3 from the model and not "injected": the held result does not depend on the
    // save.
    EXPECT_EQ(c->getTranslationsForLanguage("de")->value(2).meetingType, "t3");
    EXPECT_EQ(c->translationVersion(), 1);

    // A refused write of a document nobody wrote is told apart.
    cloud_.removeDocument("(default)", path);
    // A new controller, because the first one already holds the list and its window has begun.
    // Writes are still refused, but no document is there any more.
    auto other = controller();
    answers_ = {listAnswer()};
    rozi::test::runTask(other->checkAndUpdateMeetingTypeTranslations("de"));
    EXPECT_EQ(count("list_save_rejected_missing"), 1);
    EXPECT_TRUE(other->getTranslationsForLanguage("de").has_value());
}

TEST_F(AppControllersPromptTranslation, ListFailuresStoreNothingOrForgetTheLanguage) {
    auto c = controller();
    // 7 of 10 fields are unchanged, and 0.70 is above the limit of 0.6.
    answers_ = {listAnswer(7)};  // mostly English: refused, nothing written
    rozi::test::runTask(c->checkAndUpdateMeetingTypeTranslations("de"));
    EXPECT_FALSE(c->getTranslationsForLanguage("de").has_value());
    EXPECT_TRUE(translationDocs().isEmpty());
    EXPECT_EQ(c->translationVersion(), 0);

    // Steps past the two-second window, within which a repeated call for the same language would
    // be skipped.
    advance(std::chrono::milliseconds(2000));
    answers_ = {listAnswer()};
    rozi::test::runTask(c->checkAndUpdateMeetingTypeTranslations("de"));
    ASSERT_TRUE(c->getTranslationsForLanguage("de").has_value());

    // A failing model call forgets the held list, and the next call may try at once.
    advance(std::chrono::milliseconds(2000));
    // With the document still in place the cache would answer and the model would not be asked, so
    // no failure could happen.
    cloud_.removeDocument("(default)", translationDocs().value(0));
    rozi::test::runTask(c->checkAndUpdateMeetingTypeTranslations("de"));  // no answer scripted: throws inside
    EXPECT_FALSE(c->getTranslationsForLanguage("de").has_value());
}

TEST_F(AppControllersPromptTranslation, TypeIsTranslatedStoredAndReadBack) {
    answers_ = {typeAnswer()};
    auto c = controller();
    // Called directly, without onInit, so no list request is made beside it and the counts below
    // concern the type alone.
    rozi::test::runTask(c->checkAndUpdateTranslations(type_));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_FALSE(listRequest(requests_[0]));
    EXPECT_TRUE(requests_[0].system.contains("Per-type schema:"));
    EXPECT_EQ(c->getGoalTranslationsForMeetingType("sales_meeting", "de")->value(1), (GoalTranslation{1, "Entscheiden"}));
    EXPECT_EQ(c->getTranslationsForMeetingType("sales_meeting", "de")->size(), 3);
    // Results are held per language: German being there says nothing about French.
    EXPECT_FALSE(c->getTranslationsForMeetingType("sales_meeting", "fr").has_value());
    const QStringList docs = translationDocs();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_TRUE(docs[0].startsWith("shared_translations_v3/mt_sales_meeting_de_"));
    EXPECT_EQ(cloud_.document("(default)", docs[0])->value(u"meeting_type").toString(), "sales_meeting");

    // Another client reads it from the cache; a wrong answer later leaves the held result alone.
    auto other = controller();
    rozi::test::runTask(other->checkAndUpdateTranslations(type_));
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(other->getTranslationsForMeetingType("sales_meeting", "de"), c->getTranslationsForMeetingType("sales_meeting", "de"));
    // Takes away the cached copy, which forces the next call to ask the model again.
    cloud_.removeDocument("(default)", docs[0]);
    // One goal where two are expected. The answer is refused by its count, and a refused answer
    // keeps the three prompts held before; a model call that fails outright clears them, as a
    // later test shows.
    answers_ = {dump(Json{{"goals", Json::array({typeGoals()[0]})}, {"prompts", typePrompts()}})};
    rozi::test::runTask(other->checkAndUpdateTranslations(type_));
    EXPECT_EQ(requests_.size(), 2u);
    EXPECT_EQ(other->getTranslationsForMeetingType("sales_meeting", "de")->size(), 3);

    // A type without goals only moves the version.
    const int version = other->translationVersion();
    // Compared with the version just before, as the earlier calls have moved it already.
    rozi::test::runTask(other->checkAndUpdateTranslations(MeetingType{"journalism", "Journalism", "", "", {}}));
    EXPECT_EQ(other->translationVersion(), version + 1);
    EXPECT_EQ(requests_.size(), 2u);
}

// The language switches while a German type update waits for the model; when that update fails,
// the German prompts go and the French ones stay.
TEST_F(AppControllersPromptTranslation, FailedTypeUpdateClearsItsOwnLanguage) {
    answers_ = {typeAnswer()};
    auto c = controller();
    rozi::test::runTask(c->checkAndUpdateTranslations(type_));  // de held
    // The update takes the language from here, so the same type is now translated and held a
    // second time, under "fr".
    language_ = "fr";
    answers_ = {typeAnswer()};
    rozi::test::runTask(c->checkAndUpdateTranslations(type_));  // fr held
    ASSERT_TRUE(c->getTranslationsForMeetingType("sales_meeting", "fr").has_value());

    // Both cached documents go, so the German update below cannot be served from the cache and has
    // to reach the model.
    for (const QString &doc : translationDocs()) cloud_.removeDocument("(default)", doc);
    language_ = "de";
    AsyncEvent gate;
    // Set only now, so the two earlier requests were not held up.
    gate_ = &gate;
    auto failing = c->checkAndUpdateTranslations(type_);
    // The third request is on record, so the German update has taken its language and is waiting.
    // Only then may language_ change, or the update would run as French.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return requests_.size() == 3; }));
    language_ = "fr";
    gate.set();  // no answer scripted: the model call fails
    rozi::test::runTask(std::move(failing));
    // The update clears the language it began with, not the one current when it fails.
    EXPECT_FALSE(c->getTranslationsForMeetingType("sales_meeting", "de").has_value());
    EXPECT_TRUE(c->getTranslationsForMeetingType("sales_meeting", "fr").has_value());
    EXPECT_TRUE(c->getGoalTranslationsForMeetingType("sales_meeting", "de").has_value());  // goals stay
}

TEST_F(AppControllersPromptTranslation, TriggersFollowTheLanguageAndTheTypeWithinTheirWindows) {
    language_ = "en";
    auto c = controller();
    c->onInit();
    // Checks that onInit has registered both handlers; calling an empty std::function would throw.
    ASSERT_TRUE(onLanguage_ && onType_);
    // English: nothing, and the windows are reset.
    onType_(type_);
    // With English as the current language, a type change asks for nothing.
    EXPECT_TRUE(requests_.empty());

    // fr, de, fr within 2 s: fr and de run, the second fr is skipped.
    answers_ = {listAnswer(), typeAnswer(), listAnswer(), typeAnswer()};
    // Set before the handler is called, because the controller also reads the current language
    // itself. The scripted answers form one queue, list before type for each language, so they fit
    // only if the requests come in that order.
    language_ = "fr";
    onLanguage_("fr");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return c->getTranslationsForMeetingType("sales_meeting", "fr").has_value(); }));
    language_ = "de";
    onLanguage_("de");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return c->getTranslationsForMeetingType("sales_meeting", "de").has_value(); }));
    language_ = "fr";
    onLanguage_("fr");
    // Something that must not happen cannot be waited for, so events run for a short while
    // instead. The virtual clock is not advanced, so the window stays open.
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    // Two languages with a list and a type request each; the second switch to French added none.
    EXPECT_EQ(requests_.size(), 4u);
    EXPECT_EQ(count("list_cache_miss"), 2);

    // The same type twice within 2 s: one update (one cache read).
    const int reads = count("type_cache_hit");
    onType_(type_);
    onType_(type_);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("type_cache_hit") == reads + 1; }));
    rozi::test::processEventsFor(std::chrono::milliseconds(50));
    // Checked again after more event processing, as the wait above would already end at the first
    // hit and could miss a late second one.
    EXPECT_EQ(count("type_cache_hit"), reads + 1);

    // Back to English resets the language window: fr acts again at once (its list still inside
    // the list window, its type read from the cache).
    onLanguage_("en");
    // The handler was given "en" while language_ still said German; it now gets its new value
    // before the next call.
    language_ = "fr";
    onLanguage_("fr");
    ASSERT_TRUE(rozi::test::spinUntil([&] { return count("type_cache_hit") == reads + 2; }));
    // No hit means that the list was not even looked up: its own window still held it back, and
    // only the type was read again.
    EXPECT_EQ(count("list_cache_hit"), 0);
    EXPECT_EQ(requests_.size(), 4u);
}

}  // namespace
