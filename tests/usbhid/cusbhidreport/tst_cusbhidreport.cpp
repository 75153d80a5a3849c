/*
 * Tests CUsbHidReport, a buffer whose byte 0 is the report id and whose remaining bytes are the
 * data, so its size is the data length plus one. The cases fill reports with counting bytes
 * through FillCounting and compare whole buffers, taken with Bytes, against the same pattern built
 * by Counting. They pin down when Resize and Copy keep the buffer already held and its bytes, and
 * when they leave a fresh zeroed one. They also cover the case where a size's 8-bit measure and
 * its real value disagree.
 */
#include "CUsbHidReport.h"

#include <QByteArray>
#include <QtTest>

namespace {

// Snapshots every byte the report holds, the report id byte included, so each comparison covers
// the whole buffer.
QByteArray Bytes(const CUsbHidReport& report)
{
    return QByteArray(reinterpret_cast<const char*>(report.GetBuffer()), report.GetSize());
}

// A report of the given total size whose bytes count up from the given start value.
void FillCounting(CUsbHidReport& report, quint16 size, quint8 start)
{
    report.Resize(size);
    for (quint16 i = 0; i < size; ++i)
        report.GetBuffer()[i] = quint8(start + i);
}

// Builds the expected bytes for FillCounting; the quint8 cast wraps, so 300 bytes from 1 run up to
// 255, then 0, 1 and on.
QByteArray Counting(int size, quint8 start)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(quint8(start + i));
    return bytes;
}

} // namespace

class TestCUsbHidReport : public QObject
{
    Q_OBJECT

private slots:
    void constructionSizes_data();
    void constructionSizes();
    void accessorsAddressTheBuffer();
    void resizeKeepsBytesOnlyAtTheSameSize();
    void resizeToZeroKeepsTheReportIdByte();
    void copy_data();
    void copy();
    void copyIntoSameSizeReusesTheBuffer();
    void copyFromLongReportNeverOverrunsTheTarget_data();
    void copyFromLongReportNeverOverrunsTheTarget();
    void copyConstructionAndAssignment();
    void selfAssignmentKeepsTheBytes();
    void destructionThroughTheBaseFreesDerivedReports();
};

void TestCUsbHidReport::constructionSizes_data()
{
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("expectedSize");
    // A data length of -1 selects the default constructor; each row expects one byte more than its
    // data length for the report id, and 255 gives 256, a size that no longer fits in 8 bits.
    QTest::newRow("default") << -1 << 1;
    QTest::newRow("data length 0") << 0 << 1;
    QTest::newRow("data length 64") << 64 << 65;
    QTest::newRow("data length 255 widens to 256") << 255 << 256;
}

void TestCUsbHidReport::constructionSizes()
{
    QFETCH(int, dataLength);
    QFETCH(int, expectedSize);
    CUsbHidReport report = dataLength < 0 ? CUsbHidReport() : CUsbHidReport(quint8(dataLength));
    QCOMPARE(int(report.GetSize()), expectedSize);
    QCOMPARE(int(report.GetDataLength()), expectedSize - 1);
    QCOMPARE(report.GetReportId(), quint8(0));
    QCOMPARE(Bytes(report), QByteArray(expectedSize, '\0'));
}

void TestCUsbHidReport::accessorsAddressTheBuffer()
{
    CUsbHidReport report(8);
    // Data starts right after the report id byte, so GetDataAt(3) is buffer byte 4, and
    // GetDataAt(7) in an 8-byte data part is the last byte, buffer byte 8.
    QCOMPARE(report.GetData(), report.GetBuffer() + 1);
    QCOMPARE(report.GetDataAt(3), report.GetBuffer() + 4);
    report.SetReportId(7);
    *report.GetDataAt(7) = 0x5A;
    QCOMPARE(report.GetReportId(), quint8(7));
    QCOMPARE(report.GetBuffer()[0], quint8(7));
    QCOMPARE(report.GetBuffer()[8], quint8(0x5A));
}

void TestCUsbHidReport::resizeKeepsBytesOnlyAtTheSameSize()
{
    CUsbHidReport report;
    FillCounting(report, 65, 1);
    const quint8* before = report.GetBuffer();
    // Resizing to the current size keeps the same allocation and its bytes.
    report.Resize(65);
    QCOMPARE(report.GetBuffer(), before);
    QCOMPARE(Bytes(report), Counting(65, 1));

    // Any other size yields zeroed bytes, here 9 of them.
    report.Resize(9);
    QCOMPARE(int(report.GetSize()), 9);
    QCOMPARE(Bytes(report), QByteArray(9, '\0'));
    FillCounting(report, 9, 1);
    // A data length of 64 means a size of 65, and as a change of size it zeroes the counting bytes
    // just written.
    report.SetDataLength(64);
    QCOMPARE(Bytes(report), QByteArray(65, '\0'));
}

// An interface without reports of a kind has a capability length of 0; a report sized for it
// still holds its report id byte instead of an empty buffer with a data length of 65535.
void TestCUsbHidReport::resizeToZeroKeepsTheReportIdByte()
{
    CUsbHidReport report(64);
    report.Resize(0);
    QCOMPARE(int(report.GetSize()), 1);
    QCOMPARE(int(report.GetDataLength()), 0);
    QVERIFY(report.GetBuffer() != nullptr);
}

void TestCUsbHidReport::copy_data()
{
    QTest::addColumn<int>("targetSize");
    QTest::addColumn<int>("sourceSize");
    QTest::addColumn<int>("expectedSize");
    // The target is resized to the source only when the source's data length exceeds the target's
    // data length taken modulo 256; for a target of 300, 299 modulo 256 is 43, so a source of 65
    // with 64 resizes it to 65 while a source of 40 with 39 leaves the 300 bytes in place.
    QTest::newRow("65 into default") << 1 << 65 << 65;
    QTest::newRow("9 into 65 keeps 65") << 65 << 9 << 65;
    QTest::newRow("65 into 9 grows") << 9 << 65 << 65;
    QTest::newRow("256 into 65 grows") << 65 << 256 << 256;
    QTest::newRow("1 into 256 keeps 256") << 256 << 1 << 256;
    QTest::newRow("65 into 300 shrinks by the 8-bit measure") << 300 << 65 << 65;
    QTest::newRow("40 into 300 reuses") << 300 << 40 << 300;
}

// The source's bytes land at the start; the target's bytes beyond them keep their values.
void TestCUsbHidReport::copy()
{
    QFETCH(int, targetSize);
    QFETCH(int, sourceSize);
    QFETCH(int, expectedSize);
    CUsbHidReport target;
    FillCounting(target, quint16(targetSize), 0x80);
    CUsbHidReport source;
    FillCounting(source, quint16(sourceSize), 1);

    target.Copy(source);

    QCOMPARE(int(target.GetSize()), expectedSize);
    const QByteArray bytes = Bytes(target);
    QCOMPARE(bytes.left(sourceSize), Counting(sourceSize, 1));
    // A kept target still shows its own counting bytes after the copied ones; a resized one shows
    // zeros there.
    if (expectedSize == targetSize)
        QCOMPARE(bytes.mid(sourceSize), Counting(targetSize, 0x80).mid(sourceSize));
    else
        QCOMPARE(bytes.mid(sourceSize), QByteArray(expectedSize - sourceSize, '\0'));
}

void TestCUsbHidReport::copyIntoSameSizeReusesTheBuffer()
{
    CUsbHidReport target(64);
    const quint8* buffer = target.GetBuffer();
    CUsbHidReport source;
    FillCounting(source, 65, 3);
    target.Copy(source);
    // At equal sizes both Copy and assignment write into the buffer the target already had.
    target = source;
    QCOMPARE(target.GetBuffer(), buffer);
    QCOMPARE(Bytes(target), Counting(65, 3));
}

void TestCUsbHidReport::copyFromLongReportNeverOverrunsTheTarget_data()
{
    QTest::addColumn<int>("targetSize");
    QTest::addColumn<int>("sourceSize");
    // The 8-bit measure of the source (size - 1 modulo 256) is small, the real size is not.
    QTest::newRow("300 into 65") << 65 << 300;
    QTest::newRow("257 into default") << 1 << 257;
    QTest::newRow("513 into 256") << 256 << 513;
    QTest::newRow("1025 into 200") << 200 << 1025;
}

void TestCUsbHidReport::copyFromLongReportNeverOverrunsTheTarget()
{
    QFETCH(int, targetSize);
    QFETCH(int, sourceSize);
    CUsbHidReport target;
    target.Resize(quint16(targetSize));
    CUsbHidReport source;
    FillCounting(source, quint16(sourceSize), 9);

    target.Copy(source);

    // However small the source's 8-bit measure, such as 43 for 300 bytes against a target's 64,
    // the target must end up large enough for every source byte.
    QVERIFY(target.GetSize() >= sourceSize);
    QCOMPARE(Bytes(target).left(sourceSize), Counting(sourceSize, 9));
}

void TestCUsbHidReport::copyConstructionAndAssignment()
{
    CUsbHidReport source;
    FillCounting(source, 65, 0x10);
    const CUsbHidReport copy(source);
    QCOMPARE(Bytes(copy), Bytes(source));
    // The copy owns its own buffer instead of sharing the source's.
    QVERIFY(copy.GetBuffer() != source.GetBuffer());

    CUsbHidReport assigned;
    assigned = source;
    QCOMPARE(Bytes(assigned), Bytes(source));
}

void TestCUsbHidReport::selfAssignmentKeepsTheBytes()
{
    CUsbHidReport report;
    FillCounting(report, 33, 2);
    CUsbHidReport& alias = report;
    // Assigning through a reference to the same object must neither lose nor zero the bytes.
    report = alias;
    QCOMPARE(Bytes(report), Counting(33, 2));
}

namespace {
int g_DerivedDestroyed = 0;

class DerivedReport : public CUsbHidReport
{
public:
    DerivedReport() : CUsbHidReport(64) {}
    // Counts destructions so the test can see that deleting through a CUsbHidReport pointer
    // reaches the derived destructor.
    ~DerivedReport() override { ++g_DerivedDestroyed; }
};
} // namespace

void TestCUsbHidReport::destructionThroughTheBaseFreesDerivedReports()
{
    g_DerivedDestroyed = 0;
    CUsbHidReport* report = new DerivedReport;
    delete report;
    QCOMPARE(g_DerivedDestroyed, 1);
}

QTEST_GUILESS_MAIN(TestCUsbHidReport)
#include "tst_cusbhidreport.moc"
