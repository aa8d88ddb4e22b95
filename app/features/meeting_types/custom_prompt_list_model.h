#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/models/custom_prompt.h"

class CustomPromptController;

// What the prompt list reaches beyond itself: the App's custom prompts and the error toast.
class CustomPromptListNeighbours {
public:
    virtual ~CustomPromptListNeighbours() = default;
    // Null while start-up has made none: the list then stays empty.
    virtual CustomPromptController *controller() = 0;
    virtual void errorToast(QString title, QString description) = 0;
};

// The custom prompts card of Settings → Personalization: the user's prompts in their stored order
// (rows keep their identity across reorders, so an open editor stays open), the add area's state,
// and the card's actions, which all go through CustomPromptController.
class CustomPromptListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool adding READ adding NOTIFY addingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole };

    // The controller start-up installed (none before it did) and the App's toasts.
    static std::shared_ptr<CustomPromptListNeighbours> appNeighbours();

    explicit CustomPromptListModel(QObject *parent = nullptr);
    // Refuses null neighbours.
    CustomPromptListModel(std::shared_ptr<CustomPromptListNeighbours> neighbours, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isLoading() const;
    bool adding() const { return adding_; }
    const QString &errorText() const { return errorText_; }

    Q_INVOKABLE void startAdding();
    // Closes the add area and clears its error.
    Q_INVOKABLE void cancelAdding();
    Q_INVOKABLE void submitNew(const QString &text);
    // The validation message for `text`, or "".
    Q_INVOKABLE QString validate(const QString &text) const;
    Q_INVOKABLE void saveEdit(const QString &id, const QString &text);
    Q_INVOKABLE void deletePrompt(const QString &id);
    // A row taken from position `from` was dropped at slot `to` (0 … count, counted before the move).
    Q_INVOKABLE void dropRow(int from, int to);

    // The awaitable forms of the actions.
    QCoro::Task<void> add(QString text);
    QCoro::Task<void> edit(QString id, QString text);

signals:
    void isLoadingChanged();
    void addingChanged();
    void errorTextChanged();
    void countChanged();
    // The new prompt was stored: the card empties its field.
    void promptAdded();
    // The edit of `id` was stored: its row leaves edit mode.
    void editSaved(const QString &id);

private:
    void sync();
    void setAdding(bool adding);
    void setErrorText(QString text);

    std::shared_ptr<CustomPromptListNeighbours> neighbours_;
    QPointer<CustomPromptController> controller_;
    std::vector<CustomPrompt> rows_;
    bool adding_ = false;
    QString errorText_;
};
