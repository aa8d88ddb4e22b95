/*
 * Splits the command line into the screenshot mode's options and everything else. One pass reads
 * each option with its value, checks it at once and stops at the first bad one; checks that
 * involve two options wait until the pass is over, so those pairs may come in either order. The
 * result carries an error, or the complete options, or neither when no screenshot option was
 * given; arguments it does not know go to rest in their order.
 */
#include "screenshot_options.h"

#include "screenshot_clicks.h"

#include <QRegularExpression>

ScreenshotParse takeScreenshotOptions(const QStringList &arguments) {
    ScreenshotParse out;
    ScreenshotOptions options;
    bool any = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // The one option without a value, so it must not consume the next argument.
        if (a == QLatin1String("--signed-out")) {
            options.signedOut = true;
            any = true;
            continue;
        }
        // The options that take a value. --settings has no branch of its own below and is handled
        // by the final else, so a name added here without a branch would be read as a settings
        // category.
        const bool known = a == QLatin1String("--screenshot") || a == QLatin1String("--size") ||
                           a == QLatin1String("--theme") || a == QLatin1String("--settings") ||
                           a == QLatin1String("--click") || a == QLatin1String("--page") ||
                           a == QLatin1String("--select") || a == QLatin1String("--type") ||
                           a == QLatin1String("--tab") || a == QLatin1String("--topic") ||
                           a == QLatin1String("--topic-tab") || a == QLatin1String("--drop") ||
                           a == QLatin1String("--swipe") || a == QLatin1String("--pull");
        if (!known) {
            out.rest << a;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            out.error = a + QStringLiteral(" needs a value");
            return out;
        }
        // The next argument is taken whatever it looks like, so `--size --theme` reads "--theme"
        // as the size and fails there.
        const QString value = arguments[++i];
        any = true;
        if (a == QLatin1String("--screenshot")) {
            if (value.isEmpty() || value.startsWith(QLatin1String("--"))) {
                out.error = QStringLiteral("--screenshot needs an output file");
                return out;
            }
            options.output = value;
        } else if (a == QLatin1String("--size")) {
            static const QRegularExpression re(QStringLiteral("^([0-9]{3,4})x([0-9]{3,4})$"));
            const auto m = re.match(value);
            // Without a match both become 0 and fail the range check. "800x600" passes, "99x600"
            // has too few digits, and "8000x600" matches but is too wide.
            const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
            const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
            if (w < 320 || h < 240 || w > 7680 || h > 4320) {
                out.error = QStringLiteral("--size wants WIDTHxHEIGHT between 320x240 and 7680x4320");
                return out;
            }
            options.size = QSize(w, h);
        } else if (a == QLatin1String("--theme")) {
            if (value != QLatin1String("dark") && value != QLatin1String("light")) {
                out.error = QStringLiteral("--theme wants dark or light");
                return out;
            }
            options.dark = value == QLatin1String("dark");
        } else if (a == QLatin1String("--click")) {
            // Steps are split by the first --drop: `--click a --drop f --click b` puts a in clicks
            // and b in clicksAfterDrop.
            if (value.isEmpty() || value.startsWith(QLatin1String("--"))) {
                out.error = QStringLiteral("--click needs an objectName");
                return out;
            }
            (options.drops.isEmpty() ? options.clicks : options.clicksAfterDrop) << value;
        } else if (a == QLatin1String("--swipe") || a == QLatin1String("--pull")) {
            // Swipes and pulls share the lists of the clicks, marked by a prefix, so the steps
            // keep their command-line order within each list.
            if (value.isEmpty() || value.startsWith(QLatin1String("--"))) {
                out.error = a + QStringLiteral(" needs an objectName");
                return out;
            }
            (options.drops.isEmpty() ? options.clicks : options.clicksAfterDrop)
                << (a == QLatin1String("--swipe") ? ScreenshotClicks::swipeStep(value) : ScreenshotClicks::pullStep(value));
        } else if (a == QLatin1String("--drop")) {
            if (value.isEmpty() || value.startsWith(QLatin1String("--"))) {
                out.error = QStringLiteral("--drop needs a file path");
                return out;
            }
            options.drops << value;
        } else if (a == QLatin1String("--type")) {
            // Text that begins like an option is most likely a forgotten value.
            if (value.isEmpty() || value.startsWith(QLatin1String("--")) || options.type) {
                out.error = QStringLiteral("--type needs one text, not empty and not an option");
                return out;
            }
            // A second --type is refused above, whereas a repeated --size or --theme replaces the
            // earlier value.
            options.type = value;
        } else if (a == QLatin1String("--tab")) {
            static const QStringList tabs{QStringLiteral("details"), QStringLiteral("chat"), QStringLiteral("notes"),
                                          QStringLiteral("highlights"), QStringLiteral("transcript"), QStringLiteral("settings")};
            if (!tabs.contains(value)) {
                out.error = QStringLiteral("--tab wants details, chat, notes, highlights, transcript or settings");
                return out;
            }
            options.tab = value;
        } else if (a == QLatin1String("--topic")) {
            // Trimmed only for the test; the stored topic keeps its outer spaces.
            if (value.trimmed().isEmpty() || value.startsWith(QLatin1String("--"))) {
                out.error = QStringLiteral("--topic needs a topic name");
                return out;
            }
            options.topic = value;
        } else if (a == QLatin1String("--topic-tab")) {
            static const QStringList tabs{QStringLiteral("overview"), QStringLiteral("sessions"), QStringLiteral("todos"),
                                          QStringLiteral("highlights"), QStringLiteral("chat"), QStringLiteral("settings")};
            if (!tabs.contains(value)) {
                out.error = QStringLiteral("--topic-tab wants overview, sessions, todos, highlights, chat or settings");
                return out;
            }
            options.topicTab = value;
        } else if (a == QLatin1String("--page") || a == QLatin1String("--select")) {
            const bool page = a == QLatin1String("--page");
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
            // -1 stands for anything but one or two digits, since 0 is a valid choice. "5" passes
            // for both options, "6" only for --select, "50" for neither.
            const int n = digits.match(value).hasMatch() ? value.toInt() : -1;
            if (n < 0 || n > (page ? 5 : 49)) {
                out.error = page ? QStringLiteral("--page wants a page from 0 to 5") : QStringLiteral("--select wants an item from 0 to 49");
                return out;
            }
            (page ? options.page : options.select) = n;
        } else {
            // n is 0 when the conversion fails, which is also a valid category, so ok has to be
            // tested.
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 0 || n > 8) {
                out.error = QStringLiteral("--settings wants a category from 0 to 8");
                return out;
            }
            options.settingsCategory = n;
        }
    }
    // Nothing for the screenshot mode: rest then holds every argument.
    if (!any) return out;
    if (options.output.isEmpty()) {
        out.error = QStringLiteral("--size, --theme, --settings, --click, --swipe, --pull, --drop, --type, --page, --select, --tab, --topic, --topic-tab and --signed-out go with --screenshot OUT.png");
        return out;
    }
    // Tested here rather than in the loop, so that --topic may follow --topic-tab.
    if (options.topicTab && !options.topic) {
        out.error = QStringLiteral("--topic-tab goes with --topic NAME");
        return out;
    }
    // Filled only here, so a result with an error carries no options.
    out.options = options;
    return out;
}
