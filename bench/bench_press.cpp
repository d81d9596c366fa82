// The press runs on the GUI thread, so its latency is the freeze the user sees. This measures the
// press path without its box beside two yardsticks, bare GnuTLS and bare OpenSSL 3 generation,
// and the first press of a fresh process against the second.

#include "key_files.h"
#include "key_pair.h"
#include "main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Key generation time varies widely from key to key: many repetitions keep the medians steady.
constexpr int gnutls_repetitions = 601;
constexpr int openssl_repetitions = 101;
constexpr int first_press_processes = 31;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double p90(const std::vector<double> &values)
{
    return percentile(values, 0.9);
}

// 1. What a press does before its box: generate, export, and write both files owner-only and
// atomically, each synced to disk with its folder, into a fresh folder.
void press_path(benchmark::State &state)
{
    const QTemporaryDir folder;
    const auto previous = QDir::currentPath();
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        throw std::runtime_error("cannot enter a temporary folder");
    while (state.KeepRunning())
        save_key_pair();
    QDir::setCurrent(previous);
}

// 2. The floor of this design: GnuTLS generation alone.
void gnutls_generate(benchmark::State &state)
{
    while (state.KeepRunning()) {
        const auto key = make_x509_privkey();
        gnutls_check(
            gnutls_x509_privkey_generate2(key.get(), GNUTLS_PK_RSA, key_bits, 0, nullptr, 0));
    }
}

// 3. The common alternative: OpenSSL 3's one-call generation.
void openssl_generate(benchmark::State &state)
{
    while (state.KeepRunning()) {
        EVP_PKEY *key = EVP_RSA_gen(key_bits);
        if (key == nullptr)
            throw std::runtime_error("EVP_RSA_gen failed");
        EVP_PKEY_free(key);
    }
}

} // namespace

#define KEY_BENCHMARK(function, repetitions)                                                       \
    BENCHMARK(function)                                                                            \
        ->Iterations(1)                                                                            \
        ->Repetitions(repetitions)                                                                 \
        ->ComputeStatistics("p90", p90)                                                            \
        ->ReportAggregatesOnly(true)                                                               \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond)

KEY_BENCHMARK(press_path, gnutls_repetitions);
KEY_BENCHMARK(gnutls_generate, gnutls_repetitions);
KEY_BENCHMARK(openssl_generate, openssl_repetitions);

namespace
{

// Keeps the medians of the run, to print their ratios after it.
class median_reporter : public benchmark::ConsoleReporter
{
public:
    // No colour codes: the figures are meant to be read and pasted.
    median_reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// In a fresh process with the window up, as the program is before its first press: times the
// parts of the first and the second press. Prints "generate write box" per press, in ms.
int time_first_presses(int argc, char *argv[])
{
    // Only the figures go out; the offscreen platform's chatter would drown them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QApplication app(argc, argv);
    const auto window = make_main_window();
    window->show();
    QApplication::processEvents();

    const QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    for (int press = 0; press < 2; ++press) {
        auto start = std::chrono::steady_clock::now();
        const auto pair = make_pem_pair();
        const double generate = milliseconds_since(start);

        start = std::chrono::steady_clock::now();
        write_key_pair(pair);
        const double write = milliseconds_since(start);

        start = std::chrono::steady_clock::now();
        QMessageBox box(QMessageBox::Information, QStringLiteral("成功"),
                        QStringLiteral("RSA鍵ペアが生成され、ファイルに保存されました。"),
                        QMessageBox::Ok, window.get());
        box.show();
        box.repaint();
        QApplication::processEvents();
        const double shown = milliseconds_since(start);
        box.close();

        std::printf("%.3f %.3f %.3f\n", generate, write, shown);
    }
    return 0;
}

void report_first_presses()
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::vector<double> first[3], second[3];
    for (int process = 0; process < first_press_processes; ++process) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-press")});
        if (!child.waitForFinished(60'000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            throw std::runtime_error("a child did not time its presses");
        const auto fields = child.readAllStandardOutput().simplified().split(' ');
        if (fields.size() != 6)
            throw std::runtime_error("a child printed something else than its times");
        for (int part = 0; part < 3; ++part) {
            first[part].push_back(fields[part].toDouble());
            second[part].push_back(fields[3 + part].toDouble());
        }
    }
    std::printf(
        "First press of a fresh process against its second, medians of %d processes (ms):\n",
        first_press_processes);
    std::printf("  %-28s %10s %10s\n", "part", "first", "second");
    const char *const parts[3] = {"generate (random per key)", "export and write both files",
                                  "show the box"};
    for (int part = 0; part < 3; ++part)
        std::printf("  %-28s %10.2f %10.2f\n", parts[part], percentile(first[part], 0.5),
                    percentile(second[part], 0.5));
    std::printf("\n");
    std::fflush(stdout);
}

int run_benchmarks(int argc, char *argv[])
{
    // This machine's speed drifts over a run (shared cores); repetitions of the three in random
    // order let the drift fall on all of them alike, rather than on whichever ran at the time.
    std::vector<char *> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    {
        const QCoreApplication app(argc, argv);
        report_first_presses();
    }

    median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto &medians = reporter.medians;
    if (medians.contains("press_path") && medians.contains("gnutls_generate") &&
        medians.contains("openssl_generate")) {
        const double press = medians.at("press_path");
        std::printf("\nRatios of medians, same run:\n");
        std::printf("  press_path / gnutls_generate  = %.3f (target at most 1.10)\n",
                    press / medians.at("gnutls_generate"));
        std::printf("  press_path / openssl_generate = %.3f (target at most 0.35)\n",
                    press / medians.at("openssl_generate"));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        if (argc > 1 && std::strcmp(argv[1], "--first-press") == 0)
            return time_first_presses(argc, argv);
        return run_benchmarks(argc, argv);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "bench_press: %s\n", failure.what());
        return 1;
    }
}
