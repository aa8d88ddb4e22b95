#pragma once

// The profile category's state: the first name with its saving flag, and the user's meeting and
// app languages as the two language tables offer them. The values belong to the account; the
// model reads and stores them through its sources (the user's profile document by default)
// and each store reports its own toast.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace settings_ports {
class AccountSettings;
class DashboardChoice;
class UserProfile;
}

class GeneralSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    // {code, name}: native name and English name in parentheses, in table order.
    Q_PROPERTY(QVariantList meetingLanguages READ meetingLanguages CONSTANT)
    Q_PROPERTY(QVariantList appLanguages READ appLanguages CONSTANT)
    // The stored codes as shown: "en" while loading, when absent or outside the table.
    Q_PROPERTY(QString meetingLanguage READ meetingLanguage NOTIFY changed)
    Q_PROPERTY(QString appLanguage READ appLanguage NOTIFY changed)
public:
    // What the profile category reads and stores of the App. The App's is made over the installed
    // services (none installed: nobody signed in, nothing stored); tests script their own.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString currentUid() const = 0;
        virtual QString storedName() const = 0;
        virtual QCoro::Task<void> storeName(QString uid, QString name) = 0;
        // `field` is "preferredMeetingLanguage" or "preferredLanguage"; none when not stored.
        virtual QCoro::Task<std::optional<QString>> readField(QString uid, QString field) = 0;
        virtual QCoro::Task<void> storeField(QString uid, QString field, QString code) = 0;
        // After the app language changed: the session-type names follow it.
        virtual QCoro::Task<void> retranslate(QString code) = 0;
        virtual void successToast(QString title, QString text) = 0;
        virtual void errorToast(QString title, QString text) = 0;
    };
    // The App's account settings, user repository and dashboard that the screens' models use; start-up
    // installs them once.
    struct AppServices {
        QPointer<settings_ports::AccountSettings> account;
        QPointer<settings_ports::UserProfile> users;
        QPointer<settings_ports::DashboardChoice> dashboard;
    };
    static void setAppServices(AppServices services);
    static std::unique_ptr<Sources> appSources();

    explicit GeneralSettingsModel(QObject *parent = nullptr);
    // `sources` must not be null.
    GeneralSettingsModel(std::unique_ptr<Sources> sources, QObject *parent = nullptr);

    const QString &firstName() const { return firstName_; }
    void setFirstName(const QString &name);
    bool saving() const { return saving_; }
    QVariantList meetingLanguages() const;
    QVariantList appLanguages() const;
    QString meetingLanguage() const;
    QString appLanguage() const;

    // Reads the stored name and both codes again.
    Q_INVOKABLE void reload();
    QCoro::Task<void> load();
    // Stores the first name; a press while saving does nothing.
    Q_INVOKABLE void saveFirstName();
    QCoro::Task<void> storeFirstName();
    // A choice of none ("") changes nothing.
    Q_INVOKABLE void chooseMeetingLanguage(const QString &code);
    Q_INVOKABLE void chooseAppLanguage(const QString &code);
    QCoro::Task<void> updateMeetingLanguage(QString code);
    QCoro::Task<void> updateLanguage(QString code);

signals:
    void changed();

private:
    QString uid() const;

    std::unique_ptr<Sources> sources_;
    QString firstName_;
    bool saving_ = false;
    std::optional<QString> meetingLanguage_;
    std::optional<QString> appLanguage_;
};
