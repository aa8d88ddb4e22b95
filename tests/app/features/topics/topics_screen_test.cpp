// The topics page: its rows with year dividers, its layouts and the stand-in of an open topic, and
// the page loaded offscreen in both themes without QML warnings.
#include "features/topics/topics_screen_model.h"
#include "app/features/topics/topics_screen_sources_twin.h"

#include "features/topics/topic_list_tile_ports.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"

#include "runtime/clock.h"
#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/virtual_animation_driver.h"
#include "ui/style/rozi_style.h"
#include "ui/theme/app_fonts.h"
#include "ui/theme/component_theme.h"
#include "ui/theme/layout_qml.h"
#include "ui/theme/layout_service.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace {

// The id is ten times the year plus the length of the name, so names of equal length in one year
// share an id: "Budget" and "Hiring" of 2024 both get 20246, while "Budget" of 2026 gets 20266. A
// test that needs them apart uses other years or lengths, or sets the id itself.
Topic topic(const char *name, int year, qint64 sessions = 0) {
    Topic t;
    t.id = year * 10 + qint64(std::strlen(name));
    t.userId = QStringLiteral("ada");
    t.name = QString::fromLatin1(name);
    t.createdAt = QDateTime(QDate(year, 3, 1), QTime(10, 0));
    // Both stamps are equal, so a topic's year is the same whichever of the two is read.
    t.updatedAt = t.createdAt;
    t.sessionCount = sessions;
    return t;
}

// The current year is passed as 2026, so the expected rows do not depend on the day the test runs.
// A divider comes where the year differs from that of the topic before. By name the years run
// 2024, 2025, 2024, 2026: that makes three dividers, 2024 among them twice, and none before "Now".
TEST(TopicsScreenRows, YearDividersFollowTheOrderAndSkipTheCurrentYear) {
    struct Case {
        const char *name;
        std::vector<Topic> topics;
        std::vector<QString> want;
    };
    const Case cases[] = {
        {"by activity", {topic("Budget", 2026), topic("Hiring", 2024), topic("Old", 2024)}, {"Budget", "2024", "Hiring", "Old"}},
        {"by name the same year comes back", {topic("Alpha", 2024), topic("Beta", 2025), topic("Gamma", 2024), topic("Now", 2026)},
         {"2024", "Alpha", "2025", "Beta", "2024", "Gamma", "Now"}},
        {"none", {}, {}},
    };
    for (const Case &c : cases) {
        std::vector<QString> got;
        // A row is either a year or an index into the topics that were passed in, so row.topic is
        // read only when row.year is empty.
        for (const TopicsScreenModel::Row &row : TopicsScreenModel::rowsWithYearDividers(c.topics, 2026))
            got.push_back(row.year ? QString::number(*row.year) : c.topics[std::size_t(row.topic)].name);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The stored text may carry a leading '#', use either letter case, and have six hex digits or
// eight with the alpha in front. Text that does not read as such a number, like one with a leading
// space or "0x", gives "mint", the same as no colour at all. A number that does parse always lands
// on some theme, however far away: 123456 and 000000 both give "moss".
TEST(TopicListTile, AStoredColourStandsForTheNearestThemeAndTheEarlierOneOnATie) {
    struct Case {
        std::optional<QString> color;
        const char *want;
    };
    const Case cases[] = {
        {QStringLiteral("fde68a"), "gold"},
        {QStringLiteral("#FDE68A"), "gold"},
        {QStringLiteral("FFfde68a"), "gold"},
        {QStringLiteral("#fde68a"), "gold"},
        {QStringLiteral("80FDE68A"), "gold"},  // another alpha: matched on red, green and blue
        {QStringLiteral("fde68b"), "gold"},    // a near colour
        {QStringLiteral("123456"), "moss"},
        {QStringLiteral("000000"), "moss"},
        // Equally near two themes: the earlier in the catalogue.
        {QStringLiteral("fdd07f"), "gold"},   // gold and sunset
        {QStringLiteral("b1f5d0"), "mint"},   // mint and forest
        {QStringLiteral("e1edf7"), "ice"},    // ice and slate
        {std::nullopt, "mint"},
        {QString(), "mint"},
        {QStringLiteral("#"), "mint"},
        {QStringLiteral("not a colour"), "mint"},
        {QStringLiteral(" fde68a"), "mint"},
        {QStringLiteral("0xfde68a"), "mint"},
        {QStringLiteral("1FFFDE68AA"), "mint"},  // more than 32 bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(topic_list_tile::wallpaperByColor(c.color).name, QString::fromLatin1(c.want)) << c.color.value_or(QStringLiteral("(none)")).toStdString();
    // The distance is the sum of the squared differences in red, green and blue. Black against
    // white gives 3 * 255 * 255 = 195075 although the alphas differ as well. The second pair
    // differs by 3, 4 and 6, which makes 9 + 16 + 36 = 61.
    EXPECT_EQ(topic_list_tile::colorDistance(0xFF000000, 0x00FFFFFF), 3 * 255 * 255) << "alpha does not count";
    EXPECT_EQ(topic_list_tile::colorDistance(0xFF102030, 0xFF132436), 9 + 16 + 36);
}

// The id for sharing is the cloud id when it has text, else the local id in digits, else empty.
// Here that gives "c-1" for the first topic, "20266" for the second, whose cloud id is empty, and
// an empty text for a default Topic that has neither.
TEST(TopicListTile, TheSharedUnderIdTheActivityLineAndTheOwnersName) {
    Topic cloud = topic("Budget", 2026, 1);
    cloud.firestoreId = QStringLiteral("c-1");
    Topic local = topic("Budget", 2026, 3);
    local.firestoreId = QString();
    Topic none;
    EXPECT_EQ(topic_list_tile::effectiveId(cloud), QStringLiteral("c-1"));
    EXPECT_EQ(topic_list_tile::effectiveId(local), QString::number(*local.id)) << "an empty cloud id gives way to the local id";
    EXPECT_EQ(topic_list_tile::effectiveId(none), QString());

    // activityLine() takes its formatters as arguments. An ISO date keeps the wanted lines
    // independent of any date pattern: 2026-03-01 is the stamp topic() sets, 2026-02-03 the team's
    // last session.
    const auto date = [](const QDateTime &d) { return d.date().toString(Qt::ISODate); };
    const auto sessions = [](int n) { return LocalizationManager::currentOrEnglish().sessions(n); };
    Topic team = cloud;
    team.orgId = QStringLiteral("org");
    // A day other than updatedAt's 1 March, so that the wanted line tells which of the two dates a
    // team row reads.
    team.lastSessionDate = QDateTime(QDate(2026, 2, 3), QTime(9, 0));
    Topic quietTeam = team;
    quietTeam.lastSessionDate.reset();
    struct Case {
        const char *name;
        // A reference to one of the topics above, which therefore have to stay alive and unchanged
        // while the cases run.
        const Topic &topic;
        QString want;
    };
    const Case cases[] = {
        {"own, one session", cloud, QStringLiteral("1 session \u2022 2026-03-01")},
        {"own, three sessions", local, QStringLiteral("3 sessions \u2022 2026-03-01")},
        {"team: its last session", team, QStringLiteral("2026-02-03")},
        {"team without sessions", quietTeam, QString()},
    };
    for (const Case &c : cases) EXPECT_EQ(topic_list_tile::activityLine(c.topic, date, sessions), c.want) << c.name;

    // The two layouts read different keys. The standard one takes ownerName and otherwise says
    // "someone"; the accordion also takes owner_display_name and otherwise shows nothing. A value
    // that is not a string, like the 7 here, counts as missing, and ownerDisplayName does not come
    // before owner_display_name: with both given, "Ada" is shown and not "Lin".
    struct Owner {
        const char *meta;
        const char *standard, *accordion;
    };
    const Owner owners[] = {
        {R"({"ownerName":"Grace"})", "Grace", "Grace"},
        {R"({"owner_display_name":"Ada"})", "someone", "Ada"},
        {R"({"ownerDisplayName":"Lin","owner_display_name":"Ada"})", "someone", "Ada"},
        {R"({"ownerName":7})", "someone", ""},
        {"{}", "someone", ""},
    };
    for (const Owner &o : owners) {
        Topic shared = cloud;
        shared.isShared = true;
        shared.shareMeta = nlohmann::ordered_json::parse(o.meta);
        EXPECT_EQ(topic_list_tile::sharedOwnerName(shared, false), QString::fromUtf8(o.standard)) << o.meta;
        EXPECT_EQ(topic_list_tile::sharedOwnerName(shared, true), QString::fromUtf8(o.accordion)) << o.meta;
    }
}

// Days are counted from calendar date to calendar date, not in spans of 24 hours. On 20 June,
// 23:59 of the 19th is "Yesterday", and 00:00 of the 13th is still "7 days ago", while 23:59 of
// the 12th, one minute earlier, already reads "Jun 12". So the counted form runs from 2 to 7 days.
TEST(TopicListTile, TheDateReadsTodayYesterdayDaysAgoElseMonthAndDay) {
    // Month names are fixed to English here and each case brings its own `today`, so neither the
    // machine's locale nor its clock decides the result.
    const language_tables::LocalDateFormatter monthDay(QStringLiteral("en"), "MMMd");
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    const auto at = [](int y, int m, int d, int h = 12, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); };
    struct Case {
        QDate today;
        QDateTime date;
        const char *want;
    };
    const QDate june20(2026, 6, 20), july1(2026, 7, 1), newYear(2026, 1, 1);
    // The last two cases hold the edges outside the range: a date later than today is not counted
    // backwards but shown as month and day, and an invalid QDateTime gives an empty text.
    const Case cases[] = {
        {june20, at(2026, 6, 20, 0, 0), "Today"},
        {june20, at(2026, 6, 20, 23, 59), "Today"},
        {june20, at(2026, 6, 19, 23, 59), "Yesterday"},
        {july1, at(2026, 6, 30), "Yesterday"},    // across a month
        {newYear, at(2025, 12, 31), "Yesterday"},  // across a year
        {june20, at(2026, 6, 18), "2 days ago"},
        {june20, at(2026, 6, 13, 0, 0), "7 days ago"},
        {june20, at(2026, 6, 12, 23, 59), "Jun 12"},
        {june20, at(2026, 6, 21), "Jun 21"},  // a later day
        {june20, QDateTime(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(topic_list_tile::formatTopicDate(c.date, c.today, monthDay, texts), QString::fromUtf8(c.want))
            << c.date.toString(Qt::ISODate).toStdString() << " on " << c.today.toString(Qt::ISODate).toStdString();
}

// The more-actions button is a plain icon over the row: the topic's icon, bleeding out of the
// card's corner in its accent colour, shows around the button's dots in both layouts and themes
// instead of being cut off by a boxed button.
TEST(TopicListTile, TheAccentIconShowsAroundTheMoreButton) {
    // The comma expression does the setup while this static is initialised, so it runs once
    // however often the test body repeats. The other tests that need the style have a static of
    // their own and may run the setup again in the same process, so it has to bear being repeated.
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    for (const bool dark : {false, true})
        for (const bool accordion : {true, false}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (accordion ? " accordion" : " standard"));
            // Set before the tile is loaded, so that the tile is drawn in this theme from its
            // first frame.
            ComponentTheme::instance()->setDark(dark);
            // The double backslash leaves the escape of the glyph to the QML parser, and %1
            // becomes the layout flag. The tile covers x 20 to 580 of a window 600 wide, which
            // leaves a free margin for the pointer.
            LoadedQml qml = loadQml(QStringLiteral("Rectangle { color: ComponentTheme.background\n"
                                                   "  TopicListTile { objectName: \"tile\"; x: 20; y: 20; width: 560;"
                                                   "    name: \"Budget\"; activity: \"1 session\"; iconGlyph: \"\\uE0D7\";"
                                                   "    accent: \"#0F8923\"; accordion: %1; moreName: \"more\" } }")
                                        .arg(accordion ? "true" : "false"),
                                    {600, 200});
            ASSERT_TRUE(qml.root) << qml.error.toStdString();
            QQuickWindow *window = qml.window.get();
            // Parks the pointer in the far corner, outside the tile, so that no hover effect gets
            // into the pictures compared below.
            QTest::mouseMove(window, QPoint(599, 199));
            rozi::test::settleLayout(window);
            QQuickItem *more = rozi::test::findItem(window, QStringLiteral("more"));
            ASSERT_TRUE(more && more->isVisible());
            // Rounded outwards to whole pixels, so a button at a fractional position is covered up
            // to its edges.
            const QRect box = more->mapRectToScene(QRectF(0, 0, more->width(), more->height())).toAlignedRect();
            const QImage with = window->grabWindow();
            // The two pictures differ only in the button's opacity, and the second shows what lies
            // beneath it. Opacity is used because a see-through item keeps its place in the
            // layout; hiding it could let its neighbours move, and the pixels would no longer
            // match up.
            more->setOpacity(0);
            rozi::test::settleLayout(window);
            const QImage without = window->grabWindow();
            more->setOpacity(1);
            // The box is in logical pixels and the picture in device pixels. At a ratio of 2 the
            // logical x 540 is read at 1080.
            const double ratio = with.devicePixelRatio();
            // The button's area, its dots in the middle aside: what it leaves of the row beneath.
            int accent = 0, covered = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    // Leaves out a strip 9 wide and 19 high around the centre, where the dots are
                    // drawn and are meant to cover the row.
                    if (std::abs(x - box.center().x()) <= 4 && std::abs(y - box.center().y()) <= 9) continue;
                    const QPoint at(int(x * ratio), int(y * ratio));
                    const QColor beneath = without.pixelColor(at);
                    // The accent #0F8923 has a green of 137 and a red of 15, whereas a grey has
                    // both alike. The small margin of 8 still counts the icon where it is blended
                    // into the background.
                    if (beneath.green() > beneath.red() + 8) ++accent;  // the green accent icon
                    if (rozi::test::contrastRatio(beneath, with.pixelColor(at)) > 1.2) ++covered;
                }
            // This check gives the next one its meaning: if the icon did not reach under the
            // button at all, nothing would be covered there and the second count would be 0 for
            // the wrong reason.
            EXPECT_GT(accent, 0) << "no accent icon lies under the button";
            EXPECT_EQ(covered, 0) << "the button covers " << covered << " pixels of the row";
            // Takes the window down before the next turn switches the theme, so that no old tile
            // is redrawn in between.
            qml = {};
        }
    // The theme is one object for the whole process, so it goes back to light for the tests that
    // run after this one.
    ComponentTheme::instance()->setDark(false);
}

// The lists are compared in order, so the place of an entry counts as well as its presence. The
// second argument picks the right-click menu, which in these cases is the more-actions menu
// without "share". A topic shared with the user is cut down to the pin even with the remaining
// flags set.
TEST(TopicListTile, TheMenusOfferWhatTheRowMay) {
    using topic_list_tile::MenuInput;
    struct Case {
        const char *name;
        MenuInput input;
        QStringList more, context;
    };
    const Case cases[] = {
        {"own topic", {false, true, true, true, true}, {"pin", "edit", "share", "delete"}, {"pin", "edit", "delete"}},
        {"own topic, no share links (an organisation account)", {false, true, true, false, true}, {"pin", "edit", "delete"}, {"pin", "edit", "delete"}},
        {"shared with the user: only the pin", {true, true, true, true, true}, {"pin"}, {"pin"}},
        {"shared with the user, no pin: nothing", {true, false, false, true, false}, {}, {}},
        {"team row that may be deleted", {false, false, false, true, true}, {"edit", "delete"}, {"edit", "delete"}},
        {"team row that may not", {false, false, false, true, false}, {"edit"}, {"edit"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(topic_list_tile::menuActions(c.input, false), c.more) << c.name;
        EXPECT_EQ(topic_list_tile::menuActions(c.input, true), c.context) << c.name;
    }
}

// Replays the model's change signals on a copy of its earlier rows, so the end shows whether the
// view, which sees only the signals, ends with the model's rows. A change is read in the roles it
// names only (all when it names none), as a view of required properties reads it.
struct ReplayedRows {
    // Copied from the model at construction and afterwards altered by the signals alone. Build
    // this after the rows to start from are in the model and before the change under test, or the
    // first filling is counted too.
    std::vector<TopicsListModel::Item> rows;
    int inserts = 0, removes = 0, moves = 0, changes = 0, resets = 0;
    // The roles the changes named, over all of them.
    QSet<int> told;
    // Rows that a change turned from a topic into another kind of row or back: the view draws
    // each kind with a delegate of its own, so it would go on showing the old kind.
    int kindChangedInPlace = 0;
    // Rows the model held when it said that the rows it replaces had gone (-1: it never said so).
    int rowsWhenReplacedRemoved = -1;
    // Writes the value of one role into the field of Item it comes from, the reverse of the
    // model's data(). A role that has no case here fails the test, so a role added to the model
    // needs a case added here.
    static void readRole(TopicsListModel::Item &item, const QModelIndex &at, int role) {
        using M = TopicsListModel;
        const QVariant v = at.data(role);
        switch (role) {
        case M::KindRole:
            // One text stands for three flags, and all three are written on each read, so a row
            // that stops being a divider loses its old flag. Any other kind leaves the three
            // false, which is a topic's row.
            item.divider = v.toString() == QStringLiteral("divider");
            item.group = v.toString() == QStringLiteral("group");
            item.error = v.toString() == QStringLiteral("error");
            break;
        case M::KeyRole: item.key = v.toString(); break;
        case M::LabelRole: item.label = v.toString(); break;
        case M::TopicIndexRole: item.topicIndex = v.toInt(); break;
        case M::NameRole: item.name = v.toString(); break;
        case M::DescriptionRole: item.description = v.toString(); break;
        case M::TopicColorRole: item.color = v.toString(); break;
        case M::StarredRole: item.starred = v.toBool(); break;
        case M::SessionsRole: item.sessions = v.toString(); break;
        case M::TeamRole: item.team = v.toBool(); break;
        case M::RestrictedRole: item.restricted = v.toBool(); break;
        case M::CanEditRole: item.canEdit = v.toBool(); break;
        case M::CanDeleteRole: item.canDelete = v.toBool(); break;
        case M::CanPinRole: item.canPin = v.toBool(); break;
        case M::AccentRole: item.accent = v.toString(); break;
        case M::IconTextRole: item.iconText = v.toString(); break;
        case M::IconIsEmojiRole: item.iconIsEmoji = v.toBool(); break;
        case M::ActivityRole: item.activity = v.toString(); break;
        case M::SharedRole: item.shared = v.toBool(); break;
        case M::SharedOwnerRole: item.sharedOwner = v.toString(); break;
        case M::SharedOwnerShortRole: item.sharedOwnerShort = v.toString(); break;
        case M::ShareCountRole: item.shareCount = v.toInt(); break;
        case M::SelectedRole: item.selected = v.toBool(); break;
        // Drawn from the icon's text and kind, which are told with them.
        case M::IconGlyphRole:
        case M::IconEmojiRole: break;
        default: ADD_FAILURE() << "unknown role " << role;
        }
    }
    // The handlers read from the model while it signals, and they rely on Qt's rule that these
    // signals come after the change they tell of. If the model makes several edits, the positions
    // in each signal count from the rows as they stand at that step. The connections hold `this`
    // and last as long as the model, so the object must stay where it was built and no change may
    // follow its end.
    explicit ReplayedRows(TopicsListModel &model) : rows(model.items()), model_(model) {
        auto read = [this](TopicsListModel::Item &item, int i, const QList<int> &roles) {
            const QModelIndex at = model_.index(i);
            const QList<int> all = model_.roleNames().keys();
            // In Qt's dataChanged an empty list of roles means that any of them may have changed,
            // so all are read.
            for (int role : roles.isEmpty() ? all : roles) readRole(item, at, role);
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this, read](const QModelIndex &, int first, int last) {
            ++inserts;
            // Goes upwards from `first`, so each row is put in front of those still to shift. A
            // new row starts as a default Item and is read in all roles, as a new delegate would
            // be filled.
            for (int i = first; i <= last; ++i) {
                TopicsListModel::Item item;
                read(item, i, {});
                rows.insert(rows.begin() + i, item);
            }
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this](const QModelIndex &, int first, int last) {
            ++removes;
            // Qt's `last` is the last row removed, not the one after it, hence the + 1 for
            // erase().
            rows.erase(rows.begin() + first, rows.begin() + last + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model, [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
            ++moves;
            std::vector<TopicsListModel::Item> moving(rows.begin() + first, rows.begin() + last + 1);
            rows.erase(rows.begin() + first, rows.begin() + last + 1);
            // Qt gives the target as a position in the list before the move. When the first of
            // four rows goes to the end, `to` is 4; with that one row taken out the place to
            // insert is 4 - 1 = 3. For a move upwards the rows taken out lie behind the target, so
            // `to` holds as it is.
            const int at = to > first ? to - (last - first + 1) : to;
            rows.insert(rows.begin() + at, moving.begin(), moving.end());
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this, read](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             ++changes;
                             if (roles.isEmpty())
                                 for (int role : model_.roleNames().keys()) told.insert(role);
                             for (int role : roles) told.insert(role);
                             for (int i = from.row(); i <= to.row(); ++i) {
                                 // Taken before read() overwrites the row; afterwards the old kind
                                 // could no longer be told.
                                 const bool wasTopic = TopicsListModel::isTopicRow(rows[std::size_t(i)]);
                                 read(rows[std::size_t(i)], i, roles);
                                 if (TopicsListModel::isTopicRow(rows[std::size_t(i)]) != wasTopic) ++kindChangedInPlace;
                             }
                         });
        // Counts the rows at the very moment of the signal. 0 says that the old rows had all gone
        // and none of the new ones had come yet.
        QObject::connect(&model, &TopicsListModel::replacedRowsRemoved, &model, [this] { rowsWhenReplacedRemoved = model_.rowCount(); });
        // The tests want no reset at all. It is still replayed, so that a reset shows up in its
        // own counter and not as rows that differ.
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this, read] {
            ++resets;
            rows.clear();
            for (int i = 0; i < model_.rowCount(); ++i) {
                TopicsListModel::Item item;
                read(item, i, {});
                rows.push_back(item);
            }
        });
    }

private:
    TopicsListModel &model_;
};

// Rows from letters: the key is the letter, the name the whole text, so "b2" is "b" renamed.
std::vector<TopicsListModel::Item> lettered(const QString &text) {
    std::vector<TopicsListModel::Item> items;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        TopicsListModel::Item item;
        item.key = word.left(1);
        item.name = word;
        // A word that starts with a digit is a year divider: "1 a b" gives a divider with the key
        // 1 and the topics a and b. The key is one character, so two words of one text must not
        // begin alike.
        item.divider = word.front().isDigit();
        items.push_back(item);
    }
    return items;
}

// setItems() is given the whole new list and has to find the edits by comparing keys. The numbers
// in the cases count signals, not rows, and one signal covers a run of neighbours: from "a b c d e
// f" to "a d f" the pair b c goes in one and e in another, which makes two removes.
TEST(TopicsScreenRows, ChangesReachTheViewAsTheSmallestEditsAndASortRebindsInPlace) {
    QString alphabet;
    for (char c = 'a'; c <= 'z'; ++c) alphabet += QLatin1Char(c) + QStringLiteral(" ");
    QString reversed;
    for (char c = 'z'; c >= 'a'; --c) reversed += QLatin1Char(c) + QStringLiteral(" ");
    // A new order in which half the rows go (as year dividers do under another sort).
    QString everyOther;
    // Steps by two from z down to b, which leaves thirteen letters, reversed in order as well as
    // fewer.
    for (char c = 'z'; c >= 'a'; c -= 2) everyOther += QLatin1Char(c) + QStringLiteral(" ");
    // Year dividers that come where topics were, as another sort brings them.
    QString reversedWithDividers;
    // The letters whose code divides by 5 are x (120), s (115), n (110), i (105) and d (100). So
    // the dividers 1 to 5 come after these five, and the 26 letters grow to 31 rows.
    for (char c = 'z', divider = '1'; c >= 'a'; --c) {
        reversedWithDividers += QLatin1Char(c) + QStringLiteral(" ");
        if (c % 5 == 0) reversedWithDividers += QLatin1Char(divider++) + QStringLiteral(" ");
    }
    struct Case {
        const char *name;
        QString before, after;
        int inserts, removes, moves, changes;
        // Whether all rows are replaced (none rebound): a row would change kind in place.
        bool replaced = false;
    };
    // In "all at once" b and d go in two removes, n comes in one insert, e moves to the front and
    // its name changes to "e2". The sorts with fewer rows are cheaper than they look: the surplus
    // rows go in one piece and those left are given new contents, key included, by a single
    // change, whichever topics were dropped.
    const Case cases[] = {
        {"a new topic first", "a b c", "n a b c", 1, 0, 0, 0},
        {"a topic deleted", "a b c", "a c", 0, 1, 0, 0},
        {"two runs deleted", "a b c d e f", "a d f", 0, 2, 0, 0},
        {"a pinned topic goes first", "a b c d", "d a b c", 0, 0, 1, 0},
        {"the first topic goes last", "a b c d", "b c d a", 0, 0, 1, 0},
        {"a rename", "a b c", "a b2 c", 0, 0, 0, 1},
        {"a divider comes and another goes", "1 a b 2 c", "1 a 3 b c", 1, 1, 0, 0},
        {"all at once", "a b c d e", "e2 a n c", 1, 2, 1, 1},
        {"a new sort rebinds the rows", alphabet, reversed, 0, 0, 0, 1},
        {"a new sort with fewer rows", alphabet, reversed.mid(4), 0, 1, 0, 1},
        {"a new sort that drops many scattered rows", alphabet, everyOther, 0, 1, 0, 1},
        {"from none", "", "a b", 1, 0, 0, 0},
        {"to none", "a b", "", 0, 1, 0, 0},
        {"a new sort that puts dividers where topics were", alphabet, reversedWithDividers, 1, 1, 0, 0, true},
        {"a new sort that puts topics where dividers were", reversedWithDividers, alphabet, 1, 1, 0, 0, true},
    };
    for (const Case &c : cases) {
        TopicsListModel model;
        // Checks the model's signals against its rows while the edits happen. In this mode it
        // reports by a logged warning and does not fail the test itself; the expectations below do
        // that.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        model.setItems(lettered(c.before));
        ReplayedRows replayed(model);
        model.setItems(lettered(c.after));
        EXPECT_EQ(model.items(), lettered(c.after)) << c.name;
        // The model may hold the right rows and still have told a wrong step; only the replay
        // shows that.
        EXPECT_EQ(replayed.rows, lettered(c.after)) << c.name << ": the view would show other rows";
        EXPECT_EQ(replayed.resets, 0) << c.name;
        // Compared as one vector, so a failure prints all four numbers side by side.
        EXPECT_EQ(std::vector<int>({replayed.inserts, replayed.removes, replayed.moves, replayed.changes}),
                  std::vector<int>({c.inserts, c.removes, c.moves, c.changes}))
            << c.name;
        EXPECT_EQ(replayed.kindChangedInPlace, 0) << c.name;
        // The view returns its delegates to its pools only if all rows have gone by then.
        EXPECT_EQ(replayed.rowsWhenReplacedRemoved, c.replaced ? 0 : -1) << c.name;
    }
}

// Tiles as the page builds them: one accent for all, the activity by the parity of the topic.
std::vector<TopicsListModel::Item> tiles(int count, bool reversed = false) {
    std::vector<TopicsListModel::Item> items;
    for (int n = 0; n < count; ++n) {
        // The key and the name go with the topic, i, while topicIndex goes with the position, n.
        // Reversing the list therefore changes the key at each row but leaves topicIndex as it
        // was.
        const int i = reversed ? count - 1 - n : n;
        TopicsListModel::Item item;
        item.key = QStringLiteral("id:%1").arg(i);
        item.topicIndex = n;
        item.name = QStringLiteral("Topic %1").arg(i);
        item.accent = QStringLiteral("#fde68a");
        item.iconText = QStringLiteral("\uE0D7");
        // With 26 tiles a reversal puts topic 25 - n where topic n was, and the one number is odd
        // when the other is even. So the activity changes in each row; with an odd count it would
        // stay the same and the wanted set of roles below would be wrong.
        item.activity = i % 2 ? QStringLiteral("Today") : QStringLiteral("3 days ago");
        item.sessions = QStringLiteral("2 sessions");
        items.push_back(item);
    }
    return items;
}

// A delegate reads again only the roles a change names: a role left out shows stale text, and one
// too many makes work for nothing. Both sides are checked here, the first by the replayed rows and
// the second by the set of roles. For the reversed list that set is the key, the name and the
// activity, since accent, icon and sessions are the same on all tiles.
TEST(TopicsScreenRows, AChangeNamesOnlyTheRolesThatChangedAndTheViewStillEndsWithTheRows) {
    using M = TopicsListModel;
    const auto edited = [](std::function<void(std::vector<M::Item> &)> edit) {
        // The same tiles the model is filled with first, so what differs afterwards is the edit
        // alone.
        std::vector<M::Item> items = tiles(26);
        edit(items);
        return items;
    };
    struct Case {
        const char *name;
        std::vector<M::Item> after;
        QSet<int> told;
        int changes;
    };
    const Case cases[] = {
        {"a rename", edited([](auto &t) { t[3].name = QStringLiteral("Hiring"); }), {M::NameRole}, 1},
        {"a new sort", tiles(26, true), {M::KeyRole, M::NameRole, M::ActivityRole}, 1},
        {"the open topic", edited([](auto &t) { t[4].selected = true; }), {M::SelectedRole}, 1},
        // The tile's glyph goes and its emoji comes, each told as a value of its own.
        {"an icon turned emoji", edited([](auto &t) { t[2].iconText = QStringLiteral("\u2708"); t[2].iconIsEmoji = true; }),
         {M::IconTextRole, M::IconIsEmojiRole, M::IconGlyphRole, M::IconEmojiRole}, 1},
        {"another glyph", edited([](auto &t) { t[2].iconText = QStringLiteral("\uE13D"); }), {M::IconTextRole, M::IconGlyphRole}, 1},
        // Neighbours changed in other roles are told apart, each in its own.
        {"a pin beside a new colour", edited([](auto &t) { t[5].starred = true; t[6].accent = QStringLiteral("#bfdbfe"); }),
         {M::StarredRole, M::AccentRole}, 2},
        {"a session filed under two topics", edited([](auto &t) {
             // Rows 7 and 8 are neighbours that change in the same role, so one signal covers
             // both. Rows 5 and 6 in the case above differ in their roles and take two.
             for (int i : {7, 8}) t[std::size_t(i)].sessions = QStringLiteral("3 sessions");
         }),
         {M::SessionsRole}, 1},
    };
    for (const Case &c : cases) {
        TopicsListModel model;
        model.setItems(tiles(26));
        ReplayedRows replayed(model);
        model.setItems(c.after);
        EXPECT_EQ(replayed.rows, c.after) << c.name << ": the view would show other rows";
        // The set gathers the roles over all signals of the case, so it cannot say which row was
        // told which role; the replayed rows cover that.
        EXPECT_EQ(replayed.told, c.told) << c.name;
        EXPECT_EQ(replayed.changes, c.changes) << c.name;
    }
}

TopicsScreenModel::TeamTopicRow teamRow(const char *id, const char *name, bool restricted = false, bool canDelete = false) {
    TopicsScreenModel::TeamTopicRow row;
    row.topicId = QString::fromLatin1(id);
    row.topic.name = QString::fromLatin1(name);
    // The cloud id is the same as the row's id. The page's key for the row is still expected with
    // a prefix, as "team:t1", and not as the bare id.
    row.topic.firestoreId = row.topicId;
    row.topic.orgId = QStringLiteral("acme");
    // The present moment, so that the row belongs to the current year in any year the test runs.
    row.topic.updatedAt = Clock::instance().now();
    row.restricted = restricted;
    row.canDelete = canDelete;
    return row;
}

// Plays the topics' store. The model reads and writes these fields through the lambdas of
// environment(), but setting a field tells it nothing: the test calls changed() afterwards, as a
// real store would signal. The lambdas hold `this`, so the object has to stay in place and be
// declared before the model that uses it.
struct ScriptedTopics {
    // Budget belongs to the clock's year and so gets no divider, while Hiring brings in the one
    // for 2024. The rows the tests expect rest on the clock standing in a year other than 2024.
    std::vector<Topic> topics = {topic("Budget", Clock::instance().now().date().year(), 1), topic("Hiring", 2024)};
    std::vector<TopicsScreenModel::TeamTopicRow> team;
    bool teamFailed = false;
    std::optional<QString> selectedTeam;
    std::optional<Topic> selected;
    bool loading = false;
    std::function<void()> changed;
    QStringList removed;
    QStringList removedTeam;
    QStringList pinned;
    rozi::test::TopicsScreenSourcesTwin environment() {
        rozi::test::TopicsScreenSourcesTwin e;
        // Pinning and removing are only noted down. The topics themselves stay as they are, so the
        // rows do not shift under a test that goes on clicking.
        e.togglePin = [this](Topic t) { pinned << t.name; };
        e.remove = [this](Topic t) { removed << t.name; };
        e.removeTeam = [this](QString id) { removedTeam << id; };
        // Only the last callback is kept. A second model built on the same object would take the
        // place of the first, which would then hear of no change. Until a model has subscribed,
        // `changed` is empty and calling it throws.
        e.subscribe = [this](QObject *, std::function<void()> callback) { changed = std::move(callback); };
        e.topics = [this] { return topics; };
        e.isLoading = [this] { return loading; };
        e.selected = [this] { return selected; };
        // Stores the choice without announcing it; a test that wants the page to follow calls
        // changed() next.
        e.select = [this](std::optional<Topic> t) { selected = std::move(t); };
        e.teamTopics = [this] { return team; };
        e.teamLoadFailed = [this] { return teamFailed; };
        e.selectedTeam = [this] { return selectedTeam; };
        e.selectTeam = [this](std::optional<QString> id) { selectedTeam = std::move(id); };
        e.teamTexts = [] { return QStringList{QStringLiteral("Team"), QStringLiteral("Personal"), QStringLiteral("Couldn't load team Topics")}; };
        e.sessionTitles = [](const Topic &t) {
            return t.name == QStringLiteral("Budget") ? QStringList{QStringLiteral("Weekly sync")} : QStringList();
        };
        // Adds the same word to any number, so a single session reads "1 sessions" in the rows
        // below, unlike the App's own text.
        e.sessionsText = [](int n) { return QString::number(n) + QStringLiteral(" sessions"); };
        return e;
    }
};

// The cases build on one another: each edits the topics left by the one before, under the same
// long-lived model, so the texts it keeps carry over from case to case. No wanted text is written
// down; the measure is a second model built at that moment from the same topics.
TEST(TopicsScreenRows, ASortOrAnEditShowsWhatANewPageWouldShow) {
    // The texts kept between builds (dates, by instant or by local wall time; counts; colours;
    // icons) never show stale: whatever changed meanwhile shows as a page built afresh shows it.
    ScopedVirtualClock clock;
    // Both words are captured by reference in the formatters, so a case can change the language
    // under a model that is already built.
    QString sessionsWord = QStringLiteral(" sessions");
    QString today = QStringLiteral("Today");
    const auto scripted = [&](ScriptedTopics &s) {
        rozi::test::TopicsScreenSourcesTwin e = s.environment();
        e.sessionsText = [&sessionsWord](int n) { return QString::number(n) + sessionsWord; };
        e.dateText = [&today](const QDateTime &d) {
            // Counts local calendar days against the virtual clock, so the same date gives another
            // text after the case that moves the clock on by a day.
            const qint64 days = d.toLocalTime().date().daysTo(Clock::instance().now().toLocalTime().date());
            return days == 0 ? today : QString::number(days) + QStringLiteral(" days ago");
        };
        return e;
    };
    struct Case {
        const char *name;
        std::function<void(std::vector<Topic> &)> edit;
    };
    // An index means the place at that point of the run: after the first case has reversed the
    // list, t[0] is the topic that was last. Cases cannot be reordered without changing which
    // topic they edit.
    const Case cases[] = {
        {"a new order", [](std::vector<Topic> &t) { std::reverse(t.begin(), t.end()); }},
        {"a rename", [](std::vector<Topic> &t) { t[1].name = QStringLiteral("Hiring 2025"); }},
        {"a colour and an icon", [](std::vector<Topic> &t) { t[0].color = QStringLiteral("fde68a"); t[0].iconName = QStringLiteral("57559"); }},
        {"a description", [](std::vector<Topic> &t) { t[1].description = QStringLiteral("Open roles"); }},
        {"a pin and a new order", [](std::vector<Topic> &t) { t[1].isStarred = true; std::swap(t[0], t[1]); }},
        {"a session filed", [](std::vector<Topic> &t) { t[0].sessionCount += 1; t[0].updatedAt = t[0].updatedAt.addDays(2); }},
        {"shared by another user", [](std::vector<Topic> &t) { t[2].isShared = true; t[2].shareMeta = nlohmann::ordered_json{{"ownerName", "Grace"}}; }},
        {"the owner's name", [](std::vector<Topic> &t) { t[3].isShared = true; t[3].shareMeta = nlohmann::ordered_json{{"ownerName", "Linus"}}; }},
        {"a new language", [&](std::vector<Topic> &) { sessionsWord = QStringLiteral(" sesiones"); today = QStringLiteral("Hoy"); }},
        // A language whose dates read as the last one's: only the count's text tells.
        {"a new word for sessions alone", [&](std::vector<Topic> &) { sessionsWord = QStringLiteral(" Sitzungen"); }},
        {"an empty colour", [](std::vector<Topic> &t) { t[0].color = QString(); }},
        {"no colour", [](std::vector<Topic> &t) { t[0].color.reset(); }},
        // Known by its name then, its divider too.
        {"a topic without a local id", [](std::vector<Topic> &t) { t[5].id.reset(); }},
        {"the next day", [&](std::vector<Topic> &) { clock->advance(std::chrono::hours(24)); }},
    };
    ScriptedTopics shown;
    // Adds six topics to the two of ScriptedTopics, with the years 2025 and 2024 in turn and 0 to
    // 5 sessions, so that dividers lie between them. The temporary string lasts to the end of the
    // statement, by when topic() has copied the name.
    for (int i = 0; i < 6; ++i) shown.topics.push_back(topic(std::string("Topic " + std::to_string(i)).c_str(), 2025 - i % 2, i));
    shown.topics[3].isShared = true;
    shown.topics[3].shareMeta = nlohmann::ordered_json{{"ownerName", "Ada"}};
    shown.topics[4].updatedAt = Clock::instance().now();  // shows "Today", a text of the language
    TopicsScreenModel model(scripted(shown).sources());
    for (const Case &c : cases) {
        c.edit(shown.topics);
        shown.changed();
        // The second model needs a ScriptedTopics of its own: building it on `shown` would replace
        // the callback of the model under test, and the next case would no longer reach it.
        ScriptedTopics fresh;
        fresh.topics = shown.topics;
        TopicsScreenModel afresh(scripted(fresh).sources());
        EXPECT_EQ(model.rowItems(), afresh.rowItems()) << c.name;
    }
}

// The layout hangs on two things, an open topic and an extra-large window, and the split needs
// both. They are switched one at a time, so each step shows that one of them alone keeps the list.
TEST(TopicsScreenRows, OpeningATopicShowsItsStandInAndTheSplitOnlyOnAnExtraLargeWindow) {
    ScriptedTopics scripted;
    TopicsScreenModel model(scripted.environment().sources());
    EXPECT_EQ(model.layoutKey(), QStringLiteral("topics-list"));
    EXPECT_FALSE(model.isEmpty());
    model.open(0);
    // open() passes the choice to the store, and it is the store's signal that lets the page take
    // it up.
    scripted.changed();
    EXPECT_EQ(model.detail().value("name").toString(), QStringLiteral("Budget"));
    EXPECT_EQ(model.detailSessionTitles(), QStringList{QStringLiteral("Weekly sync")});
    EXPECT_EQ(model.detailSessionsText(), QStringLiteral("1 sessions"));
    EXPECT_EQ(model.layoutKey(), QStringLiteral("topics-list")) << "an open topic covers the list on smaller windows";
    model.setExtraLarge(true);
    EXPECT_EQ(model.layoutKey(), QStringLiteral("topics-split"));
    model.close();
    EXPECT_EQ(model.layoutKey(), QStringLiteral("topics-list"));

    // Without topics the loading flag decides between the skeleton and the empty view, so an empty
    // store does not claim "no topics" while it is still being read.
    scripted.topics.clear();
    scripted.loading = true;
    scripted.changed();
    EXPECT_TRUE(model.showSkeleton());
    scripted.loading = false;
    scripted.changed();
    EXPECT_TRUE(model.isEmpty());
}

// The header's count follows the store's topics: the first one created, another, and a deletion
// each change it and tell the header.
TEST(TopicsScreenRows, TheCountFollowsTopicsCreatedAndDeleted) {
    ScriptedTopics scripted;
    scripted.topics.clear();
    TopicsScreenModel model(scripted.environment().sources());
    // Stops here if the model has not subscribed, since calling the empty function below would
    // throw.
    ASSERT_TRUE(scripted.changed);
    int notified = 0;
    QObject::connect(&model, &TopicsScreenModel::changed, [&] { ++notified; });
    EXPECT_EQ(model.count(), 0);
    // The counts run 1, 2, 1. The last step drops the first topic and not the newest, so the row
    // that stays has to move up.
    const std::vector<Topic> steps[] = {
        {topic("Budget", 2024)},
        {topic("Budget", 2024), topic("Hiring", 2024)},
        {topic("Hiring", 2024)},
    };
    int told = 0;
    for (const std::vector<Topic> &step : steps) {
        scripted.topics = step;
        scripted.changed();
        EXPECT_EQ(model.count(), int(step.size()));
        // One signal per step: the wanted number goes 1, 2, 3 along with the steps. A missing
        // signal leaves the header on the old count, and a second one makes it read twice.
        EXPECT_EQ(notified, ++told) << "the header reads the count again";
    }
}

// An order can change in two stages: first the preference is told through subscribeSort, later the
// topics come in their new order through subscribe. Only the first happens here. If the model read
// the topics already now, it would build the rows of the old order once more for nothing.
TEST(TopicsScreenRows, AnOrderChangeAloneShowsTheNewOrderWithoutReadingTheTopicsAgain) {
    ScriptedTopics scripted;
    TopicSortType sort = TopicSortType::lastActivity;
    std::function<void()> sortChanged;
    int reads = 0;
    rozi::test::TopicsScreenSourcesTwin e = scripted.environment();
    // Takes the place of the lambda from environment(), to count how often the model asks for the
    // topics.
    e.topics = [&] {
        ++reads;
        return scripted.topics;
    };
    e.sortType = [&] { return sort; };
    e.subscribeSort = [&](QObject *, std::function<void()> callback) { sortChanged = std::move(callback); };
    TopicsScreenModel model(e.sources());
    ASSERT_TRUE(sortChanged);
    int notified = 0;
    QObject::connect(&model, &TopicsScreenModel::changed, [&] { ++notified; });
    // Building the model has read the topics already, so only what comes after this point is
    // compared.
    const int readsBefore = reads;
    const std::vector<TopicsListModel::Item> rowsBefore = model.rowItems();
    // The stored preference arrives: the order's name changes, the rows come with the topics.
    sort = TopicSortType::nameAZ;
    sortChanged();
    EXPECT_EQ(model.sortIndex(), 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(reads, readsBefore) << "the rows follow the topics' own order, which an order change alone does not touch";
    EXPECT_EQ(model.rowItems(), rowsBefore);
    // The same order told a second time. The model has to compare it with what it last showed, or
    // the page would be told of a change that is none.
    sortChanged();
    EXPECT_EQ(notified, 1) << "nothing new to tell";
}

// What a row shows, in a line: "group Team", "team Launch", "error …", "divider 2024", "topic Budget".
QStringList describe(const TopicsScreenModel &model) {
    QStringList out;
    for (const TopicsListModel::Item &item : model.rowItems()) {
        // Headings, errors and dividers carry their text in the label and topics in the name. The
        // kind is asked for from the error down, so a row with several flags set is named by the
        // first of them.
        const QString kind = item.error ? QStringLiteral("error") : item.group ? QStringLiteral("group") : item.divider ? QStringLiteral("divider")
                             : item.team ? QStringLiteral("team") : QStringLiteral("topic");
        out << kind + u' ' + (item.divider || item.group || item.error ? item.label : item.name);
    }
    return out;
}

// The count adds up topics and not rows: with both kinds it is 2 + 2 = 4, though seven rows are
// listed with the headings and the divider. A failed team load puts its text under the team
// heading and keeps the team rows already there; with no team rows there is no heading for it to
// stand under.
TEST(TopicsScreenRows, TeamTopicsComeFirstUnderTheirHeadingAndOwnTopicsUnderPersonal) {
    struct Case {
        const char *name;
        bool withTeam, withOwn, failed;
        QStringList rows;
        int count;
    } cases[] = {
        {"both", true, true, false,
         {"group Team", "team Launch", "team Hiring plan", "group Personal", "topic Budget", "divider 2024", "topic Hiring"}, 4},
        {"the team list failed", true, true, true,
         {"group Team", "error Couldn't load team Topics", "team Launch", "team Hiring plan", "group Personal", "topic Budget", "divider 2024", "topic Hiring"}, 4},
        {"team topics only: no Personal heading and no empty view", true, false, false, {"group Team", "team Launch", "team Hiring plan"}, 2},
        {"no team topics: no headings, a failure shows nowhere", false, true, true, {"topic Budget", "divider 2024", "topic Hiring"}, 2},
    };
    for (const Case &c : cases) {
        ScriptedTopics scripted;
        if (c.withTeam) scripted.team = {teamRow("t1", "Launch", true), teamRow("t2", "Hiring plan", false, true)};
        if (!c.withOwn) scripted.topics.clear();
        scripted.teamFailed = c.failed;
        TopicsScreenModel model(scripted.environment().sources());
        EXPECT_EQ(describe(model), c.rows) << c.name;
        EXPECT_EQ(model.count(), c.count) << c.name;
        EXPECT_FALSE(model.isEmpty()) << c.name;
        // Runs over the rows as built, so in the case without team topics there is nothing to
        // check here.
        for (const TopicsListModel::Item &item : model.rowItems())
            if (item.team) {
                EXPECT_FALSE(item.canPin) << c.name << ": team topics are never pinned here";
                const bool manages = item.name == QStringLiteral("Hiring plan");  // the member created it or moderates
                EXPECT_EQ(item.canDelete, manages) << c.name;
                // Any member edits; only those who manage it delete; never a pin or an invite.
                const QStringList offered = manages ? QStringList{"edit", "delete"} : QStringList{"edit"};
                EXPECT_EQ(model.menuActions(item.key, false), offered) << c.name;
                EXPECT_EQ(model.menuActions(item.key, true), offered) << c.name;
            }
    }
}

// A delete names its row by key. Of the three, t1 may not be deleted by this member and "gone"
// matches no row; both have to be dropped before the store is asked, which leaves t2.
TEST(TopicsScreenRows, ATeamRowsDeleteGoesToTheTeamOnlyForThoseWhoManageIt) {
    ScriptedTopics scripted;
    scripted.team = {teamRow("t1", "Launch"), teamRow("t2", "Hiring plan", false, true)};
    TopicsScreenModel model(scripted.environment().sources());
    model.removeListed(QStringLiteral("team:t1"));
    model.removeListed(QStringLiteral("team:t2"));
    model.removeListed(QStringLiteral("team:gone"));
    EXPECT_EQ(scripted.removedTeam, QStringList{QStringLiteral("t2")});
    EXPECT_TRUE(scripted.removed.isEmpty()) << "never through the own topics' delete";
}

// open() counts the own topics and openTeam() the team ones, each from 0. The store keeps the two
// choices in separate fields, so opening one kind has to clear the other or the page would have
// two topics open.
TEST(TopicsScreenRows, OneTopicIsOpenAtATimeAndATeamTopicOpensByItsOwnKey) {
    ScriptedTopics scripted;
    scripted.team = {teamRow("t1", "Launch"), teamRow("t2", "Hiring plan")};
    TopicsScreenModel model(scripted.environment().sources());
    model.open(0);
    scripted.changed();
    model.openTeam(1);
    scripted.changed();
    EXPECT_FALSE(scripted.selected) << "opening a team topic closes the own one";
    EXPECT_EQ(scripted.selectedTeam, QStringLiteral("t2"));
    EXPECT_EQ(model.detail().value("key").toString(), QStringLiteral("team:t2")) << "never an own topic's cloud id";
    EXPECT_EQ(model.detail().value("name").toString(), QStringLiteral("Hiring plan"));
    EXPECT_TRUE(model.hasSelection());
    model.openTeam(1);
    scripted.changed();
    EXPECT_FALSE(scripted.selectedTeam) << "a tap on the open team topic closes it";
    // No changed() comes between the two calls, so the second has to clear the team's choice
    // although the first was never announced.
    model.openTeam(0);
    model.open(1);
    scripted.changed();
    EXPECT_FALSE(scripted.selectedTeam) << "opening an own topic closes the team one";
    EXPECT_EQ(scripted.selected ? scripted.selected->name : QString(), QStringLiteral("Hiring"));
    model.openTeam(0);
    // At this point the store's choice is t1, and it stays so when the list is emptied. What is
    // missing afterwards is the row, and without it the page has to act as if nothing were open.
    scripted.changed();
    scripted.team.clear();  // the team no longer lists it (or team topics went away)
    scripted.changed();
    EXPECT_FALSE(model.hasSelection());
    EXPECT_TRUE(model.detail().isEmpty());
    // Index 5 has no row behind it, since the team list is empty. The call has to pass without
    // picking anything, and close() then clears the leftover choice of t1.
    model.openTeam(5);
    model.close();
    EXPECT_FALSE(scripted.selected || scripted.selectedTeam);
}

// The outgoing-share badge follows a count per own topic while a tile holds it, under the id the
// topic is shared under; a topic shared with the user, or a team topic, is not followed, and the
// last tile to let go (or the page) stops the count.
TEST(TopicsScreenRows, ATileFollowsItsTopicsShareCountWhileItHoldsIt) {
    ScriptedTopics scripted;
    // Budget has a cloud id and is watched as "c-1". Hiring has none yet and goes by its local id,
    // 20246, until the upload further down.
    scripted.topics[0].firestoreId = QStringLiteral("c-1");
    Topic sharedWithMe = topic("Roadmap", 2024);
    sharedWithMe.isShared = true;
    scripted.topics.push_back(sharedWithMe);
    scripted.team = {teamRow("t1", "Launch")};
    const QString hiringId = QString::number(*scripted.topics[1].id);
    std::map<QString, std::function<void(qint64)>> watching;
    QStringList started, stopped;
    rozi::test::TopicsScreenSourcesTwin e = scripted.environment();
    // Stands in for the server: it keeps the callback under the topic's id, so the test can send
    // counts whenever it likes, and hands back a function that notes the stop. That function holds
    // a copy of the id because the parameter is gone by the time it runs.
    e.watchShareCount = [&](QString type, QString id, std::function<void(qint64)> onCount) -> std::function<void()> {
        EXPECT_EQ(type, QStringLiteral("topic"));
        started << id;
        watching[id] = std::move(onCount);
        return [&stopped, id] { stopped << id; };
    };
    // Held by pointer so that the test can end the page at a chosen moment and look at what was
    // stopped.
    auto model = std::make_unique<TopicsScreenModel>(e.sources());
    // The key is looked up by name at each use, so the test does not rest on how the model forms
    // it or on the row's place.
    const auto keyOf = [&](const char *name) {
        for (const TopicsListModel::Item &item : model->rowItems())
            if (item.name == QLatin1String(name)) return item.key;
        return QString();
    };
    const auto countOf = [&](const char *name) {
        for (const TopicsListModel::Item &item : model->rowItems())
            if (item.name == QLatin1String(name)) return item.shareCount;
        return -1;
    };
    EXPECT_TRUE(started.isEmpty()) << "nothing is followed before a tile shows it";
    // Budget is asked for twice, as if two tiles showed it. That must start one watch only, and it
    // has to be let go twice before the watch ends.
    for (const char *name : {"Budget", "Budget", "Hiring", "Roadmap", "Launch"}) model->followShareCount(keyOf(name));
    EXPECT_TRUE(started.isEmpty()) << "a tile is followed once it stayed a moment";
    rozi::test::spinUntil([&] { return started.size() >= 2; });
    QStringList startedInAnyOrder = started;
    // The order of the starts is not promised. Sorted, digits come before letters, so the local id
    // stands in front of "c-1".
    startedInAnyOrder.sort();
    EXPECT_EQ(startedInAnyOrder, (QStringList{hiringId, QStringLiteral("c-1")})) << "once per topic; never a shared-with-me or team topic";
    watching[QStringLiteral("c-1")](2);
    // Lets pending events run before the rows are read, since a count need not reach the rows
    // within the callback itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(countOf("Budget"), 2);
    EXPECT_EQ(countOf("Hiring"), 0);
    watching[QStringLiteral("c-1")](-3);
    QCoreApplication::processEvents();
    EXPECT_EQ(countOf("Budget"), 0) << "a count below one shows nothing";
    // Hiring's upload gives it a cloud id: its tile now follows the count under that id.
    scripted.topics[1].firestoreId = QStringLiteral("c-2");
    scripted.changed();
    // The wait ends with the stop of the old id. The start under the new one has to have happened
    // by then, as the two lines after it are checked without waiting again.
    rozi::test::spinUntil([&] { return !stopped.isEmpty(); });
    EXPECT_EQ(stopped, QStringList{hiringId});
    EXPECT_EQ(started.last(), QStringLiteral("c-2"));
    stopped.clear();
    model->unfollowShareCount(keyOf("Budget"));
    EXPECT_TRUE(stopped.isEmpty()) << "another tile still holds it";
    model->unfollowShareCount(keyOf("Budget"));
    rozi::test::spinUntil([&] { return !stopped.isEmpty(); });
    EXPECT_EQ(stopped, QStringList{QStringLiteral("c-1")});
    model->unfollowShareCount(keyOf("Budget"));  // one too many lets go of nothing else
    // Waits twice the delay, so that a stop or a start set off by the surplus call would have had
    // its time to show.
    QTest::qWait(2 * TopicsScreenModel::kShareWatchDelayMs);
    EXPECT_EQ(stopped, QStringList{QStringLiteral("c-1")});
    // No event is run between the end of the model and the check, so the stop has to come from the
    // destructor itself. By now only Hiring's "c-2" is left.
    model.reset();
    EXPECT_EQ(stopped, (QStringList{QStringLiteral("c-1"), QStringLiteral("c-2")})) << "the page stops what is still followed";
}

// Pictures go to ROZI_SCREENSHOT_DIR when it is set.
void picture(QQuickWindow &window, const char *name) {
    // Grabs the window as it stands, so callers settle it first. A picture of the same name is
    // replaced, which is why the names carry the theme and, where it varies, the width.
    const QByteArray out = qgetenv("ROZI_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    window.grabWindow().save(QString::fromLocal8Bit(out) + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
}

TEST(TopicsScreenQml, LoadsInBothThemesWithTheListTheSplitAndTheEmptyView) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(1600);
    // The QML side reads the width class from this service. It is a pointer to a local object, so
    // it is taken back at the end, before `layout` goes.
    RoziLayout::setSharedService(&layout);
    using namespace std::chrono_literals;
    for (bool dark : {false, true}) {
        // Declared ahead of the engine and the page, so that warnings from loading are collected
        // too.
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        ScriptedTopics scripted;
        // Declared before the engine and the page and so destroyed after them, since the page
        // holds a plain pointer to it.
        TopicsScreenModel model(scripted.environment().sources());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicsScreen.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        // The model is handed over with the creation. Set afterwards, it would leave the page's
        // first bindings without a model, and their complaints would count as QML warnings at the
        // end.
        std::unique_ptr<QObject> root(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(&model)}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // The theme singleton exists once the module is loaded.
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        QQuickWindow window;
        window.resize(1600, 1000);
        auto *item = qobject_cast<QQuickItem *>(root.get());
        // This is the visual parent only; `root` still owns the page.
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(1600, 1000));
        window.show();
        // The body fades in once shown.
        auto settle = [&] {
            // Moves the virtual clock on by 400 ms in four steps, so an animation that starts when
            // another one ends gets some of that time as well. No real time is spent waiting for a
            // fade.
            for (int i = 0; i < 4; ++i) animations.advance(100ms);
            rozi::test::settleLayout(&window);
        };
        settle();
        EXPECT_TRUE(rozi::test::findItem(&window, QStringLiteral("topics-list")));
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicsDivider_2024")));
        picture(window, dark ? "topics-list-dark" : "topics-list-light");
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicsNewTopic")));
        settle();
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topic-session-context-build"))) << "New Topic opens the create form";
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topic-cancel")));
        settle();
        // Delete asks first: Cancel keeps the topic, Delete removes it.
        for (const char *answer : {"editQuestionKeep", "editQuestionConfirm"}) {
            EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicMore_1")));
            settle();
            EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicDelete_1")));
            settle();
            EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("editQuestionConfirm"))) << answer;
            if (std::strcmp(answer, "editQuestionConfirm") == 0) picture(window, dark ? "topics-delete-dark" : "topics-delete-light");
            EXPECT_TRUE(rozi::test::clickItem(&window, QString::fromLatin1(answer)));
            settle();
        }
        // One entry after two rounds: the cancelled one sent nothing. ScriptedTopics only notes
        // the removal, so Hiring keeps its row and can be clicked next.
        EXPECT_EQ(scripted.removed, QStringList{QStringLiteral("Hiring")});
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicRow_1")));
        EXPECT_EQ(scripted.selected ? scripted.selected->name : QString(), QStringLiteral("Hiring")) << "a row opens its topic";
        // The click has stored Hiring as the open topic; this takes the choice over to Budget, and
        // changed() makes the page show it. At a width of 1600 the open topic turns the list into
        // the split.
        model.open(0);
        scripted.changed();
        settle();
        EXPECT_TRUE(rozi::test::findItem(&window, QStringLiteral("topics-split")));
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicDetailsOverlay"))) << "the open topic shows its details screen";
        picture(window, dark ? "topics-split-dark" : "topics-split-light");
        EXPECT_EQ(root->findChild<QQuickItem *>(QStringLiteral("topicsListPane"))->width(), 300);
        // Both the topics and the choice go before the page is told, so it changes from the split
        // to the empty view in one step.
        scripted.topics.clear();
        model.close();
        scripted.changed();
        QCoreApplication::processEvents();
        EXPECT_TRUE(root->findChild<QQuickItem *>(QStringLiteral("topicsEmpty"))->isVisible());
        // Done while the engine still lives, since the theme is looked up through it. The next
        // turn and later tests then start from light.
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
        // The page is taken down before the warnings are read, so a binding that fails while it
        // closes is counted as well.
        root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << (dark ? "dark: " : "light: ")
                                                               << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    // Lets go of the local service before it is destroyed.
    RoziLayout::setSharedService(nullptr);
}


// Runs at a width of 900 with team rows and a failed team load at once, so both headings, the
// error and the rows have to be on the page together. The object names end in the index within the
// own or the team topics, so the first row of either kind ends in 0.
TEST(TopicsScreenQml, TeamRowsShowTheTeamBadgeAndNoPinInBothThemes) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(900);
    RoziLayout::setSharedService(&layout);
    using namespace std::chrono_literals;
    for (bool dark : {false, true}) {
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        ScriptedTopics scripted;
        scripted.team = {teamRow("t1", "Launch", true), teamRow("t2", "Hiring plan")};
        scripted.teamFailed = true;
        TopicsScreenModel model(scripted.environment().sources());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicsScreen.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        std::unique_ptr<QObject> root(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(&model)}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
        QQuickWindow window;
        window.resize(900, 700);
        auto *item = qobject_cast<QQuickItem *>(root.get());
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(900, 700));
        window.show();
        for (int i = 0; i < 4; ++i) animations.advance(100ms);
        rozi::test::settleLayout(&window);
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicsGroup_group:team")));
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicsGroup_group:personal")));
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicsTeamLoadFailed")));
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("teamTopicRowBadge_0")));
        EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicMore_0"))) << "own rows keep their menu";
        QQuickItem *teamRowItem = rozi::test::findItem(&window, QStringLiteral("teamTopicRow_0"));
        ASSERT_TRUE(teamRowItem);
        // A team row shows the list's lock, not the open topic's badge, and never a pin.
        std::function<void(QQuickItem *)> check = [&](QQuickItem *i) {
            // Goes through all items below the row, so if a name occurs more than once each of
            // them is looked at. An item that was never created passes as well, since only its
            // being visible would be wrong.
            if (i->objectName() == QStringLiteral("shared-topic-details-lock")) EXPECT_FALSE(i->isVisible()) << "no details lock in the list";
            if (i->objectName() == QStringLiteral("topicTilePin")) EXPECT_FALSE(i->isVisible()) << "a team topic is never pinned here";
            for (QQuickItem *c : i->childItems()) check(c);
        };
        check(teamRowItem);
        picture(window, dark ? "topics-team-dark" : "topics-team-light");
        EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("teamTopicRow_1")));
        // The click is read from the store directly, with no changed() needed, because select and
        // selectTeam write their fields at once.
        EXPECT_EQ(scripted.selectedTeam, QStringLiteral("t2")) << "a team row opens its team topic";
        if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
        root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << (dark ? "dark: " : "light: ")
                                                               << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    RoziLayout::setSharedService(nullptr);
}

// The page shown in a window of this size over `model`, offscreen.
struct ShownPage {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // window goes before the page and the page before its engine. The tests reset `root` earlier
    // still, to gather the warnings from closing it.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow window;
    ShownPage(TopicsScreenModel &model, QSize size) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicsScreen.qml")));
        root.reset(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(&model)}}));
        // A constructor cannot use ASSERT, so a failed load is only kept here as text. The tests
        // assert on `root` and print this; when all went well it is empty.
        error = component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(root.get());
        // Without an item there is nothing to show, and the window stays hidden.
        if (!item) return;
        window.resize(size);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(size));
        window.show();
    }
    // Lets the body fade in and the layout settle.
    void settle(ScopedVirtualAnimationClock &animations) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 4; ++i) animations.advance(100ms);
        rozi::test::settleLayout(&window);
    }
    std::string error;
};

// The delete question names a row; a list that changes while it is open (a cloud update, another
// device's new topic) must not turn the answer into the deletion of another topic.
TEST(TopicsScreenQml, DeleteRemovesTheTopicAskedAboutThoughTheListChangedMeanwhile) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(1600);
    RoziLayout::setSharedService(&layout);
    struct Case {
        const char *name;
        // Edits the topics while the question is open, between the click on Delete and the answer.
        std::function<void(std::vector<Topic> &)> meanwhile;
        QStringList removed;
    };
    // The clock's year, so that the new topic comes first without a divider of its own.
    const int year = Clock::instance().now().date().year();
    // Row 1 is Hiring when Delete is clicked. With Roadmap put in front, row 1 becomes Budget, so
    // an answer that went by the index would delete Budget. In the second case Hiring is gone by
    // the time of the answer, and no other topic may be removed in its place.
    const Case cases[] = {
        {"a new topic comes first", [year](std::vector<Topic> &topics) { topics.insert(topics.begin(), topic("Roadmap", year)); },
         {QStringLiteral("Hiring")}},
        {"the topic went elsewhere", [](std::vector<Topic> &topics) { topics.pop_back(); }, {}},
    };
    for (const Case &c : cases) {
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        ScriptedTopics scripted;
        TopicsScreenModel model(scripted.environment().sources());
        ShownPage page(model, QSize(1200, 800));
        ASSERT_TRUE(page.root) << page.error;
        QQuickWindow &window = page.window;
        const auto settle = [&] { page.settle(animations); };
        settle();
        ASSERT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicMore_1"))) << c.name;
        settle();
        ASSERT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicDelete_1"))) << c.name;  // "Hiring"
        settle();
        c.meanwhile(scripted.topics);
        // Rebuilds the rows under the open question; settling lets the page take them up before
        // the answer is clicked.
        scripted.changed();
        settle();
        // The question stays up even when its topic has gone, so the click has to find its button
        // in both cases.
        ASSERT_TRUE(rozi::test::clickItem(&window, QStringLiteral("editQuestionConfirm"))) << c.name;
        settle();
        EXPECT_EQ(scripted.removed, c.removed) << c.name;
        page.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << c.name << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    RoziLayout::setSharedService(nullptr);
}

// A change of many rows that also turns a topic's row into a year divider (a sync that re-dates
// topics) replaces all rows; a list scrolled down keeps its place, while a new order starts at its
// top.
TEST(TopicsScreenQml, ABigChangeThatMovesDividersKeepsTheTopRowAndANewOrderStartsAtTheTop) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    LayoutService layout;
    layout.init(1000);
    RoziLayout::setSharedService(&layout);
    // Topics "T0".."T39" in this order, a year per `perYear` of them.
    const auto dated = [](std::vector<int> order, int perYear) {
        std::vector<Topic> topics;
        for (int j = 0; j < int(order.size()); ++j) {
            // The year goes by the place in the list and not by the topic. Ten to a year gives 40
            // topics the years 2024 to 2021, five to a year 2024 to 2017, so the second dating
            // puts dividers where topics were.
            Topic t = topic("T", 2024 - j / perYear);
            // Replaces the id from topic(), which would be one and the same for a whole year. T0
            // gets 1 and T39 gets 40, and each keeps its id in any order, so the page can know a
            // topic again after the change.
            t.id = order[std::size_t(j)] + 1;
            t.name = QStringLiteral("T%1").arg(order[std::size_t(j)]);
            topics.push_back(std::move(t));
        }
        return topics;
    };
    std::vector<int> forward(40), backward(40);
    for (int i = 0; i < 40; ++i) forward[std::size_t(i)] = i, backward[std::size_t(i)] = 39 - i;
    std::vector<int> withoutTop = backward;  // "T20" went, "T21" (next below it) is kept
    // "Below" is meant in the old order, which the user was looking at. In the new, backward order
    // T21 stands above the place T20 would have had.
    std::erase(withoutTop, 20);
    struct Case {
        const char *name;
        std::vector<int> after;
        bool newOrder;
        QString top;  // the row at the top of the view afterwards
        bool scrolled = true;  // down to "T20" first
    };
    // "2024" is the first divider, the topmost row of the list. The first and the third case bring
    // the same topics and differ only in the sort type, which alone decides between keeping the
    // place and going to the top.
    const Case cases[] = {
        {"a re-dated sync keeps the top row", backward, false, QStringLiteral("T20")},
        {"the top row went: the next one below it", withoutTop, false, QStringLiteral("T21")},
        {"a new order starts at its top", backward, true, QStringLiteral("2024")},
        {"a list at its top stays there", backward, false, QStringLiteral("2024"), false},
    };
    for (const Case &c : cases) {
        QmlWarningCollector warnings;
        ScopedVirtualAnimationClock animations;
        ScriptedTopics scripted;
        scripted.topics = dated(forward, 10);
        TopicSortType sort = TopicSortType::lastActivity;
        rozi::test::TopicsScreenSourcesTwin e = scripted.environment();
        e.sortType = [&] { return sort; };
        TopicsScreenModel model(e.sources());
        ShownPage page(model, QSize(1000, 700));
        ASSERT_TRUE(page.root) << page.error;
        const auto settle = [&] { page.settle(animations); };
        settle();
        QQuickItem *list = rozi::test::findItem(&page.window, QStringLiteral("topicsList"));
        ASSERT_TRUE(list) << c.name;
        // The row at the top of the view (the first shown one reaching below its top) and how far
        // the view's top is into it.
        const auto topRow = [&]() -> std::pair<QString, qreal> {
            // Row positions and contentY are both in the coordinates of the list's content, so
            // they can be compared directly.
            const qreal top = list->property("contentY").toReal();
            auto *content = list->property("contentItem").value<QQuickItem *>();
            QQuickItem *best = nullptr;
            // The children of the content item come in no promised order, and a row kept for reuse
            // is hidden. So the visible one with the smallest y that still reaches below the
            // view's top is picked.
            for (QQuickItem *row : content->childItems())
                if (row->objectName() == QStringLiteral("topicsListRow") && row->isVisible() && row->y() + row->height() > top &&
                    (!best || row->y() < best->y()))
                    best = row;
            // The difference is 0 or less for a row that begins at or above the view's top: about
            // -5 after the scroll below.
            return best ? std::pair(best->property("title").toString(), best->y() - top) : std::pair(QString(), qreal(0));
        };
        // Down to "T20", a few pixels into its tile.
        int t20 = 0;
        while (model.rowItems()[std::size_t(t20)].name != QStringLiteral("T20")) ++t20;
        if (c.scrolled) {
            // The index counts rows, dividers included. Those for 2024, 2023 and 2022 lie in
            // front, so T20 is row 23 and not 20. Mode 0 is ListView.Beginning, which puts the row
            // at the top of the view.
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, t20), Q_ARG(int, 0));
            // Five pixels further down, so that a page which found the right row but lined it up
            // with the top again would be caught.
            list->setProperty("contentY", list->property("contentY").toReal() + 5);
            settle();
        }
        const auto [before, offset] = topRow();
        // Makes sure the case starts from the place it speaks of; a scroll that did not take would
        // otherwise pass for a list that stays at its top.
        ASSERT_EQ(before.toStdString(), c.scrolled ? "T20" : "2024") << c.name;
        // Set before changed(), because the model reads the order and the topics on that call and
        // has to find both new.
        if (c.newOrder) sort = TopicSortType::nameAZ;
        // Five to a year where there were ten, so there are now eight dividers for the four from
        // before.
        scripted.topics = dated(c.after, 5);
        scripted.changed();
        settle();
        const auto [after, offsetAfter] = topRow();
        EXPECT_EQ(after.toStdString(), c.top.toStdString()) << c.name;
        // The offset can only be compared when the same row is on top before and after. If the top
        // row went, or the list jumped to its start, there is no earlier offset for the new row.
        if (c.top == before) {
            EXPECT_NEAR(offsetAfter, offset, 0.5) << c.name << ": as far into the row as before";
        }
        page.root.reset();
        EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << c.name << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
    }
    RoziLayout::setSharedService(nullptr);
}

// Each row as its topic asks, in the standard layout (extra-large window) and the accordion: an own
// pinned topic with its activity, description and outgoing shares; a topic shared with the user;
// a restricted team topic; and the menus with their actions.
TEST(TopicsScreenQml, ThePinFollowsTheNameWhetherShortCutShortOrRightToLeft) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    using namespace std::chrono_literals;
    LayoutService layout;
    layout.init(1000);
    RoziLayout::setSharedService(&layout);
    QmlWarningCollector warnings;
    ScopedVirtualAnimationClock animations;
    ScriptedTopics scripted;
    // Eight times 24 characters, less the trailing space, makes 191, more than a row of this
    // window can hold.
    const QString longName = QString(QStringLiteral("Quarterly budget review ")).repeated(8).trimmed();
    // A name written from right to left would by default be set against the right edge of its
    // item, away from the pin.
    const QString rightToLeft = QStringLiteral("\u05EA\u05E7\u05E6\u05D9\u05D1 \u05E8\u05D1\u05E2\u05D5\u05E0\u05D9");
    scripted.topics = {topic("Budget", 2024), topic("Long", 2024), topic("Rtl", 2024)};
    // The names are changed after topic() has made the ids, which follow the short names: 20246,
    // 20244 and 20243, so the three stay apart.
    scripted.topics[1].name = longName;
    scripted.topics[2].name = rightToLeft;
    for (Topic &t : scripted.topics) t.isStarred = true;
    TopicsScreenModel model(scripted.environment().sources());
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicsScreen.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(&model)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(1000, 900);
    auto *item = qobject_cast<QQuickItem *>(root.get());
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1000, 900));
    window.show();
    for (int i = 0; i < 4; ++i) animations.advance(100ms);
    rozi::test::settleLayout(&window);
    int seen = 0;
    for (int i = 0; i < 3; ++i) {
        QQuickItem *row = rozi::test::findItem(&window, QStringLiteral("topicRow_%1").arg(i));
        ASSERT_TRUE(row) << i;
        QQuickItem *name = rozi::test::findItem(row, QStringLiteral("topicRowName"));
        QQuickItem *pin = rozi::test::findItem(row, QStringLiteral("topicTilePin"));
        ASSERT_TRUE(name && pin && pin->isVisible()) << i;
        const QString text = name->property("text").toString();
        const std::string label = text.left(12).toStdString();
        const bool cut = name->property("truncated").toBool();
        EXPECT_EQ(cut, text == longName) << label << ": only the long name is cut short";
        // The name starts at its left edge, so its text ends where the pin is placed after it.
        EXPECT_EQ(name->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft)) << label;
        // A name that is cut short fills its item, so it ends at the item's width. Otherwise it
        // ends where its text does, rounded up to a whole pixel: a text 47.3 wide ends at 48 and
        // its pin is wanted 6 further, at 54 from the name's left edge.
        const qreal end = cut ? name->width() : std::ceil(name->property("contentWidth").toReal());
        const qreal nameLeft = name->mapToScene(QPointF(0, 0)).x();
        EXPECT_NEAR(pin->mapToScene(QPointF(0, 0)).x(), nameLeft + end + 6, 0.5) << label;
        // The long name must give up room for the pin and not push it out of the row.
        EXPECT_LE(pin->mapToScene(QPointF(pin->width(), 0)).x(), row->mapToScene(QPointF(row->width(), 0)).x()) << label;
        if (!cut) {
            // Shows that the item is much wider than its text, so the pin's place above can only
            // come from the text and not from the edge of the item.
            EXPECT_LT(end, name->width() - 40) << label << ": a short name leaves the pin next to it";
        }
        ++seen;
    }
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << QmlWarningCollector::warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(TopicsScreenQml, TilesShowTheirTopicInBothLayoutsAndThemes) {
    static const bool styled = (RoziStyle::apply(), registerAppFonts(), true);
    (void)styled;
    using namespace std::chrono_literals;
    for (int width : {1600, 1000}) {
        // Tells the two widths of this loop apart: 1600 is the standard layout and 1000 the
        // accordion. The wanted texts and the corner radius below switch on it.
        const bool accordion = width < 1400;
        for (bool dark : {false, true}) {
            const std::string label = std::to_string(width) + (dark ? " dark" : " light");
            LayoutService layout;
            layout.init(width);
            RoziLayout::setSharedService(&layout);
            QmlWarningCollector warnings;
            ScopedVirtualAnimationClock animations;
            ScriptedTopics scripted;
            scripted.topics[0].firestoreId = QStringLiteral("c-1");
            scripted.topics[0].isStarred = true;
            scripted.topics[0].description = QStringLiteral("Quarterly numbers");
            scripted.topics[0].color = QStringLiteral("fde68a");
            // The name of an icon is a code point in decimal: 9992 is 0x2708, the character the
            // second row is expected to show. Budget has no icon name and shows the default glyph.
            scripted.topics[1].iconName = QStringLiteral("9992");  // an emoji, the aeroplane
            Topic sharedWithMe = topic("Roadmap", 2024);
            sharedWithMe.isShared = true;
            sharedWithMe.shareMeta = nlohmann::ordered_json{{"ownerName", "Grace"}};
            scripted.topics.push_back(sharedWithMe);
            scripted.team = {teamRow("t1", "Launch", true), teamRow("t2", "Hiring plan", false, true)};
            bool shareLinks = true;
            rozi::test::TopicsScreenSourcesTwin e = scripted.environment();
            // One fixed text for any date, so the activity line does not depend on the day of the
            // run.
            e.dateText = [](const QDateTime &) { return QStringLiteral("Today"); };
            e.shareLinksAvailable = [&] { return shareLinks; };
            // Answers from inside the call, before the model has the function that stops the
            // watch. Only "c-1" gets a count, and the stop function is empty, so the model has to
            // take both an early answer and nothing to call at the end.
            e.watchShareCount = [](QString, QString id, std::function<void(qint64)> onCount) -> std::function<void()> {
                if (id == QStringLiteral("c-1")) onCount(2);
                return {};
            };
            TopicsScreenModel model(e.sources());
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/"));
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Rozi/TopicsScreen.qml")));
            ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
            std::unique_ptr<QObject> root(component.createWithInitialProperties({{"model", QVariant::fromValue<QObject *>(&model)}}));
            ASSERT_TRUE(root) << component.errorString().toStdString();
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(dark);
            QQuickWindow window;
            window.resize(width, 900);
            auto *item = qobject_cast<QQuickItem *>(root.get());
            item->setParentItem(window.contentItem());
            item->setSize(QSizeF(width, 900));
            window.show();
            auto settle = [&] {
                for (int i = 0; i < 4; ++i) animations.advance(100ms);
                rozi::test::settleLayout(&window);
            };
            settle();
            // What a row shows, found under that row.
            const auto in = [&](const char *row, const char *name) -> QQuickItem * {
                // Gives null alike for a row that is not there, an item that is not in it and one
                // that is hidden. A check that something is not shown therefore says nothing about
                // the row itself, which needs a check of its own.
                QQuickItem *r = rozi::test::findItem(&window, QString::fromLatin1(row));
                QQuickItem *found = r ? rozi::test::findItem(r, QString::fromLatin1(name)) : nullptr;
                return found && found->isVisible() ? found : nullptr;
            };
            const auto textIn = [&](const char *row, const char *name) {
                QQuickItem *found = in(row, name);
                return found ? found->property("text").toString() : QStringLiteral("(not shown)");
            };
            EXPECT_EQ(textIn("topicRow_0", "topicTileActivity"), QStringLiteral("1 sessions \u2022 Today")) << label;
            EXPECT_EQ(textIn("topicRow_0", "topicTileDescription"), QStringLiteral("Quarterly numbers")) << label;
            // A glyph of the icon font, or an emoji drawn whole: one of the two, never both.
            EXPECT_EQ(textIn("topicRow_0", "topicTileBleedIcon"), QStringLiteral("\uE0D7")) << label;
            EXPECT_FALSE(in("topicRow_0", "topicTileBleedEmoji")) << label;
            EXPECT_EQ(textIn("topicRow_1", "topicTileBleedEmoji"), QStringLiteral("\u2708")) << label;
            EXPECT_FALSE(in("topicRow_1", "topicTileBleedIcon")) << label;
            EXPECT_TRUE(in("topicRow_0", "topicTilePin")) << label << ": a pinned topic shows its pin";
            EXPECT_FALSE(in("topicRow_1", "topicTilePin")) << label;
            // The count is asked for only once the tile has stayed for a moment, so the chip comes
            // later than the rest of the row and is waited for.
            rozi::test::spinUntil([&] { return in("topicRow_0", "topicTileSharedWith") != nullptr; });
            // The accordion has less room and drops the number; the same count of 2 stands behind
            // both texts.
            EXPECT_EQ(textIn("topicRow_0", "topicTileSharedWith"), accordion ? QStringLiteral("Shared") : QStringLiteral("Shared with 2 people")) << label;
            EXPECT_FALSE(in("topicRow_1", "topicTileSharedWith")) << label << ": shared with nobody, no chip";
            EXPECT_EQ(textIn("topicRow_2", "topicTileSharedBy"), accordion ? QStringLiteral("Shared by Grace") : QStringLiteral("Shared by Grace - View only")) << label;
            EXPECT_FALSE(in("topicRow_2", "topicTileSharedWith")) << label;
            EXPECT_TRUE(in("teamTopicRow_0", "topicTileLock")) << label << ": a restricted team topic shows the lock";
            EXPECT_FALSE(in("teamTopicRow_1", "topicTileLock")) << label;
            EXPECT_TRUE(in("teamTopicRow_0", "teamTopicRowBadge_0")) << label;
            EXPECT_EQ(rozi::test::findItem(&window, QStringLiteral("topicRow_0"))->property("radius").toReal(), accordion ? 8 : 12) << label;
            picture(window, (std::string("topics-tiles-") + std::to_string(width) + (dark ? "-dark" : "-light")).c_str());
            // The hover state is only recorded in a picture; nothing about it is checked.
            if (QQuickItem *hovered = rozi::test::findItem(&window, QStringLiteral("topicRow_0"))) {
                QTest::mouseMove(&window, hovered->mapToScene(QPointF(hovered->width() / 2, hovered->height() / 2)).toPoint());
                settle();
                picture(window, (std::string("topics-tiles-hover-") + std::to_string(width) + (dark ? "-dark" : "-light")).c_str());
            }

            // The more-actions menu offers what the row may, with the rows' old names.
            // Unpin (a pinned row) and Pin show different glyphs: the crossed-out pin and the pin.
            struct Menu {
                const char *more;
                // Where pinGlyph is given, the pin has to be the first name in `shown`, since the
                // glyph is looked up under that entry.
                std::vector<const char *> shown, hidden;
                QString pinGlyph;
            };
            const Menu menus[] = {
                {"topicMore_0", {"topicPin_0", "topicEdit_0", "topicInvite_0", "topicDelete_0"}, {}, QStringLiteral("\uE2B6")},
                {"topicMore_2", {"topicPin_2"}, {"topicEdit_2", "topicInvite_2", "topicDelete_2"}, QStringLiteral("\uE259")},
                {"teamTopicMore_0", {"teamTopicEdit_0"}, {"teamTopicPin_0", "teamTopicInvite_0", "teamTopicDelete_0"}, {}},
                {"teamTopicMore_1", {"teamTopicEdit_1", "teamTopicDelete_1"}, {"teamTopicPin_1"}, {}},
            };
            for (const Menu &m : menus) {
                EXPECT_TRUE(rozi::test::clickItem(&window, QString::fromLatin1(m.more))) << label << " " << m.more;
                settle();
                for (const char *name : m.shown) EXPECT_TRUE(rozi::test::itemShown(&window, QString::fromLatin1(name))) << label << " " << name;
                for (const char *name : m.hidden) EXPECT_FALSE(rozi::test::itemShown(&window, QString::fromLatin1(name))) << label << " " << name;
                if (!m.pinGlyph.isEmpty()) {
                    QQuickItem *pin = rozi::test::findItem(&window, QString::fromLatin1(m.shown.front()));
                    QQuickItem *glyph = pin ? rozi::test::findItem(pin, QStringLiteral("topicActionIcon")) : nullptr;
                    EXPECT_EQ(glyph ? glyph->property("text").toString() : QString(), m.pinGlyph) << label << " " << m.more;
                }
                // Closes the menu before the next row's is opened, so that entries of the last one
                // cannot be found or hit.
                QTest::keyClick(&window, Qt::Key_Escape);
                settle();
            }
            // Pin from the menu; then the right-click menu, which has no invite.
            EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicMore_1")));
            settle();
            EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicPin_1"))) << label;
            settle();
            // Only the wish to pin is noted; the topic stays unpinned in the store, so the row
            // does not change.
            EXPECT_EQ(scripted.pinned, QStringList{QStringLiteral("Hiring")}) << label;
            QQuickItem *row = rozi::test::findItem(&window, QStringLiteral("topicRow_0"));
            ASSERT_TRUE(row);
            // Clicks on the row itself and not on its button, which is what opens the right-click
            // menu.
            QTest::mouseClick(&window, Qt::RightButton, {}, row->mapToScene(QPointF(40, row->height() / 2)).toPoint());
            settle();
            EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("topicEdit_0"))) << label << ": the right-click menu";
            EXPECT_FALSE(rozi::test::itemShown(&window, QStringLiteral("topicInvite_0"))) << label;
            EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("topicDelete_0"))) << label;
            settle();
            EXPECT_TRUE(rozi::test::itemShown(&window, QStringLiteral("editQuestionConfirm"))) << label << ": delete asks first";
            EXPECT_TRUE(rozi::test::clickItem(&window, QStringLiteral("editQuestionKeep")));
            settle();
            // The question opened from the right-click menu and was answered with Cancel, so
            // nothing may have been sent.
            EXPECT_TRUE(scripted.removed.isEmpty()) << label;
            if (auto *theme = engine.singletonInstance<ComponentTheme *>(qmlTypeId("Rozi", 1, 0, "ComponentTheme"))) theme->setDark(false);
            root.reset();
            // Each turn has a service of its own for its width, so the pointer is taken back
            // before that one goes out of scope.
            RoziLayout::setSharedService(nullptr);
            EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty()) << label << ": " << QmlWarningCollector::warnings().join("\n").toStdString();
        }
    }
}

}  // namespace
