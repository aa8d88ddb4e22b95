/*
 * Turns library texts into requests for a language model, checks what comes back, and keeps
 * translations as Firestore documents. A full round hashes the source texts, looks for a document
 * under that hash, and on a miss builds the system prompt and request, parses the answer and saves
 * it under the same hash. One pair of readers, readList and readType, checks both model answers
 * and cached documents, with a Checks value switching off the rules meant for answers only. Broken
 * content raises TranslationError: the parse methods let it reach their caller, while the cache
 * getters turn it into a miss. The hash passed to a getter and to its save method must come from
 * the same source texts, or the saved document is not found again.
 */
#include "features/meeting_types/prompt_translation_service.h"

#include <stdexcept>

#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include "crash_reports/crash_report_client.h"

#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace {

using Json = PromptTranslationService::Json;

std::string utf8(const QString &s) { return s.toStdString(); }
// Throws the JSON library's own type error when the value is no string, not a TranslationError, so
// callers test is_string() first.
QString text(const Json &j) { return QString::fromStdString(j.get<std::string>()); }

// The name of a JSON value's type in the messages.
QString typeName(const Json &j) {
    switch (j.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return QStringLiteral("int");
    case Json::value_t::number_float: return QStringLiteral("double");
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::array: return QStringLiteral("List");
    case Json::value_t::object: return QStringLiteral("Map");
    default: return QStringLiteral("unknown");
    }
}

// Every rule broken in an answer or a cached document ends here. The cache getters catch only
// TranslationError around their readers, so a rule reported with another exception type would
// escape them instead of counting as a miss.
[[noreturn]] void fail(const QString &message) { throw TranslationError(message); }

// The member `key` of an object; null (absent) when missing.
const Json &member(const Json &object, const char *key) {
    static const Json none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A text field that must be present and a string.
QString requiredText(const Json &object, const char *key) {
    const Json &v = member(object, key);
    if (v.is_null()) fail(QString::fromLatin1(key) + " missing");
    if (!v.is_string()) fail(QString::fromLatin1(key) + " must be string");
    return text(v);
}

// An integer field; `label` is the name in the message. Numbers beyond 64 bits read as the
// largest, which no range admits.
qint64 requiredInt(const Json &object, const char *key, const QString &label) {
    const Json &v = member(object, key);
    if (v.is_null()) fail(label + " missing");
    // The JSON parser stores non-negative integers as unsigned, so this is the usual branch for
    // indices in a model answer. Without the clamp, 9223372036854775808 would wrap to a negative
    // number in the cast; with it the caller's range check reports a large index.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    // Floats are refused even when whole: an answer with 1.0 as an index fails with "must be int,
    // got double". Negative integers pass here and are left to the caller's range check.
    if (!v.is_number_integer()) fail(label + " must be int, got " + typeName(v));
    return v.get<qint64>();
}

// A library entry's field as text, "" when absent.
QString entryText(const Json &entry, const char *key) {
    // Values that are neither text nor null become their JSON form, so an id of 5 reads as "5".
    // The hash and the comparison with translations both go through this function and therefore
    // see the same text.
    const Json &v = member(entry, key);
    if (v.is_string()) return text(v);
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump());
}

// Returns pointers into `library`, in its order: the caller must keep the library alive and
// unchanged while it uses them. A library of the wrong shape gives an empty list, and entries that
// are not objects are skipped rather than reported.
std::vector<const Json *> libraryEntries(const Json &library) {
    std::vector<const Json *> out;
    if (!library.is_object()) return out;
    const Json &types = member(library, "meetingTypes");
    if (!types.is_array()) return out;
    for (const Json &e : types)
        if (e.is_object()) out.push_back(&e);
    return out;
}

// Hashes the compact dump. The ordered JSON type keeps keys in insertion order, so the key names
// and their order in the two hash methods are part of the result: renaming or reordering one
// changes every hash, and existing cache documents are no longer found.
QString sha256Hex(const Json &value) {
    const std::string compact = value.dump();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(compact), QCryptographicHash::Sha256).toHex());
}

// The answer without one surrounding code fence (``` or ```json), trimmed.
QString stripCodeFence(const QString &trimmed) {
    // The fence must open and close the whole trimmed answer. With prose before or after it there
    // is no match, the text stays as it is and the JSON parser rejects it. The capture is lazy so
    // that the optional line break before the closing fence stays out of it.
    static const QRegularExpression fence(QStringLiteral("^```(?:json)?\\s*\\n?([\\s\\S]*?)\\n?```$"));
    const QRegularExpressionMatch m = fence.match(trimmed);
    return m.hasMatch() ? m.captured(1).trimmed() : trimmed;
}

// The answer decoded as one JSON object.
Json decodeAnswer(const QString &answer) {
    // The limit applies to the raw UTF-8 bytes, before trimming, the fence pattern and the parser,
    // so an oversized answer costs none of that work.
    const QByteArray bytes = answer.toUtf8();
    if (bytes.size() > PromptTranslationService::kMaxAnswerBytes)
        fail("JSON decode failed: answer of " + QString::number(bytes.size()) + " bytes exceeds " +
             QString::number(PromptTranslationService::kMaxAnswerBytes));
    const QByteArray body = stripCodeFence(answer.trimmed()).toUtf8();
    JsonVariant::ParseFailure failure;
    std::optional<Json> parsed = JsonVariant::parseText<Json>(body, JsonVariant::kMaxParseDepth, &failure);
    if (!parsed) {
        // The parser's description without its quote of the answer: logs never carry answer text.
        std::string description = failure.tooDeep ? std::string("nested too deeply") : failure.message;
        // The description is cut from this marker on, since what follows it repeats part of the
        // answer. A change in the parser's wording of the marker would let that text into the
        // messages.
        if (const auto quote = description.find("; last read:"); quote != std::string::npos) description.erase(quote);
        fail("JSON decode failed: " + QString::fromStdString(description));
    }
    if (!parsed->is_object()) fail(QStringLiteral("not a JSON object"));
    // Moves the object out of the optional; returning *parsed directly would copy the whole tree.
    return std::move(*parsed);
}

// Writes the measured share with two decimals in front of the limit, so 4 of 6 unchanged texts
// begin the message with "0.67 > ".
QString ratioText(double ratio) { return QString::number(ratio, 'f', 2) + " > " + QString::number(PromptTranslationService::kMaxUnchangedRatio); }

// The defaults are the full checks for a model answer, which the parse methods request with {}.
// The cache readers switch both off.
struct Checks {
    bool unchangedRatio = true;  // answers only: a cached copy is compared through its identity
    bool nestedPrompts = true;   // answers only: our documents keep the prompts at the top
};

// Accepts a list only as a whole: every library id exactly once, no foreign id, and each text
// non-empty after trimming. The first broken rule throws, so no partial list is returned. The
// result follows the order of the input, not that of the library, so callers match entries by id.
QList<MeetingTypeTranslation> readList(const QString &language, const Json &object, const Json &library, Checks checks) {
    const std::vector<const Json *> entries = libraryEntries(library);
    std::vector<QString> expectedOrder;
    QSet<QString> expected;
    std::map<QString, const Json *> source;
    for (const Json *e : entries) {
        const QString id = entryText(*e, "meetingType");
        // Repeated ids in the library count once, and expectedOrder remembers where each first
        // appeared so that the message about missing ids follows the library's order.
        if (!expected.contains(id)) expectedOrder.push_back(id);
        expected.insert(id);
        // emplace keeps the first entry for an id, so with duplicates the unchanged check compares
        // against the first one's texts.
        source.emplace(id, e);
    }

    static const Json empty = Json::array();
    // An absent or null list is read as empty. It then fails below with the names of the missing
    // ids, unless the library has no entries either.
    const Json &translations = member(object, "translations").is_null() ? empty : member(object, "translations");
    if (!translations.is_array()) fail("translations must be a list, got " + typeName(translations));
    for (std::size_t i = 0; i < translations.size(); ++i)
        if (!translations[i].is_object()) fail("translation at index " + QString::number(i) + " is not an object");

    QList<MeetingTypeTranslation> out;
    QSet<QString> taken;
    for (const Json &t : translations) {
        const QString id = requiredText(t, "meeting_type");
        const QString name = requiredText(t, "meeting_type_name").trimmed();
        const QString description = requiredText(t, "meeting_type_description").trimmed();
        // Name and description are already trimmed, so texts of blanks alone fail here. The id is
        // not trimmed: one with stray spaces is rejected below as unexpected.
        if (id.isEmpty() || name.isEmpty() || description.isEmpty()) fail(QStringLiteral("list entry missing fields"));
        if (!expected.contains(id)) fail("unexpected meeting_type " + id);
        if (taken.contains(id)) fail("duplicate meeting_type " + id);
        taken.insert(id);
        out.push_back({id, name, description});
    }
    // Each id in `taken` has passed the `expected` test, so comparing the sizes is enough to tell
    // whether one is missing. With three expected ids and two taken, the loop then names the
    // third.
    if (taken.size() < expected.size()) {
        QStringList missing;
        for (const QString &id : expectedOrder)
            if (!taken.contains(id)) missing << id;
        fail("missing {" + missing.join(QStringLiteral(", ")) + "}");
    }
    // English targets are exempt because a correct en-GB text is often identical to its American
    // source. The base language is compared, so "en", "en-GB" and "en_AU" all skip the ratio.
    if (!checks.unchangedRatio || PromptTranslationService::baseLanguage(language) == QLatin1String("en")) return out;
    int total = 0;
    int unchanged = 0;
    for (const MeetingTypeTranslation &t : out) {
        // Each entry contributes two texts. With three entries, of which two came back wholly
        // unchanged, that is 4 of 6, or 0.67. Some equal texts are tolerated, because brands and
        // proper nouns may rightly stay as they are.
        total += 2;
        const Json &e = *source.at(t.meetingType);
        unchanged += t.meetingTypeName == entryText(e, "meetingTypeName");
        unchanged += t.meetingTypeDescription == entryText(e, "meetingTypeDescription");
    }
    if (total > 0 && double(unchanged) / total > PromptTranslationService::kMaxUnchangedRatio)
        fail("list unchanged-ratio " + ratioText(double(unchanged) / total));
    return out;
}

// Checks the goals and prompts of one type against the type itself. The counts must match, and
// each index must be in range and used once; together these mean that every goal and prompt is
// covered, so no separate search for missing ones is needed. The results keep the input's order
// and must be matched by index.
TypeTranslation readType(const QString &language, const Json &object, const MeetingType &type, Checks checks) {
    const Json &goalsIn = member(object, "goals");
    // A copy, unlike goalsIn, because it may be replaced below by the prompts gathered from the
    // goals.
    Json prompts = member(object, "prompts");
    if (!goalsIn.is_null() && !goalsIn.is_array()) fail("goals must be a list, got " + typeName(goalsIn));
    if (!prompts.is_null() && !prompts.is_array()) fail("prompts must be a list, got " + typeName(prompts));
    // A model may put the prompts inside their goals instead of beside them. They are gathered
    // only when the top-level list is absent or null; an empty top-level list is taken as the
    // answer and goes to the count check.
    if (checks.nestedPrompts && prompts.is_null() && goalsIn.is_array()) {
        Json gathered = Json::array();
        for (const Json &g : goalsIn) {
            if (!g.is_object()) continue;
            const Json &inner = member(g, "prompts");
            if (!inner.is_array()) continue;
            const Json &goalIndex = member(g, "goal_index");
            for (const Json &p : inner) {
                if (!p.is_object()) continue;
                Json copy = p;
                // The enclosing goal decides which goal the prompt belongs to and overrides any
                // goal_index in the prompt itself. Without an index on the goal, the prompt's own
                // one stays.
                if (!goalIndex.is_null()) copy["goal_index"] = goalIndex;
                gathered.push_back(std::move(copy));
            }
        }
        // When nothing was gathered, prompts stays null and becomes an empty list below, which
        // passes only for a type that has no prompts.
        if (!gathered.empty()) prompts = std::move(gathered);
    }
    static const Json empty = Json::array();
    const Json &goals = goalsIn.is_null() ? empty : goalsIn;
    if (prompts.is_null()) prompts = Json::array();

    // For a type whose two goals have 3 and 1 prompts, the input must bring exactly 2 goals and 4
    // prompts.
    qsizetype expectedPrompts = 0;
    for (const Goal &g : type.goals) expectedPrompts += g.prompts.size();
    if (qsizetype(goals.size()) != type.goals.size())
        fail("goal count " + QString::number(goals.size()) + " != expected " + QString::number(type.goals.size()));
    if (qsizetype(prompts.size()) != expectedPrompts)
        fail("prompt count " + QString::number(prompts.size()) + " != expected " + QString::number(expectedPrompts));
    for (std::size_t i = 0; i < goals.size(); ++i)
        if (!goals[i].is_object()) fail("goal at index " + QString::number(i) + " is not an object");
    for (std::size_t i = 0; i < prompts.size(); ++i)
        if (!prompts[i].is_object()) fail("prompt at index " + QString::number(i) + " is not an object");

    TypeTranslation out;
    std::set<qint64> goalsTaken;
    for (const Json &g : goals) {
        const qint64 index = requiredInt(g, "goal_index", QStringLiteral("goal_index"));
        const QString goalText = requiredText(g, "goal_text").trimmed();
        if (goalText.isEmpty()) fail(QStringLiteral("goal missing fields"));
        // The duplicate test comes before the range test, but an index enters the set only after
        // passing both, so an index outside the type is always reported as out of range.
        if (goalsTaken.count(index)) fail("duplicate goal_index " + QString::number(index));
        if (index < 0 || index >= type.goals.size()) fail("goal_index " + QString::number(index) + " out of range");
        goalsTaken.insert(index);
        // Narrowing to int loses nothing, as the range check has just bounded the index by the
        // number of goals.
        out.goals.push_back({int(index), goalText});
    }
    std::set<std::pair<qint64, qint64>> promptsTaken;
    for (const Json &p : prompts) {
        const qint64 goalIndex = requiredInt(p, "goal_index", QStringLiteral("prompt goal_index"));
        const qint64 promptIndex = requiredInt(p, "prompt_index", QStringLiteral("prompt_index"));
        const QString shortPrompt = requiredText(p, "short_prompt").trimmed();
        const QString friendlyPrompt = requiredText(p, "friendly_prompt").trimmed();
        if (shortPrompt.isEmpty() || friendlyPrompt.isEmpty()) fail(QStringLiteral("prompt missing fields"));
        const QString pair = QString::number(goalIndex) + ":" + QString::number(promptIndex);
        if (promptsTaken.count({goalIndex, promptIndex})) fail("duplicate prompt index " + pair);
        // The order of these conditions matters: goalIndex must be known to be in range before
        // type.goals[goalIndex] is read for the bound on promptIndex. With goals of 3 and 1
        // prompts, the pair (1,0) passes and (1,1) does not.
        if (goalIndex < 0 || goalIndex >= type.goals.size() || promptIndex < 0 ||
            promptIndex >= type.goals[goalIndex].prompts.size())
            fail("prompt index (" + QString::number(goalIndex) + "," + QString::number(promptIndex) + ") out of range");
        promptsTaken.insert({goalIndex, promptIndex});
        out.prompts.push_back({int(goalIndex), int(promptIndex), shortPrompt, friendlyPrompt});
    }
    if (!checks.unchangedRatio || PromptTranslationService::baseLanguage(language) == QLatin1String("en")) return out;
    // A goal has one text and a prompt two, so 2 goals and 4 prompts make 10 texts; with 8 of them
    // equal to the source the ratio is 0.80. The indexing in the loops below relies on the range
    // checks above.
    const qsizetype total = out.goals.size() + 2 * out.prompts.size();
    qsizetype unchanged = 0;
    for (const GoalTranslation &g : out.goals) unchanged += g.goalText == type.goals[g.goalIndex].goal;
    for (const PromptTranslation &p : out.prompts) {
        const Prompt &s = type.goals[p.goalIndex].prompts[p.promptIndex];
        unchanged += (p.shortPrompt == s.shortPrompt) + (p.friendlyPrompt == s.friendlyPrompt);
    }
    if (total > 0 && double(unchanged) / double(total) > PromptTranslationService::kMaxUnchangedRatio)
        fail("unchanged-ratio " + ratioText(double(unchanged) / double(total)));
    return out;
}

// A document field as JSON, `depth` levels of arrays and maps deep at most; deeper values and
// the kinds JSON lacks (timestamps, bytes, references, points) become an empty marker object,
// which no rule takes for a text or an index.
Json toJson(const firebase::Value &v, int depth) {
    using firebase::ValueType;
    // Scalars convert at any depth; only arrays and maps use up a level. A container met at depth
    // 0 leaves the switch by break and ends as the marker. This also bounds the recursion for
    // documents nested deeper than the expected shape.
    switch (v.type()) {
    case ValueType::Null: return nullptr;
    case ValueType::Boolean: return v.toBool();
    case ValueType::Integer: return v.toInteger();
    case ValueType::Double: return v.toDouble();
    case ValueType::String: return utf8(v.toString());
    case ValueType::Array: {
        if (depth <= 0) break;
        Json out = Json::array();
        for (const firebase::Value &e : v.array()) out.push_back(toJson(e, depth - 1));
        return out;
    }
    case ValueType::Map: {
        if (depth <= 0) break;
        Json out = Json::object();
        for (const auto &[key, value] : v.map()) out[utf8(key)] = toJson(value, depth - 1);
        return out;
    }
    default: break;
    }
    return Json{{"$unsupported", true}};
}

// Converts all fields of a document, also those that the readers do not use. With three levels,
// the list takes the first, its objects the second, and their texts are reached with one level to
// spare.
Json toJson(const firebase::Map &map) {
    Json out = Json::object();
    // Content is an array of objects of scalars: three levels below the document.
    for (const auto &[key, value] : map) out[utf8(key)] = toJson(value, 3);
    return out;
}

// These two codes mean that the cache cannot be used just now: a read counts as a miss and a write
// as refused. Any other code passes through to the caller as an exception. database() reports a
// missing cloud with "unavailable", so it falls under this rule too.
bool isAccessFailure(const QString &code) {
    return code == QLatin1String("permission-denied") || code == QLatin1String("unavailable");
}

// The keys must stay the ones readList asks for, since the saved document is later read back
// through it.
firebase::Value listDocumentContent(const QList<MeetingTypeTranslation> &translations) {
    firebase::Array items;
    for (const MeetingTypeTranslation &t : translations)
        items.push_back(firebase::Map{{"meeting_type", t.meetingType},
                                      {"meeting_type_name", t.meetingTypeName},
                                      {"meeting_type_description", t.meetingTypeDescription}});
    return firebase::Value(std::move(items));
}

}  // namespace

namespace {

// Connects the service to the app's own Firestore and crash reports. The database belongs to the
// Firebase app, which is looked up on each call; without an app the result is null, and
// PromptTranslationService::database() turns that into an exception.
class DefaultTranslationCloud final : public PromptTranslationService::Cloud {
public:
    firebase::Firestore *database() override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        return app ? &app->firestore(QStringLiteral("(default)")) : nullptr;
    }
    void breadcrumb(CrashBreadcrumb b) override { CrashReportClient::instance().addBreadcrumb(std::move(b)); }
};

}  // namespace

std::shared_ptr<PromptTranslationService::Cloud> PromptTranslationService::defaultCloud() {
    return std::make_shared<DefaultTranslationCloud>();
}

PromptTranslationService::PromptTranslationService(QObject *parent) : PromptTranslationService(defaultCloud(), parent) { }

PromptTranslationService::PromptTranslationService(std::shared_ptr<Cloud> cloud, QObject *parent)
    : QObject(parent), cloud_(std::move(cloud)) {
    // Tests the member, because the parameter has already been moved from and is empty at this
    // point.
    if (!cloud_) throw std::invalid_argument("PromptTranslationService needs its cloud");
}

QCoro::Task<void> PromptTranslationService::init() {
    logger().i(QStringLiteral("PromptTranslationService initialized (v3)"));
    co_return;
}

// Gives one spelling per language, which the document ids and the stored language field share:
// "PT_br" and "pt-BR" both become "pt-BR". Only the first two parts count, so "zh_hant_tw" becomes
// "zh-HANT". Blank input gives an empty string.
QString PromptTranslationService::normalizeLanguage(const QString &language) {
    QString s = language.trimmed();
    s.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (s.isEmpty()) return s;
    const QStringList parts = s.split(QLatin1Char('-'));
    if (parts.size() == 1) return parts[0].toLower();
    return parts[0].toLower() + "-" + parts[1].toUpper();
}

// Accepts both separators without normalising first: "en_GB" and "EN-us" both give "en". An empty
// code gives an empty string, which is not treated as English.
QString PromptTranslationService::baseLanguage(const QString &language) {
    static const QRegularExpression separator(QStringLiteral("[-_]"));
    return language.split(separator).value(0).toLower();
}

// Makes a type id usable inside a document id, where a "/" would split the path: "Sales/Call 1"
// becomes "sales_call_1". Different ids may give the same result, but calculateTypeHash covers the
// exact id, so their document ids still differ by the hash.
QString PromptTranslationService::sanitizeMeetingType(const QString &typeId) {
    static const QRegularExpression other(QStringLiteral("[^a-z0-9_-]"));
    return typeId.toLower().replace(other, QStringLiteral("_"));
}

// The key names in the schemas are the ones readList and readType look up, and those in rule 6 and
// the index rule come from the request builders; a rename has to be made on both sides. The
// readers also tolerate a code fence, and prompts nested in goals, although the text forbids the
// one and asks for another shape than the other.
QString PromptTranslationService::translationSystemPrompt(const QString &languageName, const QString &languageCode,
                                                          TranslationRequestKind kind) {
    QString s = "You are a professional translator. The source strings are in American English. Translate them into " +
                languageName + " (ISO " + languageCode + ").";
    s += QStringLiteral(
        "\n\nRules:\n"
        "1. Return ONLY raw JSON matching the requested schema. No prose, no code fences, no markdown.\n"
        "2. Translate every user-facing string. Do NOT leave the source text unchanged unless it is a proper noun, brand, "
        "or technical identifier.\n"
        "3. For en-GB: apply British English conventions \u2014 \"summarise\" not \"summarize\", \"colour\" not \"color\", "
        "\"favour\" not \"favor\", \"behaviour\" not \"behavior\", \"recognise\" not \"recognize\", \"organise\" not "
        "\"organize\", \"centre\" not \"center\". Prefer British phrasing where it differs naturally.\n"
        "4. Preserve all integer indices exactly.\n"
        "5. Keep placeholders like {user_name} unchanged.");
    if (kind == TranslationRequestKind::List) {
        s += QStringLiteral(
            "\n\nReturn a SINGLE JSON object shaped exactly as the List schema below. Do NOT nest it inside any other key."
            "\n\nList schema:\n"
            "{ \"translations\": [ { \"meeting_type\": \"<id>\", \"meeting_type_name\": \"<translated>\", "
            "\"meeting_type_description\": \"<translated>\" }, ... ] }\n");
    } else {
        // This text begins with rule 6 and therefore has to follow rule 5 directly; a new shared
        // rule would need this number moved on.
        s += QStringLiteral(
            "\n6. \"long_prompt_context\" is context only; do NOT translate it and do NOT include it in the output."
            "\n\nReturn a SINGLE JSON object with exactly the top-level keys \"goals\" and \"prompts\", shaped as the "
            "Per-type schema below. Do NOT wrap it in a \"translations\" array, and do NOT emit any meeting-type name or "
            "description."
            "\n\nPer-type schema:\n"
            "{\n"
            "  \"goals\": [ { \"goal_index\": <int>, \"goal_text\": \"<translated>\" }, ... ],\n"
            "  \"prompts\": [\n"
            "    { \"goal_index\": <int>, \"prompt_index\": <int>, \"short_prompt\": \"<translated>\", \"friendly_prompt\": "
            "\"<translated>\" },\n"
            "    ...\n"
            "  ]\n"
            "}\n");
    }
    return s;
}

// Sends the library's values as they stand, so an absent name goes out as null, while the hash
// reads it as empty text. The ids travel along because the answer is matched to the library by
// them.
QString PromptTranslationService::buildListTranslationRequest(const Json &library, const QString &languageName) {
    Json types = Json::array();
    for (const Json *e : libraryEntries(library))
        types.push_back(Json{{"meeting_type", member(*e, "meetingType")},
                             {"name", member(*e, "meetingTypeName")},
                             {"description", member(*e, "meetingTypeDescription")}});
    const Json message{{"target_language_name", utf8(languageName)}, {"meeting_types", std::move(types)}};
    return QString::fromStdString(message.dump());
}

// Flattens the prompts into one list, each carrying its zero-based place: the first prompt of the
// second goal has goal_index 1 and prompt_index 0. readType checks the answer against these same
// positions, so the type must not change between request and parsing.
QString PromptTranslationService::buildTypeTranslationRequest(const MeetingType &meetingType, const QString &languageName) {
    Json goals = Json::array();
    Json prompts = Json::array();
    for (qsizetype i = 0; i < meetingType.goals.size(); ++i) {
        const Goal &g = meetingType.goals[i];
        goals.push_back(Json{{"goal_index", i}, {"goal_text", utf8(g.goal)}});
        for (qsizetype j = 0; j < g.prompts.size(); ++j) {
            const Prompt &p = g.prompts[j];
            prompts.push_back(Json{{"goal_index", i},
                                   {"prompt_index", j},
                                   {"short_prompt", utf8(p.shortPrompt)},
                                   {"friendly_prompt", utf8(p.friendlyPrompt)},
                                   {"long_prompt_context", utf8(p.longPrompt)}});
        }
    }
    const Json message{{"target_language_name", utf8(languageName)},
                       {"meeting_type", utf8(meetingType.meetingType)},
                       {"goals", std::move(goals)},
                       {"prompts", std::move(prompts)}};
    return QString::fromStdString(message.dump());
}

QList<MeetingTypeTranslation> PromptTranslationService::parseListTranslationResponse(const QString &language,
                                                                                     const QString &answer,
                                                                                     const Json &library) {
    // The empty braces select the default Checks, with the unchanged ratio and nested prompts both
    // on.
    return readList(language, decodeAnswer(answer), library, {});
}

TypeTranslation PromptTranslationService::parseTypeTranslationResponse(const QString &language, const QString &answer,
                                                                       const MeetingType &meetingType) {
    return readType(language, decodeAnswer(answer), meetingType, {});
}

QList<MeetingTypeTranslation> PromptTranslationService::readCachedList(const Json &document, const Json &library) {
    if (!document.is_object()) fail(QStringLiteral("not a JSON object"));
    // The language matters only to the unchanged ratio, which is off here, so an empty one will
    // do. Ids, completeness and non-empty texts are still checked in full.
    return readList({}, document, library, {.unchangedRatio = false, .nestedPrompts = false});
}

TypeTranslation PromptTranslationService::readCachedType(const Json &document, const MeetingType &meetingType) {
    if (!document.is_object()) fail(QStringLiteral("not a JSON object"));
    return readType({}, document, meetingType, {.unchangedRatio = false, .nestedPrompts = false});
}

// Covers the id, name and description of each entry and nothing else in the library, so a change
// to goals or prompts leaves the list's cache document valid. A library listing types b, a hashes
// like one listing a, b.
QString PromptTranslationService::calculateListHash(const Json &library) {
    std::vector<std::pair<QString, Json>> items;
    for (const Json *e : libraryEntries(library)) {
        const QString id = entryText(*e, "meetingType");
        items.emplace_back(id, Json{{"meeting_type", utf8(id)},
                                    {"name", utf8(entryText(*e, "meetingTypeName"))},
                                    {"description", utf8(entryText(*e, "meetingTypeDescription"))}});
    }
    // Code-unit order of the ids, so that the library's own order does not matter.
    std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json array = Json::array();
    for (auto &[id, item] : items) array.push_back(std::move(item));
    return sha256Hex(array);
}

// Here the order counts, because translations refer to goals and prompts by position: swapping two
// goals gives a new hash. The long prompt is included although it is never translated, as the
// model receives it as context; editing it leads to a new document.
QString PromptTranslationService::calculateTypeHash(const MeetingType &meetingType) {
    Json goals = Json::array();
    for (qsizetype i = 0; i < meetingType.goals.size(); ++i) {
        const Goal &g = meetingType.goals[i];
        Json prompts = Json::array();
        for (qsizetype j = 0; j < g.prompts.size(); ++j) {
            const Prompt &p = g.prompts[j];
            prompts.push_back(Json{{"index", j},
                                   {"short", utf8(p.shortPrompt)},
                                   {"friendly", utf8(p.friendlyPrompt)},
                                   {"long", utf8(p.longPrompt)}});
        }
        goals.push_back(Json{{"index", i}, {"text", utf8(g.goal)}, {"prompts", std::move(prompts)}});
    }
    return sha256Hex(Json{{"meeting_type", utf8(meetingType.meetingType)}, {"goals", std::move(goals)}});
}

namespace {

// The normalised language as one path segment: a code holding "/" or other characters outside
// letters, digits and "-" must not reach another document.
QString docLanguage(const QString &language) {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9-]"));
    return PromptTranslationService::normalizeLanguage(language).replace(other, QStringLiteral("_"));
}

}  // namespace

// The source hash is part of the id, so changed source texts lead to a new document instead of
// overwriting the old one. For "pt_br" the id starts with "ml_pt-BR_".
QString PromptTranslationService::buildListDocId(const QString &language, const QString &hash) {
    return "ml_" + docLanguage(language) + "_" + hash;
}

QString PromptTranslationService::buildTypeDocId(const QString &typeId, const QString &language, const QString &hash) {
    return "mt_" + sanitizeMeetingType(typeId) + "_" + docLanguage(language) + "_" + hash;
}

// Callers call this inside their try blocks, so that a missing database is handled like a cloud
// that cannot be reached rather than as a null pointer.
firebase::Firestore &PromptTranslationService::database() const {
    firebase::Firestore *db = cloud_->database();
    if (!db) throw firebase::FirestoreException(QStringLiteral("unavailable"), QStringLiteral("No cloud database."));
    return *db;
}

void PromptTranslationService::breadcrumb(const QString &event, Json data) const {
    // Everything that can throw, including the copying of texts, stays inside the try, so
    // reporting cannot turn a finished cache read or write into a failure.
    try {
        CrashBreadcrumb b;
        b.message = event;
        b.category = QString::fromLatin1(kBreadcrumbCategory);
        b.level = CrashLevel::Info;
        b.data = std::move(data);
        b.timestamp = QDateTime::currentDateTimeUtc();
        cloud_->breadcrumb(std::move(b));
    } catch (...) {
        // A lost breadcrumb is no failure of the translation.
    }
}

// One cached document's data: none when it is missing or empty, or when the cloud refuses access
// (each with the `kind`'s breadcrumb and, for access, its warning); other failures propagate.
QCoro::Task<std::optional<firebase::Map>> PromptTranslationService::readCacheDocument(
    QString docId, QString kind, std::function<QString(const QString &code)> accessWarning) {
    // The service may be destroyed while the read is waiting. After each wait the pointer is
    // tested before a member is used; the locals and by-value parameters live in the coroutine and
    // stay valid.
    QPointer self(this);
    firebase::DocumentSnapshot snapshot;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading =
            database().doc(QString::fromLatin1(kCollection) + "/" + docId).get();
        snapshot = co_await std::move(reading);
    } catch (const firebase::FirestoreException &e) {
        // Rethrowing comes before the test of `self` and touches no member, so a real failure
        // reaches the awaiting caller even when the service is gone.
        if (!isAccessFailure(e.code())) throw;
        if (!self) co_return std::nullopt;
        logger().w(accessWarning(e.code()));
        breadcrumb(kind + QStringLiteral("_cache_access_error"), Json{{"docId", utf8(docId)}, {"code", utf8(e.code())}});
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    if (!snapshot.exists()) {
        breadcrumb(kind + QStringLiteral("_cache_miss"), Json{{"docId", utf8(docId)}});
        co_return std::nullopt;
    }
    // A document that exists but has no fields is also treated as none, though without a
    // breadcrumb.
    if (snapshot.data().isEmpty()) co_return std::nullopt;
    co_return snapshot.data();
}

QCoro::Task<std::optional<QList<MeetingTypeTranslation>>> PromptTranslationService::getListFromCache(QString language,
                                                                                                    QString hash,
                                                                                                    Json library) {
    QPointer self(this);
    // The stored language is compared in this normalised form, the one saveListToCache writes, so
    // "pt_BR" finds what was saved for "pt-br".
    const QString lang = normalizeLanguage(language);
    const QString docId = buildListDocId(language, hash);
    QCoro::Task<std::optional<firebase::Map>> reading = readCacheDocument(
        docId, QStringLiteral("list"), [docId](const QString &) { return "getListFromCache: " + docId + " access failure"; });
    const std::optional<firebase::Map> stored = co_await std::move(reading);
    // The service is tested again here, because none is also the result when it was destroyed
    // during the read, and the code below uses its members.
    if (!self || !stored) co_return std::nullopt;
    const firebase::Map &data = *stored;
    const QString storedLang = data.value(u"language").toString();
    const QString storedHash = data.value(u"source_hash").toString();
    // The id alone does not prove what a document holds, so its own fields must name the same
    // language and source hash. This is what justifies leaving out the unchanged ratio when the
    // content is read.
    if (storedLang != lang || storedHash != hash) {
        breadcrumb(QStringLiteral("list_cache_identity_mismatch"),
                   Json{{"docId", utf8(docId)}, {"expectedLang", utf8(lang)}, {"storedLang", utf8(storedLang)},
                        {"expectedHash", utf8(hash)}, {"storedHash", utf8(storedHash)}});
        logger().w("getListFromCache: payload identity mismatch for " + docId + " \u2014 expected lang=" + language +
                   " hash=" + hash + ", got lang=" + storedLang + " hash=" + storedHash);
        co_return std::nullopt;
    }
    try {
        // The whole document is converted, bookkeeping fields included: the creation time becomes
        // the marker object, which readList never looks at. The hit is recorded only after the
        // content has passed.
        QList<MeetingTypeTranslation> list = readCachedList(toJson(data), library);
        breadcrumb(QStringLiteral("list_cache_hit"), Json{{"docId", utf8(docId)}});
        co_return list;
    } catch (const TranslationError &e) {
        // Any client may write the cache: a document that is no translation of this library is a miss.
        breadcrumb(QStringLiteral("list_cache_malformed"), Json{{"docId", utf8(docId)}, {"error", utf8(e.message())}});
        logger().w("getListFromCache: malformed payload for " + docId + ": " + e.message());
        co_return std::nullopt;
    }
}

// Works like getListFromCache with one more identity field, the type id. The type and the hash
// must belong together, since the content is checked against the goals and prompts of the type
// passed in.
QCoro::Task<std::optional<TypeTranslation>> PromptTranslationService::getTypeFromCache(QString language,
                                                                                       MeetingType meetingType,
                                                                                       QString hash) {
    QPointer self(this);
    const QString lang = normalizeLanguage(language);
    const QString typeId = meetingType.meetingType;
    const QString docId = buildTypeDocId(typeId, language, hash);
    QCoro::Task<std::optional<firebase::Map>> reading =
        readCacheDocument(docId, QStringLiteral("type"), [docId](const QString &code) {
            return "getTypeFromCache: " + docId + " access failure (" + code + ")";
        });
    const std::optional<firebase::Map> stored = co_await std::move(reading);
    if (!self || !stored) co_return std::nullopt;
    const firebase::Map &data = *stored;
    const QString storedLang = data.value(u"language").toString();
    const QString storedHash = data.value(u"source_hash").toString();
    const QString storedType = data.value(u"meeting_type").toString();
    // The exact type id is compared, not the sanitised one from the document id, where "a b" and
    // "a_b" look alike.
    if (storedLang != lang || storedHash != hash || storedType != typeId) {
        breadcrumb(QStringLiteral("type_cache_identity_mismatch"),
                   Json{{"docId", utf8(docId)}, {"expectedLang", utf8(lang)}, {"storedLang", utf8(storedLang)},
                        {"expectedHash", utf8(hash)}, {"storedHash", utf8(storedHash)}, {"expectedMt", utf8(typeId)},
                        {"storedMt", utf8(storedType)}});
        logger().w("getTypeFromCache: payload identity mismatch for " + docId + " \u2014 expected mt=" + typeId +
                   " lang=" + language + " hash=" + hash + ", got mt=" + storedType + " lang=" + storedLang +
                   " hash=" + storedHash);
        co_return std::nullopt;
    }
    try {
        TypeTranslation result = readCachedType(toJson(data), meetingType);
        breadcrumb(QStringLiteral("type_cache_hit"), Json{{"docId", utf8(docId)}});
        co_return result;
    } catch (const TranslationError &e) {
        breadcrumb(QStringLiteral("type_cache_malformed"), Json{{"docId", utf8(docId)}, {"error", utf8(e.message())}});
        logger().w("getTypeFromCache: malformed payload for " + docId + ": " + e.message());
        co_return std::nullopt;
    }
}

QCoro::Task<void> PromptTranslationService::saveListToCache(QString language, QString hash,
                                                            QList<MeetingTypeTranslation> translations) {
    const QString docId = buildListDocId(language, hash);
    // The language and source_hash fields are what getListFromCache compares, and translations is
    // what readList reads. The creation time is filled in by the server, so it does not depend on
    // the client's clock.
    const firebase::Map document{{"kind", "list"},
                                 {"language", normalizeLanguage(language)},
                                 {"source_hash", hash},
                                 {"translations", listDocumentContent(translations)},
                                 {"schema_version", 1},
                                 {"created_at", firebase::FieldValue::serverTimestamp()}};
    QCoro::Task<void> writing = writeCacheDocument(QStringLiteral("list"), docId, document);
    co_await std::move(writing);
}

// Expects goals and prompts that have passed readType for the type the hash was made from; nothing
// is checked again before writing. An entry left out here would make every later read of the
// document fail its count check.
QCoro::Task<void> PromptTranslationService::saveTypeToCache(QList<GoalTranslation> goals, QString language, QString typeId,
                                                            QList<PromptTranslation> prompts, QString hash) {
    const QString docId = buildTypeDocId(typeId, language, hash);
    firebase::Array goalItems;
    for (const GoalTranslation &g : goals) goalItems.push_back(firebase::Map{{"goal_index", g.goalIndex}, {"goal_text", g.goalText}});
    firebase::Array promptItems;
    for (const PromptTranslation &p : prompts)
        promptItems.push_back(firebase::Map{{"goal_index", p.goalIndex},
                                            {"prompt_index", p.promptIndex},
                                            {"short_prompt", p.shortPrompt},
                                            {"friendly_prompt", p.friendlyPrompt}});
    const firebase::Map document{{"kind", "type"},
                                 {"meeting_type", typeId},
                                 {"language", normalizeLanguage(language)},
                                 {"source_hash", hash},
                                 {"goals", firebase::Value(std::move(goalItems))},
                                 {"prompts", firebase::Value(std::move(promptItems))},
                                 {"schema_version", 1},
                                 {"created_at", firebase::FieldValue::serverTimestamp()}};
    QCoro::Task<void> writing = writeCacheDocument(QStringLiteral("type"), docId, document);
    co_await std::move(writing);
}

QCoro::Task<void> PromptTranslationService::writeCacheDocument(QString kind, QString docId, const firebase::Map &document) {
    // The document is copied before the first wait: the caller's reference may not outlive it.
    const firebase::Map copy = document;
    QPointer self(this);
    // Remembers the refusal so that the probe can run after the handler: C++ does not allow
    // co_await inside a catch block.
    QString refused;
    try {
        QCoro::Task<void> writing = database().doc(QString::fromLatin1(kCollection) + "/" + docId).set(copy);
        co_await std::move(writing);
    } catch (const firebase::FirestoreException &e) {
        if (!isAccessFailure(e.code())) throw;
        refused = e.code();
    }
    if (!self) co_return;
    // Empty means that the write went through, since isAccessFailure lets only two non-empty codes
    // get this far.
    if (refused.isEmpty()) {
        breadcrumb(kind + QStringLiteral("_save_ok"), Json{{"docId", utf8(docId)}});
        co_return;
    }
    QCoro::Task<void> probing = probeDenial(kind, docId, refused);
    co_await std::move(probing);
}

// Finds out what a refused write means by looking for the document. If it exists, another client
// was first with the same source hash and nothing is lost; if not, the write itself was turned
// down. The outcome is only reported, so the save still ends without an exception.
QCoro::Task<void> PromptTranslationService::probeDenial(QString kind, QString docId, QString code) {
    QPointer self(this);
    bool exists = false;
    QString probeError;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading =
            database().doc(QString::fromLatin1(kCollection) + "/" + docId).get(firebase::Source::Server);
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        exists = snapshot.exists();
    } catch (const std::exception &e) {
        probeError = QString::fromUtf8(e.what());
        // An empty probeError stands for a probe that worked, so an exception without text needs a
        // filler to be told apart from success.
        if (probeError.isEmpty()) probeError = QStringLiteral("unknown error");
    }
    if (!self) co_return;
    // Has to be tested before `exists`, which is still false after a failed probe; in the other
    // order such a failure would be reported as a missing document.
    if (!probeError.isEmpty()) {
        breadcrumb(kind + "_save_probe_failed",
                   Json{{"docId", utf8(docId)}, {"code", utf8(code)}, {"probeError", utf8(probeError)}});
        logger().e("save: denial probe for " + docId + " failed");
    } else if (!exists) {
        breadcrumb(kind + "_save_rejected_missing", Json{{"docId", utf8(docId)}, {"code", utf8(code)}});
        logger().e("save: " + docId + " rejected (" + code + ") and does NOT exist \u2014 likely rule/schema failure");
    } else {
        breadcrumb(kind + "_save_rejected_existing", Json{{"docId", utf8(docId)}, {"code", utf8(code)}});
        logger().i("save: " + docId + " already exists (race lost, benign)");
    }
}
