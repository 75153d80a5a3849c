// A file read against a scripted keyboard on the fixture tree, through the
// real transport: the keyboard answers each request with the next scripted
// reply, whatever its lengths claim, and refuses once the script has run out,
// so every read ends after at most one request per reply. Unsolicited reports
// in the script go out before the reply that follows them, so that no request
// waits for the reply time-out.
//
// Input: the read maximum (16-bit; 0 reads the whole file the header
// announces), the file type, the index, an option byte, then one record per
// reply: the reply's data bytes as they go out (cut or zero-filled to the
// report size); a reply whose command byte is 0 takes the command of the
// request it answers. Bit 0 of the option byte lends the read a progress bar;
// bits 1-2 pick, in place of the file read, the other commands whose replies
// carry more than a status: the settings list with a read and a write of the
// first settings, the two system-information commands, or a delete.
#include "CAppDataHandler.h"
#include "CUsbHidDevice.h"
#include "CUsbHidManager.h"
#include "CUsbHidPipe.h"

#include "FakeSysfs.h"
#include "FuzzInput.h"
#include "SimulatedHidDevice.h"

#include <QApplication>
#include <QProgressBar>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

using namespace KORCOMM;

namespace {

constexpr int DataSize = 64;
constexpr int MaxUnsolicitedPerAnswer = 16;

// Events, chords, debug and video reports: no reply to any request.
bool IsUnsolicited(quint8 command)
{
    return command == 0xE0 || command == 0xE1 || command == 0xEF || command == 0xF0;
}

class ScriptedKeyboard : public SimulatedHidDevice
{
public:
    ~ScriptedKeyboard() override { stop(); }

    void setScript(std::vector<QByteArray> replies)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies = std::move(replies);
        m_next = 0;
    }

protected:
    void handleOutputReport(const QByteArray& report) override
    {
        // Byte 0 is the report id; the request's command follows.
        const char command = report.size() > 1 ? report.at(1) : char(0);
        // Unsolicited reports may come between, a few, so that the reader's
        // queue keeps room; a reply ends the answer.
        for (int sent = 0;; ++sent) {
            QByteArray next;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_next < m_replies.size() && sent < MaxUnsolicitedPerAnswer) {
                    next = m_replies[m_next++];
                } else {
                    next = QByteArray(1, command); // status 0: refused
                }
            }
            next = next.left(DataSize);
            next.append(QByteArray(DataSize - next.size(), '\0'));
            if (next.at(0) == '\0') {
                next[0] = command;
            }
            sendInputReport(next);
            if (!IsUnsolicited(quint8(next.at(0)))) {
                return;
            }
        }
    }

private:
    std::mutex m_mutex;
    std::vector<QByteArray> m_replies;
    size_t m_next = 0;
};

// Built once: the keyboard found and attached as the facade does it.
struct Rig
{
    Rig()
    {
        // Composite, as the keyboard is: its interface string names the
        // protocol interface only beside another interface.
        const int usb = sysfs.addUsbDevice({});
        FakeSysfs::InterfaceSpec boot(FakeSysfs::bootKeyboardDescriptor());
        boot.interfaceSubClass = 1;
        boot.interfaceProtocol = 1;
        sysfs.addInterface(usb, boot);
        keyboard = sysfs.addInterface<ScriptedKeyboard>(
            usb, {FakeSysfs::vendorDescriptor(DataSize, DataSize), QStringLiteral("Kordalis IO")});
        manager.SetFilter(0, 0, QString(), QStringLiteral("Kordalis IO"), -1);
        manager.Enumerate();
        CUsbHidDevice* device = manager.GetDevice(0);
        if (!device || !handler.AttachPipe(device->GetPipe(0))) {
            std::abort();
        }
    }

    FakeSysfs sysfs;
    ScriptedKeyboard* keyboard = nullptr;
    CAppDataHandler handler;
    CUsbHidManager manager;
    QProgressBar bar;
};

Rig* rig = nullptr;

void RunOtherCommand(int command, quint8 fileType, quint8 index)
{
    CAppDataHandler& handler = rig->handler;
    switch (command) {
    case 1: {
        CAppSettingList list;
        if (handler.GetSettings(list)) {
            for (int setting = 0; setting < qMin(int(list.size()), 3); ++setting) {
                quint16 value = 0;
                handler.GetSetting(list, setting, value);
                handler.SetSetting(list, setting, quint16(value + 1));
            }
        }
        break;
    }
    case 2: {
        bool longReply = false;
        handler.GetSystemInfo(&longReply);
        handler.m_SystemInfo.GetSerialNumber();
        handler.m_SystemInfo.ToString();
        handler.GetSystemInfo2();
        handler.m_SystemInfo2.ToString();
        break;
    }
    default:
        handler.DeleteFile(fileType, index, 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    static Rig theRig;
    rig = &theRig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const quint32 maximum = input.word();
    const quint8 fileType = input.byte();
    const quint8 index = input.byte();
    const quint8 options = input.byte();
    const bool withBar = (options & 1) != 0;
    const int command = (options >> 1) & 3;
    std::vector<QByteArray> replies;
    while (!input.atEnd()) {
        replies.push_back(input.record());
    }
    rig->keyboard->setScript(std::move(replies));

    if (command != 0) {
        RunOtherCommand(command, fileType, index);
        return 0;
    }
    quint8* buffer = nullptr;
    quint32 count = 0;
    const bool ok = rig->handler.ReadFile(fileType, index, buffer, count, maximum,
                                          withBar ? &rig->bar : nullptr);
    if ((!buffer && count != 0) || (maximum != 0 && count > maximum)) {
        std::abort();
    }
    unsigned sum = 0;
    for (quint32 i = 0; i < count; ++i) {
        sum += buffer[i]; // every counted byte was written
    }
    std::free(buffer);
    return int(sum & 0) + int(ok & 0);
}
