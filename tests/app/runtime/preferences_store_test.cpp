#include "runtime/preferences_store.h"
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class AppUtilsPreferences : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    QString path() const { return dir_.filePath("nested/preferences.json"); }
};

// Which typed getter sees the value; every other getter must answer nullopt.
enum class Kind { String, Bool, Int, Double, StringList };

struct TypeCase {
    const char *name;
    PreferencesStore::Value value;
    Kind kind;
    const char *onDisk;  // the JSON text of the value in the file
};

const TypeCase kTypeCases[] = {
    {"text", QString("ThemeMode.dark"), Kind::String, "\"ThemeMode.dark\""},
    {"text_that_looks_numeric", QString("1.2"), Kind::String, "\"1.2\""},
    {"text_that_looks_boolean", QString("true"), Kind::String, "\"true\""},
    {"empty_text", QString(), Kind::String, "\"\""},
    {"bool_false", false, Kind::Bool, "false"},
    {"int_zero", qint64(0), Kind::Int, "0"},
    {"int_beyond_32_bits", qint64(9'007'199'254'740'993), Kind::Int, "9007199254740993"},
    {"int_negative", qint64(-42), Kind::Int, "-42"},
    {"whole_double", 3.0, Kind::Double, "3.0"},
    {"fractional_double", 1.25, Kind::Double, "1.25"},
    {"string_list", QStringList{"a", "b,c", ""}, Kind::StringList, "[\n    \"a\",\n    \"b,c\",\n    \"\"\n  ]"},
    {"empty_string_list", QStringList{}, Kind::StringList, "[]"},
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class AppUtilsPreferencesTypes : public AppUtilsPreferences, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(AppUtilsPreferencesTypes, ValueKeepsItsStoredTypeAcrossRestart) {
    const TypeCase &c = GetParam();
    {
        PreferencesStore store(path());
        ASSERT_TRUE(store.set("k", c.value));
    }
    EXPECT_TRUE(readAll(path()).contains(QByteArray("\"k\": ") + c.onDisk)) << readAll(path()).constData();

    PreferencesStore reopened(path());
    const auto got = reopened.get("k");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->index(), c.value.index());
    EXPECT_TRUE(*got == c.value);
    EXPECT_EQ(reopened.getString("k").has_value(), c.kind == Kind::String);
    EXPECT_EQ(reopened.getBool("k").has_value(), c.kind == Kind::Bool);
    EXPECT_EQ(reopened.getInt("k").has_value(), c.kind == Kind::Int);
    EXPECT_EQ(reopened.getDouble("k").has_value(), c.kind == Kind::Double);
    EXPECT_EQ(reopened.getStringList("k").has_value(), c.kind == Kind::StringList);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsPreferencesTypes, ::testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsPreferences, FileKeepsKeyOrderAndOverwriteKeepsPosition) {
    PreferencesStore store(path());
    store.setString("zeta", "z");
    store.setInt("alpha", 1);
    store.setBool("mid", true);
    store.setInt("alpha", 2);
    EXPECT_EQ(store.keys(), (QStringList{"zeta", "alpha", "mid"}));
    EXPECT_EQ(readAll(path()), QByteArray("{\n  \"zeta\": \"z\",\n  \"alpha\": 2,\n  \"mid\": true\n}\n"));
}

TEST_F(AppUtilsPreferences, RemoveAndClearPersistAndSignal) {
    {
        PreferencesStore store(path());
        QSignalSpy spy(&store, &PreferencesStore::changed);
        store.setString("a", "1");
        store.setString("b", "2");
        store.setString("c", "3");
        EXPECT_TRUE(store.remove("b"));
        EXPECT_TRUE(store.remove("absent"));
        EXPECT_FALSE(store.contains("b"));
        EXPECT_EQ(spy.count(), 4);  // three sets and one real removal
    }
    {
        PreferencesStore store(path());
        EXPECT_EQ(store.keys(), (QStringList{"a", "c"}));
        EXPECT_TRUE(store.clear());
    }
    PreferencesStore store(path());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(store.getString("a"));
}

// A change saved soon is read at once, reaches the file once the delay has passed (several changes
// in one write), and is written by the store's end when the delay has not passed.
TEST_F(AppUtilsPreferences, AChangeSavedSoonIsReadAtOnceAndReachesTheFileAfterTheDelayOrAtTheEnd) {
    ScopedVirtualClock clock;
    {
        PreferencesStore store(path());
        store.setStringSoon("filter", "{\"a\":1}");
        store.setStringSoon("other", "x");
        store.removeSoon("other");
        EXPECT_EQ(store.getString("filter"), QString("{\"a\":1}"));
        EXPECT_FALSE(QFile::exists(path())) << "not written before the delay";
        clock->advance(std::chrono::milliseconds(PreferencesStore::kWriteSoonMs));
        ASSERT_TRUE(QFile::exists(path()));
        EXPECT_EQ(PreferencesStore(path()).keys(), QStringList{"filter"});
        store.removeSoon("filter");
        EXPECT_EQ(PreferencesStore(path()).keys(), QStringList{"filter"}) << "the removal waits for the delay";
    }
    EXPECT_TRUE(PreferencesStore(path()).keys().isEmpty()) << "the store's end wrote the pending removal";
}

TEST_F(AppUtilsPreferences, MissingFileIsAnEmptyStoreAndNothingIsWrittenUntilAChange) {
    PreferencesStore store(path());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_FALSE(QFile::exists(path() + ".corrupt"));
}

TEST_F(AppUtilsPreferences, NonFiniteDoubleIsRefusedAndLeavesTheOldValue) {
    PreferencesStore store(path());
    store.setDouble("scale", 1.5);
    EXPECT_FALSE(store.setDouble("scale", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(store.setDouble("scale", std::numeric_limits<double>::infinity()));
    EXPECT_EQ(store.getDouble("scale"), 1.5);
    EXPECT_EQ(PreferencesStore(path()).getDouble("scale"), 1.5);
}

TEST_F(AppUtilsPreferences, EntriesOfForeignTypesReadAsAbsentButSurviveRewrites) {
    writeAll(path(), R"({"obj": {"x": 1}, "nil": null, "mixed": [1, "a"], "huge": 18446744073709551615, "s": "v"})");
    PreferencesStore store(path());
    EXPECT_TRUE(store.contains("obj"));
    EXPECT_FALSE(store.get("obj"));
    EXPECT_FALSE(store.get("nil"));
    EXPECT_FALSE(store.getStringList("mixed"));
    EXPECT_FALSE(store.getInt("huge"));
    EXPECT_FALSE(store.get("huge"));
    store.setString("s", "w");
    const QByteArray disk = readAll(path());
    EXPECT_TRUE(disk.contains("\"x\": 1")) << disk.constData();
    EXPECT_TRUE(disk.contains("\"nil\": null"));
    EXPECT_TRUE(disk.contains("18446744073709551615"));
    EXPECT_FALSE(QFile::exists(path() + ".corrupt"));
}

struct CorruptCase {
    const char *name;
    const char *bytes;
};

const CorruptCase kCorruptCases[] = {
    {"not_json", "this is not json"},
    {"half_written", "{\n  \"theme_mode\": \"ThemeMode.dark\",\n  \"reading_te"},
    {"top_level_array", "[1, 2, 3]"},
    {"top_level_string", "\"prefs\""},
    {"empty_file", ""},
    {"invalid_utf8", "{\"a\": \"\xff\xfe\"}"},
    {"trailing_garbage", "{\"a\": 1} {\"b\": 2}"},
};

void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }

class AppUtilsPreferencesCorrupt : public AppUtilsPreferences, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(AppUtilsPreferencesCorrupt, UnreadableFileIsKeptAsideAndStoreStartsEmpty) {
    const QByteArray original(GetParam().bytes);
    writeAll(path(), original);

    PreferencesStore store(path());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_EQ(readAll(path() + ".corrupt"), original);

    ASSERT_TRUE(store.setString("theme_mode", "ThemeMode.light"));
    EXPECT_EQ(PreferencesStore(path()).getString("theme_mode"), QString("ThemeMode.light"));
    EXPECT_EQ(readAll(path() + ".corrupt"), original);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsPreferencesCorrupt, ::testing::ValuesIn(kCorruptCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsPreferences, ASecondCorruptionNeverOverwritesTheFirstKeptFile) {
    writeAll(path(), "first broken");
    { PreferencesStore store(path()); }
    writeAll(path(), "second broken");
    { PreferencesStore store(path()); }
    EXPECT_EQ(readAll(path() + ".corrupt"), QByteArray("first broken"));
    EXPECT_EQ(readAll(path() + ".2.corrupt"), QByteArray("second broken"));
}

TEST_F(AppUtilsPreferences, ReloadPicksUpAnotherWritersChanges) {
    PreferencesStore store(path());
    store.setInt("n", 1);
    PreferencesStore other(path());
    other.setInt("n", 2);
    EXPECT_EQ(store.getInt("n"), 1);
    store.reload();
    EXPECT_EQ(store.getInt("n"), 2);
}

TEST(AppUtilsPreferencesInstance, InstalledStoreIsTheInstanceUntilRemoved) {
    QTemporaryDir dir;
    PreferencesStore &fallback = PreferencesStore::instance();
    EXPECT_TRUE(fallback.filePath().startsWith(QDir::homePath()));
    {
        PreferencesStore mine(dir.filePath("p.json"));
        PreferencesStore::setInstance(&mine);
        EXPECT_EQ(&PreferencesStore::instance(), &mine);
    }
    EXPECT_EQ(&PreferencesStore::instance(), &fallback);
}

}  // namespace
