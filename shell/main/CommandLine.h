// The switches of Orrin's command line: MAXIMIZE, CONNECTHOST(host,user,password) and
// CONNECTVM(host,vm[,fullscreen]). Each argument is trimmed and its upper-cased copy compared at
// its start with the switch names. Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace shell {

enum class TSwitchKind { Maximize, ConnectHost, ConnectVM };

struct TSwitch {
    TSwitchKind Kind = TSwitchKind::Maximize;
    QStringList Items;  // the pieces between the parentheses (CONNECTHOST, CONNECTVM)
};

// The pieces of Text between commas, in order, untrimmed; the last piece even when empty.
QStringList SplitArgs(const QString& Text);
// The switches of the arguments (the program path may be among them), in their order.
std::vector<TSwitch> ParseSwitches(const QStringList& Arguments);
// A CONNECTVM( switch asks for full screen: a third item "1" or "TRUE" in any case.
bool FullScreenRequested(const QStringList& Items);

}  // namespace shell
