// The load charts of the main view's detail pages: one fill of a 100-entry history (each
// iteration a new one, as every poll brings), the same with the chart drawn, and a fill skipped
// because the history did not change. Google Benchmark, on an offscreen window.
#include "shell/main/HistoryCharts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>

namespace {

struct TChart {
    TChart() {
        auto* chart = new QChart;
        auto* x = new QValueAxis(chart);
        auto* y = new QValueAxis(chart);
        x->setRange(0, 100);
        y->setRange(0, 100);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        auto* series = new QLineSeries(chart);
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
        View.setChart(chart);
        View.resize(400, 120);
        View.show();
    }
    QChartView View;
};

QStringList History(int Shift) {
    QStringList out;
    for (int i = 0; i < 100; ++i) out << QString::number((i * 7 + Shift) % 101);
    return out;
}

void BM_FillChangedHistory(benchmark::State& state) {
    TChart c;
    int shift = 0;
    for (auto _ : state) shell::FillHistory(&c.View, 0, History(++shift));
}
BENCHMARK(BM_FillChangedHistory);

void BM_FillAndDraw(benchmark::State& state) {
    TChart c;
    int shift = 0;
    for (auto _ : state) {
        shell::FillHistory(&c.View, 0, History(++shift));
        benchmark::DoNotOptimize(c.View.grab());
    }
}
BENCHMARK(BM_FillAndDraw);

void BM_FillUnchangedHistory(benchmark::State& state) {
    TChart c;
    const QStringList same = History(1);
    shell::FillHistory(&c.View, 0, same);
    for (auto _ : state) shell::FillHistory(&c.View, 0, same);
}
BENCHMARK(BM_FillUnchangedHistory);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
