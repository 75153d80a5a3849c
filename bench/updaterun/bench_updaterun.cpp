// A full update run: three 64 KiB language files and two 16 KiB system images, uploaded
// by the engine to the simulated keyboard at 1 ms per report each way, with the files
// fetched from the test repository on 127.0.0.1. Its bound is what the run cannot do
// without: 50 ms before every call of the step machine, 2 ms per report exchange (one
// report each way) and the upload's own 100 ms pauses between its prepare polls and
// start attempts. Printed:
//   updaterun: measured / bound, with the counts
//   updaterun step chain: time from scheduling a step to its call / (calls x 50 ms)
//   updaterun device steps: time inside the device steps / (exchanges x 2 ms + pauses)
// and, in the details, the time the server phase spent in its HTTP requests (no bound).
#include "CUpdateEngine.h"
#include "CUpdateStepTracer.h"

#include "KtfImageBuilder.h"
#include "UpdateRunFixture.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LanguageFileSize = 64 * 1024;
constexpr int SystemImageSize = 16 * 1024;
constexpr int LatencyMs = 1;
constexpr double StepIntervalSeconds = CUpdateEngine::StepIntervalMs * 1e-3;
constexpr double ExchangeSeconds = 2 * LatencyMs * 1e-3;
constexpr double PauseSeconds = 0.100;
constexpr quint8 UploadStart = 0x23;
constexpr quint8 UploadPrepare = 0x24;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

bool isDeviceStep(int step)
{
    return (step >= 1 && step <= 10) || (step >= 46 && step <= 55);
}

// Times every call of the step machine: the wait from its scheduling to the call, and the
// time inside it, apart for device steps and server steps.
class StepClock : public CUpdateStepTracer
{
public:
    void StepScheduled(int) override
    {
        m_scheduled = Clock::now();
        m_pending = true;
    }
    void StepEntered(int step) override
    {
        const Clock::time_point now = Clock::now();
        if (m_pending)
            chainWait += secondsBetween(m_scheduled, now);
        m_pending = false;
        ++calls;
        m_enteredStep = step;
        m_entered = now;
    }
    void StepLeft(int) override
    {
        const double inside = secondsBetween(m_entered, Clock::now());
        (isDeviceStep(m_enteredStep) ? deviceTime : serverTime) += inside;
    }

    int calls = 0;
    double chainWait = 0;
    double deviceTime = 0;
    double serverTime = 0;

private:
    Clock::time_point m_scheduled;
    Clock::time_point m_entered;
    bool m_pending = false;
    int m_enteredStep = 0;
};

class LogWindow : public QWidget
{
    Q_OBJECT

public slots:
    void slot_UpdateStateInfo(const QString&) {}
};

struct Round
{
    bool ok = false;
    double seconds = 0;
    int calls = 0;
    int exchanges = 0;
    int pauses = 0;
    double chainWait = 0;
    double deviceTime = 0;
    double serverTime = 0;
    // Context switches of every thread of the process during the run.
    long contextSwitches = 0;

    double bound() const
    {
        return calls * StepIntervalSeconds + exchanges * ExchangeSeconds + pauses * PauseSeconds;
    }
};

UpdateRunOptions benchOptions(int latencyMs)
{
    UpdateRunOptions options;
    options.keyboard.installedLanguages = {180, 230, 265};
    options.keyboard.latencyMs = latencyMs;
    options.keyboard.prepareBusyPolls = SimulatedKeyboardOptions().prepareBusyPolls;
    options.repositoryLanguages = {180, 230, 265};
    options.languageFileSize = LanguageFileSize;
    options.systemImageSize = SystemImageSize;
    return options;
}

long contextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

Round runOnce(int latencyMs)
{
    UpdateRunFixture fixture(benchOptions(latencyMs));
    Round round;
    if (!fixture.isValid())
        return round;
    LogWindow window;
    QLabel label;
    QProgressBar bar;
    StepClock clock;
    CUpdateEngine engine;
    engine.m_pStatusLabel = &label;
    engine.m_pProgressBar = &bar;
    engine.SetParentWidget(&window);
    engine.SetRepositoryBaseAddress(fixture.repositoryAddress());
    engine.SetStepTracer(&clock);

    QEventLoop loop;
    bool finished = false;
    QObject::connect(&engine, &CUpdateEngine::sig_UpdateFinish, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&engine, &CUpdateEngine::sig_UpdateError, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);

    SimulatedKeyboard* keyboard = fixture.keyboard();
    const int requestsBefore = keyboard->requestCount();
    engine.slot_Reset();
    const long switchesBefore = contextSwitches();
    const Clock::time_point start = Clock::now();
    engine.slot_Start();
    loop.exec();
    round.seconds = secondsBetween(start, Clock::now());
    round.contextSwitches = contextSwitches() - switchesBefore;
    engine.SetStepTracer(nullptr);

    const int uploads = 5;
    const int starts = int(keyboard->requestsWithCommand(UploadStart).size());
    const int polls = int(keyboard->requestsWithCommand(UploadPrepare).size());
    round.ok =
        finished && fixture.flash() == fixture.expectedFlashAfterUpdate() && starts == uploads;
    round.calls = clock.calls;
    round.exchanges = keyboard->requestCount() - requestsBefore;
    // Every busy poll and every repeated start is followed by a pause.
    round.pauses = (starts - uploads) + (polls - uploads);
    round.chainWait = clock.chainWait;
    round.deviceTime = clock.deviceTime;
    round.serverTime = clock.serverTime;
    return round;
}

int roundsFromArguments(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            std::exit(2);
        }
    }
    return std::max(1, rounds);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
    return text;
}

std::string microseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
    return text;
}

void printFigure(const char* figure, double ratio, const std::string& detail)
{
    std::printf("%s: %.2f (%s)\n", figure, ratio, detail.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = roundsFromArguments(argc, argv);
    QApplication application(argc, argv);

    std::vector<double> total, chain, device, seconds, server, deviceSeconds;
    Round last;
    for (int i = 0; i < rounds; ++i) {
        last = runOnce(LatencyMs);
        if (!last.ok) {
            std::fprintf(stderr,
                         "bench_updaterun: the run did not bring the keyboard up to date\n");
            return 1;
        }
        total.push_back(last.seconds / last.bound());
        chain.push_back(last.chainWait / (last.calls * StepIntervalSeconds));
        device.push_back(last.deviceTime /
                         (last.exchanges * ExchangeSeconds + last.pauses * PauseSeconds));
        seconds.push_back(last.seconds);
        server.push_back(last.serverTime);
        deviceSeconds.push_back(last.deviceTime);
    }
    printFigure(
        "updaterun", median(total),
        milliseconds(median(seconds)) + " against " + milliseconds(last.bound()) + ": " +
            std::to_string(last.calls) + " step calls x 50 ms, " + std::to_string(last.exchanges) +
            " exchanges x 2 ms, " + std::to_string(last.pauses) +
            " pauses x 100 ms; HTTP inside the server steps " + milliseconds(median(server)));
    // The same run without latency shows what the host's side of an exchange costs.
    const Round instant = runOnce(0);
    if (!instant.ok) {
        std::fprintf(stderr, "bench_updaterun: the run without latency failed\n");
        return 1;
    }
    const double perExchange =
        (median(deviceSeconds) - last.pauses * PauseSeconds) / last.exchanges;
    const double perInstantExchange =
        (instant.deviceTime - instant.pauses * PauseSeconds) / instant.exchanges;
    printFigure("updaterun step chain", median(chain),
                "from scheduling to call, against " + std::to_string(last.calls) + " x 50 ms");
    printFigure("updaterun device steps", median(device),
                "inside the device steps, against " + std::to_string(last.exchanges) +
                    " exchanges x 2 ms + " + std::to_string(last.pauses) +
                    " x 100 ms; an exchange takes " + microseconds(perExchange) +
                    ", without latency " + microseconds(perInstantExchange) + "; " +
                    std::to_string(last.contextSwitches / last.exchanges) +
                    " context switches per exchange");
    return 0;
}

#include "bench_updaterun.moc"
