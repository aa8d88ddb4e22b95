// A session's recap and notes (model output) as the sessions page shows them, and its stored to-dos
// (the cloud document's or the row's JSON text): the rich text never holds markup that loads or
// follows anything, and the to-do rows always have text.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "features/meeting_ai/session_recap_text.h"

#include <QGuiApplication>
#include <QVariantMap>

namespace {

// The rich text needs the GUI application (fonts); one for the whole run, silent like quietQt.
void guiApplication() {
    static const bool done = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "rozi-fuzz";
        static char *argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        logger().setSink(std::make_shared<rozi_fuzz::SilentLogSink>());
        logger().setPrinter([](const QString &) {});
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    guiApplication();
    rozi_fuzz::FuzzInput in(data, size);
    const std::string_view rest = in.rest();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));

    const QString html = sessionRecapRichText(text);
    for (const char *markup : {"<img", "<a ", "href=\"", "src=\"", "<script", "<iframe", "<object", "<link"})
        if (html.contains(QLatin1String(markup), Qt::CaseInsensitive)) __builtin_trap();
    if (text.trimmed().isEmpty() != html.isEmpty()) __builtin_trap();

    for (const QVariant &row : sessionRecapTodoRows(nlohmann::ordered_json(std::string(rest))))
        if (row.toMap().value(QStringLiteral("text")).toString().isEmpty()) __builtin_trap();
    return 0;
}
