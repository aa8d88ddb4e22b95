// The typed date and time field of the session settings: what it reads in 12- and 24-hour locales,
// what it refuses, and when it commits (Enter then leaving the field commits once), in C++ and as
// the QML field the user types into.
#include "features/session_details/date_time_field.h"
#include "features/session_details/editable_date_time_field_model.h"
#include "runtime/clock.h"
#include "ui/theme/component_theme.h"

#include "support/qml_driving.h"
#include "support/qml_loader.h"
#include "support/scoped_time_zone.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rozi::test;

namespace {

// One row of the typed time table. The name becomes the end of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct TimeCase {
    const char *name;
    const char *language;
    const char *typed;
    int hour;  // -1: refused
    // Not read when the hour is -1; the refused rows put 0 here.
    int minute;
};

// In 12-hour text, hour 12 is the odd one: 12:15 am is 0:15 and 12:15 pm stays 12:15, while 2:30
// pm adds twelve and gives 14:30. With a marker the hour must lie in 1 to 12, so 13:00 pm and 0:30
// am are refused, but 14:30 without a marker is read in either kind of locale.
constexpr TimeCase kTimeCases[] = {
    {"pm_in_12_hour_locale", "en", "2:30 pm", 14, 30},
    {"upper_case_marker", "en", "2:30 PM", 14, 30},
    {"dotted_marker", "en", "2:30 p.m.", 14, 30},
    {"24_hour_text_in_12_hour_locale", "en", "14:30", 14, 30},
    {"midnight_quarter", "en", "12:15 am", 0, 15},
    {"noon_quarter", "en", "12:15 pm", 12, 15},
    {"surrounding_blanks", "en", "  9:05 am ", 9, 5},
    {"marker_without_space", "en", "2:30pm", 14, 30},
    {"upper_case_midnight", "en", "12:00 AM", 0, 0},
    {"hour_13_with_pm", "en", "13:00 pm", -1, 0},
    {"hour_0_with_am", "en", "0:30 am", -1, 0},
    {"hour_24", "en", "24:00", -1, 0},
    {"minute_60", "en", "9:60", -1, 0},
    {"words", "en", "half past two", -1, 0},
    {"trailing_words", "en", "2:30 tomorrow", -1, 0},
    {"24_hour_locale", "de", "14:30", 14, 30},
    {"marker_in_24_hour_locale", "de", "2:30 pm", 14, 30},
    {"single_digit_hour_in_24_hour_locale", "en-GB", "9:05", 9, 5},
    {"hour_13_with_pm_in_24_hour_locale", "de", "13:00 pm", -1, 0},
};

class DateTimeFieldTime : public ::testing::TestWithParam<TimeCase> {};

// The language picks the locale's habits but not what may be typed: a marker is read under "de"
// too, and 24-hour text under "en".
TEST_P(DateTimeFieldTime, ReadsOrRefusesTheTypedTime) {
    const TimeCase &c = GetParam();
    const std::optional<QTime> time = parseDateTimeFieldTime(QString::fromUtf8(c.typed), QString::fromUtf8(c.language));
    if (c.hour < 0) {
        // The message is built on failure alone, when the optional holds a time, so the
        // dereference in it does not touch an empty optional.
        EXPECT_FALSE(time) << time->toString().toStdString();
    } else {
        // Stops the case here when nothing was read, since the next line dereferences the result.
        ASSERT_TRUE(time);
        EXPECT_EQ(*time, QTime(c.hour, c.minute));
    }
}

// Names each case after its row, so a failure points at the typed text and not at an index.
INSTANTIATE_TEST_SUITE_P(SessionDetails, DateTimeFieldTime, ::testing::ValuesIn(kTimeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DateTimeFieldText, TwelveHourLocalesGetTheMarkerHintOthersNot) {
    // The day, 20, is above 12, so the date hints show plainly which part is the month and which
    // the day.
    const QDateTime now(QDate(2024, 3, 20), QTime(9, 0));
    EXPECT_EQ(dateTimeFieldHint(DateTimeFieldMode::Time, now, "en"), "HH:MM AM/PM");
    // "en-GB" shares its language with "en" but uses 24 hours, so the hint has to depend on the
    // region as well.
    EXPECT_EQ(dateTimeFieldHint(DateTimeFieldMode::Time, now, "en-GB"), "HH:MM");
    EXPECT_EQ(dateTimeFieldHint(DateTimeFieldMode::Time, now, "de"), "HH:MM");
    EXPECT_EQ(dateTimeFieldHint(DateTimeFieldMode::Date, now, "en"), "3/20/2024");
    EXPECT_EQ(dateTimeFieldHint(DateTimeFieldMode::Date, now, "de"), "20.3.2024");

    const QDateTime value(QDate(2024, 3, 5), QTime(14, 30));
    // The 12-hour text reads back as the same time, whatever space ICU puts before the marker.
    const QString shown = dateTimeFieldText(DateTimeFieldMode::Time, value, "en");
    // Compares the start alone, because the character before the marker can vary; the round trip
    // on the next line checks the rest.
    EXPECT_TRUE(shown.startsWith("2:30")) << shown.toStdString();
    EXPECT_EQ(parseDateTimeFieldTime(shown, "en"), QTime(14, 30));
    EXPECT_EQ(dateTimeFieldText(DateTimeFieldMode::Time, value, "de"), "14:30");
}

TEST(DateTimeFieldDate, KeepsTheTimeOfDayAndRefusesEarlyFutureAndImpossibleDays) {
    const QDateTime now(QDate(2024, 3, 20), QTime(9, 0));
    // Seconds and milliseconds are set so the results show what is kept: 14:30:15.250 comes back
    // as 14:30:15, with the seconds kept and the fraction dropped.
    const QDateTime value(QDate(2023, 1, 2), QTime(14, 30, 15, 250));
    EXPECT_EQ(parseDateTimeFieldDate("3/5/2024", value, now, "en"), QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15)));
    // The same day as the line before, typed in German order: 5.3. and 3/5 both mean 5 March.
    EXPECT_EQ(parseDateTimeFieldDate("5.3.2024", value, now, "de"), QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15)));
    // The first day allowed. The day before it, 12/31/2009, heads the refused list below.
    EXPECT_EQ(parseDateTimeFieldDate("1/1/2010", value, now, "en"), QDateTime(QDate(2010, 1, 1), QTime(14, 30, 15)));
    // Today is allowed, even when the kept time of day lies later today.
    EXPECT_TRUE(parseDateTimeFieldDate("3/20/2024", value, now, "en"));
    // In order: the day before the lower limit, tomorrow, a far future day, a day February lacks,
    // month 13, a missing year, a word and empty text.
    for (const char *refused : {"12/31/2009", "3/21/2024", "1/1/2030", "2/30/2024", "13/1/2024", "3/5", "soon", ""})
        EXPECT_FALSE(parseDateTimeFieldDate(refused, value, now, "en")) << refused;
    // One character over the length limit.
    EXPECT_FALSE(parseDateTimeFieldDate(QString(kMaxDateTimeFieldText + 1, u'1'), value, now, "en"));
}

TEST(DateTimeFieldDate, RefusesTomorrowAlsoWhenItsMidnightIsSkipped) {
    // Santiago's clock goes from 00:00 to 01:00 on 6 September 2026: that day starts at 01:00.
    ScopedTimeZone zone("America/Santiago");
    // Two hours before the day with no midnight, so the next calendar day is still the future.
    const QDateTime now(QDate(2026, 9, 5), QTime(22, 0));
    const QDateTime value(QDate(2026, 9, 1), QTime(14, 30));
    EXPECT_EQ(parseDateTimeFieldDate("9/5/2026", value, now, "en"), QDateTime(QDate(2026, 9, 5), QTime(14, 30)));
    // Local 00:00 on the 6th does not exist, so a limit built from that midnight could slip; the
    // refusal must hold by calendar day.
    EXPECT_FALSE(parseDateTimeFieldDate("9/6/2026", value, now, "en"));
    // With now at 01:00, the first moment of the 6th, the same text is accepted although the kept
    // 14:30 is still ahead.
    EXPECT_TRUE(parseDateTimeFieldDate("9/6/2026", value, QDateTime(QDate(2026, 9, 6), QTime(1, 0)), "en"));
}

// A focused time field in English holding 1 November 2023, 10:00. The members are built in order:
// the zone and clock are in force before the local value and the model are made, and are released
// after them.
class EditableDateTimeFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        field_.setLanguageCode("en");
        field_.setMode(EditableDateTimeFieldModel::Mode::Time);
        field_.setValue(value_);
        field_.setFocused(true);
    }
    ScopedTimeZone zone_{"UTC"};
    ScopedVirtualClock clock_;  // 14 November 2023
    QDateTime value_{QDate(2023, 11, 1), QTime(10, 0)};
    EditableDateTimeFieldModel field_;
    // Declared after the field it listens to. It records from before SetUp runs, so the counts
    // below also show that setting the value there commits nothing.
    QSignalSpy committed_{&field_, &EditableDateTimeFieldModel::valueCommitted};
};

TEST_F(EditableDateTimeFieldTest, EnterThenLeavingTheFieldCommitsOnce) {
    field_.edit("2:30 pm");
    field_.submit();
    // Still in the same event loop turn as the submit: this second chance to commit must add
    // nothing.
    field_.setFocused(false);
    ASSERT_EQ(committed_.count(), 1);
    // Typing a time replaces the time of day and leaves the date of the value alone.
    EXPECT_EQ(committed_.at(0).at(0).toDateTime(), QDateTime(QDate(2023, 11, 1), QTime(14, 30)));
    EXPECT_EQ(parseDateTimeFieldTime(field_.text(), "en"), QTime(14, 30));
    EXPECT_TRUE(field_.errorText().isEmpty());

    // Once the turn is over, leaving the field again commits what it shows, as a blur does.
    QCoreApplication::processEvents();
    field_.setFocused(true);
    field_.edit("3:00 pm");
    // A commit by leaving alone, with no Enter before it, which takes the count from 1 to 2.
    field_.setFocused(false);
    EXPECT_EQ(committed_.count(), 2);
}

TEST_F(EditableDateTimeFieldTest, AnInvalidTimeKeepsItsTextAndShowsTheExample) {
    field_.edit("13:00 pm");
    field_.submit();
    EXPECT_EQ(field_.errorText(), "Invalid time (e.g. HH:MM AM/PM)");
    // The refused text stays so that the user can correct it instead of typing it anew.
    EXPECT_EQ(field_.text(), "13:00 pm");
    EXPECT_EQ(committed_.count(), 0);

    // An empty entry puts the value back and clears the error, without a commit.
    field_.edit("   ");
    field_.setFocused(false);
    EXPECT_TRUE(field_.errorText().isEmpty());
    // Blanks alone count as empty, so the field shows the untouched 10:00 again.
    EXPECT_EQ(parseDateTimeFieldTime(field_.text(), "en"), QTime(10, 0));
    EXPECT_EQ(committed_.count(), 0);
}

TEST_F(EditableDateTimeFieldTest, TheSameMomentCommitsNothingUnlessItDropsAFraction) {
    field_.edit("10:00 am");
    field_.submit();
    EXPECT_EQ(committed_.count(), 0);

    // Half a second past 10:00 looks the same in the field, but the typed time means 10:00:00.000.
    // The two moments differ, so this submit commits once.
    field_.setValue(QDateTime(QDate(2023, 11, 1), QTime(10, 0, 0, 500)));
    field_.edit("10:00 am");
    field_.submit();
    ASSERT_EQ(committed_.count(), 1);
    EXPECT_EQ(committed_.at(0).at(0).toDateTime().time(), QTime(10, 0));
}

TEST_F(EditableDateTimeFieldTest, AnOutsideValueWaitsWhileTheUserTypes) {
    // Half-typed text, which the value arriving next must not overwrite.
    field_.edit("11:");
    field_.setValue(QDateTime(QDate(2023, 11, 1), QTime(16, 45)));
    EXPECT_EQ(field_.text(), "11:");

    field_.edit("99:99");
    field_.submit();
    ASSERT_FALSE(field_.errorText().isEmpty());
    // The field must lose focus first; a value from outside then replaces both the refused text
    // and its error.
    field_.setFocused(false);
    field_.setValue(QDateTime(QDate(2023, 11, 1), QTime(8, 5)));
    EXPECT_TRUE(field_.errorText().isEmpty());
    EXPECT_EQ(parseDateTimeFieldTime(field_.text(), "en"), QTime(8, 5));
}

TEST_F(EditableDateTimeFieldTest, ADateFieldRefuses2009AndTheFutureWithTodaysExample) {
    // The mode changes while the field is unfocused, so the text turns into the value's date at
    // once.
    field_.setFocused(false);
    field_.setMode(EditableDateTimeFieldModel::Mode::Date);
    EXPECT_EQ(field_.text(), "11/1/2023");
    field_.setFocused(true);
    // Just outside each end of the range: the clock stands at 14 November 2023, so the 15th is
    // tomorrow. The example in the error is the clock's today, not the field's value.
    for (const char *refused : {"12/31/2009", "11/15/2023"}) {
        field_.edit(refused);
        field_.submit();
        EXPECT_EQ(field_.errorText(), "Invalid date (e.g. 11/14/2023)") << refused;
        EXPECT_EQ(field_.text(), refused);
    }
    field_.edit("3/5/2023");
    field_.submit();
    // A count of 1 also proves that the two refused dates above committed nothing.
    ASSERT_EQ(committed_.count(), 1);
    EXPECT_EQ(committed_.at(0).at(0).toDateTime(), QDateTime(QDate(2023, 3, 5), QTime(10, 0)));
    EXPECT_TRUE(field_.errorText().isEmpty());
}

// Runs the QML field once per theme; the parameter is true for dark.
class EditableDateTimeFieldQml : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ComponentTheme::instance()->setDark(GetParam()); }
    // The theme object is shared by the whole process, so it goes back to light for the tests that
    // follow.
    void TearDown() override { ComponentTheme::instance()->setDark(false); }
    ScopedTimeZone zone_{"UTC"};
    ScopedVirtualClock clock_;
};

TEST_P(EditableDateTimeFieldQml, EnterThenAClickElsewhereCommitsOnceWithoutWarnings) {
    // Outlives the inner block, so warnings printed while the scene is torn down are counted as
    // well.
    QmlWarningCollector warnings;
    {
        // Months in Date.UTC count from 0, so 10 is November. The root counts commits and keeps
        // the last value for the checks below.
        LoadedQml qml = loadQml(QStringLiteral(
                                    "Column {\n"
                                    "  property int commits: 0\n"
                                    "  property date committed\n"
                                    "  EditableDateTimeField { objectName: 'timeField'; width: 300; mode: 'time'; languageCode: 'en'\n"
                                    "    value: new Date(Date.UTC(2023, 10, 1, 10, 0))\n"
                                    "    onValueCommitted: (v) => { parent.commits++; parent.committed = v } }\n"
                                    "  EditableDateTimeField { objectName: 'dateField'; width: 300; fieldEnabled: false }\n"
                                    "  TextField { objectName: 'elsewhere'; width: 300 } }"),
                                {400, 300});
        ASSERT_TRUE(qml.root) << qml.error.toStdString();
        QQuickWindow *window = qml.window.get();
        ASSERT_TRUE(typeInto(window, "timeField", "dateTimeFieldInput", ""));
        QQuickItem *input = findItem(findItem(window, "timeField"), "dateTimeFieldInput");
        ASSERT_TRUE(input);
        // Selects the shown time, so the typed keys replace it instead of adding to it.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        typeKeys(window, "2:30 pm");
        QTest::keyClick(window, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Enter itself gives up the focus, so submit and blur both happen here; the click that
        // follows must not commit a second time.
        EXPECT_FALSE(input->hasActiveFocus());
        ASSERT_TRUE(clickItem(window, "elsewhere"));
        EXPECT_EQ(qml.root->property("commits").toInt(), 1);
        EXPECT_EQ(qml.root->property("committed").toDateTime().toUTC().time(), QTime(14, 30));

        // The disabled field shows the placeholder dash and no input.
        QQuickItem *disabled = findItem(findItem(window, "dateField"), "dateTimeFieldDisabled");
        ASSERT_TRUE(disabled);
        EXPECT_TRUE(disabled->isVisible());
        EXPECT_FALSE(findItem(findItem(window, "dateField"), "dateTimeFieldInput")->isVisible());
        (void)window->grabWindow();
    }
    // Read after the scene is gone, so the list is complete.
    EXPECT_TRUE(QmlWarningCollector::warnings().isEmpty())
        << QmlWarningCollector::warnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(SessionDetails, EditableDateTimeFieldQml, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
