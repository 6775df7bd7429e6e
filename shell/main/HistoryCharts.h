// The load histories of the detail pages' charts. UI thread.
#pragma once

#include <QStringList>

class QChartView;

namespace shell {

// The scale of a machine's processor history: the host's logical processors per virtual
// processor, rounded half to even; 1 while either count is unknown (0) or the machine has none.
int ProcessorFactor(int HostProcessors, int CPUCount);

// Series Index of the chart gets one point per entry, from the last entry (the oldest, at X = 0)
// to the first (the newest, rightmost); an entry that is no whole number counts 0. The points go in
// at once and only when the entries or the factor differ from the series' last fill.
void FillHistory(QChartView* Chart, int Index, const QStringList& Entries, int Factor = 1);
// Every series of the chart empty, so that the next fill writes whatever it gets.
void ClearHistory(QChartView* Chart);

}  // namespace shell
