// The one way the windows create a control: a widget of class W under parent, whose objectName is
// the control's name, so tests and the handlers find it by that name.
#pragma once

#include <QLatin1StringView>
#include <QWidget>

namespace shell {

template <class W>
W* Named(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(QLatin1StringView(name));
    return w;
}

}  // namespace shell
