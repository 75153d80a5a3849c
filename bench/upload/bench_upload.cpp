// A 64 KiB language file uploaded through the data handler to the simulated keyboard.
// At latency 0 beside as many raw 64-byte round trips as the upload has requests; at 1 ms
// per report each way beside (reports x 1 ms) plus the upload's own 100 ms pauses.
#include "BenchRounds.h"
#include "RawRoundTrip.h"

#include "CAppDataHandler.h"
#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"
#include "KorcommProtocol.h"

#include "FakeSysfs.h"
#include "KtfImageBuilder.h"
#include "SimulatedKeyboard.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <vector>

using namespace KORCOMM;

namespace {

// The built image is exactly this size: its body is FileSize less KtfImageBuilder::HeaderSize, so
// header and body together make 64 KiB.
constexpr int FileSize = 64 * 1024;
constexpr quint16 LanguageId = 200;
// Command bytes looked up in the keyboard's request log; upload() counts how many prepare polls
// and start attempts one upload sent.
constexpr quint8 PrepareCommand = 0x24;
constexpr quint8 StartCommand = 0x23;

// The keyboard is plugged into the fake sysfs before the manager enumerates it. Members are
// destroyed in reverse order, so manager and handler go before sysfs and the keyboard it holds.
struct KeyboardRig
{
    explicit KeyboardRig(const SimulatedKeyboardOptions& options)
    {
        keyboard = SimulatedKeyboard::plugInto(sysfs, options);
        manager.SetFilter(0, 0, QString(), QStringLiteral("Kordalis IO"), -1);
        manager.Enumerate();
        CUsbHidDevice* device = manager.GetDevice(0);
        // When enumeration finds nothing, a null pipe goes to AttachPipe. Its result is kept in
        // attached, and main stops before any upload when that is false.
        attached = handler.AttachPipe(device ? device->GetPipe(0) : nullptr);
    }

    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = nullptr;
    CAppDataHandler handler;
    CUsbHidManager manager;
    bool attached = false;
};

// The outcome of one timed upload: wall time, the requests it sent, the pauses it had to make, and
// whether UploadFile reported success.
struct Upload
{
    double seconds = 0;
    int requests = 0;
    int pauses = 0;
    bool ok = false;
};

// The keyboard's counters grow across every upload made on the same rig, so each count is taken
// before and after, and only the difference is kept.
Upload upload(KeyboardRig& rig, const QByteArray& image)
{
    Upload result;
    const int requestsBefore = rig.keyboard->requestCount();
    const int startsBefore = rig.keyboard->requestsWithCommand(StartCommand).size();
    const int pollsBefore = rig.keyboard->requestsWithCommand(PrepareCommand).size();
    // The file index as the handler is given it here: (200 + 106) % 256 = 50.
    const quint8 index = quint8((LanguageId + 106) % 256);
    result.seconds = Bench::secondsOf([&] {
        result.ok = rig.handler.UploadFile(
            FileTypeLanguage, index, reinterpret_cast<const quint8*>(image.constData()),
            quint32(image.size()));
    });
    // Queued report signals are delivered after the timed block, so their handling stays outside
    // the measured seconds.
    QCoreApplication::processEvents();
    result.requests = rig.keyboard->requestCount() - requestsBefore;
    const int starts = rig.keyboard->requestsWithCommand(StartCommand).size() - startsBefore;
    const int polls = rig.keyboard->requestsWithCommand(PrepareCommand).size() - pollsBefore;
    // A clean upload sends one start and one prepare poll; every extra one counts as a pause. For
    // example, 3 polls and 1 start give 0 + 2 = 2 pauses.
    result.pauses = (starts - 1) + (polls - 1);
    return result;
}

SimulatedKeyboardOptions optionsWithLatency(int latencyMs, int busyPolls)
{
    SimulatedKeyboardOptions options;
    options.latencyMs = latencyMs;
    options.prepareBusyPolls = busyPolls;
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = Bench::roundsFromArguments(argc, argv);
    QCoreApplication application(argc, argv);
    const QByteArray image = KtfImageBuilder::languageFile(LanguageId)
                                 .withBodySize(FileSize - KtfImageBuilder::HeaderSize)
                                 .build();
    Bench::RawRoundTrip raw;
    // No busy polls at latency 0, so that no pause hides the transport's cost.
    std::vector<double> fastRatio, fastSeconds, tripSeconds;
    int fastRequests = 0;
    {
        // The first rig lives in this block, so its keyboard is gone before the latency rig plugs
        // in a second one.
        KeyboardRig rig(optionsWithLatency(0, 0));
        if (!raw.isValid() || !rig.attached) {
            std::fprintf(stderr, "bench_upload: no keyboard or no socket pair\n");
            return 1;
        }
        // The first upload's result is thrown away, so setup costs stay out of the rounds.
        upload(rig, image); // warm-up
        for (int round = 0; round < rounds; ++round) {
            const Upload done = upload(rig, image);
            // Timed with as many trips as the upload had requests, and returned per trip, so the
            // two are compared request for request.
            const double trip = raw.secondsPerTrip(done.requests);
            if (!done.ok) {
                std::fprintf(stderr, "bench_upload: upload failed\n");
                return 1;
            }
            fastRequests = done.requests;
            fastSeconds.push_back(done.seconds);
            tripSeconds.push_back(trip);
            // For example, 0.5 s for 1000 requests against a 100 us raw trip gives 0.5 / 0.1 =
            // 5.0.
            fastRatio.push_back(done.seconds / (done.requests * trip));
        }
    }
    Bench::printFigure("upload 64 KiB", Bench::median(fastRatio),
                       Bench::duration(Bench::median(fastSeconds)) + " for " +
                           std::to_string(fastRequests) + " requests; raw round trip " +
                           Bench::duration(Bench::median(tripSeconds)));

    std::vector<double> slowRatio, slowSeconds;
    Upload last;
    {
        const int latencyMs = 1;
        // With latency, the keyboard's default busy polls are kept, so the bound below must add
        // the upload's pauses.
        KeyboardRig rig(optionsWithLatency(latencyMs, SimulatedKeyboardOptions().prepareBusyPolls));
        if (!rig.attached) {
            std::fprintf(stderr, "bench_upload: no keyboard\n");
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            last = upload(rig, image);
            if (!last.ok) {
                std::fprintf(stderr, "bench_upload: upload failed\n");
                return 1;
            }
            // Every request and every reply is one report, each delayed by the latency.
            const double bound = 2 * last.requests * latencyMs * 1e-3 +
                                 last.pauses * Timing::UploadRetryPause * 1e-3;
            // The bound adds 2 ms per request (request and reply) and Timing::UploadRetryPause ms
            // per pause. For example, 1000 requests and 2 pauses give 2 s plus two pauses.
            slowSeconds.push_back(last.seconds);
            slowRatio.push_back(last.seconds / bound);
        }
    }
    // Medians over the rounds, but the report and pause counts come from the last round only.
    Bench::printFigure("upload 64 KiB at 1 ms latency", Bench::median(slowRatio),
                       Bench::duration(Bench::median(slowSeconds)) + " for " +
                           std::to_string(2 * last.requests) + " reports at 1 ms and " +
                           std::to_string(last.pauses) + " pauses of 100 ms");
    return 0;
}
