// The message view under a flood of worker text: threads hand in 100,000
// lines while the user-interface thread runs its event loop. A timer that
// fires whenever the loop is free measures the longest gap between two of
// its ticks: the longest time the loop was held up.
#include "RzMessageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <string>
#include <thread>
#include <vector>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void BM_MessageViewWorkerFlood(benchmark::State& state)
{
    App();
    const int threads = static_cast<int>(state.range(0));
    constexpr int kLines = 100000;
    double longestGapMs = 0;
    double shownLines = 0;
    for (auto _ : state) {
        RzMessageView view;
        view.resize(600, 400);
        view.show();
        QCoreApplication::processEvents();
        std::atomic<int> finished{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&view, &finished, t, threads] {
                for (int i = t; i < kLines; i += threads)
                    view.AsyncMessage("Compiling resource " + std::to_string(i) + " of the flood...\n");
                ++finished;
            });
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - lastTick);
            lastTick = now;
        });
        tick.start();
        // The loop runs until every worker is done and the view has shown
        // what they handed in.
        while (finished.load() < threads)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (std::thread& worker : workers)
            worker.join();
        QCoreApplication::processEvents();
        view.Flush();
        tick.stop();
        longestGapMs = std::max(longestGapMs, static_cast<double>(longest) / 1e6);
        shownLines += kLines;
    }
    state.counters["longest_gap_ms"] = longestGapMs;
    state.counters["lines_per_s"] = benchmark::Counter(shownLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessageViewWorkerFlood)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
