#pragma once

// The recap of the session picked in the sidebar, on the sessions page until its details screen is
// built: the streaming background draft while the finalize job writes one, else the stored recap in
// display form, with its to-dos and detailed notes. Recap and notes are model output over the
// user's files, so they reach the screen as rich text with all HTML of the Markdown
// discarded, no image (nothing is loaded) and no link target (nothing is followed).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class RecapDraftRegistry;

class SessionRecapStandInModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A session is picked.
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    // The recap as rich text (empty when there is none yet).
    Q_PROPERTY(QString recapText READ recapText NOTIFY changed)
    // The recap is the draft of a generation still streaming in.
    Q_PROPERTY(bool streaming READ streaming NOTIFY changed)
    // The picked session has been read (until then an empty recap only means "not read yet").
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    // [{text, dueDate (empty when none), completed}] in stored order.
    Q_PROPERTY(QVariantList todos READ todos NOTIFY changed)
    // The detailed notes as rich text (empty when there are none).
    Q_PROPERTY(QString minutesText READ minutesText NOTIFY changed)
public:
    struct Selected {
        std::optional<qint64> localId;
        QString firestoreId;
        bool operator==(const Selected &) const = default;
    };
    // What the stand-in shows of a stored session.
    struct Stored {
        QString recap;
        nlohmann::ordered_json todos = nlohmann::ordered_json::array();
        QString minutes;
    };
    struct Environment {
        // The store's selected session, and its changes.
        std::function<std::optional<Selected>()> selectedSession;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchSelectedSession;
        // Any change of the stored sessions (a recap or notes written).
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> watchStoredSessions;
        // The stored session, none when it is gone; may throw.
        std::function<QCoro::Task<std::optional<Stored>>(Selected session)> loadSession;
        // The finalize job's background drafts (none: no drafts shown).
        std::function<RecapDraftRegistry *()> backgroundDrafts;
    };
    // Installed by start-up; an empty environment shows nothing.
    static void setAppEnvironment(Environment environment);

    explicit SessionRecapStandInModel(QObject *parent = nullptr);
    SessionRecapStandInModel(Environment environment, QObject *parent = nullptr);
    ~SessionRecapStandInModel() override;

    bool hasSession() const { return selected_.has_value(); }
    const QString &recapText() const { return recapText_; }
    bool streaming() const { return streaming_; }
    bool loaded() const { return stored_.has_value(); }
    const QVariantList &todos() const { return todos_; }
    const QString &minutesText() const { return minutesText_; }

    // The stored recap in the form a screen shows it.
    static QString displayRecap(const QString &storedRecap);
    // Markdown as rich text: HTML discarded, images dropped, links inert. Empty for blank text.
    static QString renderMarkdown(const QString &markdown);
    // The stored to-dos (a list, or its JSON text) as rows; anything else gives none.
    static QVariantList todoRows(const nlohmann::ordered_json &todos);

    // Reads the selected session again (the selection and store changes start this).
    QCoro::Task<void> reload();

signals:
    void changed();

private:
    void followSelection();
    void requestReload();
    void startReload();
    void watchDrafts();
    void present(bool selectionMoved = false);

    Environment env_;
    std::optional<Selected> selected_;
    std::optional<Stored> stored_;
    QPointer<RecapDraftRegistry> drafts_;
    QString recapText_;
    QString minutesText_;
    QVariantList todos_;
    bool streaming_ = false;
    bool hadDraft_ = false;
    bool shownLoaded_ = false;
    bool reloading_ = false;
    bool reloadAgain_ = false;
    quint64 generation_ = 0;
    QMetaObject::Connection selectionObserver_;
    QMetaObject::Connection storeObserver_;
    QMetaObject::Connection draftsObserver_;
};
