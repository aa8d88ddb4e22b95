// The message catalogue's runtime formatter with hostile arguments: any message of any locale,
// looked up by key as QML does, with arguments of any type and number (missing, extra, texts
// full of braces, huge or negative counts, nested lists). The input picks the locale, the message
// and the arguments; a key may also come from the input.
#include "support/fuzz_input.h"
#include "support/quiet_qt.h"

#include "l10n/app_localizations_generated.h"
#include "l10n/catalogue_table.h"

#include <QVariantList>

namespace {

QVariant argument(rozi_fuzz::FuzzInput &in, int depth) {
    switch (in.byte() % 8) {
    case 0: return QVariant();
    case 1: return QVariant(qint64(quint64(in.u32()) << (in.byte() % 33)));
    case 2: return QVariant(-qint64(in.u32()));
    case 3: return QVariant(double(int32_t(in.u32())) / 7.0);
    case 4: return QVariant(bool(in.byte() & 1));
    case 5: {
        if (depth > 2) return QVariant();
        QVariantList list;
        for (int n = in.byte() % 4; n > 0; --n) list.append(argument(in, depth + 1));
        return list;
    }
    default: {
        const std::string_view s = in.until('\0');
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    rozi_fuzz::FuzzInput in(data, size);
    const AppLocalizations table(kCatalogueLocales[in.byte() % kCatalogueLocaleCount]);
    const uint8_t how = in.byte();
    QString key;
    if (how % 8 == 0) {
        const std::string_view s = in.until('\0');
        key = QString::fromUtf8(s.data(), qsizetype(s.size()));
    } else if (AppLocalizations::kMessageCount > 0) {
        key = AppLocalizations::messageKey(in.u16() % AppLocalizations::kMessageCount).toString();
    }
    QVariantList args;
    for (int n = in.byte() % 6; n > 0 && !in.empty(); --n) args.append(argument(in, 0));
    (void)table.message(key, args);
    return 0;
}
