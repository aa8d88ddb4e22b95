#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

// The typed key-value preferences of the App: one JSON object in one file, rewritten atomically
// (QSaveFile) on every change. A value keeps the type it was stored with: a string reads back as a
// string, 3.0 stays a double (written "3.0"), 3 stays an integer. A typed getter returns nullopt
// when the key is absent or holds another type; nothing is converted.
//
// An unreadable file (not JSON, not an object, half written) is moved aside as "<name>.corrupt"
// before anything new is written, and the store starts empty; it is logged, never thrown.
// Entries of types this store does not write (null, objects, mixed lists) are kept on disk as they
// are and read as absent by the typed getters. Use from the main event loop only.
class PreferencesStore : public QObject {
    Q_OBJECT
public:
    // One stored value, whatever its type.
    using Value = std::variant<QString, bool, qint64, double, QStringList>;

    // Loads `filePath` now (a missing file is an empty store). The folder is created on first write.
    explicit PreferencesStore(QString filePath, QObject *parent = nullptr);
    ~PreferencesStore() override;

    // "<AppDataLocation>/preferences.json".
    static QString defaultFilePath();

    // The process-wide store: one on defaultFilePath() until start-up or a test installs another.
    static PreferencesStore &instance();
    // Installs `store` (not owned); nullptr restores the default one.
    static void setInstance(PreferencesStore *store);

    QString filePath() const { return filePath_; }

    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    // The value whatever its stored type; nullopt when absent or of a type the store does not hold.
    std::optional<Value> get(const QString &key) const;

    // Each setter stores the value in memory and writes the file; false when the write failed
    // (the value stays set in memory for this run, and the failure is logged).
    bool setString(const QString &key, const QString &value);
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setStringList(const QString &key, const QStringList &value);
    bool set(const QString &key, const Value &value);

    // Removing an absent key changes nothing and writes nothing.
    bool remove(const QString &key);

    // For changes made while the user waits for the screen: the value is set (or removed) in
    // memory now and the file written kWriteSoonMs later, once for any number of such changes, so
    // the screen does not wait for the disk. Any immediate write, flush() and the store's end write
    // a pending change too; a failed write is logged.
    static constexpr int kWriteSoonMs = 250;
    void setStringSoon(const QString &key, const QString &value);
    void removeSoon(const QString &key);
    // Writes a pending change now; true when none was pending or the write succeeded.
    bool flush();
    bool contains(const QString &key) const;
    // Keys in stored order.
    QStringList keys() const;
    // Removes every key.
    bool clear();

    // Reads the file again, dropping in-memory values (used after another writer changed it).
    void reload();

    // Non-finite doubles cannot be stored in JSON: setDouble refuses them (returns false).

signals:
    // A key was set or removed (clear() and reload() emit with an empty key).
    void changed(const QString &key);

private:
    bool store(const QString &key, nlohmann::ordered_json value);
    bool write();
    void load();
    void moveAside();

    QString filePath_;
    nlohmann::ordered_json data_;
    // False while an unreadable file could not be moved aside: it must not be overwritten.
    bool writable_ = true;
    // A change made in memory that the file does not hold yet (setStringSoon, removeSoon).
    bool writePending_ = false;
    bool quitWatched_ = false;
    void scheduleWrite();
};
