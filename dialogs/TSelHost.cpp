/*
 * Lets the user pick one host from a list: AddItem keeps the visible rows and a parallel vector of
 * weak host references in step, the OK and Cancel buttons end the dialog, and ChosenHost turns the
 * selected row back into a host.
 */
#include "dialogs/TSelHost.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TSelHost::TSelHost(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("SelHost"));
    setWindowTitle(QStringLiteral("Select Host"));
    resize(260, 300);
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(34);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(34);
    Button1 = new QPushButton(QStringLiteral("Cancel"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("OK"), Panel2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    auto* buttons = new QHBoxLayout(Panel2);
    buttons->setContentsMargins(4, 2, 4, 2);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(Panel1);
    l->addWidget(ListBox1, 1);
    l->addWidget(Panel2);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
}

void TSelHost::AddItem(const QString& AText, const std::shared_ptr<THyperVServerItem>& AHost) {
    // Text and object go in as a pair because the row number is their only link; sorting or
    // removing rows in ListBox1 alone would match texts to the wrong hosts.
    ListBox1->addItem(AText);
    FObjects.push_back(AHost);
}

std::shared_ptr<THyperVServerItem> TSelHost::ChosenHost() const {
    const int row = ListBox1->currentRow();
    if (row < 0 || row >= static_cast<int>(FObjects.size())) return nullptr;
    // A list widget can have a current row that is not selected, so being current does not by
    // itself count as a choice.
    if (!ListBox1->item(row)->isSelected()) return nullptr;
    return FObjects[static_cast<std::size_t>(row)].lock();
}
