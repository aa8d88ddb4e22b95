/*
 * Keeps typed values in an in-memory JSON object backed by one file. Getters read memory only; a
 * setter changes memory, then either writes the whole object at once or marks a write as pending
 * for a timer, and emits changed. Both ways end in write(), which clears the pending mark, so an
 * immediate write also carries earlier delayed changes. load() settles whether the file may be
 * overwritten: when it can be neither opened nor moved aside, changes stay in memory until a
 * reload succeeds.
 */
#include "preferences_store.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "json_variant.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>
#include <cmath>
#include <utility>
#include <limits>

using nlohmann::ordered_json;

namespace {

PreferencesStore *g_installed = nullptr;

std::string key8(const QString &key) { return key.toStdString(); }

ordered_json toJson(const PreferencesStore::Value &value) {
    return std::visit(
        [](const auto &v) -> ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                ordered_json list = ordered_json::array();
                for (const QString &s : v) list.push_back(s.toStdString());
                return list;
            } else if constexpr (std::is_same_v<T, qint64>) {
                return static_cast<std::int64_t>(v);
            } else {
                // bool and double each have a JSON kind of their own, so true does not become 1
                // and 3.0 does not become 3.
                return v;
            }
        },
        value);
}

// An empty array passes, so a stored empty list reads back as an empty list and not as absent.
bool isStringList(const ordered_json &j) {
    if (!j.is_array()) return false;
    for (const auto &e : j)
        if (!e.is_string()) return false;
    return true;
}

// Unsigned numbers beyond the int64 range are not values this store writes.
bool isInt(const ordered_json &j) {
    // The JSON parser gives non-negative integers as unsigned, while toJson makes signed ones, so
    // a 3 from the file and a 3 set in this run differ in kind and both must pass.
    // is_number_integer is true for unsigned numbers too, hence the exclusion here and the range
    // test below.
    if (j.is_number_integer() && !j.is_number_unsigned()) return true;
    return j.is_number_unsigned() && j.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max());
}

}  // namespace

PreferencesStore::PreferencesStore(QString filePath, QObject *parent)
    : QObject(parent), filePath_(std::move(filePath)), data_(ordered_json::object()) {
    load();
}

PreferencesStore::~PreferencesStore() {
    // A delayed change may still be waiting for its timer and would be lost with this object.
    flush();
    if (g_installed == this) g_installed = nullptr;
}

QString PreferencesStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
}

PreferencesStore &PreferencesStore::instance() {
    if (g_installed) return *g_installed;
    // Built, and its file read, on the first call made while nothing is installed; later calls
    // without an installed store get this same object.
    static PreferencesStore fallback(defaultFilePath());
    return fallback;
}

void PreferencesStore::setInstance(PreferencesStore *store) { g_installed = store; }

void PreferencesStore::load() {
    data_ = ordered_json::object();
    // Reset on each load, so a store that refused to write can write again after a reload that
    // finds a usable file.
    writable_ = true;
    QFile file(filePath_);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable but present: keep it untouched and refuse to overwrite it.
        writable_ = false;
        logger().w(QStringLiteral("[PreferencesStore] Cannot read the preferences file; changes stay in memory"),
                   file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // A parse failure becomes a discarded value, so broken text and valid JSON that is not an
    // object, such as [1], take the same path below.
    ordered_json parsed = JsonVariant::parseText(bytes).value_or(ordered_json(ordered_json::value_t::discarded));
    if (parsed.is_discarded() || !parsed.is_object()) {
        logger().w(QStringLiteral("[PreferencesStore] Preferences file is unreadable; kept aside and starting empty"));
        moveAside();
        return;
    }
    data_ = std::move(parsed);
}

void PreferencesStore::moveAside() {
    const QString base = filePath_ + QStringLiteral(".corrupt");
    QString target = base;
    // Files kept earlier are not replaced: for preferences.json the names tried are
    // preferences.json.corrupt, then preferences.json.2.corrupt, then preferences.json.3.corrupt.
    for (int n = 2; QFile::exists(target); ++n) target = filePath_ + QStringLiteral(".%1.corrupt").arg(n);
    if (QFile::rename(filePath_, target)) return;
    // The copy counts only if the original is gone as well; otherwise writing is turned off below.
    if (QFile::copy(filePath_, target) && QFile::remove(filePath_)) return;
    writable_ = false;
    logger().w(QStringLiteral("[PreferencesStore] Could not keep the unreadable preferences file aside; "
                              "changes stay in memory"));
}

void PreferencesStore::reload() {
    load();
    emit changed(QString());
}

std::optional<QString> PreferencesStore::getString(const QString &key) const {
    const auto it = data_.find(key8(key));
    if (it == data_.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const {
    const auto it = data_.find(key8(key));
    if (it == data_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const {
    const auto it = data_.find(key8(key));
    if (it == data_.end() || !isInt(*it)) return std::nullopt;
    return it->get<qint64>();
}

std::optional<double> PreferencesStore::getDouble(const QString &key) const {
    const auto it = data_.find(key8(key));
    // An integer is not widened: a stored 3 is absent here, 3.0 is found.
    if (it == data_.end() || !it->is_number_float()) return std::nullopt;
    return it->get<double>();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const {
    const auto it = data_.find(key8(key));
    if (it == data_.end() || !isStringList(*it)) return std::nullopt;
    QStringList out;
    for (const auto &e : *it) out.push_back(QString::fromStdString(e.get<std::string>()));
    return out;
}

std::optional<PreferencesStore::Value> PreferencesStore::get(const QString &key) const {
    const auto it = data_.find(key8(key));
    if (it == data_.end()) return std::nullopt;
    if (it->is_string()) return Value(*getString(key));
    if (it->is_boolean()) return Value(it->get<bool>());
    if (isInt(*it)) return Value(it->get<qint64>());
    if (it->is_number_float()) return Value(it->get<double>());
    if (isStringList(*it)) return Value(*getStringList(key));
    return std::nullopt;
}

bool PreferencesStore::setString(const QString &key, const QString &value) { return set(key, value); }
bool PreferencesStore::setBool(const QString &key, bool value) { return set(key, value); }
bool PreferencesStore::setInt(const QString &key, qint64 value) { return set(key, value); }
bool PreferencesStore::setDouble(const QString &key, double value) { return set(key, value); }
bool PreferencesStore::setStringList(const QString &key, const QStringList &value) { return set(key, value); }

bool PreferencesStore::set(const QString &key, const Value &value) {
    // JSON output would turn NaN or infinity into null, which reads back as absent. Refusing
    // before memory changes keeps the previous value, and changed is not emitted.
    if (const double *d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
        logger().w(QStringLiteral("[PreferencesStore] Refused a non-finite number for ") + key);
        return false;
    }
    return store(key, toJson(value));
}

bool PreferencesStore::store(const QString &key, ordered_json value) {
    data_[key8(key)] = std::move(value);
    // Memory is set before the write and the signal, so a listener reading the key sees the new
    // value even when the write failed.
    const bool ok = write();
    emit changed(key);
    return ok;
}

bool PreferencesStore::remove(const QString &key) {
    if (data_.erase(key8(key)) == 0) return true;
    const bool ok = write();
    emit changed(key);
    return ok;
}

void PreferencesStore::setStringSoon(const QString &key, const QString &value) {
    data_[key8(key)] = value.toStdString();
    scheduleWrite();
    emit changed(key);
}

void PreferencesStore::removeSoon(const QString &key) {
    if (data_.erase(key8(key)) == 0) return;
    scheduleWrite();
    emit changed(key);
}

void PreferencesStore::scheduleWrite() {
    // The first change starts the timer and later ones join it: changes at 0, 100 and 200 ms are
    // written together at about 250 ms. Since the delay is not restarted, a steady run of changes
    // cannot postpone the write.
    if (std::exchange(writePending_, true)) return;
    Clock::instance().singleShot(std::chrono::milliseconds(kWriteSoonMs), this, [this] { flush(); });
    // A change still pending when the App quits is written then, while the event loop still exists.
    if (!quitWatched_)
        if (QCoreApplication *app = QCoreApplication::instance()) {
            quitWatched_ = true;
            connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
        }
}

bool PreferencesStore::flush() {
    // An immediate write does not cancel the timer, which then finds nothing pending here, or
    // writes a newer change sooner than its own delay.
    if (!writePending_) return true;
    return write();
}

// Also true for entries that the typed getters report as absent, such as null or an object.
bool PreferencesStore::contains(const QString &key) const { return data_.contains(key8(key)); }

QStringList PreferencesStore::keys() const {
    QStringList out;
    for (const auto &item : data_.items()) out.push_back(QString::fromStdString(item.key()));
    return out;
}

bool PreferencesStore::clear() {
    data_ = ordered_json::object();
    const bool ok = write();
    emit changed(QString());
    return ok;
}

bool PreferencesStore::write() {
    writePending_ = false;  // this write holds every change made so far
    // The pending mark is already cleared, so a refused or failed write is not retried by itself;
    // the next change writes the whole object again.
    if (!writable_) return false;
    const QFileInfo info(filePath_);
    if (!QDir().mkpath(info.absolutePath())) {
        logger().w(QStringLiteral("[PreferencesStore] Cannot create the preferences folder"));
        return false;
    }
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly)) {
        logger().w(QStringLiteral("[PreferencesStore] Cannot write the preferences file"), file.errorString());
        return false;
    }
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character, where
    // the default handler would throw.
    const std::string text = data_.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    file.write(text.data(), qint64(text.size()));
    file.write("\n", 1);
    // QSaveFile remembers a failed write, so this one check covers the writes above too; on
    // failure the old file stays in place.
    if (!file.commit()) {
        logger().w(QStringLiteral("[PreferencesStore] Cannot write the preferences file"), file.errorString());
        return false;
    }
    return true;
}
