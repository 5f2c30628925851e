// Runs the benchmarks, then states each speed figure as the ratio to its floor measured in the
// same run: element walk / direct calls, cycle services / plain copy, service / echo server.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

void stopReadBlockServers();

namespace {

struct Measured {
    double realNs = 0;
    std::map<std::string, double> counters;
};

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            errors += run.error_occurred;
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            Measured &m = results[run.run_name.function_name];
            m.realNs = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            for (const auto &c : run.counters)
                m.counters[c.first] = c.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Measured> results;
    int errors = 0;
};

bool have(const Collector &c, const char *a, const char *b)
{
    return c.results.count(a) && c.results.count(b);
}

} // namespace

// The service's view logs its detach at debug level; that is noise between the tables.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    stopReadBlockServers();

    std::printf("\nRatios (this run):\n");
    if (have(collector, "BM_WalkEngine", "BM_WalkFloor")) {
        const double engine = collector.results["BM_WalkEngine"].realNs / 10000;
        const double floor = collector.results["BM_WalkFloor"].realNs / 10000;
        std::printf("  element walk: %.1f ns per element, direct calls %.1f ns: %.2fx the floor (goal: within 3x)\n",
                    engine, floor, engine / floor);
    }
    if (have(collector, "BM_CycleServices", "BM_CycleCopyFloor")) {
        const double services = collector.results["BM_CycleServices"].realNs / 1e6;
        const double copy = collector.results["BM_CycleCopyFloor"].realNs / 1e6;
        std::printf("  cycle services: %.2f ms, plain copy %.2f ms: %.2fx the copy (goal: within 1.5x)\n", services,
                    copy, services / copy);
    }
    if (have(collector, "BM_ReadBlockService", "BM_ReadBlockEcho")) {
        Measured &service = collector.results["BM_ReadBlockService"];
        Measured &echo = collector.results["BM_ReadBlockEcho"];
        std::printf("  ReadBlock: %.0f requests/s (median round trip %.1f us), echo server %.0f requests/s (%.1f us): "
                    "%.2f of the echo server (goal: at least 0.7)\n",
                    service.counters["requests_per_s"], service.counters["median_us"], echo.counters["requests_per_s"],
                    echo.counters["median_us"], service.counters["requests_per_s"] / echo.counters["requests_per_s"]);
    }
    benchmark::Shutdown();
    // A benchmark that ended with an error (a wrong or missing reply, say) fails the run.
    if (collector.errors > 0)
        std::printf("\n%d benchmark(s) ended with an error\n", collector.errors);
    return collector.errors > 0 ? 1 : 0;
}
