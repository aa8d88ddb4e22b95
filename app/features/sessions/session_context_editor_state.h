#pragma once

#include "core/models/session_context.h"
#include "features/attachments/ports.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

class SessionContextController;

// What a context editor reaches beyond itself: the App's saved contexts, the error toast and the
// locale its counter is written in.
class SessionContextEditorNeighbours {
public:
    virtual ~SessionContextEditorNeighbours() = default;
    // Null while start-up has made none: a save then fails with its toast.
    virtual SessionContextController *controller() = 0;
    virtual void errorToast(QString title, QString description) = 0;
    // The locale the counter's numbers are written in ("" for English).
    virtual QString localeName() = 0;
};

// The state of one context editor dialog: a new context, or a saved one. Save creates the context
// the first time and updates it afterwards; the dialog's result is the id of a context it created.
// While a save runs a second Save and Close are ignored, so a double press stores once. It is also
// the host of the editor's files section: attaching checks the title and saves a new context first.
class SessionContextEditorState : public QObject, public attachments::FileParentHost {
    Q_OBJECT
    Q_PROPERTY(bool editing READ editing CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(bool isDefault READ isDefault NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)
    // The saved context's id; empty until a new context is saved.
    Q_PROPERTY(QString savedContextId READ savedContextId NOTIFY changed)
public:
    static constexpr int kTitleLimit = 50;
    static constexpr int kContentLimit = 20000;

    // Refuses null neighbours.
    SessionContextEditorState(std::shared_ptr<SessionContextEditorNeighbours> neighbours, std::optional<SessionContext> editing,
                              QObject *parent = nullptr);

    bool editing() const { return editing_; }
    const QString &title() const { return title_; }
    const QString &content() const { return content_; }
    bool isDefault() const { return isDefault_; }
    bool isSaving() const { return saving_; }
    // "<characters> / 20,000", both in the locale's decimal pattern; characters as the user sees them.
    QString counterText() const;
    bool isFinished() const { return finished_; }
    const std::optional<QString> &result() const { return resultId_; }
    const std::optional<QString> &contextId() const { return contextId_; }
    QString savedContextId() const { return contextId_.value_or(QString()); }
    // The files section: the saved context's id, or a new context saved first (none when the
    // title is empty or the save failed, each with its toast).
    QCoro::Task<std::optional<QString>> ensureFileParent() override;
    bool validateFileAttach() override { return validateTitle(); }
    // The first view asking takes the dialog; every later one gets false (several views may listen).
    Q_INVOKABLE bool claim() { return !std::exchange(claimed_, true); }
    bool isClaimed() const { return claimed_; }
    // Characters as the user sees them (grapheme clusters).
    static int visibleLength(const QString &text);

    // The fields: a title past 50 characters and content past 20,000 are refused (the old text stays).
    Q_INVOKABLE void setTitle(const QString &title);
    Q_INVOKABLE void setContent(const QString &content);
    Q_INVOKABLE void setIsDefault(bool value);
    Q_INVOKABLE void save();
    // Ends the dialog with the id of a context it created (none otherwise); ignored while saving.
    Q_INVOKABLE void close();
    // The view went away: ends the dialog now, or once a running save is over.
    Q_INVOKABLE void abandon();

    // Waits for the write; on success ends the dialog with the saved id.
    QCoro::Task<void> saveContext();
    // Creates or updates the context; the id, or none (the failure toasted, the dialog kept open).
    QCoro::Task<std::optional<QString>> persistContext();
    // A title that is blank after trimming is refused with the "Context title is required" toast.
    bool validateTitle();

signals:
    void changed();
    void finished();

private:
    void finish();

    std::shared_ptr<SessionContextEditorNeighbours> neighbours_;
    bool editing_ = false;
    QString title_;
    QString content_;
    bool isDefault_ = false;
    bool saving_ = false;
    bool finished_ = false;
    bool claimed_ = false;
    bool abandoned_ = false;
    std::optional<QString> contextId_;
    std::optional<QString> resultId_;
};
