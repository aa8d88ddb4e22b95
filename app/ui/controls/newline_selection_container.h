#pragma once

// Wraps rendered Markdown so that copying selected text keeps its line structure: the selected
// text of every text piece inside is joined, a list marker and its item on one line.

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class NewlineSeparatedSelectionContainer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit NewlineSeparatedSelectionContainer(QQuickItem *parent = nullptr);
    ~NewlineSeparatedSelectionContainer() override;

    // The joined selection of the pieces inside, in reading order; empty when nothing is selected.
    Q_INVOKABLE QString selectedContent() const;
    // Puts the joined selection on the clipboard; false (clipboard untouched) when nothing is selected.
    Q_INVOKABLE bool copySelection();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> watchedWindow_;
};
