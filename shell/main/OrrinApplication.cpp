#include "shell/main/OrrinApplication.h"

#include <QPalette>
#include <QStyleFactory>

#include <exception>

namespace shell {

namespace {

TUnhandledHandler& Installed() {
    static TUnhandledHandler h;
    return h;
}

}  // namespace

void SetUnhandledHandler(TUnhandledHandler Handler) {
    Installed() = std::move(Handler);
}

void HandleUnhandled(QObject* Sender, const QString& Message) {
    try {
        if (Installed()) Installed()(Sender, Message);
    } catch (...) {
    }
}

TOrrinApplication::TOrrinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOrrinApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        HandleUnhandled(Receiver, QString::fromUtf8(e.what()));
    } catch (...) {
        HandleUnhandled(Receiver, QStringLiteral("Unknown exception"));
    }
    return false;
}

void ApplyTurquoiseGray(QApplication& App) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) App.setStyle(fusion);
    QPalette p;
    const QColor grey(214, 218, 220), dark(170, 176, 180), turquoise(32, 150, 160);
    p.setColor(QPalette::Window, grey);
    p.setColor(QPalette::WindowText, QColor(20, 30, 34));
    p.setColor(QPalette::Base, QColor(250, 252, 252));
    p.setColor(QPalette::AlternateBase, QColor(232, 238, 239));
    p.setColor(QPalette::Button, QColor(204, 210, 212));
    p.setColor(QPalette::ButtonText, QColor(20, 30, 34));
    p.setColor(QPalette::Mid, dark);
    p.setColor(QPalette::Highlight, turquoise);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, turquoise.darker(120));
    p.setColor(QPalette::ToolTipBase, QColor(236, 248, 248));
    p.setColor(QPalette::ToolTipText, QColor(20, 30, 34));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 136, 140));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 136, 140));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 136, 140));
    App.setPalette(p);
}

}  // namespace shell
