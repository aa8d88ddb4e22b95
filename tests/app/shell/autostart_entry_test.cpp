// The launch-at-login entry: the running binary by its absolute path, quoted so that desktop
// entry readers get that path back whatever characters it holds, and marked as a login launch.
#include "core/config/autostart_entry.h"
#include "shell/initialize_app.h"
#include "core/config/platform_init.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QString execLineOf(const QByteArray &entry) {
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
    return {};
}

const QString kLoginFlag = QStringLiteral(" ") + QString::fromLatin1(AutostartEntry::kLaunchedAtLoginArgument);

// The Exec value's program argument, without the launch-at-login argument that must follow it.
QString programOf(const QString &exec) {
    if (!exec.endsWith(kLoginFlag)) return QStringLiteral("<no launch-at-login argument>");
    return exec.chopped(kLoginFlag.size());
}

QByteArray readEntry() {
    QFile file(AutostartEntry::path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// What a desktop entry reader does with an Exec value of one quoted argument: the key file's
// string escapes first, then the quoting, then `%%`.
QString readBack(const QString &value) {
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s')) unescaped += QLatin1Char(' ');
        else if (next == QLatin1Char('n')) unescaped += QLatin1Char('\n');
        else if (next == QLatin1Char('t')) unescaped += QLatin1Char('\t');
        else if (next == QLatin1Char('r')) unescaped += QLatin1Char('\r');
        else if (next == QLatin1Char('\\')) unescaped += QLatin1Char('\\');
        else return QStringLiteral("<invalid key file escape \\%1>").arg(next);
    }
    if (unescaped.size() < 2 || !unescaped.startsWith(QLatin1Char('"')) || !unescaped.endsWith(QLatin1Char('"')))
        return QStringLiteral("<not one quoted argument>");
    QString argument;
    for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
        QChar c = unescaped[i];
        if (c == QLatin1Char('\\')) {
            c = unescaped[++i];
            if (c != QLatin1Char('"') && c != QLatin1Char('`') && c != QLatin1Char('$') && c != QLatin1Char('\\'))
                return QStringLiteral("<invalid quoting escape>");
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) {
            return QStringLiteral("<unescaped reserved character>");
        } else if (c == QLatin1Char('%')) {
            if (i + 2 >= unescaped.size() || unescaped[i + 1] != QLatin1Char('%')) return QStringLiteral("<field code>");
            ++i;
        }
        argument += c;
    }
    return argument;
}

struct ExecCase {
    const char *name;
    const char *path;
    const char *want;  // the Exec value as written in the file
};

void PrintTo(const ExecCase &c, std::ostream *os) { *os << c.name; }

const ExecCase kExecCases[] = {
    {"plain", "/usr/lib/rozi/rozi", R"("/usr/lib/rozi/rozi")"},
    {"space_and_dollar", "/home/ana/My Apps/ro$zi/rozi", R"("/home/ana/My Apps/ro\\$zi/rozi")"},
    {"double_quote", "/opt/a\"b/rozi", R"("/opt/a\\"b/rozi")"},
    {"backtick", "/opt/a`b/rozi", R"("/opt/a\\`b/rozi")"},
    {"backslash", "/opt/a\\b/rozi", R"("/opt/a\\\\b/rozi")"},
    {"percent", "/opt/100%/rozi", R"("/opt/100%%/rozi")"},
    {"newline", "/opt/a\nb/rozi", R"("/opt/a\nb/rozi")"},
};

class AppMainAutostartExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(AppMainAutostartExec, NamesTheBinaryAsOneQuotedArgument) {
    const ExecCase &c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const QString exec = execLineOf(AutostartEntry::text(path));
    EXPECT_EQ(exec, QString::fromUtf8(c.want) + kLoginFlag);
    EXPECT_EQ(readBack(programOf(exec)), path);
}

INSTANTIATE_TEST_SUITE_P(AppMain, AppMainAutostartExec, ::testing::ValuesIn(kExecCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppMainAutostartEntry, StartUpWritesTheRunningBinaryAndRemovesTheEntryAgain) {
    QFile::remove(AutostartEntry::path());
    rozi::test::runTask(StartupSteps::defaults().setLaunchAtLogin(true));
    const QByteArray entry = readEntry();
    ASSERT_FALSE(entry.isEmpty());
    const QString binary = readBack(programOf(execLineOf(entry)));
    EXPECT_TRUE(QFileInfo(binary).isAbsolute()) << binary.toStdString();
    EXPECT_EQ(QFileInfo(binary).canonicalFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));

    rozi::test::runTask(StartupSteps::defaults().setLaunchAtLogin(false));
    EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
    EXPECT_NO_THROW(rozi::test::runTask(StartupSteps::defaults().setLaunchAtLogin(false)));
}

TEST(AppMainAutostartEntry, RefusesToNameABareProgram) {
    QFile::remove(AutostartEntry::path());
    EXPECT_THROW(rozi::test::runTask(AutostartEntry::set(true, QStringLiteral("rozi"))), std::runtime_error);
    EXPECT_THROW(rozi::test::runTask(AutostartEntry::set(true, QString())), std::runtime_error);
    EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
}

}  // namespace
