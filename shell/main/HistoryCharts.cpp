// The detail pages' load charts: a history's points and the machine's processor scale.
#include "shell/main/HistoryCharts.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>

namespace shell {

namespace {

// What a series was last filled from, kept on the series itself.
constexpr char kFilledFrom[] = "orrinFilledFrom";
constexpr char kFilledFactor[] = "orrinFilledFactor";

QLineSeries* SeriesOf(QChartView* Chart, int Index) {
    if (!Chart || !Chart->chart()) return nullptr;
    const QList<QAbstractSeries*> all = Chart->chart()->series();
    return Index >= 0 && Index < all.size() ? qobject_cast<QLineSeries*>(all.at(Index)) : nullptr;
}

}  // namespace

int ProcessorFactor(int HostProcessors, int CPUCount) {
    if (CPUCount < 1 || HostProcessors <= 0) return 1;
    const int whole = HostProcessors / CPUCount, rest = HostProcessors % CPUCount;
    // A half goes to the even neighbour.
    if (2 * rest > CPUCount || (2 * rest == CPUCount && whole % 2 != 0)) return whole + 1;
    return whole;
}

void FillHistory(QChartView* Chart, int Index, const QStringList& Entries, int Factor) {
    QLineSeries* series = SeriesOf(Chart, Index);
    if (!series) return;
    const QVariant from = series->property(kFilledFrom);
    if (from.isValid() && from.toStringList() == Entries && series->property(kFilledFactor).toInt() == Factor)
        return;
    QList<QPointF> points;
    points.reserve(Entries.size());
    for (qsizetype i = Entries.size() - 1; i >= 0; --i) {
        bool ok = false;
        const qint64 value = Entries.at(i).trimmed().toLongLong(&ok);
        points.append(QPointF(double(points.size()), ok ? double(value) * Factor : 0.0));
    }
    series->replace(points);
    series->setProperty(kFilledFrom, Entries);
    series->setProperty(kFilledFactor, Factor);
}

void ClearHistory(QChartView* Chart) {
    if (!Chart || !Chart->chart()) return;
    for (QAbstractSeries* s : Chart->chart()->series())
        if (auto* series = qobject_cast<QLineSeries*>(s)) {
            series->clear();
            series->setProperty(kFilledFrom, QVariant());
        }
}

}  // namespace shell
