// The device facade against the simulated keyboard, through the real HID
// transport and platform layer: connecting, events on the GUI thread, the
// language-id table and the installed-language operations.
#include "CKordalisComm.h"

#include "CUsbHidDeviceInfo.h"
#include "FakeSysfs.h"
#include "KeyboardReport.h"
#include "KtfImageBuilder.h"
#include "ReadBuffer.h"
#include "SimulatedKeyboard.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace KORCOMM;

namespace {

// ConnectedText follows a good Connect. NotConnectedText goes out in the status signal on failure.
// NotFoundText, shown in red, appears on the label when a keyboard was present but Connect still
// failed. KordalisIo is the string carried by the keyboard's protocol interface.
const QString ConnectedText = QStringLiteral("Connected to Kordalis.");
const QString NotConnectedText = QStringLiteral("Not connected to Kordalis.");
const QString NotFoundText = QStringLiteral("Kordalis not found. Make sure it is connected.");
const QString KordalisIo = QStringLiteral("Kordalis IO");

// Opens a simulated device node through CreateFileA, sharing read and write. Access 0 opens it for
// queries only, as the composite-keyboard test does before reading its strings.
HANDLE OpenNode(const SimulatedHidDevice* device, DWORD access)
{
    return CreateFileA(device->nodePath().toLocal8Bit().constData(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The tree outlives the facade, whose HID manager holds the tree's nodes open.
struct Rig
{
    // The keyboard is plugged into the tree before the facade exists, so it is present for the
    // first Connect. With withKeyboard false the tree stays empty for the test to fill.
    explicit Rig(bool withKeyboard = true,
                 const SimulatedKeyboardOptions& options = SimulatedKeyboardOptions())
    {
        if (withKeyboard) {
            keyboard = SimulatedKeyboard::plugInto(sysfs, options);
        }
        comm = std::make_unique<CKordalisComm>(&label);
    }
    // Resetting comm first ends the facade, and with it the open nodes, while the label and the
    // tree still exist.
    ~Rig() { comm.reset(); }

    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = nullptr;
    // Declared before comm: the facade is given the label's address and must not outlive it.
    QLabel label;
    std::unique_ptr<CKordalisComm> comm;
};

// Returns the first argument of the most recent emission, so the spy must have recorded at least
// one.
KordalisCommInstalledLanguages_t InstalledFrom(const QSignalSpy& spy)
{
    return spy.last().at(0).value<KordalisCommInstalledLanguages_t>();
}

} // namespace

class tst_CKordalisComm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void connectFindsKeyboard();
    void connectWithoutKeyboard();
    void connectPicksTheProtocolInterfaceOfTheCompositeKeyboard_data();
    void connectPicksTheProtocolInterfaceOfTheCompositeKeyboard();
    void connectFailsWhenSettingsCannotBeRead();
    void connectRefusesUnusableReportSize();
    void connectTwiceLeavesOneConnection();
    void reconnectAfterKeyboardIsGone();
    void unplugDuringUploadThenReplug();
    void withoutLabelNothingIsShown();
    void serialNumber();
    void readLanguageFile();

    void heartbeatReachesGuiThreadWhileIdle();
    void eventsAnnounceLanguageChanges_data();
    void eventsAnnounceLanguageChanges();
    void chordDebugAndVideoArePassedOn();

    void languageTable();
    void fileIndexOfLanguage_data();
    void fileIndexOfLanguage();
    void readsInstalledLanguages();
    void installedLanguagesKeepOrderAndDuplicates();
    void scanEndsOnlyWhereTheKeyboardRefuses_data();
    void scanEndsOnlyWhereTheKeyboardRefuses();
    void activeLanguage();
    void setActiveLanguage();
    void setActiveLanguageKeepsToSettingBounds();
    void languageOperationsNeedConnection();
};

void tst_CKordalisComm::initTestCase()
{
    // QSignalSpy stores arguments as QVariant, so the map type has to be registered before any spy
    // on sig_InstalledLanguages is created.
    qRegisterMetaType<KordalisCommInstalledLanguages_t>("KordalisCommInstalledLanguages_t");
}

void tst_CKordalisComm::connectFindsKeyboard()
{
    Rig rig;
    QSignalSpy status(rig.comm.get(), &CKordalisComm::sig_ConnectionStatus);
    QSignalSpy possible(rig.comm.get(), &CKordalisComm::sig_PossibleNewLanguageSetting);

    // A successful Connect emits the connected status and a possible language change once each. It
    // also leaves the label with the connected text and no stylesheet.
    QVERIFY(rig.comm->Connect(1, 0));
    QVERIFY(rig.comm->IsConnected());
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), ConnectedText);
    QCOMPARE(possible.size(), 1);
    QCOMPARE(rig.label.text(), ConnectedText);
    QCOMPARE(rig.label.styleSheet(), QString());
    QCOMPARE(rig.comm->GetSettings().size(), 3);

    // Setup order on the wire: the settings read (0x04) comes first, then 0xB5 with payload 1,
    // then 0xB6 with payload 0, each sent once. Request numbers give the order.
    const QList<KeyboardReport> b5 = rig.keyboard->requestsWithCommand(0xB5);
    const QList<KeyboardReport> b6 = rig.keyboard->requestsWithCommand(0xB6);
    QCOMPARE(b5.size(), 1);
    QCOMPARE(b6.size(), 1);
    QCOMPARE(b5.first().payloadByte(0), quint8(1));
    QCOMPARE(b6.first().payloadByte(0), quint8(0));
    QVERIFY(b5.first().number() < b6.first().number());
    QVERIFY(rig.keyboard->requestsWithCommand(0x04).first().number() < b5.first().number());
}

void tst_CKordalisComm::connectWithoutKeyboard()
{
    Rig rig(false);
    // Another HID device with its own interface string is not the keyboard.
    const int usb = rig.sysfs.addUsbDevice({});
    rig.sysfs.addInterface(usb, {FakeSysfs::vendorDescriptor(64, 64), QStringLiteral("Vendor IO")});
    rig.label.setText(QStringLiteral("untouched"));
    QSignalSpy status(rig.comm.get(), &CKordalisComm::sig_ConnectionStatus);

    // The status signal still fires once, but unlike the failures below, where a keyboard is
    // present, the label is not written.
    QVERIFY(!rig.comm->Connect(1, 0));
    QVERIFY(!rig.comm->IsConnected());
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), NotConnectedText);
    QCOMPARE(rig.label.text(), QStringLiteral("untouched"));
    // Without a connection the serial number is a fixed placeholder.
    QCOMPARE(rig.comm->GetSerialNumber(), QStringLiteral("<not connected>"));
}

// The keyboard's boot-keyboard interface may well read as "Kordalis IO" too: with no string
// of its own it reports the device's product string, and then indexed string 5 names it.
// Only the refusal to open a keyboard for reading and writing keeps it out of the match.
void tst_CKordalisComm::connectPicksTheProtocolInterfaceOfTheCompositeKeyboard_data()
{
    QTest::addColumn<quint8>("protocolIndex");
    QTest::addColumn<QString>("bootString");
    QTest::addColumn<quint8>("bootIndex");
    QTest::addColumn<QString>("bootReadsAs");
    // Rows give where the protocol interface's string sits, the boot interface's own string and
    // its index, and what a zero-access query of the boot interface reads back. In the second row
    // nothing named sits at index 5, so the unnamed boot interface reads empty.
    QTest::newRow("unnamed boot keyboard, Kordalis IO at 5")
        << quint8(5) << QString() << quint8(0) << KordalisIo;
    QTest::newRow("unnamed boot keyboard, Kordalis IO at 4")
        << quint8(4) << QString() << quint8(0) << QString();
    QTest::newRow("boot keyboard named otherwise at 4")
        << quint8(5) << QStringLiteral("Kordalis Keys") << quint8(4)
        << QStringLiteral("Kordalis Keys");
    QTest::newRow("boot keyboard named Kordalis IO at 4")
        << quint8(5) << KordalisIo << quint8(4) << KordalisIo;
}

void tst_CKordalisComm::connectPicksTheProtocolInterfaceOfTheCompositeKeyboard()
{
    QFETCH(quint8, protocolIndex);
    QFETCH(QString, bootString);
    QFETCH(quint8, bootIndex);
    QFETCH(QString, bootReadsAs);
    SimulatedKeyboardOptions options;
    options.interfaceStringIndex = protocolIndex;
    options.bootKeyboardString = bootString;
    options.bootKeyboardStringIndex = bootIndex;
    Rig rig(true, options);
    SimulatedHidDevice* boot = rig.keyboard->bootKeyboard();
    QVERIFY(boot);

    // A query with access 0 opens the node and yields the strings the facade would see. Opening
    // for read and write is refused with access denied.
    HANDLE query = OpenNode(boot, 0);
    QVERIFY(query != INVALID_HANDLE_VALUE);
    CUsbHidDeviceInfo info;
    info.ReadFromHandle(query);
    CloseHandle(query);
    QCOMPARE(info.m_Interface, bootReadsAs);
    QCOMPARE(OpenNode(boot, GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // The facade connects to the protocol interface and reads system info and the active language
    // through it. The boot keyboard gets no output report and keeps no handle open.
    QVERIFY(rig.comm->Connect(1, 0));
    QVERIFY(rig.comm->RefreshSystemInfo());
    QCOMPARE(rig.comm->GetSerialNumber(), QStringLiteral("2013-05-00123"));
    // In the default keyboard slot 1 holds language 200, as readsInstalledLanguages shows.
    rig.keyboard->firmware().setSettingValue(1, 1);
    QCOMPARE(rig.comm->GetActiveLanguage(), 200);
    QCOMPARE(boot->outputReportCount(), 0);
    QCOMPARE(boot->openHandleCount(), 0);
}

void tst_CKordalisComm::connectFailsWhenSettingsCannotBeRead()
{
    Rig rig;
    // Only the first settings read (0x04) answers with status 0.
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x04).times(1));
    QSignalSpy status(rig.comm.get(), &CKordalisComm::sig_ConnectionStatus);
    QSignalSpy possible(rig.comm.get(), &CKordalisComm::sig_PossibleNewLanguageSetting);

    QVERIFY(!rig.comm->Connect(1, 0));
    QVERIFY(!rig.comm->IsConnected());
    // The label turns red with NotFoundText, and the failure stops setup before any 0xB5 is sent.
    QCOMPARE(status.last().first().toString(), NotConnectedText);
    QCOMPARE(possible.size(), 0);
    QCOMPARE(rig.label.text(), NotFoundText);
    QCOMPARE(rig.label.styleSheet(), QStringLiteral("color: red;"));
    QCOMPARE(rig.keyboard->requestsWithCommand(0xB5).size(), 0);

    // The keyboard answers again: the next Connect succeeds.
    QVERIFY(rig.comm->Connect(1, 0));
    // A later success restores the connected text and removes the red stylesheet.
    QCOMPARE(rig.label.text(), ConnectedText);
    QCOMPARE(rig.label.styleSheet(), QString());
}

void tst_CKordalisComm::connectRefusesUnusableReportSize()
{
    SimulatedKeyboardOptions options;
    // Three data bytes hold only the header and leave no payload capacity, so Connect gives up
    // without sending a single request.
    options.reportDataSize = 3;
    Rig rig(true, options);
    QVERIFY(!rig.comm->Connect(1, 0));
    QCOMPARE(rig.label.text(), NotFoundText);
    QCOMPARE(rig.keyboard->requestCount(), 0);
}

void tst_CKordalisComm::connectTwiceLeavesOneConnection()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    QVERIFY(rig.comm->Connect(1, 0));
    // The spy is attached after both Connects, so only events from the surviving connection are
    // counted.
    QSignalSpy events(rig.comm.get(), &CKordalisComm::sig_AsyncEvent);

    // Delivery keeps the order of emission, so a doubled first event would
    // arrive before the second.
    rig.keyboard->sendEvent(1, 11);
    rig.keyboard->sendEvent(1, 12);
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.at(0).at(0).value<ev_event_t>().GetValue(), quint16(11));
    QCOMPARE(events.at(1).at(0).value<ev_event_t>().GetValue(), quint16(12));
    // The live connection keeps handles open on the keyboard, and system info still reads through
    // it.
    QCOMPARE(rig.keyboard->openHandleCount() > 0, true);

    QVERIFY(rig.comm->RefreshSystemInfo());
    QCOMPARE(rig.comm->GetSerialNumber(), QStringLiteral("2013-05-00123"));
}

void tst_CKordalisComm::reconnectAfterKeyboardIsGone()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    // After an unplug the next Connect fails, reports not connected and leaves the data handler
    // without a pipe.
    rig.keyboard->unplug();
    QSignalSpy status(rig.comm.get(), &CKordalisComm::sig_ConnectionStatus);

    QVERIFY(!rig.comm->Connect(1, 0));
    QCOMPARE(status.last().first().toString(), NotConnectedText);
    QVERIFY(!rig.comm->m_AppDataHandler.GetPipe());
    // Every handle of the old connection is closed, its read thread gone.
    QTRY_COMPARE(rig.keyboard->openHandleCount(), 0);

    // After replugging, a fresh Connect and a system-info read both succeed.
    rig.keyboard->replug();
    QVERIFY(rig.comm->Connect(1, 0));
    QVERIFY(rig.comm->RefreshSystemInfo());
}

void tst_CKordalisComm::unplugDuringUploadThenReplug()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    // The keyboard unplugs at the second 0x25 request: skipFirst(1) lets the first one through and
    // times(1) fires the fault once.
    rig.keyboard->addFault(KeyboardFault::unplug().onCommand(0x25).skipFirst(1).times(1));
    // A 400-byte body for language 265 goes to the file index derived from its id, 265 - 150 =
    // 115, with 5 as the first upload argument.
    const QByteArray image = KtfImageBuilder::languageFile(265).withBodySize(400).build();
    const quint8 index = language_id_t(265).GetFileIndex();

    QElapsedTimer timer;
    timer.start();
    // The failed upload must return in under 3000 ms, printing the elapsed time if not, and leave
    // no file at that index.
    QVERIFY(!rig.comm->m_AppDataHandler.UploadFile(5, index, Bytes(image), quint32(image.size())));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(rig.keyboard->file(5, index).isEmpty());

    rig.keyboard->replug();
    QVERIFY(rig.comm->Connect(1, 0));
    // Once replugged and reconnected, the same upload stores the image byte for byte.
    QVERIFY(rig.comm->m_AppDataHandler.UploadFile(5, index, Bytes(image), quint32(image.size())));
    QCOMPARE(rig.keyboard->file(5, index), image);
}

void tst_CKordalisComm::withoutLabelNothingIsShown()
{
    FakeSysfs sysfs;
    // The tree is declared before the facade, so the facade goes first. With no label, both
    // statuses are still emitted in order: first the failed settings read, then the success.
    SimulatedKeyboard* keyboard = SimulatedKeyboard::plugInto(sysfs);
    keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x04).times(1));
    CKordalisComm comm;
    QSignalSpy status(&comm, &CKordalisComm::sig_ConnectionStatus);
    QVERIFY(!comm.Connect(1, 0));
    QVERIFY(comm.Connect(1, 0));
    QCOMPARE(status.size(), 2);
    QCOMPARE(status.at(0).first().toString(), NotConnectedText);
    QCOMPARE(status.at(1).first().toString(), ConnectedText);
}

void tst_CKordalisComm::serialNumber()
{
    Rig rig;
    // Before Connect, RefreshSystemInfo fails without sending a single request.
    QCOMPARE(rig.comm->GetSerialNumber(), QStringLiteral("<not connected>"));
    QVERIFY(!rig.comm->RefreshSystemInfo());
    QCOMPARE(rig.keyboard->requestCount(), 0);

    QVERIFY(rig.comm->Connect(1, 0));
    // Connected, but nothing read yet: whatever the record holds.
    QCOMPARE(rig.comm->GetSerialNumber(), QStringLiteral("0000-00-00000"));
    // One 0x00 request fetches the system info that holds the serial number.
    QVERIFY(rig.comm->RefreshSystemInfo());
    QCOMPARE(rig.comm->GetSerialNumber(), QStringLiteral("2013-05-00123"));
    QCOMPARE(rig.keyboard->requestsWithCommand(0x00).size(), 1);
}

void tst_CKordalisComm::readLanguageFile()
{
    Rig rig;
    ReadBuffer untouched;
    untouched.count = 7;
    // Without a connection the read fails and leaves the count argument at 7.
    QVERIFY(!rig.comm->ReadLanguageFile(1, untouched.bytes, untouched.count));
    QCOMPARE(untouched.count, 7u);

    QVERIFY(rig.comm->Connect(1, 0));
    // The bar starts at 50 of 100, so the test can see that the read set both its range and its
    // value.
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(50);
    ReadBuffer read;
    QVERIFY(rig.comm->ReadLanguageFile(1, read.bytes, read.count, &bar));
    // Slot 1 holds language 200, and its file comes back whole.
    QCOMPARE(read.toByteArray(), rig.keyboard->languageFile(200));
    // 178 bytes in replies of 61: the maximum is 178 / 61 = 2, and the bar
    // ignores the third step past it.
    QCOMPARE(read.count, 178u);
    QCOMPARE(bar.maximum(), 2);
    QCOMPARE(bar.value(), 2);
}

void tst_CKordalisComm::heartbeatReachesGuiThreadWhileIdle()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    // Stays true only if every call of the lambda runs on the application's main thread.
    bool onGuiThread = true;
    connect(rig.comm.get(), &CKordalisComm::sig_AsyncEvent, this, [&onGuiThread](ev_event_t) {
        onGuiThread &= QThread::currentThread() == qApp->thread();
    });
    QSignalSpy events(rig.comm.get(), &CKordalisComm::sig_AsyncEvent);

    // Heartbeats come every 20 ms with no request pending. wait() returns at the first one, and
    // QTRY then keeps the event loop running until at least three have arrived.
    rig.keyboard->setHeartbeatInterval(20);
    QVERIFY(events.wait(3000));
    QTRY_VERIFY(events.size() >= 3);
    rig.keyboard->setHeartbeatInterval(0);
    QVERIFY(onGuiThread);
    // Every recorded event must be a heartbeat.
    for (const QList<QVariant>& arguments : events) {
        QCOMPARE(arguments.at(0).value<ev_event_t>().GetType(), ev_event_t::TypeHeartbeat);
    }
    // Consecutive heartbeats alternate bit 0, which the window's LED follows.
    const quint16 first = events.at(0).at(0).value<ev_event_t>().GetValue();
    const quint16 second = events.at(1).at(0).value<ev_event_t>().GetValue();
    QVERIFY((first & 1) != (second & 1));
}

void tst_CKordalisComm::eventsAnnounceLanguageChanges_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint16>("value");
    QTest::addColumn<bool>("announces");

    // Only 0x20 with 101 or 102, and 0x31 with any value from 0 to 0xFFFF, announce a possible
    // language change. The heartbeat and 0x20 with 100 or 103 do not.
    QTest::newRow("heartbeat") << quint8(0x01) << quint16(1) << false;
    QTest::newRow("0x20 100") << quint8(0x20) << quint16(100) << false;
    QTest::newRow("0x20 101") << quint8(0x20) << quint16(101) << true;
    QTest::newRow("0x20 102") << quint8(0x20) << quint16(102) << true;
    QTest::newRow("0x20 103") << quint8(0x20) << quint16(103) << false;
    QTest::newRow("0x31 0") << quint8(0x31) << quint16(0) << true;
    QTest::newRow("0x31 0xFFFF") << quint8(0x31) << quint16(0xFFFF) << true;
}

void tst_CKordalisComm::eventsAnnounceLanguageChanges()
{
    QFETCH(quint8, type);
    QFETCH(quint16, value);
    QFETCH(bool, announces);

    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    // Both lambdas append to one list, so the comparison checks that the announcement comes before
    // the event and that no other event appears.
    QStringList order;
    connect(rig.comm.get(), &CKordalisComm::sig_PossibleNewLanguageSetting, this,
            [&order] { order << QStringLiteral("possible"); });
    connect(rig.comm.get(), &CKordalisComm::sig_AsyncEvent, this,
            [&order, type, value](ev_event_t event) {
                order << (event == ev_event_t(type, value) ? QStringLiteral("event")
                                                           : QStringLiteral("other"));
            });

    rig.keyboard->sendEvent(type, value);
    QTRY_VERIFY(order.contains(QStringLiteral("event")));
    const QStringList expected =
        announces ? QStringList{QStringLiteral("possible"), QStringLiteral("event")}
                  : QStringList{QStringLiteral("event")};
    QCOMPARE(order, expected);
}

void tst_CKordalisComm::chordDebugAndVideoArePassedOn()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    QSignalSpy chords(rig.comm.get(), &CKordalisComm::sig_AsyncChord);
    QSignalSpy debugs(rig.comm.get(), &CKordalisComm::sig_AsyncDebug);
    QSignalSpy videos(rig.comm.get(), &CKordalisComm::sig_StreamVideo);

    // Video is sent last. Once it has arrived, the chord and the debug message sent before it are
    // expected to be counted already.
    rig.keyboard->sendChord("chord");
    rig.keyboard->sendDebug("debug");
    rig.keyboard->sendVideo("video");
    QTRY_COMPARE(videos.size(), 1);
    QCOMPARE(chords.size(), 1);
    QCOMPARE(debugs.size(), 1);
    const CAppReplyReport chord = chords.first().first().value<CAppReplyReport>();
    // The chord arrives as the whole reply: command 0xE1 with the sent bytes as its payload.
    QCOMPARE(chord.GetCommand(), quint8(0xE1));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(chord.GetPayload()), 5), QByteArray("chord"));
    QCOMPARE(videos.first().first().value<CAppReplyReport>().GetCommand(), quint8(0xF0));

    // None of them was queued as a reply.
    QCOMPARE(rig.comm->m_AppDataHandler.m_ReplyBuffer.GetCount(), quint16(0));
}

void tst_CKordalisComm::languageTable()
{
    // A default-constructed facade answers language-table queries without any connection.
    const CKordalisComm comm;
    QCOMPARE(comm.GetLanguageCode(181), QStringLiteral("eng"));
    QCOMPARE(comm.GetLanguageCode(200), QStringLiteral("ger"));
    QCOMPARE(comm.GetLanguageCode(202), QStringLiteral("ger"));
    // Ids missing from the table give an empty code, whether they fall inside its range (182) or
    // outside it (149, 283).
    QVERIFY(comm.GetLanguageCode(182).isEmpty());
    QVERIFY(comm.GetLanguageCode(149).isEmpty());
    QVERIFY(comm.GetLanguageCode(283).isEmpty());

    // The table has 64 ids, strictly ascending from 150 to 282, with gaps between some of them.
    const QList<language_id_t> ids = comm.GetLanguageIds();
    QCOMPARE(ids.size(), 64);
    QCOMPARE(ids.first(), language_id_t(150));
    QCOMPARE(ids.at(1), language_id_t(151));
    QCOMPARE(ids.last(), language_id_t(282));
    QCOMPARE(ids.at(62), language_id_t(280));
    for (int i = 1; i < ids.size(); ++i) {
        QVERIFY(ids.at(i - 1) < ids.at(i));
    }

    // The whole table, entry by entry.
    const QList<QPair<quint16, QString>> table = {
        {150, "alb"}, {151, "ara"}, {152, "bul"}, {153, "cat"}, {154, "afr"}, {155, "chi"},
        {156, "arm"}, {157, "hrv"}, {158, "asm"}, {159, "aze"}, {160, "cze"}, {161, "bos"},
        {165, "dan"}, {170, "dut"}, {171, "dut"}, {172, "dut"}, {173, "dut"}, {174, "dut"},
        {175, "dut"}, {176, "dut"}, {177, "dut"}, {180, "eng"}, {181, "eng"}, {183, "eng"},
        {185, "est"}, {190, "fin"}, {195, "fre"}, {197, "fry"}, {200, "ger"}, {202, "ger"},
        {205, "gre"}, {210, "hin"}, {220, "hun"}, {225, "ice"}, {226, "ind"}, {230, "ita"},
        {231, "kaz"}, {232, "kor"}, {235, "jpn"}, {236, "lav"}, {237, "lit"}, {238, "mac"},
        {239, "mal"}, {240, "nor"}, {241, "per"}, {242, "pol"}, {245, "por"}, {250, "rum"},
        {255, "rus"}, {256, "sin"}, {258, "slo"}, {260, "slv"}, {265, "spa"}, {267, "srp"},
        {268, "srp"}, {269, "swe"}, {270, "swe"}, {271, "swe"}, {272, "swe"}, {273, "swe"},
        {274, "swe"}, {278, "tur"}, {280, "ukr"}, {282, "vie"}};
    // Several ids share a code, so codes are not unique while ids are. GetLanguageCodes lines up
    // with GetLanguageIds by position.
    QCOMPARE(table.size(), 64);
    const QStringList codes = comm.GetLanguageCodes();
    QCOMPARE(codes.size(), table.size());
    for (int i = 0; i < table.size(); ++i) {
        QCOMPARE(ids.at(i), language_id_t(table.at(i).first));
        QCOMPARE(codes.at(i), table.at(i).second);
        QCOMPARE(comm.GetLanguageCode(table.at(i).first), table.at(i).second);
    }
}

void tst_CKordalisComm::fileIndexOfLanguage_data()
{
    QTest::addColumn<quint16>("id");
    QTest::addColumn<quint8>("index");

    // The index is the id minus 150, kept to 8 bits: 200 gives 50, 282 gives 132 and 405 gives
    // 255, while 406 wraps to 0 and 0 gives 0 - 150 + 256 = 106.
    QTest::newRow("150") << quint16(150) << quint8(0);
    QTest::newRow("200") << quint16(200) << quint8(50);
    QTest::newRow("282") << quint16(282) << quint8(132);
    QTest::newRow("405") << quint16(405) << quint8(255);
    QTest::newRow("406 wraps") << quint16(406) << quint8(0);
    QTest::newRow("0") << quint16(0) << quint8(106);
}

void tst_CKordalisComm::fileIndexOfLanguage()
{
    QFETCH(quint16, id);
    QFETCH(quint8, index);
    QCOMPARE(language_id_t(id).GetFileIndex(), index);
}

void tst_CKordalisComm::readsInstalledLanguages()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    QSignalSpy installed(rig.comm.get(), &CKordalisComm::sig_InstalledLanguages);
    // The default keyboard holds 180 and 200. GetInstalledLanguages lists the ids, and the signal
    // carries a map from id to code.
    QVERIFY(rig.comm->ReadInstalledLanguages());
    QCOMPARE(rig.comm->GetInstalledLanguages(), (QList<language_id_t>{180, 200}));
    QCOMPARE(installed.size(), 1);
    const KordalisCommInstalledLanguages_t map = InstalledFrom(installed);
    QCOMPARE(map.size(), 2);
    QCOMPARE(map.value(180), QStringLiteral("eng"));
    QCOMPARE(map.value(200), QStringLiteral("ger"));

    // Each slot was asked for its header only; the scan ended at the refused slot 2.
    const QList<KeyboardReport> reads = rig.keyboard->requestsWithCommand(0x21);
    QCOMPARE(reads.size(), 3);
    for (int slot = 0; slot < 3; ++slot) {
        // Payload byte 0 is 5, the same value passed first to setFile and UploadFile, and byte 1
        // is the slot. No 0x22 request follows.
        QCOMPARE(reads.at(slot).payloadByte(0), quint8(5));
        QCOMPARE(reads.at(slot).payloadByte(1), quint8(slot));
    }
    QCOMPARE(rig.keyboard->requestsWithCommand(0x22).size(), 0);
}

void tst_CKordalisComm::installedLanguagesKeepOrderAndDuplicates()
{
    SimulatedKeyboardOptions options;
    // Language 300 lies outside the language table.
    options.installedLanguages = {180, 300};
    Rig rig(true, options);
    // A second copy of language 180 at another index, and a file without the
    // marker between them that a slot read delivers nothing for.
    rig.keyboard->firmware().setFile(5, 40, rig.keyboard->languageFile(180));
    rig.keyboard->firmware().setFile(5, 45,
                                     KtfImageBuilder::languageFile(190).withMarker(0x00).build());
    QVERIFY(rig.comm->Connect(1, 0));
    QSignalSpy installed(rig.comm.get(), &CKordalisComm::sig_InstalledLanguages);
    QVERIFY(rig.comm->ReadInstalledLanguages());
    // The duplicate 180 stays in the list and the file without the marker adds nothing. In the map
    // the two 180s collapse into one key, and 300 maps to an empty code.
    QCOMPARE(rig.comm->GetInstalledLanguages(), (QList<language_id_t>{180, 180, 300}));
    const KordalisCommInstalledLanguages_t map = InstalledFrom(installed);
    QCOMPARE(map.size(), 2);
    QCOMPARE(map.value(180), QStringLiteral("eng"));
    QVERIFY(map.contains(300));
    QVERIFY(map.value(300).isEmpty());
}

void tst_CKordalisComm::scanEndsOnlyWhereTheKeyboardRefuses_data()
{
    QTest::addColumn<int>("faultKind");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QList<language_id_t>>("languages");
    // What IsLanguageInstalled(200) says next: it scans again while the list is empty.
    QTest::addColumn<int>("installed200");

    // 0: slot 1 refused, 1: no reply for slot 1, 2: the keyboard vanishes at slot 1
    QTest::newRow("refused at slot 1") << 0 << true << QList<language_id_t>{180} << 0;
    QTest::newRow("silent at slot 1") << 1 << false << QList<language_id_t>() << 1;
    QTest::newRow("unplugged at slot 1") << 2 << false << QList<language_id_t>() << -1;
}

// A keyboard that is gone or silent may hold languages beyond the slot it failed at, so its
// scan is no list of the installed languages.
void tst_CKordalisComm::scanEndsOnlyWhereTheKeyboardRefuses()
{
    QFETCH(int, faultKind);
    QFETCH(bool, complete);
    QFETCH(QList<language_id_t>, languages);
    QFETCH(int, installed200);

    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    const KeyboardFault faults[] = {KeyboardFault::replyWithStatus(0), KeyboardFault::noReply(),
                                    KeyboardFault::unplug()};
    KeyboardFault aimed = faults[faultKind];
    // The fault hits the second slot read, slot 1, while slot 0 is answered normally.
    rig.keyboard->addFault(aimed.onCommand(0x21).skipFirst(1).times(1));
    QSignalSpy installed(rig.comm.get(), &CKordalisComm::sig_InstalledLanguages);

    // Only a scan ended by a refusal counts as complete and is announced. Otherwise the list is
    // empty and no signal fires.
    QCOMPARE(rig.comm->ReadInstalledLanguages(), complete);
    QCOMPARE(rig.comm->GetInstalledLanguages(), languages);
    QCOMPARE(installed.size(), complete ? 1 : 0);
    // Two slot reads happen in every case, and no further slot is asked for after the failure.
    QCOMPARE(rig.keyboard->requestsWithCommand(0x21).size(), 2);
    QCOMPARE(rig.comm->IsLanguageInstalled(200), installed200);
}

void tst_CKordalisComm::activeLanguage()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    // Setting 1 holds a slot number, and slot 1 holds language 200.
    rig.keyboard->firmware().setSettingValue(1, 1);
    QCOMPARE(rig.comm->GetActiveLanguage(), 200);
    rig.keyboard->firmware().setSettingValue(1, 0x0100); // only the low byte names the slot
    QCOMPARE(rig.comm->GetActiveLanguage(), 180);
    // Slot 2 holds nothing, which gives -1. A failed value read, 0x05 answered with status 0,
    // gives -2.
    rig.keyboard->firmware().setSettingValue(1, 2);
    QCOMPARE(rig.comm->GetActiveLanguage(), -1);
    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x05).times(1));
    QCOMPARE(rig.comm->GetActiveLanguage(), -2);
}

void tst_CKordalisComm::setActiveLanguage()
{
    Rig rig;
    QVERIFY(rig.comm->Connect(1, 0));
    rig.keyboard->firmware().setSettingValue(1, 0);

    // With setting 1 at 0 (slot 0, language 180), 200 is installed and 265 is not, and activating
    // an uninstalled language returns -1.
    QCOMPARE(rig.comm->IsLanguageInstalled(200), 1);
    QCOMPARE(rig.comm->IsLanguageInstalled(265), 0);
    QCOMPARE(rig.comm->SetActiveLanguage(265), -1);

    // A result of 1 means one 0x06 write stored slot 1 in setting 1.
    QCOMPARE(rig.comm->SetActiveLanguage(200), 1);
    QCOMPARE(rig.keyboard->settingValue(1), quint16(1));
    const int writes = rig.keyboard->requestsWithCommand(0x06).size();
    QCOMPARE(writes, 1);

    // A result of 2 means the language was already active, so nothing is written.
    QCOMPARE(rig.comm->SetActiveLanguage(200), 2);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x06).size(), writes);

    rig.keyboard->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x06).times(1));
    // A refused write returns 0.
    QCOMPARE(rig.comm->SetActiveLanguage(180), 0);
}

void tst_CKordalisComm::setActiveLanguageKeepsToSettingBounds()
{
    SimulatedKeyboardOptions options;
    // Setting 1 may hold at most 0, so slot 1 is out of bounds and SetActiveLanguage returns 0
    // without any write.
    options.settings[1].maximum = 0;
    Rig rig(true, options);
    QVERIFY(rig.comm->Connect(1, 0));
    QCOMPARE(rig.comm->SetActiveLanguage(200), 0);
    QCOMPARE(rig.keyboard->requestsWithCommand(0x06).size(), 0);

    SimulatedKeyboardOptions single;
    // Dropping the last two of the three default settings leaves only setting 0.
    single.settings.removeLast();
    single.settings.removeLast();
    Rig one(true, single);
    QVERIFY(one.comm->Connect(1, 0));
    // Setting 1 has no descriptor; its value read fails, so the active
    // language is unknown.
    QCOMPARE(one.comm->SetActiveLanguage(200), -2);
    QCOMPARE(one.keyboard->requestsWithCommand(0x06).size(), 0);
}

void tst_CKordalisComm::languageOperationsNeedConnection()
{
    Rig rig;
    // Without a connection the installed check and the setter return -1, and the getter returns
    // -2.
    QCOMPARE(rig.comm->IsLanguageInstalled(180), -1);
    QCOMPARE(rig.comm->SetActiveLanguage(180), -1);
    QCOMPARE(rig.comm->GetActiveLanguage(), -2);
    QSignalSpy installed(rig.comm.get(), &CKordalisComm::sig_InstalledLanguages);
    // ReadInstalledLanguages still returns true and emits an empty map, without sending a request.
    QVERIFY(rig.comm->ReadInstalledLanguages());
    QVERIFY(InstalledFrom(installed).isEmpty());
    QCOMPARE(rig.keyboard->requestCount(), 0);
}

// QTEST_MAIN creates the application object that the QLabel and QProgressBar in these tests need.
QTEST_MAIN(tst_CKordalisComm)
#include "tst_ckordaliscomm.moc"
