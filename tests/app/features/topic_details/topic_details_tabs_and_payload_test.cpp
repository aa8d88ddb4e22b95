// The topic details screen's tab sets and layouts, the settings snapshot and its save payload, and
// the reading of an invite-shared topic's sessions.
#include "features/topic_details/shared_topic_sessions.h"
#include "features/topic_details/topic_details_tabs.h"
#include "features/topic_details/topic_settings_update_payload.h"

#include <gtest/gtest.h>

namespace {

using Tab = TopicDetailsTab;
using Mode = TopicDetailsLayoutMode;

// Joins the tab keys with commas, so one string comparison checks both which tabs are present and
// their order. The comma is added once the text is non-empty, so a single tab gives just its key
// and an empty list gives an empty string.
std::string names(const std::vector<Tab> &tabs) {
    std::string out;
    for (Tab tab : tabs) out += (out.empty() ? "" : ",") + topic_details_tabs::key(tab).toStdString();
    return out;
}

TEST(TopicDetailsTabs, ListsFollowHighlightsLayoutModeAndTeamTopics) {
    // The expected list is plain text in the form names() produces: tab keys in display order,
    // with no blanks after the commas.
    struct Case {
        const char *what;
        std::vector<Tab> tabs;
        const char *want;
    };
    using namespace topic_details_tabs;
    const Case cases[] = {
        {"narrow without highlights", mobileTabs(false), "overview,sessions,todos,chat,settings"},
        {"narrow with highlights", mobileTabs(true), "overview,sessions,todos,highlights,chat,settings"},
        {"narrow team topic", withoutTeamTodos(mobileTabs(false), true), "overview,sessions,chat,settings"},
        {"wide balanced", wideTabs(true, Mode::balanced), "overview,sessions,todos,highlights,settings"},
        {"wide chat focus", wideTabs(false, Mode::chatFocus), "overview,sessions,todos,settings"},
        {"wide chat only puts chat after the overview", wideTabs(false, Mode::chatOnly), "overview,chat,sessions,todos,settings"},
        {"wide team topic", withoutTeamTodos(wideTabs(false, Mode::balanced), true), "overview,sessions,settings"},
    };
    for (const Case &c : cases) EXPECT_EQ(names(c.tabs), c.want) << c.what;
    // A selection missing from the new list falls back to the overview. Here the balanced wide
    // list has no chat tab to stay on.
    EXPECT_EQ(resolve(Tab::chat, wideTabs(false, Mode::balanced)), Tab::overview) << "leaving chatOnly with Chat selected";
    // The selection follows the tab and not its position: chat is second in the wide chatOnly list
    // but fifth here, after highlights.
    EXPECT_EQ(resolve(Tab::chat, mobileTabs(true)), Tab::chat) << "a moved tab stays selected";
    EXPECT_EQ(text(Tab::todos), QStringLiteral("TopicDetailsTab.todos"));
    // mobileTabs(true) holds six tabs, chat and highlights among them, so this checks that key and
    // fromKey undo each other for each of those.
    for (Tab tab : mobileTabs(true)) EXPECT_EQ(fromKey(key(tab)), tab);
}

TEST(TopicDetailsTabs, LayoutIsChosenByTheWindowWidth) {
    // The pairs sit on both sides of each limit: 767 is still narrow and 768 already medium, 1399
    // is still medium and 1400 already wide. A lower limit therefore belongs to the wider layout,
    // and zero is a valid width.
    const std::pair<int, const char *> cases[] = {{0, "narrow"}, {767, "narrow"}, {768, "medium"}, {1000, "medium"},
                                                  {1399, "medium"}, {1400, "wide"}, {2560, "wide"}};
    for (const auto &[width, want] : cases)
        EXPECT_EQ(topic_details_tabs::layoutName(topic_details_tabs::layoutForWidth(width)), QString::fromLatin1(want)) << width;
}

// The saved topic that each case is compared with. Its colour is in lower case without a #, while
// the cases pass FDE68A, so the unchanged case also proves that letter case does not count as a
// difference.
Topic baseline() {
    Topic t;
    t.id = 7;
    t.userId = QStringLiteral("u1");
    t.name = QStringLiteral("Budget");
    t.description = QStringLiteral("Q3 numbers");
    t.color = QStringLiteral("fde68a");
    t.iconName = QStringLiteral("57559");
    t.topicContext = QStringLiteral("Finance team");
    return t;
}

TEST(TopicSettingsPayload, WritesOnlyWhatDiffersFromTheBaseline) {
    // A fixed time, handed to build, lets the context timestamp be compared exactly instead of
    // within a tolerance.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    // The first five strings are the form's input, in the order build takes them. The members
    // ending in an underscore are the expected payload fields, where an empty optional means the
    // field is not written. Rows are filled by position, and the expected order (name, colour,
    // icon, context) differs from the input order.
    struct Case {
        const char *what;
        QString color, description, iconName, name, context;
        bool changes;
        std::optional<QString> name_, color_, iconName_, context_;
        bool cleared;
    };
    // Input is normalised before it is compared: "  Budget " trims to "Budget" and equals the
    // baseline, while "#a7f3d0" loses its # and becomes A7F3D0, which differs. Input that gives no
    // usable value, such as the five digits of "#12345" or a blank icon, counts as unchanged. A
    // blank context is different, because it asks for the stored one to be removed.
    const Case cases[] = {
        {"unchanged", "FDE68A", "Q3 numbers", "57559", "Budget", "Finance team", false, {}, {}, {}, {}, false},
        {"colour written with # in lower case is no change", "#fde68a", "Q3 numbers", "57559", "Budget", "Finance team", false, {}, {}, {}, {}, false},
        {"blanks around the name are no change", "FDE68A", " Q3 numbers ", "57559", "  Budget ", " Finance team ", false, {}, {}, {}, {}, false},
        {"a new name is trimmed", "FDE68A", "Q3 numbers", "57559", " Budget 2027 ", "Finance team", true, QStringLiteral("Budget 2027"), {}, {}, {}, false},
        {"a new colour is six upper-case digits", "#a7f3d0", "Q3 numbers", "57559", "Budget", "Finance team", true, {}, QStringLiteral("A7F3D0"), {}, {}, false},
        {"a colour that does not parse is no change", "#12345", "Q3 numbers", "57559", "Budget", "Finance team", false, {}, {}, {}, {}, false},
        {"an empty icon is no change", "FDE68A", "Q3 numbers", "  ", "Budget", "Finance team", false, {}, {}, {}, {}, false},
        {"an emoji icon", "FDE68A", "Q3 numbers", "9992", "Budget", "Finance team", true, {}, {}, QStringLiteral("9992"), {}, false},
        {"a cleared context", "FDE68A", "Q3 numbers", "57559", "Budget", "   ", true, {}, {}, {}, {}, true},
        {"a new context is sanitised", "FDE68A", "Q3 numbers", "57559", "Budget", " Sales \n", true, {}, {}, {}, QStringLiteral("Sales"), false},
    };
    for (const Case &c : cases) {
        // The five texts share one type, so swapping two of them would still compile. Keep them in
        // this order: colour, description, icon, name, context.
        const TopicSettingsUpdatePayload p = TopicSettingsUpdatePayload::build(baseline(), c.color, c.description, c.iconName, c.name, c.context, now);
        EXPECT_EQ(p.hasChanges(), c.changes) << c.what;
        EXPECT_EQ(p.name, c.name_) << c.what;
        EXPECT_EQ(p.color, c.color_) << c.what;
        EXPECT_EQ(p.iconName, c.iconName_) << c.what;
        EXPECT_EQ(p.topicContext, c.context_) << c.what;
        // Clearing has its own flag because an empty optional in topicContext already means "not
        // changed". In the cleared case the optional stays empty and this flag alone carries the
        // request.
        EXPECT_EQ(p.clearTopicContext, c.cleared) << c.what;
        // The context has its own timestamp, set when the context is replaced or cleared. A new
        // name, colour or icon leaves it unset.
        EXPECT_EQ(p.topicContextUpdatedAt.has_value(), c.cleared || c.context_.has_value()) << c.what;
        // Besides the changed fields, the payload holds a topic with the changes already applied,
        // so both must agree.
        if (c.name_) EXPECT_EQ(p.topic.name, *c.name_) << c.what;
        if (c.cleared) EXPECT_EQ(p.topic.topicContext, QString()) << c.what;
        if (c.cleared) EXPECT_EQ(p.topic.topicContextUpdatedAt, now) << c.what;
    }
}

TEST(TopicSettingsPayload, SnapshotRoundTripsAndToleratesBadText) {
    // Filled by position as name, description, context, colour, icon. The quotes in the name and
    // the line break in the context need escaping in JSON.
    const TopicSettingsSnapshot s{QStringLiteral("Budget \"27\""), QStringLiteral("d"), QStringLiteral("c\nx"), QStringLiteral("FDE68A"),
                                  QStringLiteral("9992")};
    // The exact text is compared, which fixes the key order and the compact spacing as well as the
    // escapes.
    EXPECT_EQ(s.serialize().toStdString(),
              R"({"name":"Budget \"27\"","description":"d","context":"c\nx","color":"FDE68A","iconName":"9992"})");
    EXPECT_EQ(TopicSettingsSnapshot::deserialize(s.serialize()), s);
    // Four ways to be unreadable: no JSON, a list instead of an object, fields of the wrong type,
    // and 600 brackets that nest deeply and are never closed. Each gives a default snapshot rather
    // than an exception or a half-filled result.
    const QString bad[] = {QStringLiteral("not json"), QStringLiteral("[1,2]"), QStringLiteral(R"({"name":null,"color":5})"),
                           QString(600, u'[')};
    for (const QString &text : bad) EXPECT_EQ(TopicSettingsSnapshot::deserialize(text), TopicSettingsSnapshot{}) << text.left(20).toStdString();
    // The top byte is dropped, so FF FDE68A gives FDE68A. The next value shows that small numbers
    // are padded with zeros to six digits.
    EXPECT_EQ(topicColorToHex(0xFFFDE68A), QStringLiteral("FDE68A"));
    EXPECT_EQ(topicColorToHex(0x00000A0B), QStringLiteral("000A0B"));
}

TEST(SharedTopicSessionsReader, MapsGoodRowsAndSkipsTheRest) {
    // Six entries, of which two survive. A null sessionId, data that is not an object, and entries
    // that are a string or a number are each skipped without failing the whole response.
    const auto response = nlohmann::ordered_json::parse(R"({
        "success": true, "topicMissing": false,
        "sessions": [
            {"sessionId": "s1", "ownerId": "o2", "data": {"title": "Weekly sync"}, "shareMeta": {"ownerName": "Ana"}},
            {"sessionId": "s2", "data": {"title": "Budget"}},
            {"sessionId": null, "data": {"title": "no id"}},
            {"sessionId": "s4", "data": "not a map"},
            "not a row", 7
        ]})");
    const SharedTopicSessions read = readSharedTopicSessions(response, QStringLiteral("owner"));
    ASSERT_TRUE(read.success);
    ASSERT_TRUE(read.sessionsIsList);
    // An assertion rather than an expectation, because the lines below index rows 0 and 1 and must
    // not run on a shorter list.
    ASSERT_EQ(read.rows.size(), 2u);
    // Rows come out under other key names than the response uses: sessionId becomes firestore_id
    // and ownerId becomes owner_id, while shareMeta keeps its name.
    EXPECT_EQ(read.rows[0]["firestore_id"], "s1");
    EXPECT_EQ(read.rows[0]["owner_id"], "o2");
    EXPECT_EQ(read.rows[0]["shareMeta"]["ownerName"], "Ana");
    EXPECT_EQ(read.rows[1]["owner_id"], "owner") << "a row without ownerId belongs to the topic's owner";
    // An absent shareMeta stays absent; no empty object is put in its place.
    EXPECT_FALSE(read.rows[1].contains("shareMeta"));

    struct Bad {
        const char *what;
        const char *json;
        bool success, isList;
    };
    // success must be the JSON value true, so the text "true" fails. After such a failure isList
    // stays false even though sessions is a list. With success true and an object for sessions,
    // the two flags differ, which lets a caller tell a refused request from a malformed one.
    const Bad bad[] = {
        {"success missing", R"({"sessions": []})", false, false},
        {"success not true", R"({"success": "true", "sessions": []})", false, false},
        {"sessions not a list", R"({"success": true, "sessions": {"a": 1}})", true, false},
        {"not an object", R"([1])", false, false},
    };
    for (const Bad &b : bad) {
        const SharedTopicSessions r = readSharedTopicSessions(nlohmann::ordered_json::parse(b.json), QStringLiteral("o"));
        EXPECT_EQ(r.success, b.success) << b.what;
        EXPECT_EQ(r.sessionsIsList, b.isList) << b.what;
        EXPECT_TRUE(r.rows.empty()) << b.what;
    }
    // A missing topic is reported in its own flag, here next to success true and an empty list.
    EXPECT_TRUE(readSharedTopicSessions(nlohmann::ordered_json::parse(R"({"success": true, "topicMissing": true, "sessions": []})"),
                                        QStringLiteral("o"))
                    .topicMissing);
}

}  // namespace
