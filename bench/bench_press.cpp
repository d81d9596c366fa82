// The press runs on the GUI thread, so its latency is the freeze the user sees. This measures the
// press path without its box beside two yardsticks, bare GnuTLS and bare OpenSSL 3 generation,
// and the first press of a fresh process against the second.

#include "key_files.h"
#include "key_pair.h"
#include "main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// 1. What a press does before its box: generate, export, and write both files owner-only,
// atomically and flushed, into a fresh folder.
void press_path(benchmark::State &state)
{
    const QTemporaryDir folder;
    const auto previous = QDir::currentPath();
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        throw std::runtime_error("cannot enter a temporary folder");
    for (auto _ : state)
        save_key_pair();
    QDir::setCurrent(previous);
}

// 2. The floor of this design: GnuTLS generation alone.
void gnutls_generate(benchmark::State &state)
{
    for (auto _ : state) {
        const auto key = make_x509_privkey();
        gnutls_check(
            gnutls_x509_privkey_generate2(key.get(), GNUTLS_PK_RSA, key_bits, 0, nullptr, 0));
    }
}

// 3. The common alternative: OpenSSL 3's one-call generation.
void openssl_generate(benchmark::State &state)
{
    for (auto _ : state) {
        EVP_PKEY *key = EVP_RSA_gen(key_bits);
        if (key == nullptr)
            throw std::runtime_error("EVP_RSA_gen failed");
        EVP_PKEY_free(key);
    }
}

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
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string command{"'"};
    command += std::filesystem::read_symlink("/proc/self/exe").string();
    command += "' --first-press";
    std::vector<double> first[3], second[3];
    for (int process = 0; process < first_press_processes; ++process) {
        FILE *child = popen(command.c_str(), "r");
        if (child == nullptr)
            throw std::runtime_error("cannot start a child");
        double values[6] = {};
        const int read = std::fscanf(child, "%lf %lf %lf %lf %lf %lf", &values[0], &values[1],
                                     &values[2], &values[3], &values[4], &values[5]);
        if (pclose(child) != 0 || read != 6)
            throw std::runtime_error("a child did not time its presses");
        for (int part = 0; part < 3; ++part) {
            first[part].push_back(values[part]);
            second[part].push_back(values[3 + part]);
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--first-press") == 0)
        return time_first_presses(argc, argv);

    // This machine's speed drifts over a run (shared cores); repetitions of the three in random
    // order let the drift fall on all of them alike, rather than on whichever ran at the time.
    std::vector<char *> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    report_first_presses();

    const struct {
        const char *name;
        void (*function)(benchmark::State &);
        int repetitions;
    } benchmarks[] = {{"press_path", press_path, gnutls_repetitions},
                      {"gnutls_generate", gnutls_generate, gnutls_repetitions},
                      {"openssl_generate", openssl_generate, openssl_repetitions}};
    for (const auto &entry : benchmarks)
        benchmark::RegisterBenchmark(entry.name, entry.function)
            ->Iterations(1)
            ->Repetitions(entry.repetitions)
            ->ComputeStatistics("p90", p90)
            ->ReportAggregatesOnly(true)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);

    median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto &medians = reporter.medians;
    if (medians.count("press_path") && medians.count("gnutls_generate") &&
        medians.count("openssl_generate")) {
        const double press = medians.at("press_path");
        std::printf("\nRatios of medians, same run:\n");
        std::printf("  press_path / gnutls_generate  = %.3f (target at most 1.10)\n",
                    press / medians.at("gnutls_generate"));
        std::printf("  press_path / openssl_generate = %.3f (target at most 0.35)\n",
                    press / medians.at("openssl_generate"));
    }
    return 0;
}
