/*
 * Binds a small QML item to L10n and checks that its texts change with LocalizationManager while
 * the item stays loaded. Warnings logged meanwhile are gathered and must be none, so a faulty
 * binding fails the test even when the values look right. A second test calls the message object
 * from C++ without an engine.
 */
#include "l10n/l10n_qml.h"
#include "l10n/localization_manager.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

namespace {

// Global because a Qt message handler is a plain function and cannot carry state of its own.
QStringList g_warnings;
void collect(QtMsgType type, const QMessageLogContext &, const QString &msg) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << msg;
}

TEST(AppL10nQml, BoundTextsFollowTheAppLocale) {
    LocalizationManager manager;
    g_warnings.clear();
    auto previous = qInstallMessageHandler(collect);
    {
        // The inner block destroys item, component and engine before the old handler returns, so
        // warnings during teardown count too.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Rozi
            Item {
                property int count: 2
                property string plain: L10n.t.initFailedTitle
                property string common: L10n.t.noTopicsYet
                property string counted: L10n.m.get("sessions", [count])
                property string locale: L10n.localeName
                property var missing: L10n.t["noSuchText"]
                property var inherited: L10n.t["constructor"]
            })",
                          QUrl());
        std::unique_ptr<QObject> item(component.create());
        ASSERT_TRUE(item) << component.errorString().toStdString();
        EXPECT_EQ(item->property("plain").toString(), u"Initialization Failed"_qs);
        EXPECT_EQ(item->property("counted").toString(), u"2 sessions"_qs);
        // A name that is no text's key reads as nothing, whatever a script object would inherit.
        EXPECT_FALSE(item->property("missing").isValid());
        EXPECT_FALSE(item->property("inherited").isValid());

        manager.updateLocale(u"en-GB"_qs);
        EXPECT_EQ(item->property("plain").toString(), u"Initialisation Failed"_qs);
        EXPECT_EQ(item->property("common").toString(), u"No topics yet"_qs);
        EXPECT_EQ(item->property("locale").toString(), u"en_GB"_qs);

        // The bound call depends on count as well as on the locale; changing either must run it
        // again.
        item->setProperty("count", 1);
        EXPECT_EQ(item->property("counted").toString(), u"1 session"_qs);

        manager.updateLocale(u"en"_qs);
        EXPECT_EQ(item->property("plain").toString(), u"Initialization Failed"_qs);
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(u'\n').toStdString();
}

// An unknown key comes back as itself, so a gap stays visible on screen. Plain texts such as
// "cancel" are reachable through get() too, and a repeated read gives the same answer.
TEST(AppL10nQml, UnknownMessageKeyReadsAsTheKey) {
    LocalizationManager manager;
    L10nQml l10n(&manager);
    EXPECT_EQ(l10n.messages()->get(u"noSuchKey"_qs), u"noSuchKey"_qs);
    EXPECT_EQ(l10n.messages()->get(u"cancel"_qs), u"Cancel"_qs);
    EXPECT_EQ(l10n.messages()->get(u"cancel"_qs), u"Cancel"_qs);
}

}  // namespace
