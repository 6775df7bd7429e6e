// The application object of Orrin: a QApplication that hands every exception escaping an event
// handler to the installed handler of unhandled errors instead of ending the program, the visual
// style, and the handler itself. UI thread.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class QObject;

namespace shell {

// Called with the object the event was for (or null) and the error's message.
using TUnhandledHandler = std::function<void(QObject* Sender, const QString& Message)>;
void SetUnhandledHandler(TUnhandledHandler Handler);
// Hands an error to the installed handler (none installed: it is dropped). Never throws.
void HandleUnhandled(QObject* Sender, const QString& Message);

class TOrrinApplication : public QApplication {
public:
    TOrrinApplication(int& argc, char** argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// The visual style "Turquoise Gray": Fusion with turquoise highlights on grey.
void ApplyTurquoiseGray(QApplication& App);

}  // namespace shell
