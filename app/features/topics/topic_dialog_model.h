#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/topics/shared_topic_ports.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/topic_ports.h"
#include "features/topics/topic_controller.h"

// The topic dialog's state: create a topic or edit one (name, description, topic context, colour,
// whether its sessions build on each other). It writes nothing itself: it saves through the topic
// controller and asks to be closed once the save went through. Thin QML binds to it.
class TopicDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(QString topicContext READ topicContext WRITE setTopicContext NOTIFY changed)
    Q_PROPERTY(bool showDescription READ showDescription NOTIFY changed)
    Q_PROPERTY(bool descriptionAutofocus READ descriptionAutofocus NOTIFY changed)
    Q_PROPERTY(QStringList paletteColors READ paletteColors CONSTANT)
    Q_PROPERTY(QStringList paletteInk READ paletteInk CONSTANT)
    // Each palette colour's wallpaper gradient: {colors: three colours at 60 % opacity, x1, y1,
    // x2, y2: its start and end in the unit square}.
    Q_PROPERTY(QVariantList paletteGradients READ paletteGradients CONSTANT)
    Q_PROPERTY(int colorIndex READ colorIndex NOTIFY changed)
    Q_PROPERTY(bool useOtherSessions READ useOtherSessions WRITE setUseOtherSessions NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool nameMissing READ nameMissing NOTIFY changed)
    // The local id of the topic the last save created, -1 when none.
    Q_PROPERTY(qint64 createdTopicId READ createdTopicId NOTIFY changed)
    // The team topic the create form made (it has no local id), else empty.
    Q_PROPERTY(QString createdTeamTopicId READ createdTeamTopicId NOTIFY changed)
    // The from-session form: the name and context come from a draft (or its fallback) for review.
    Q_PROPERTY(bool fromSession READ fromSession NOTIFY changed)
    Q_PROPERTY(bool draftUnavailable READ draftUnavailable NOTIFY changed)
    Q_PROPERTY(QString draftNote READ draftNote NOTIFY changed)
    // The icon picker: catalogue glyphs (searchable) or emoji; `iconName` is what is saved.
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    Q_PROPERTY(bool emojiMode READ emojiMode WRITE setEmojiMode NOTIFY changed)
    Q_PROPERTY(QString iconQuery READ iconQuery WRITE setIconQuery NOTIFY changed)
    // The glyphs the search finds, each the text that draws it in the icon font.
    Q_PROPERTY(QStringList iconOptions READ iconOptions NOTIFY changed)
    Q_PROPERTY(int iconIndex READ iconIndex NOTIFY changed)
    Q_PROPERTY(QStringList popularEmojis READ popularEmojis CONSTANT)
    Q_PROPERTY(QString selectedEmoji READ selectedEmoji NOTIFY changed)
    Q_PROPERTY(QString emojiFieldText READ emojiFieldText NOTIFY changed)
    // The emoji of the picker's "Emoji" segment.
    Q_PROPERTY(QString emojiModeGlyph READ emojiModeGlyph CONSTANT)
    // Team topics: the create form's "Team Topic" switch (offered only when team topics were
    // available as the dialog opened), the edit form of a team topic, and who can see it
    // ("everyone" or "restricted") with the people chosen for a new restricted one.
    Q_PROPERTY(bool teamCreateOffered READ teamCreateOffered NOTIFY changed)
    Q_PROPERTY(bool teamTopic READ teamTopic WRITE setTeamTopic NOTIFY changed)
    Q_PROPERTY(bool editingTeam READ editingTeam NOTIFY changed)
    // The edited team topic's id, and whether its people may be opened (it is restricted).
    Q_PROPERTY(QString teamTopicId READ teamTopicId NOTIFY changed)
    Q_PROPERTY(bool showsEditPeople READ showsEditPeople NOTIFY changed)
    Q_PROPERTY(bool showsAccess READ showsAccess NOTIFY changed)
    Q_PROPERTY(QString access READ access NOTIFY changed)
    Q_PROPERTY(bool accessChoiceEnabled READ accessChoiceEnabled NOTIFY changed)
    Q_PROPERTY(bool loadingAccess READ loadingAccess NOTIFY changed)
    Q_PROPERTY(bool accessLoadFailed READ accessLoadFailed NOTIFY changed)
    // The edited team topic's people were read and the member may not change who sees it.
    Q_PROPERTY(bool accessModeUnavailable READ accessModeUnavailable NOTIFY changed)
    // A whole-team topic about to be restricted: who keeps access.
    Q_PROPERTY(bool showsRestrictedSeedNotice READ showsRestrictedSeedNotice NOTIFY changed)
    Q_PROPERTY(bool showsPickPeople READ showsPickPeople NOTIFY changed)
    Q_PROPERTY(QStringList memberUids READ memberUids WRITE setMemberUids NOTIFY changed)
    // The teammates who may be chosen: {uid, label}.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(int memberLimitForPicker READ memberLimitForPicker CONSTANT)
public:
    // A new team topic's creator counts among its 500 people.
    static constexpr int kCreateMemberLimit = 499;
    // The topic context field refuses longer text.
    static constexpr int kMaxContextLength = 20000;

    // What the dialog reads and asks of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The created topic, or none; a failure has shown its own error toast.
        virtual QCoro::Task<std::optional<Topic>> create(QString name, std::optional<QString> description, QString color, QString iconName,
                                                         std::optional<QString> context, bool useOtherSessions) = 0;
        // True when every step of the edit succeeded; a failure has shown its own error toast.
        virtual QCoro::Task<bool> update(Topic topic, TopicController::TopicEdit edit) = 0;
        // The listed topics (the topics page's indices).
        virtual std::vector<Topic> topics() const = 0;
        // The team topic controller; none outside an organisation.
        virtual SharedTopicController *teamController() const = 0;
    };
    // The App's, over the controllers start-up named (the shell's).
    static std::shared_ptr<Sources> appSources();

    // A colour as stored: six lower-case hexadecimal digits, no "#", no alpha.
    static QString storedColor(QRgb color);

    explicit TopicDialogModel(QObject *parent = nullptr);
    // A null `sources` is refused (std::invalid_argument).
    TopicDialogModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    // Fresh state for a new topic, its name prefilled.
    Q_INVOKABLE void startCreate(const QString &initialName = QString());
    // Fresh state for editing the listed topic at that index; false when there is none.
    Q_INVOKABLE bool startEditAt(int topicIndex);
    // Fresh state for a topic drafted from a session; `note` (may be empty) replaces the fallback note.
    Q_INVOKABLE void startCreateFromSession(const QString &name, const QString &context, bool draftUnavailable, const QString &note);
    void startEdit(Topic topic);
    // Fresh state for editing the listed team topic of that id; false when it is not listed or
    // team topics are unavailable.
    Q_INVOKABLE bool startEditTeamById(const QString &topicId);
    void startEditTeam(SharedTopic topic);

    bool editing() const { return topic_.has_value(); }
    QString name() const { return name_; }
    void setName(const QString &name);
    QString description() const { return description_; }
    void setDescription(const QString &description);
    QString topicContext() const { return context_; }
    void setTopicContext(const QString &context);
    bool showDescription() const { return showDescription_; }
    bool descriptionAutofocus() const { return descriptionAutofocus_; }
    QStringList paletteColors() const;
    QStringList paletteInk() const;
    QVariantList paletteGradients() const;
    // The chosen colour's index in the palette, -1 when it is not a palette colour.
    int colorIndex() const;
    QString selectedColor() const { return storedColor(color_); }
    QString iconName() const { return iconName_; }
    bool useOtherSessions() const { return useOtherSessions_; }
    void setUseOtherSessions(bool value);
    bool saving() const { return saving_; }
    bool nameMissing() const { return nameMissing_; }
    qint64 createdTopicId() const { return createdTopicId_; }
    QString createdTeamTopicId() const { return createdTeamTopicId_; }
    bool fromSession() const { return fromSession_; }
    bool draftUnavailable() const { return draftUnavailable_; }
    QString draftNote() const { return draftNote_; }

    bool teamCreateOffered() const { return bool(teamCreate_); }
    bool teamTopic() const { return teamTopic_; }
    void setTeamTopic(bool on);
    bool editingTeam() const { return bool(teamEdit_); }
    QString teamTopicId() const { return teamEdit_ ? teamEdit_->topic().topicId : QString(); }
    bool showsEditPeople() const { return teamEdit_ && teamEdit_->topic().isRestricted(); }
    // The people sheet closed: the topic as listed now (who sees it may have changed there) and
    // its people read afresh, so a save does not set the old access back.
    Q_INVOKABLE void peopleSheetClosed();
    bool showsAccess() const { return (teamTopic_ && teamCreate_) || teamEdit_; }
    QString access() const { return access_; }
    bool accessChoiceEnabled() const;
    bool loadingAccess() const { return loadingAccess_; }
    bool accessLoadFailed() const { return accessLoadFailed_; }
    bool accessModeUnavailable() const { return teamEdit_ && people_ && !people_->canManageMode; }
    bool showsRestrictedSeedNotice() const;
    bool showsPickPeople() const { return !teamEdit_ && access_ == QStringLiteral("restricted"); }
    QStringList memberUids() const { return memberUids_; }
    void setMemberUids(const QStringList &uids);
    QVariantList candidates() const;
    static int memberLimitForPicker() { return kCreateMemberLimit; }
    // The access choice was set to "everyone" or "restricted" (an existing topic's whole-team
    // choice is confirmed by the screen first); choosing people for a new restricted topic reads
    // the organisation's candidates.
    Q_INVOKABLE void chooseAccess(const QString &value);
    Q_INVOKABLE void loadAccess();
    QCoro::Task<void> loadAccessNow();

    bool emojiMode() const { return emojiMode_; }
    void setEmojiMode(bool on);
    QString iconQuery() const { return iconQuery_; }
    void setIconQuery(const QString &query);
    QStringList iconOptions() const;
    // The first found glyph that is the selected one, -1 when none.
    int iconIndex() const;
    static QStringList popularEmojis();
    QString selectedEmoji() const { return selectedEmoji_; }
    QString emojiFieldText() const { return emojiField_; }
    static QString emojiModeGlyph();

    // Collapsible option rows ("color", "icon"): whether a row of `itemCount` items, `perLine` of
    // which fit on a line, shows all of them. Rows that fit on one line are always whole. The
    // user's own choice wins, then `autoExpand`, then a selection past the collapsed line.
    Q_INVOKABLE bool rowExpanded(const QString &key, int perLine, int itemCount, int selectedIndex, bool autoExpand);
    Q_INVOKABLE void toggleRow(const QString &key, bool shownExpanded);

    Q_INVOKABLE void pickColor(int index);
    Q_INVOKABLE void pickIcon(int index);
    Q_INVOKABLE void pickEmoji(const QString &emoji);
    // The emoji field was edited: a non-empty text is picked, an emptied field changes nothing.
    Q_INVOKABLE void editEmojiField(const QString &text);
    Q_INVOKABLE void addDescription();
    Q_INVOKABLE void save();
    QCoro::Task<void> saveTopic();

signals:
    void changed();
    // The save went through: the dialog closes (with the created or edited topic, or none when a
    // create made nothing).
    void finished(bool hasTopic);

private:
    QCoro::Task<void> persist();
    QCoro::Task<void> persistTeam(Topic draft);
    Topic teamDraft(const std::optional<QString> &context, const QString &color) const;

    std::shared_ptr<Sources> sources_;
    std::optional<Topic> topic_;
    QString name_;
    QString description_;
    QString context_;
    QRgb color_ = 0;
    QString iconName_;
    bool showDescription_ = false;
    bool descriptionAutofocus_ = false;
    bool useOtherSessions_ = true;
    bool saving_ = false;
    bool nameMissing_ = false;
    qint64 createdTopicId_ = -1;
    QString createdTeamTopicId_;
    bool fromSession_ = false;
    bool draftUnavailable_ = false;
    QString draftNote_;
    bool emojiMode_ = false;
    QString iconQuery_;
    std::vector<char32_t> foundIcons_;  // code points of the glyphs the search finds
    char32_t selectedIcon_ = 0;
    QString selectedEmoji_;
    QString emojiField_;
    std::map<QString, bool> expandedChoice_;  // the user's own expanded state per row
    std::map<QString, bool> expandedState_;   // the state each row was last shown in
    void pinRow(const QString &key);
    SharedTopicDelegate::CreateOperation teamCreate_;
    std::shared_ptr<SharedTopicDelegate> teamEdit_;
    bool teamTopic_ = false;
    QString access_ = QStringLiteral("everyone");
    QStringList memberUids_;
    std::optional<SharedTopicPeople> people_;
    bool loadingAccess_ = false;
    bool accessLoadFailed_ = false;
    // Counts the dialog's openings: a save that outlived its opening changes nothing.
    int generation_ = 0;
};
