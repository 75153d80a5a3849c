// Input reports of any size and content, handed to the data handler by a
// thread of their own as the HID read thread hands them in; then the handler's
// thread takes the available and the queued replies as the facade and the
// commands do.
//
// Input: a 16-bit report data length (taken modulo 300), a byte whose bit 0
// picks discard-when-full, then one record per report (cut or zero-filled to
// the report's size, as the transport always delivers whole reports).
#include "CAppDataHandler.h"
#include "CUsbHidReport.h"

#include "FuzzInput.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace KORCOMM;

namespace {

// Reads every byte that a receiver may read of an unsolicited report: as far
// as its payload length byte says, within its capacity.
unsigned Touch(const CAppReplyReport& report)
{
    unsigned sum = report.GetCommand() + report.GetStatus();
    const quint8* payload = report.GetPayload();
    const int usable = qMin(report.GetPayloadLength(), report.GetPayloadCapacity());
    for (int i = 0; payload && i < usable; ++i) {
        sum += payload[i];
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const quint16 dataLength = quint16(input.word() % 300);
    const bool discardWhenFull = (input.byte() & 1) != 0;
    std::vector<QByteArray> reports;
    while (!input.atEnd()) {
        reports.push_back(input.record());
    }

    CAppDataHandler handler;
    handler.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, discardWhenFull);
    unsigned touched = 0;
    int available = 0;
    QObject::connect(&handler, &CAppDataHandler::sig_DataAvailable,
                     [&](CAppDataHandler*, bool) { ++available; });
    QObject::connect(&handler, &CAppDataHandler::sig_AsyncEvent,
                     [&](CAppDataHandler*, ev_event_t event) { touched += event.GetValue(); });
    const auto touch = [&](CAppDataHandler*, const CAppReplyReport& report) {
        touched += Touch(report);
    };
    QObject::connect(&handler, &CAppDataHandler::sig_AsyncChord, touch);
    QObject::connect(&handler, &CAppDataHandler::sig_AsyncDebug, touch);
    QObject::connect(&handler, &CAppDataHandler::sig_StreamVideo, touch);

    std::thread readThread([&] {
        CUsbHidReport report;
        report.Resize(quint16(dataLength + 1));
        for (const QByteArray& bytes : reports) {
            std::memset(report.GetData(), 0, report.GetDataLength());
            std::memcpy(report.GetData(), bytes.constData(),
                        qMin<size_t>(size_t(bytes.size()), report.GetDataLength()));
            handler.HandleReport(&report);
        }
    });
    readThread.join();
    QCoreApplication::processEvents();

    CAppReplyReport reply;
    while (handler.GetReply(reply, 0)) {
        if (reply.GetDataLength() != dataLength && dataLength >= PayloadOffset) {
            std::abort(); // a queued reply is the report as it came
        }
        touched += Touch(reply);
    }
    return int(touched & 0) + (available & 0);
}
