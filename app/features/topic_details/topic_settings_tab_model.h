#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/topic_details/topic_settings_update_payload.h"
#include "features/topics/ports.h"

class AutoSaveManager;
class TopicSettingsAutoSaveController;

// The settings tab of the topic details screen: name, description, topic context, the
// session-context choice and the appearance, saved two seconds after the last edit, with a status
// line; an invite-shared topic is shown read-only. Made by the screen's state for its topic.
class TopicSettingsTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the topic details screen")
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString context READ context NOTIFY changed)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(bool isShared READ isShared NOTIFY changed)
    Q_PROPERTY(QString sharedNotice READ sharedNotice NOTIFY changed)
    Q_PROPERTY(bool showDescription READ showDescription NOTIFY changed)
    Q_PROPERTY(bool showSessionContextChoice READ showSessionContextChoice NOTIFY changed)
    Q_PROPERTY(bool useOtherSessions READ useOtherSessions NOTIFY changed)
    Q_PROPERTY(bool isSavingSessionContextChoice READ isSavingSessionContextChoice NOTIFY changed)
    // {color: "#rrggbb", selected}
    Q_PROPERTY(QVariantList colors READ colors NOTIFY changed)
    Q_PROPERTY(QString selectedColor READ selectedColorText NOTIFY changed)
    Q_PROPERTY(bool useEmoji READ useEmoji NOTIFY changed)
    Q_PROPERTY(QString iconQuery READ iconQuery NOTIFY changed)
    // {glyph, selected}
    Q_PROPERTY(QVariantList icons READ icons NOTIFY changed)
    // {text, selected}
    Q_PROPERTY(QVariantList emojis READ emojis NOTIFY changed)
    Q_PROPERTY(QString customEmoji READ customEmoji NOTIFY changed)
    // "", "nameRequired", "error", "saving" or "saved", with its text.
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // The topic's files section: shown for an own topic of the signed-in user, with the id its
    // files are stored under (empty until one is reserved) and the host it asks for one.
    Q_PROPERTY(bool showFiles READ showFiles NOTIFY changed)
    Q_PROPERTY(QString filesParentId READ filesParentId NOTIFY changed)
    Q_PROPERTY(QObject *filesHost READ filesHost CONSTANT)

public:
    // What the tab reads and saves through: the screen's sources for its topic.
    class Sources {
    public:
        virtual ~Sources() = default;
        // Saves the edit made over `baseline`; whether it was stored.
        virtual QCoro::Task<bool> updateTopic(Topic baseline, TopicSettingsUpdatePayload payload) = 0;
        // Stores the session-context choice; the topic as stored, none when it failed.
        virtual QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions) = 0;
        virtual QString currentUid() = 0;
        // The id the topic's files are stored under, and its reservation for a topic without one.
        virtual std::optional<QString> fileParentId(const Topic &topic) = 0;
        virtual QCoro::Task<std::optional<QString>> ensureFileParentId(Topic topic) = 0;
        // A team topic the member may change (its creator, or the team's owners and admins).
        virtual bool manageTeamTopic(const Topic &topic) = 0;
    };
    // The 24 emoji offered, in display order.
    static const QStringList &emojiSet();

    // `sources` must not be null (std::invalid_argument).
    TopicSettingsTabModel(std::shared_ptr<Sources> sources, Topic topic, QObject *parent = nullptr);
    // A pending edit is saved at once and runs to its end without the tab.
    ~TopicSettingsTabModel() override;

    QString name() const { return snapshot_.name; }
    QString description() const { return snapshot_.description; }
    QString context() const { return snapshot_.context; }
    // A team topic only for those who manage it (its save is the team's own).
    bool canEdit() const {
        return !input_.isShared && (!input_.orgId || sources_->manageTeamTopic(input_));
    }
    bool isShared() const { return input_.isShared; }
    QString sharedNotice() const;
    bool showDescription() const { return showDescription_; }
    bool showSessionContextChoice() const { return canEdit() && !input_.isShared && !input_.orgId; }
    bool useOtherSessions() const { return input_.useOtherSessions.value_or(false); }
    bool isSavingSessionContextChoice() const { return savingChoice_; }
    QVariantList colors() const;
    QString selectedColorText() const;
    bool useEmoji() const { return useEmoji_; }
    QString iconQuery() const { return iconQuery_; }
    QVariantList icons() const;
    QVariantList emojis() const;
    QString customEmoji() const { return customEmoji_; }
    QString statusKind() const;
    QString statusText() const;
    QString iconName() const { return snapshot_.iconName; }
    bool showFiles() const;
    QString filesParentId() const;
    QObject *filesHost() const { return filesHost_; }
    // The files section needs a parent id: the topic's, reserved when it has none. The reserved
    // id reaches the baseline and the screen while the tab still shows that topic for its owner.
    QCoro::Task<std::optional<QString>> ensureFilesParent();
    const Topic &baseline() const { return baseline_; }
    AutoSaveManager *manager() const { return manager_; }
    bool isLocallyDirty() const;

    // The screen's current topic changed (a save, or a change from elsewhere).
    void setTopic(const Topic &topic);

    Q_INVOKABLE void setName(const QString &text);
    Q_INVOKABLE void setDescription(const QString &text);
    Q_INVOKABLE void setContext(const QString &text);
    Q_INVOKABLE void showDescriptionField();
    Q_INVOKABLE void selectColor(int index);
    Q_INVOKABLE void setUseEmoji(bool useEmoji);
    Q_INVOKABLE void setIconQuery(const QString &query);
    Q_INVOKABLE void selectIcon(int index);
    Q_INVOKABLE void selectEmoji(int index);
    Q_INVOKABLE void setCustomEmoji(const QString &text);
    Q_INVOKABLE void setUseOtherSessions(bool value);
    Q_INVOKABLE void requestDelete() { emit deleteRequested(); }

    // The save's end: the baseline and the screen take the saved topic.
    void handleSaved(const Topic &saved);

signals:
    void changed();
    void topicUpdated(const Topic &topic);
    void deleteRequested();

private:
    void applyTopic(const Topic &topic);
    void handleFieldChange();
    QCoro::Task<void> saveSessionContextChoice(bool value);

    std::shared_ptr<Sources> sources_;
    Topic input_;
    Topic baseline_;
    TopicSettingsSnapshot snapshot_;
    QRgb selectedColor_ = 0xFF2B2724;
    bool useEmoji_ = false;
    QString selectedEmoji_;
    char32_t selectedIcon_ = TopicIcons::kDefaultIconCodePoint;
    QString customEmoji_;
    QString iconQuery_;
    bool showDescription_ = false;
    bool savingChoice_ = false;
    std::shared_ptr<TopicSettingsAutoSaveController> controller_;
    AutoSaveManager *manager_ = nullptr;
    QObject *filesHost_ = nullptr;
};
