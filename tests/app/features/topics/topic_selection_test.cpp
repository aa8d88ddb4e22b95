// How pickers name a topic and find it again, the file owner id of an own topic, the icon
// catalogue's reading of stored icon values, and the pickers' lists and dropdown placement.
#include "../history/session_history_fixture.h"
#include "support/topic_controller_twin.h"

#include "features/topics/topic_assignment_requests.h"
#include "features/topics/topic_choices.h"
#include "features/topics/topic_color_palette_ports.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_list_order.h"
#include "features/topics/topic_icons_ports.h"
#include "features/topics/topic_picker_models.h"
#include "features/topics/topic_selection.h"

#include <cmath>
#include <set>

#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include "support/next_emission.h"

using namespace rozi::test;
using Json = nlohmann::ordered_json;

namespace {

// Builds a topic of user "ada". Identifiers left out stay unset rather than becoming empty text,
// so a test can tell a missing id from a blank one.
Topic topic(std::optional<qint64> id, const char *name, std::optional<QString> cloud = std::nullopt,
            std::optional<QString> sync = std::nullopt) {
    Topic t;
    t.id = id;
    t.userId = QStringLiteral("ada");
    t.name = QString::fromLatin1(name);
    t.firestoreId = cloud;
    t.syncDocId = sync;
    return t;
}

// The shared topic keeps "ada" as its user while its owner is "bo", and the team topic carries an
// organisation. Of the three plain ones, Budget has a local and a cloud id, Hiring a local and a
// sync id, and "Cloud only" no local id at all, so each way of matching has a topic that depends
// on it.
std::vector<Topic> sampleTopics() {
    Topic shared = topic(9, "Shared", QStringLiteral("sh1"));
    shared.isShared = true;
    shared.ownerId = QStringLiteral("bo");
    Topic team = topic(std::nullopt, "Team", QStringLiteral("t1"));
    team.orgId = QStringLiteral("o1");
    return {topic(17, "Budget", QStringLiteral("abc")), topic(5, "Hiring", std::nullopt, QStringLiteral("sync5")),
            topic(std::nullopt, "Cloud only", QStringLiteral("c9")), shared, team};
}

// Uses -999 for "no topic found", because an empty optional already means something else here: a
// topic that was found but has no local id.
std::optional<qint64> idOf(const std::optional<Topic> &t) { return t ? t->id : std::optional<qint64>(-999); }

}  // namespace

// The key is taken from the first identity that applies: organisation plus cloud id for a team
// topic, then the cloud id, then the local id as decimal text. Topic 17 with cloud id "abc"
// therefore yields "abc", and "17" only once the cloud id is blank.
TEST(TopicSelection, KeysNameEachKindOfTopic) {
    Topic team = topic(std::nullopt, "Team", QStringLiteral("t1"));
    team.orgId = QStringLiteral("o1");
    EXPECT_EQ(topic_selection::selectionKey(team), QStringLiteral("team-topic:o1:t1"));
    EXPECT_EQ(topic_selection::selectionKey(topic(17, "B", QStringLiteral("abc"))), QStringLiteral("abc"));
    EXPECT_EQ(topic_selection::selectionKey(topic(17, "B", QStringLiteral("  "))), QStringLiteral("17")) << "a blank cloud id is none";
    // A topic with neither id has an empty key. QString treats null and empty text as equal, so
    // this pins emptiness and not nullness.
    EXPECT_EQ(topic_selection::selectionKey(topic(std::nullopt, "B")), QString());
}

// Stored keys and session records must resolve through the same list to the same topics. Shared
// and team topics are in that list on purpose, so an expected -999 shows that they are refused and
// not that they were absent.
TEST(TopicSelection, ResolvesKeysAndSessionsToAssignableTopicsOnly) {
    const std::vector<Topic> topics = sampleTopics();
    struct Case {
        const char *name;
        std::optional<QString> key;
        std::optional<qint64> want;  // -999: none
    };
    // Budget's own key is now "abc", yet "17" has to keep working, since a picker may have stored
    // it while the topic had only a local id. The last two keys match a listed topic exactly and
    // are still turned down.
    const Case keys[] = {
        {"no key", std::nullopt, -999},
        {"cloud id", QStringLiteral("abc"), 17},
        {"a key stored before the upload still finds the topic", QStringLiteral("17"), 17},
        {"local-only topic by its local id", QStringLiteral("5"), 5},
        {"matches nothing", QStringLiteral("zzz"), -999},
        {"a shared own topic is not assignable", QStringLiteral("sh1"), -999},
        {"team topics are not available", QStringLiteral("team-topic:o1:t1"), -999},
    };
    for (const Case &c : keys) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idOf(topic_selection::resolveSelection(topics, c.key)), c.want);
    }
    struct SessionCase {
        const char *name;
        Json session;
        std::optional<qint64> want;
    };
    // Sessions come in two spellings: rows use topic_id, topic_firestore_id and topic_org_id,
    // documents use topicId and topicOrgId. Ids may be numbers or text. Null and empty text both
    // count as absent, but a real organisation id blocks the match even when the local id 17 is
    // listed.
    const SessionCase sessions[] = {
        {"row form by local id", {{"topic_id", 5}, {"topic_org_id", nullptr}}, 5},
        {"local id as text", {{"topic_id", "17"}}, 17},
        {"cloud form by the sync id of a topic filed before its upload", {{"topicId", "sync5"}}, 5},
        {"an empty row cloud id falls to the document's", {{"topic_firestore_id", ""}, {"topicId", "abc"}}, 17},
        {"empty organisation texts name no team", {{"topic_firestore_id", "abc"}, {"topic_org_id", ""}, {"topicOrgId", ""}}, 17},
        {"a shared own topic resolves to nothing", {{"topic_id", 9}}, -999},
        {"an organisation id never matches an own topic", {{"topic_id", 17}, {"topic_org_id", "o1"}}, -999},
        {"unfiled", {{"topic_id", nullptr}}, -999},
    };
    for (const SessionCase &c : sessions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idOf(topic_selection::resolveSessionTopic(topics, c.session)), c.want);
    }
    // The cloud-only topic carries no local id; it resolves by its cloud id alone.
    const auto cloudOnly = topic_selection::resolveSessionTopic(topics, Json{{"topicId", "c9"}});
    // Stops the test before the dereference below if nothing was found. This topic is checked by
    // name because idOf would give an empty optional for it.
    ASSERT_TRUE(cloudOnly);
    EXPECT_EQ(cloudOnly->name, QStringLiteral("Cloud only"));
    // Five samples less the shared and the team topic leave Budget, Hiring and "Cloud only".
    EXPECT_EQ(topic_selection::assignmentTopics(topics).size(), 3u) << "shared and team topics are left out";
}

// The id is given out only when the signed-in user owns the topic. For a shared topic `ownerId`
// decides and not `userId`: the record belongs to user "ada" throughout, yet she gets "sh1" only
// after the owner changes from "bo" to "ada".
TEST(TopicSelection, FileParentIdIsTheOwnersOnly) {
    Topic shared = topic(9, "Shared", QStringLiteral("sh1"));
    shared.isShared = true;
    shared.ownerId = QStringLiteral("bo");
    EXPECT_EQ(topic_selection::topicFileParentId(shared, QStringLiteral("ada")), std::nullopt);
    shared.ownerId = QStringLiteral("ada");
    EXPECT_EQ(topic_selection::topicFileParentId(shared, QStringLiteral("ada")), QStringLiteral("sh1"));
    // Without a cloud id the sync id stands in. With neither, as in the next check, there is no
    // parent id, and this function does not invent one.
    EXPECT_EQ(topic_selection::topicFileParentId(topic(5, "H", std::nullopt, QStringLiteral("s5")), QStringLiteral("ada")),
              QStringLiteral("s5"));
    EXPECT_EQ(topic_selection::topicFileParentId(topic(5, "H"), QStringLiteral("ada")), std::nullopt);
    EXPECT_EQ(topic_selection::topicFileParentId(topic(5, "H", QStringLiteral("c")), QString()), std::nullopt) << "signed out";
    // \A and \z tie the pattern to the whole text, so a longer id or a trailing newline fails as
    // well as a wrong character.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[A-Za-z0-9]{20}\\z")).match(topic_selection::mintSyncId()).hasMatch());
}

namespace {

// Runs a real controller on the fixture's store. The callbacks capture `this` and read `uid` on
// every call, so a test can switch or sign out the account while a task is suspended. The object
// must stay where it was built, because those captures hold its address.
struct OwnedTopics : StoreFixture {
    QString uid = QStringLiteral("ada");
    std::unique_ptr<TopicController> topics;
    OwnedTopics() {
        account->uid = uid;
        open();
        TopicControllerTwin::Script e;
        e.currentUid = [this] { return uid; };
        e.database = [this] { return openDatabase(this); };
        e.cloudSyncEnabled = [] { return false; };
        topics = std::make_unique<TopicController>(std::move(e));
        // One start gives one timeout, which releases whatever is waiting at that moment. A later
        // wait needs its own start, so a test decides exactly when each opening goes on.
        gate.setSingleShot(true);
    }
    // While `gated`, every opening of the database waits for the gate's next timeout.
    static QCoro::Task<SQLite::Database *> openDatabase(OwnedTopics *self) {
        // The flag is read when the opening begins, so clearing it later does not wake a task that
        // already waits. The task must be suspended here before the timer fires, which is why the
        // tests start their tasks first and the gate afterwards.
        if (self->gated) co_await rozi::test::nextEmission(&self->gate, &QTimer::timeout);
        co_return &self->store->database();
    }
    bool gated = false;
    QTimer gate;
    // A failed creation is recorded as a test failure and yields a default Topic, so the caller
    // goes on instead of dereferencing an empty optional.
    Topic create(const char *name) {
        std::optional<Topic> made =
            runTask(topics->createTopic(QString::fromLatin1(name), std::nullopt, QStringLiteral("fde68a"), QStringLiteral("57559"), std::nullopt, true));
        EXPECT_TRUE(made);
        return made.value_or(Topic());
    }
    // Reads the column straight from the database, so the result shows what was stored and not
    // what the controller remembers. A missing row and an SQL NULL both come back as JSON null,
    // while stored empty text comes back as "".
    Json syncColumn(qint64 id) {
        SQLite::Statement q(store->database(), "SELECT sync_doc_id FROM topics WHERE id = ?");
        // The cast picks the 64-bit bind overload by its exact type. qint64 is long long, which on
        // some platforms is a different type from int64_t and would make the call ambiguous.
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep() || q.getColumn(0).isNull()) return nullptr;
        return q.getColumn(0).getString();
    }
};

}  // namespace

// An id must never change once something may refer to it. The test follows one from minting to the
// row and the listed topic, then checks that an id already in the row wins over a new one.
TEST(TopicFileOwner, MintsOnceAndKeepsAnIdStoredFirst) {
    OwnedTopics f;
    const Topic budget = f.create("Budget");
    ASSERT_TRUE(budget.id);
    const std::optional<QString> first = runTask(f.topics->ensureFileParentId(budget));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 20);
    EXPECT_EQ(f.syncColumn(*budget.id), first->toStdString()) << "the minted id is stored";
    ASSERT_EQ(f.topics->topics().size(), 1u);
    EXPECT_EQ(f.topics->topics()[0].syncDocId, first) << "the listed topic learns it";
    // `budget` is still the copy made before the id was minted, so the repeated answer has to come
    // from the controller's list or the row, not from the argument.
    EXPECT_EQ(runTask(f.topics->ensureFileParentId(budget)), first) << "a second call mints nothing new";

    // Another writer (the upload) stored its id first: that id is the answer.
    const Topic hiring = f.create("Hiring");
    // Writes behind the controller's back. Neither its list nor the `hiring` copy knows the cloud
    // id, so only a fresh look at the row can return it.
    f.store->database().exec("UPDATE topics SET firestore_id = 'uploaded1' WHERE name = 'Hiring'");
    EXPECT_EQ(runTask(f.topics->ensureFileParentId(hiring)), QStringLiteral("uploaded1"));
    // Null and empty text both mean that no sync id was stored.
    const Json untouched = f.syncColumn(*hiring.id);
    EXPECT_TRUE(untouched.is_null() || untouched == "") << "the guard leaves the row alone: " << untouched.dump();

    // Each variant changes one field of a topic that has just been accepted, so the refusal can
    // only come from that field. The row already holds an id, and it still must not be handed out
    // for a team topic, another user's topic or one without a local id.
    Topic team = budget;
    team.orgId = QStringLiteral("o1");
    Topic foreign = budget;
    foreign.userId = QStringLiteral("bo");
    Topic unsaved = budget;
    unsaved.id.reset();
    for (const Topic &t : {team, foreign, unsaved}) EXPECT_EQ(runTask(f.topics->ensureFileParentId(t)), std::nullopt);
    // Being signed out outranks the stored id: the same topic that was answered above now gives
    // nothing.
    f.uid.clear();
    EXPECT_EQ(runTask(f.topics->ensureFileParentId(budget)), std::nullopt) << "signed out";
}

// The gate holds callers between their start and the opened database. That is the window in which
// a second caller may arrive or the account may change, so whatever was checked before the wait
// has to hold again after it.
TEST(TopicFileOwner, CallersWaitingTogetherGetOneIdAndASignOutMeanwhileReservesNothing) {
    OwnedTopics f;
    const Topic budget = f.create("Budget");
    const Topic hiring = f.create("Hiring");
    ASSERT_TRUE(budget.id && hiring.id);
    // Set only after both topics exist. With the gate closed, an opening made during creation
    // would wait for a timeout that nothing has started.
    f.gated = true;
    auto first = startTask(f.topics->ensureFileParentId(budget));
    auto second = startTask(f.topics->ensureFileParentId(budget));
    // Shows that both calls really are suspended at the opening. If either had finished already,
    // the rest would not test callers that overlap.
    ASSERT_FALSE(first->done() || second->done());
    // A single timeout wakes both waiters. Whichever runs second must notice the id stored by the
    // other and not mint its own over it.
    f.gate.start(0);
    ASSERT_TRUE(spinUntil([&] { return first->done() && second->done(); }));
    const std::optional<QString> a = first->result();
    ASSERT_TRUE(a);
    EXPECT_EQ(second->result(), a) << "the second caller finds the first one's id";
    EXPECT_EQ(f.syncColumn(*budget.id), a->toStdString());

    // The account signs out while the database opens: nothing is minted for anyone.
    auto late = startTask(f.topics->ensureFileParentId(hiring));
    // The call began as "ada" and the account is gone before the database is there, so a user id
    // checked only at the start would let this caller through.
    f.uid.clear();
    f.gate.start(0);
    ASSERT_TRUE(spinUntil([&] { return late->done(); }));
    EXPECT_EQ(late->result(), std::nullopt);
    // Looks at the row itself, because an empty result alone would not show that no id had been
    // written on the way.
    const auto unreserved = [&] {
        const Json column = f.syncColumn(*hiring.id);
        return column.is_null() || column == "";
    };
    EXPECT_TRUE(unreserved()) << "no id stored for a signed-out caller";
    // Another account signed in meanwhile gets nothing either, and the row stays the first owner's.
    f.uid = QStringLiteral("ada");
    // Starts as "ada" and resumes as "bo". Checking merely that somebody is signed in would pass
    // here; the user has to be the one the topic belongs to.
    auto switched = startTask(f.topics->ensureFileParentId(hiring));
    f.uid = QStringLiteral("bo");
    // The previous timeout is used up, so this wait needs a new start.
    f.gate.start(0);
    ASSERT_TRUE(spinUntil([&] { return switched->done(); }));
    EXPECT_EQ(switched->result(), std::nullopt);
    EXPECT_TRUE(unreserved());
}

// A stored icon is the decimal text of a code point. Reading it must always give something to
// draw, so unknown glyphs and unreadable text end at the folder glyph and an impossible emoji
// number at the folder emoji.
TEST(TopicIcons, ReadsStoredIconValues) {
    struct Case {
        const char *iconName;
        bool emoji;
        char32_t drawn;  // the glyph drawn, or the emoji's code point
    };
    // 128193 is 0x1F4C1 and 9992 is 0x2708, both outside the private use area and so read as
    // emoji. 57559 is 0xE0D7, inside it, and so a font glyph. 1114112 is 0x110000, one past the
    // last Unicode code point: it still counts as an emoji but is replaced by U+1F4C1.
    const Case cases[] = {
        {"128193", true, 0x1F4C1},
        {"57559", false, 57559},
        {"58019", false, 57559},  // the older folder glyph, drawn by the catalogue's folder
        {"63000", false, 57559},  // private use, no known glyph
        {"folder", false, 57559},
        {"", false, 57559},
        {"9992", true, 0x2708},  // ✈ without the variation selector
        {"1114112", true, 0x1F4C1},  // beyond U+10FFFF
        {"58089", false, 58089},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iconName);
        const auto name = std::optional<QString>(QString::fromLatin1(c.iconName));
        const TopicIcons::IconData icon = TopicIcons::getTopicIcon(name);
        EXPECT_EQ(icon.isEmoji, c.emoji);
        // The emoji is compared as text because U+1F4C1 takes two UTF-16 units. `icon` is
        // dereferenced only for glyphs.
        if (c.emoji) EXPECT_EQ(icon.emoji, QString::fromUcs4(&c.drawn, 1));
        else EXPECT_EQ(icon.icon->drawnCodePoint, c.drawn);
    }
    EXPECT_FALSE(TopicIcons::isEmoji(std::nullopt));
    EXPECT_EQ(TopicIcons::catalogue().size(), 179u);
    EXPECT_EQ(TopicIcons::legacyIcons().size(), 24u);
    // An older glyph keeps its stored code point and names another one for drawing, as 58019 is
    // drawn by 57559. The stored number must stay valid and must not be taken for an emoji, or
    // topics saved with it would change their look.
    for (const TopicIcons::Glyph &g : TopicIcons::legacyIcons()) {
        EXPECT_TRUE(TopicIcons::isValidIconCodepoint(g.codePoint));
        EXPECT_FALSE(TopicIcons::isEmoji(QString::number(g.codePoint)));
        // An unknown code point falls back to the folder, so getting the same code point back
        // shows that the drawing glyph is itself known.
        EXPECT_EQ(TopicIcons::getIconByCodepoint(QString::number(g.drawnCodePoint)).codePoint, g.drawnCodePoint)
            << "each older glyph is drawn by a catalogue glyph";
    }
}

// The query is trimmed, its case is ignored, and it may match anywhere in a name: "car" finds
// "card", "career" and "cart". Hits are not ranked, so "car driving" comes last although it starts
// with the word. An empty query returns the whole catalogue.
TEST(TopicIcons, SearchKeepsCatalogueOrder) {
    const auto names = [](const QString &q) {
        QStringList out;
        for (const TopicIcons::Entry &e : TopicIcons::searchIcons(q)) out << e.name;
        return out;
    };
    EXPECT_EQ(names(QStringLiteral("  Book ")), QStringList({"bookmark save", "book open study textbook", "book reading", "library books",
                                                            "notebook pen journal"}));
    EXPECT_EQ(names(QStringLiteral("car")), QStringList({"id card badge employee", "history career past", "credit card payment",
                                                        "contact person card", "shopping cart buy", "car driving"}));
    EXPECT_EQ(names(QString()).size(), 179);
}

// Both pickers filter the same rows, but only the dialog sorts them. The chip leaves them in the
// order it was given, so a change to the shared row building affects both.
TEST(TopicPickers, DialogSortsByNameAndBothSearch) {
    std::vector<topics::AssignableTopic> topics;
    for (const char *name : {"beta", "Alpha", "gamma"}) {
        topics::AssignableTopic t;
        t.localId = topics.size() + 1;
        t.name = QString::fromLatin1(name);
        topics.push_back(t);
    }
    const QVariantList rows = topic_choices::rowsOf(topics);
    const auto names = [](const QVariantList &list) {
        QStringList out;
        for (const QVariant &r : list) out << r.toMap().value(QStringLiteral("name")).toString();
        return out;
    };
    EXPECT_EQ(names(topic_choices::dialogVisible(rows, QString())), QStringList({"Alpha", "beta", "gamma"}));
    EXPECT_EQ(names(topic_choices::chipVisible(rows, QString())), QStringList({"beta", "Alpha", "gamma"})) << "the chip keeps list order";
    // This function gets a query that is already lower-cased. The dialog model below gets the raw
    // "ALP" and has to fold the case itself.
    EXPECT_EQ(names(topic_choices::dialogVisible(rows, QStringLiteral("ALP").toLower())), QStringList({"Alpha"}));

    TopicAssignmentDialogModel dialog;
    dialog.setTopics(rows);
    dialog.setSearchText(QStringLiteral("ALP"));
    EXPECT_EQ(names(dialog.rows()), QStringList({"Alpha"})) << "the search ignores case";
    dialog.setSearchText(QStringLiteral("zz"));
    // Distinguishes a search without hits from an empty topic list. The search field stays hidden
    // here because it depends on the three topics present, not on the search text.
    EXPECT_TRUE(dialog.noMatches());
    EXPECT_FALSE(dialog.showSearch());

    QVariantList many;
    // Thirteen rows, T0 to T12, sit on both sides of the limit: the first twelve show no search
    // field, and the thirteenth brings it in.
    for (int i = 0; i < 13; ++i) many.append(QVariantMap{{QStringLiteral("key"), QString::number(i)}, {QStringLiteral("name"), "T" + QString::number(i)}});
    TopicFilterChipModel chip;
    chip.setTopics(many.mid(0, 12));
    EXPECT_FALSE(chip.showSearch()) << "12 topics: no search";
    chip.setTopics(many);
    EXPECT_TRUE(chip.showSearch());
    // The chip is only 60 wide and the names are short, so the minimum set by the search field is
    // what counts.
    const QVariantMap at = chip.placement(100, 100, 60, 22, 1200, 900, QString(), {});
    EXPECT_GE(at.value(QStringLiteral("width")).toDouble(), 240) << "with a search the dropdown is at least 240 wide";
}

// The chosen side's room is held between 100 and 420: 500 above becomes 420, 300 stays 300, and 90
// below is raised to 100. The list opens upwards only in the cases with more room above than
// below; equal room of 600 keeps it below.
TEST(TopicPickers, DropdownOpensWhereThereIsRoom) {
    struct Case {
        const char *name;
        double below;
        double above;
        bool upwards;
        double maxHeight;
    };
    const Case cases[] = {
        {"300 below, 500 above", 300, 500, true, 420},
        {"90 below, 80 above", 90, 80, false, 100},
        {"plenty below", 600, 600, false, 420},
        {"more above than below, both short", 200, 300, true, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A chip 22 high whose room above is `above` and below is `below` (16 margins, 4 gaps).
        const double top = c.above + 4 + 16;
        // For 500 above and 300 below, the chip's top is 520 and the window is 520 + 22 + 4 + 300
        // + 16 = 862 high.
        const double windowHeight = top + 22 + 4 + c.below + 16;
        const topic_choices::Placement p = topic_choices::placeDropdown(QRectF(50, top, 80, 22), 200, 1000, windowHeight, 0, 0);
        EXPECT_EQ(p.upwards, c.upwards);
        EXPECT_DOUBLE_EQ(p.maxHeight, c.maxHeight);
        // An upward list is placed by its height so that its bottom ends 4 above the chip: 520 - 4
        // - 420 = 96. A downward one starts 4 below the chip whatever its height.
        EXPECT_DOUBLE_EQ(p.y, c.upwards ? top - 4 - c.maxHeight : top + 22 + 4);
    }
    // Near the right edge: right-aligned with the chip, never closer than 16 to an edge.
    EXPECT_DOUBLE_EQ(topic_choices::placeDropdown(QRectF(900, 100, 80, 22), 300, 1000, 900, 0, 0).x, 680);
    // A panel 300 wide cannot keep both margins in a window of 320: the right one would need x =
    // 320 - 16 - 300 = 4. The left margin wins, so x is 16.
    EXPECT_DOUBLE_EQ(topic_choices::placeDropdown(QRectF(5, 100, 30, 22), 300, 320, 900, 0, 0).x, 16);
    EXPECT_DOUBLE_EQ(topic_choices::dropdownWidth({100}, false, 150, 1000), 150) << "at least the chip's width";
    EXPECT_DOUBLE_EQ(topic_choices::dropdownWidth({5000}, false, 50, 1000), 968) << "at most the window width - 32";
}

// Two topics must agree on the organisation first. Then the local ids decide if both have one, and
// otherwise the cloud ids do. So local id 3 matches itself in spite of different cloud ids, while
// a record without a local id is matched by cloud id "a".
TEST(TopicPickers, ChipTellsTopicsApartAsItsRuleSays) {
    using topics::AssignableTopic;
    const auto make = [](std::optional<qint64> id, std::optional<QString> cloud, std::optional<QString> org) {
        AssignableTopic t;
        t.localId = id;
        t.firestoreId = cloud;
        t.orgId = org;
        return t;
    };
    const QString o1 = QStringLiteral("o1");
    EXPECT_TRUE(topic_choices::sameChipTopic(std::nullopt, std::nullopt));
    EXPECT_FALSE(topic_choices::sameChipTopic(make(1, {}, {}), std::nullopt));
    EXPECT_FALSE(topic_choices::sameChipTopic(make({}, QStringLiteral("a"), o1), make({}, QStringLiteral("b"), o1)))
        << "two team topics without local ids differ by cloud id";
    EXPECT_TRUE(topic_choices::sameChipTopic(make({}, QStringLiteral("a"), o1), make({}, QStringLiteral("a"), o1)));
    // Equal local and cloud ids are not enough: one record is the user's own and the other belongs
    // to a team.
    EXPECT_FALSE(topic_choices::sameChipTopic(make(1, QStringLiteral("a"), {}), make(1, QStringLiteral("a"), o1)));
    EXPECT_TRUE(topic_choices::sameChipTopic(make(3, QStringLiteral("a"), {}), make(3, QStringLiteral("b"), {})));
    EXPECT_TRUE(topic_choices::sameChipTopic(make({}, QStringLiteral("a"), {}), make(4, QStringLiteral("a"), {})));
}

// The pickers' rows carry the colour the dark theme draws: a colour lost on its dark surfaces
// ("123456", navy) is lightened until it reads, keeping its hue; the palette's colours stay as they are.
TEST(TopicPickers, ATopicColourTooDarkForTheDarkThemeIsLightenedAndThePaletteKept) {
    // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by
    // how bright the eye finds it.
    const auto luminance = [](QColor c) {
        const auto channel = [](double s) { return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double surface = luminance(QColor(0x2A, 0x2A, 0x2A));
    // The colour is always the numerator, so one darker than the surface gives less than 1 and
    // cannot pass the limit of 3. Black gives about 0.68.
    const auto contrast = [&](QColor c) { return (luminance(c) + 0.05) / (surface + 0.05); };
    const auto row = [](const char *color) {
        topics::AssignableTopic t;
        t.name = QStringLiteral("Hiring");
        t.color = QString::fromLatin1(color);
        return topic_choices::rowOf(t);
    };
    struct Case {
        const char *color;
        bool lifted;
    };
    // The colours also cover the accepted spellings: six digits with or without "#", and eight
    // digits with a leading alpha. The mid grey reaches about 3.6 on this surface and so must stay
    // unchanged.
    for (const Case &c : {Case{"123456", true}, Case{"000000", true}, Case{"#fde68a", false}, Case{"FF808080", false}}) {
        SCOPED_TRACE(c.color);
        const QVariantMap r = row(c.color);
        ASSERT_TRUE(r.value("hasColor").toBool());
        const QColor light = r.value("color").value<QColor>(), dark = r.value("darkColor").value<QColor>();
        EXPECT_GE(contrast(dark), 3.0);
        EXPECT_EQ(dark != light, c.lifted);
        // The upper bound applies to lightened colours only. One that was readable from the start
        // may have far more contrast and is not to be darkened.
        if (c.lifted) EXPECT_LT(contrast(dark), 3.4) << "no lighter than it needs to be";
    }
    const QColor navy = row("123456").value("darkColor").value<QColor>();
    // "123456" has red 0x12, green 0x34 and blue 0x56, and this order of the channels must survive
    // the lightening.
    EXPECT_TRUE(navy.blue() > navy.green() && navy.green() > navy.red()) << "still navy";
    for (QRgb base : topicColorPalette()) EXPECT_EQ(topicColorOnDarkSurface(base), base) << std::hex << base;
    // Unreadable text is reported through `hasColor`, which a user of the row has to look at
    // before taking either colour from it.
    EXPECT_FALSE(row("not a colour").value("hasColor").toBool());
}

// Before a load publishes its list, duplicates give way to the newer record (then the one with more
// sessions, then the first); records without the load's key are set apart; the order keeps the
// place where each key was first met. The stored order names read back, unknown text as Last Activity.
TEST(TopicListOrder, DuplicatesGiveWayToTheNewerRecordInFirstMetPlaceAndTheStoredOrderReadsBack) {
    const QDateTime early = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate);
    const QDateTime late = early.addSecs(60);
    const auto topic = [](const char *name, std::optional<qint64> id, const char *cloud, QDateTime updated, qint64 sessions) {
        Topic t;
        t.name = QString::fromLatin1(name);
        t.id = id;
        // Null leaves the cloud id unset, while "" stores an empty one. Both must count as having
        // none, which the record "local-new" relies on.
        if (cloud) t.firestoreId = QString::fromLatin1(cloud);
        t.updatedAt = updated;
        t.sessionCount = sessions;
        return t;
    };
    const auto names = [](const std::vector<Topic> &list) {
        QStringList out;
        for (const Topic &t : list) out << t.name;
        return out;
    };
    // Key 7 goes to "local-new" and key 1 to "a-new", which is newer although "a-old" has five
    // sessions. For key 2 the times are equal, so three sessions beat one, and "b-more" stays
    // ahead of the identical "b-tie" because it came first. "stray" has no id of either kind.
    const std::vector<Topic> rows{
        topic("local", 7, nullptr, early, 0), topic("a-old", 1, "c1", early, 5),  topic("b", 2, "c2", early, 1),
        topic("a-new", 1, "c1", late, 0),    topic("b-more", 2, "c2", early, 3), topic("b-tie", 2, "c2", early, 3),
        topic("stray", std::nullopt, nullptr, late, 0), topic("local-new", 7, "", late, 0),
    };
    // The local ids are first met in the order 7, 1, 2. A winner takes the place of the first
    // record with its key, so "local-new" leads although it is last in the input.
    const topic_list_order::DeduplicationResult local = topic_list_order::deduplicateLocalMode(rows);
    EXPECT_EQ(names(local.kept), (QStringList{"local-new", "a-new", "b-more"}));
    EXPECT_EQ(names(local.malformed), QStringList{"stray"});
    const topic_list_order::DeduplicationResult cloud = topic_list_order::deduplicateCloudMode(rows);
    EXPECT_EQ(names(cloud.kept), (QStringList{"a-new", "b-more", "local-new"})) << "cloud ids first, then local-only records by local id";
    EXPECT_EQ(names(cloud.malformed), QStringList{"stray"});

    for (TopicSortType type : topic_list_order::kAllSortTypes)
        EXPECT_EQ(topic_list_order::fromStoredForm(topic_list_order::storedForm(type)), type);
    // The stored word differs from the enumerator's name, which is why "pinned" counts as unknown
    // text below. Changing the stored form would make saved settings read back as Last Activity.
    EXPECT_EQ(topic_list_order::storedForm(TopicSortType::pinned), QStringLiteral("starred"));
    for (const char *unknown : {"pinned", "NameAZ", "", "sideways"})
        EXPECT_EQ(topic_list_order::fromStoredForm(QString::fromLatin1(unknown)), TopicSortType::lastActivity) << unknown;
}

// Each order sorts by its own key, keeps ties in the order they came, and moves whole records:
// every topic arrives with its own fields, none twice and none lost.
TEST(TopicListOrder, EachOrderSortsStablyByItsKeyAndMovesWholeRecords) {
    const QDateTime day0 = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate);
    struct Row {
        const char *name;
        int updated, created;
        qint64 sessions;
        bool starred;
    };
    // The rows contain ties on purpose: two share the update day 5, three have two sessions, and
    // "Alpha" and "alpha" are equal once lower-cased. An unstable sort could swap them.
    constexpr Row kRows[] = {
        {"delta", 3, 1, 2, false}, {"Alpha", 5, 4, 2, true}, {"charlie", 1, 6, 9, false},
        {"bravo", 5, 2, 0, false}, {"Echo", 2, 3, 2, true},  {"alpha", 4, 5, 1, false},
    };
    std::vector<Topic> given;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        Topic t;
        // The id is the row's index, so a sorted topic can be traced back to the values it started
        // with.
        t.id = qint64(i);
        t.name = QString::fromLatin1(kRows[i].name);
        t.description = t.name;
        t.updatedAt = day0.addDays(kRows[i].updated);
        t.createdAt = day0.addDays(kRows[i].created);
        t.sessionCount = kRows[i].sessions;
        t.isStarred = kRows[i].starred;
        given.push_back(t);
    }
    struct Case {
        TopicSortType type;
        QStringList names;
    };
    // The pinned order puts starred topics first and sorts by last activity within each group:
    // Alpha (5) before Echo (2), then bravo (5), alpha (4), delta (3) and charlie (1).
    const Case cases[] = {
        {TopicSortType::nameAZ, {"Alpha", "alpha", "bravo", "charlie", "delta", "Echo"}},
        {TopicSortType::lastActivity, {"Alpha", "bravo", "alpha", "delta", "Echo", "charlie"}},
        {TopicSortType::mostActive, {"charlie", "delta", "Alpha", "Echo", "alpha", "bravo"}},
        {TopicSortType::recentlyCreated, {"charlie", "alpha", "Alpha", "Echo", "bravo", "delta"}},
        {TopicSortType::pinned, {"Alpha", "Echo", "bravo", "alpha", "delta", "charlie"}},
    };
    for (const Case &c : cases) {
        // Each order starts from the same unsorted copy. Sorting the previous result again would
        // change which tied topic comes first.
        std::vector<Topic> topics = given;
        topic_list_order::sortTopics(topics, c.type);
        QStringList names;
        std::set<qint64> ids;
        for (const Topic &t : topics) {
            names << t.name;
            // A set drops repeated ids, so a topic that was duplicated over another one makes it
            // smaller than the input.
            ids.insert(t.id.value_or(-1));
            EXPECT_EQ(t.description.value_or(QString()), t.name) << "a record moves whole";
            EXPECT_EQ(t.sessionCount, kRows[std::size_t(t.id.value_or(0))].sessions) << t.name.toStdString();
        }
        EXPECT_EQ(names, c.names) << int(c.type);
        EXPECT_EQ(ids.size(), given.size()) << int(c.type) << ": each topic once";
    }
}

// The name order is the lower-cased name (QString::toLower) compared by UTF-16 code units, ties
// in the order they came, whatever the mix of ASCII and other names: punctuation between the
// upper- and lower-case letters, accented and special-cased letters, empty names.
TEST(TopicListOrder, TheNameOrderIsTheLowerCasedNameByCodeUnits) {
    // "[" and "_" lie between the upper- and lower-case letters, so they come before "alpha" only
    // if names are lower-cased and not upper-cased. Lower-casing leaves "ß" alone, so "Straße" and
    // "STRASSE" stay different. The rocket is stored as surrogates, which sort below U+E000 by
    // code unit although its code point is higher.
    const QStringList lists[] = {
        {QStringLiteral("[notes]"), QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("_drafts"),
         QStringLiteral("ALPHA"), QStringLiteral("@home"), QStringLiteral("zeta 2"), QString()},
        {QStringLiteral("\u00C9mile"), QStringLiteral("\u00E9clair"), QStringLiteral("Eclair"), QStringLiteral("\u0130stanbul"),
         QStringLiteral("istanbul"), QStringLiteral("Stra\u00DFe"), QStringLiteral("STRASSE"), QStringLiteral("\u03A9mega"),
         QStringLiteral("\u03C9mega"), QStringLiteral("\U0001F680 Launch"), QStringLiteral("emile"), QStringLiteral("Zoo")},
        // Names alike in their first four code units or shorter than four, a NUL among them, and
        // code units high enough to need all sixteen bits (private use above the surrogates).
        {QStringLiteral("Abcd"), QStringLiteral("abcde"), QStringLiteral("ABC"), QStringLiteral("abcd"), QString::fromUtf16(u"abc\0", 4),
         QStringLiteral("ab"), QStringLiteral("abcD2"), QStringLiteral("\uFFFDx"), QStringLiteral("\uE000"), QStringLiteral("\U0001F680"),
         QStringLiteral("z"), QStringLiteral("Zz"), QStringLiteral("ABCD"), QStringLiteral("a"), QStringLiteral("\u00C9t\u00E9"),
         QStringLiteral("\u00E9T\u00C9")},
    };
    for (const QStringList &names : lists) {
        std::vector<Topic> topics;
        for (const QString &name : names) {
            Topic t;
            // The id records the original position, so names that are equal after lower-casing can
            // still be told apart.
            t.id = qint64(topics.size());
            t.name = name;
            topics.push_back(t);
        }
        std::vector<Topic> expected = topics;
        // The plain reference for the order: a stable sort that lower-cases on every comparison.
        // Any shortcut in sortTopics has to give exactly this result.
        std::stable_sort(expected.begin(), expected.end(), [](const Topic &a, const Topic &b) {
            return QString::compare(a.name.toLower(), b.name.toLower(), Qt::CaseSensitive) < 0;
        });
        topic_list_order::sortTopics(topics, TopicSortType::nameAZ);
        QStringList got, want;
        // With the position in front, "2:alpha" must come before "4:ALPHA". Comparing the names
        // alone would show a swap only where their spelling differs.
        for (const Topic &t : topics) got << QStringLiteral("%1:%2").arg(*t.id).arg(t.name);
        for (const Topic &t : expected) want << QStringLiteral("%1:%2").arg(*t.id).arg(t.name);
        EXPECT_EQ(got, want);
    }
}

// Each choice is announced under a request number, and the matching finish call resumes the
// waiting caller. The host is a single shared instance, so the first check relies on no view being
// connected yet.
TEST(TopicPickers, TheDialogHostAnswersTheRequestItShowed) {
    TopicAssignmentRequests &host = TopicAssignmentRequests::instance();
    EXPECT_EQ(runTask(host.choose({})), std::nullopt) << "without a view nothing is shown";
    QObject view;
    std::vector<int> requests;
    // With `view` as the context, the connection ends when it is destroyed, so the longer-lived
    // host cannot call a lambda whose captured locals are gone.
    QObject::connect(&host, &TopicAssignmentRequests::requested, &view, [&](int request, const QVariantList &) {
        requests.push_back(request);
        // Answered on the next turn, as a dialog would be.
        QMetaObject::invokeMethod(&view, [&host, request] { host.finish(request, request % 2 ? QStringLiteral("topic:abc") : "no-topic"); },
                                  Qt::QueuedConnection);
    });
    const auto first = runTask(host.choose({}));
    ASSERT_TRUE(first);
    // Odd requests are answered with a topic and even ones with "no-topic", so the number that was
    // announced tells which answer must arrive here.
    EXPECT_EQ(first->noTopic, requests.back() % 2 == 0);
    const auto second = runTask(host.choose({}));
    ASSERT_TRUE(second);
    // The two request numbers must differ in parity for this to hold, so one choice returns a
    // topic and the other none, whatever number the shared host had reached.
    EXPECT_NE(first->noTopic, second->noTopic);
    // The answer was "topic:abc"; the caller gets the key without its prefix.
    EXPECT_EQ(second->noTopic ? first->key : second->key, QStringLiteral("abc"));
    host.finish(12345, QStringLiteral("no-topic"));  // an unknown request changes nothing
}

TEST(TopicIcons, EveryCatalogueGlyphIsInTheBundledIconFont) {
    const QRawFont icons(QStringLiteral(":/Rozi/fonts/lucide.ttf"), 20);
    // Without a loaded font every glyph would be listed as missing, which would hide the real
    // cause.
    ASSERT_TRUE(icons.isValid());
    QStringList missing;
    for (const auto *glyphs : {&TopicIcons::availableIcons(), &TopicIcons::legacyIcons()}) {
        for (const TopicIcons::Glyph &g : *glyphs) {
            // Looks up the code point that is drawn, not the stored one, since older glyphs borrow
            // another's shape. Index 0 is the font's missing-glyph entry, and an empty outline
            // means a character that is mapped but draws nothing.
            const QList<quint32> indexes = icons.glyphIndexesForString(QString::fromUcs4(&g.drawnCodePoint, 1));
            if (!icons.supportsCharacter(g.drawnCodePoint) || indexes.size() != 1 || indexes[0] == 0 ||
                icons.pathForGlyph(indexes[0]).isEmpty())
                missing << QString::number(g.codePoint);
        }
    }
    // All failures are gathered first, so one run names every stored code point that needs
    // attention.
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString();
}
