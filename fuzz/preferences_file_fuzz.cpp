// The preferences store's file reader: the input is the preferences file found at start-up.
// Every key is read through every typed getter; then one change is written and the file read
// again, which must give back every key with the same value (a store never loses what it read).
#include "support/quiet_qt.h"

#include "runtime/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

bool sameValue(const std::optional<PreferencesStore::Value> &a, const std::optional<PreferencesStore::Value> &b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (const double *d = std::get_if<double>(&*a); d && !std::isfinite(*d)) return true;  // not writable as JSON
    return *a == *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static QTemporaryDir folder;
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    const QString file = folder.filePath(QStringLiteral("preferences.json"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return 0;
        out.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    PreferencesStore store(file);
    const QStringList keys = store.keys();
    for (const QString &key : keys) {
        (void)store.getString(key);
        (void)store.getBool(key);
        (void)store.getInt(key);
        (void)store.getDouble(key);
        (void)store.getStringList(key);
        (void)store.contains(key);
    }
    const QString written = QStringLiteral("fuzz_written");
    if (!store.setString(written, QStringLiteral("x"))) return 0;

    PreferencesStore again(file);
    for (const QString &key : keys)
        if (key != written && !sameValue(store.get(key), again.get(key))) __builtin_trap();
    if (again.getString(written) != QStringLiteral("x")) __builtin_trap();
    return 0;
}
