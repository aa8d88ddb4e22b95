#pragma once

#include "features/import/meeting_import_connection.h"
#include "features/import/meeting_import_entry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qqmlintegration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppLocalizations;

enum class MeetingSourceCardState { NotConnected, WaitingForBrowser, Connected, ReconnectNeeded, Running };

// What one tool's card shows, from its state and the sheet's flags.
struct MeetingSourceCardInputs {
    MeetingSource source = MeetingSource::Granola;
    MeetingSourceCardState state = MeetingSourceCardState::NotConnected;
    bool cloud = false;
    bool primaryEnabled = true;
    bool disconnectEnabled = true;
    std::optional<QString> email;
    bool otherRunning = false;
    bool justDisconnected = false;
};

struct MeetingSourceCardView {
    QString title;          // the tool's name (framed card)
    QString actionLabel;    // the compact card's title: "Import from …" or "Reconnect …"
    QString status;
    QString toolNote;
    QString consentNote;
    QString storageNote;
    QString waitingHint;
    QString runningLine;
    QString primaryLabel;
    bool primaryIsCancel = false;  // waiting for the browser or running: the button cancels
    bool primaryEnabled = false;
    bool showDisconnect = false;
    bool disconnectEnabled = false;
    QString disconnectHint;
    QString accessibleHint;  // the compact card's hint: the shown lines joined
};

MeetingSourceCardView meetingSourceCardView(const MeetingSourceCardInputs &in, const AppLocalizations &t);

// The sheet where the user connects Granola or Krisp and starts importing their meetings: one
// card per tool, loaded from the tools' connections, with connect, cancel, import and disconnect.
// One instance is one sheet session: it ends with the object or with the sign-in it began for.
class MeetingHistoryImportSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QVariantMap granola READ granola NOTIFY changed)
    Q_PROPERTY(QVariantMap krisp READ krisp NOTIFY changed)
public:
    // The App's entry, for sheets QML creates.
    static void setAppEntry(std::function<MeetingHistoryImportEntry *()> entry);

    explicit MeetingHistoryImportSheetModel(QObject *parent = nullptr);
    MeetingHistoryImportSheetModel(MeetingHistoryImportEntry *entry, QObject *parent = nullptr);
    ~MeetingHistoryImportSheetModel() override;

    bool available() const { return available_; }
    bool loaded() const { return loaded_; }
    QVariantMap granola() const { return cardMap(MeetingSource::Granola); }
    QVariantMap krisp() const { return cardMap(MeetingSource::Krisp); }
    MeetingSourceCardView view(MeetingSource source) const;
    MeetingSourceCardState cardState(MeetingSource source) const;

    // The card's main button: connect, reconnect or import; in the waiting and running states
    // it cancels.
    Q_INVOKABLE void primary(const QString &source);
    Q_INVOKABLE void cancel(const QString &source);
    Q_INVOKABLE void disconnect(const QString &source);

    struct Card {
        MeetingSource source;
        MeetingImportConnectionState connection = MeetingImportConnectionState::NotConnected;
        std::optional<QString> email;
        bool busy = false;
        bool justDisconnected = false;
        int lookUp = 0;
    };

signals:
    void changed();
    // An import started from this sheet; the dialog closes, the settings screen moves on.
    void started();

private:
    friend struct SheetTasks;
    void setUp(MeetingHistoryImportEntry *entry);
    QVariantMap cardMap(MeetingSource source) const;
    bool canUpdate() const;
    std::pair<bool, std::optional<MeetingSource>> busyQuery() const;
    bool blocked(const Card &card) const;
    bool startImport(MeetingSource source);

    QPointer<MeetingHistoryImportEntry> entry_;
    bool available_ = false;
    bool loaded_ = false;
    bool cloud_ = false;
    bool cancelled_ = false;
    // Set as the sheet goes: the cancel it sends then may resume its own connect at once.
    bool closing_ = false;
    std::optional<MeetingSource> waiting_;
    MeetingHistoryImportEntry::SignInKey key_;
    std::shared_ptr<ConsentRedirect> ownRedirect_;
    std::map<MeetingSource, Card> cards_;
};
