#pragma once

#include "core/models/custom_quick_prompt.h"
#include "core/models/custom_session_type.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class CustomSessionTypeController;

// One custom session type dialog, for a new type or for an edited one: the describe step (what
// happens in these conversations, what the notes should hold), the interpretation by the model, and
// the preview step (name, icon, base type) with Save. The view binds to it; every rule lives here.
// It ends once (`finished`) with the id of the created or edited type, or none when cancelled or
// when the account changes while it is open (nothing is then written for the other account).
class CustomSessionTypeDialogState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool editing READ editing CONSTANT)
    Q_PROPERTY(bool previewStep READ previewStep NOTIFY changed)
    Q_PROPERTY(QString about READ about WRITE setAbout NOTIFY changed)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(bool interpreting READ interpreting NOTIFY changed)
    Q_PROPERTY(bool interpretationFailed READ interpretationFailed NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    Q_PROPERTY(bool iconChoicesOpen READ iconChoicesOpen NOTIFY changed)
    Q_PROPERTY(bool baseChoicesOpen READ baseChoicesOpen NOTIFY changed)
    Q_PROPERTY(bool reinterpreted READ reinterpreted NOTIFY changed)
    Q_PROPERTY(QString iconKey READ iconKey NOTIFY changed)
    Q_PROPERTY(QString iconGlyph READ iconGlyph NOTIFY changed)
    Q_PROPERTY(QString baseSessionType READ baseSessionType NOTIFY changed)
    Q_PROPERTY(QString baseSessionTypeName READ baseSessionTypeName NOTIFY changed)
    Q_PROPERTY(QStringList notesOutline READ notesOutline NOTIFY changed)
    // {label, prompt} in order.
    Q_PROPERTY(QVariantList quickPrompts READ quickPromptsVariant NOTIFY changed)
    Q_PROPERTY(bool aboutTooShort READ aboutTooShort NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(bool previewMatchesDescription READ previewMatchesDescription NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    // {key, glyph} of the 24 icons in table order.
    Q_PROPERTY(QVariantList iconChoices READ iconChoices CONSTANT)
    // {id, name} of the built-in types in list order.
    Q_PROPERTY(QVariantList baseChoices READ baseChoices NOTIFY changed)
public:
    enum class Step { Describe, Preview };
    Q_ENUM(Step)

    // The App's custom session types and the names of the built-in ones.
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Null while start-up has made none.
        virtual CustomSessionTypeController *controller() = 0;
        // The display name of a built-in type id (the dashboard's names in the app language).
        virtual QString baseTypeName(QString id) = 0;
    };

    static constexpr int kMinAboutLength = 10;
    static constexpr int kMinNameLength = 2;
    static constexpr int kMaxNameLength = 50;

    // `editing`: the type being edited, or none for a new one.
    // Refuses null neighbours.
    CustomSessionTypeDialogState(std::shared_ptr<Neighbours> neighbours, std::optional<CustomSessionType> editing,
                                 QObject *parent = nullptr);

    bool editing() const { return editing_.has_value(); }
    Step step() const { return step_; }
    bool previewStep() const { return step_ == Step::Preview; }
    const QString &about() const { return about_; }
    const QString &notes() const { return notes_; }
    const QString &name() const { return name_; }
    void setAbout(const QString &text);
    void setNotes(const QString &text);
    void setName(const QString &text);
    bool interpreting() const { return interpreting_; }
    bool interpretationFailed() const { return interpretationFailed_; }
    bool saving() const { return saving_; }
    const QString &saveError() const { return saveError_; }
    bool iconChoicesOpen() const { return iconChoicesOpen_; }
    bool baseChoicesOpen() const { return baseChoicesOpen_; }
    bool reinterpreted() const { return reinterpreted_; }
    const QString &iconKey() const { return iconKey_; }
    QString iconGlyph() const;
    const QString &baseSessionType() const { return baseSessionType_; }
    QString baseSessionTypeName() const;
    const QStringList &notesOutline() const { return notesOutline_; }
    const QList<CustomQuickPrompt> &quickPrompts() const { return quickPrompts_; }
    QVariantList quickPromptsVariant() const;
    const QString &previewedDescription() const { return previewedDescription_; }
    const QString &previewedNotesRequest() const { return previewedNotesRequest_; }

    // The trimmed description is shorter than 10 characters.
    bool aboutTooShort() const;
    bool canContinue() const { return !interpreting_ && !aboutTooShort(); }
    // The error of the trimmed name, or "".
    QString nameError() const;
    // The preview was made from the texts the fields hold now (both trimmed).
    bool previewMatchesDescription() const;
    bool canSave() const { return !saving_ && nameError().isEmpty() && previewMatchesDescription(); }
    QVariantList iconChoices() const;
    QVariantList baseChoices() const;
    bool isFinished() const { return finished_; }
    const std::optional<QString> &result() const { return result_; }

    // The primary button of the describe step: interprets the texts (when allowed).
    Q_INVOKABLE void continueToPreview();
    // The primary button of the preview step (when allowed).
    Q_INVOKABLE void save();
    // "Back" / "Edit description": the describe step again, the texts kept.
    Q_INVOKABLE void back();
    Q_INVOKABLE void toggleIconChoices();
    Q_INVOKABLE void chooseIcon(const QString &key);
    Q_INVOKABLE void toggleBaseChoices();
    Q_INVOKABLE void chooseBase(const QString &id);
    // "Cancel", the close button, Escape or a tap outside: ends with no result; work still under
    // way is dropped when it ends.
    Q_INVOKABLE void cancel();

    // The awaitable forms of Continue and Save.
    QCoro::Task<void> interpretNow();
    QCoro::Task<void> saveNow();

signals:
    void changed();
    // Emitted once; result() then holds the created or edited type's id, or none.
    void finished();

private:
    void finish(std::optional<QString> id);
    CustomSessionTypeController *controller() const;
    // Whether the account the dialog was opened for is still the signed-in one.
    bool sameAccount() const;

    std::shared_ptr<Neighbours> neighbours_;
    QString uid_;  // the account the dialog was opened for
    std::optional<CustomSessionType> editing_;
    Step step_ = Step::Describe;
    QString about_;
    QString notes_;
    QString name_;
    bool interpreting_ = false;
    bool interpretationFailed_ = false;
    bool saving_ = false;
    QString saveError_;
    bool iconChoicesOpen_ = false;
    bool baseChoicesOpen_ = false;
    bool reinterpreted_ = false;
    QString iconKey_ = QStringLiteral("sparkles");
    QString baseSessionType_ = QStringLiteral("business_meetings");
    QStringList notesOutline_;
    QList<CustomQuickPrompt> quickPrompts_;
    QString previewedDescription_;
    QString previewedNotesRequest_;
    bool finished_ = false;
    std::optional<QString> result_;
};
