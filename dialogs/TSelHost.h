// The "Select Host" dialog: a list of hosts the caller fills, each entry's text with its host item
// as the entry's object (held weakly), shown modally; OK or Cancel. UI thread.
#pragma once

#include "model/THyperVServerItem.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QListWidget;
class QPushButton;
class QWidget;

class TSelHost : public QDialog {
public:
    explicit TSelHost(QWidget* AOwner = nullptr);

    QListWidget* ListBox1;
    QWidget *Panel1, *Panel2;
    QPushButton *Button1, *Button2;  // "Cancel", "OK"

    // One entry: its text and its object.
    void AddItem(const QString& AText, const std::shared_ptr<THyperVServerItem>& AHost);
    // The object of the chosen entry; null when none is chosen or its host is gone.
    std::shared_ptr<THyperVServerItem> ChosenHost() const;

private:
    std::vector<std::weak_ptr<THyperVServerItem>> FObjects;  // by row
};
