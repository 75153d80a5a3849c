// Named mutexes: existence within a process and across processes, and safe lock-file names.

#include <windows.h>

#include <PlatformConfig.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Creates a mutex and reports whether the name existed before; null handle on failure.
HANDLE create(const char* name, bool& existed)
{
    HANDLE handle = CreateMutexA(nullptr, FALSE, name);
    // ERROR_ALREADY_EXISTS comes together with a valid handle, so the error is read at once after
    // the call, before anything can change it.
    existed = GetLastError() == ERROR_ALREADY_EXISTS;
    return handle;
}

} // namespace

class tst_NamedMutex : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole test object and is removed with it. m_lockDir names
    // a fresh subdirectory for each test function.
    QTemporaryDir m_dir;
    QString m_lockDir;

    // Starts the holder and returns what it printed ("created"/"exists").
    QByteArray startHolder(QProcess& holder, const char* name)
    {
        // NAMEDMUTEX_HOLDER is the holder program's path, fixed at build time. The two arguments
        // become its argv[1] and argv[2]. On a start or read timeout an empty array comes back, so
        // the caller's comparison fails instead of hanging.
        holder.start(QStringLiteral(NAMEDMUTEX_HOLDER), {m_lockDir, QString::fromLatin1(name)});
        if (!holder.waitForStarted(5000) || !holder.waitForReadyRead(5000))
            return QByteArray();
        return holder.readLine().trimmed();
    }

private slots:
    void init()
    {
        // Each test function gets its own numbered lock directory. Lock files left by one test
        // therefore cannot make a name exist in the next.
        m_lockDir = m_dir.path() + "/locks" + QString::number(nextDirectoryNumber());
        Platform::SetMutexDirectory(m_lockDir.toLocal8Bit().constData());
    }
    void cleanup() { Platform::SetMutexDirectory(nullptr); }

    void secondCreateInTheSameProcessSeesTheFirst()
    {
        bool existed = true;
        // Trace: the first create is new. The second create of the same name reports existing but
        // still gives a handle. A different name is independent. Once both handles of
        // "claimdevice_1a" are closed, creating it again is new.
        HANDLE first = create("claimdevice_1a", existed);
        QVERIFY(first);
        QVERIFY(!existed);
        HANDLE second = create("claimdevice_1a", existed);
        QVERIFY(second); // the handle is returned anyway
        QVERIFY(existed);
        HANDLE other = create("claimdevice_1b", existed);
        QVERIFY(!existed);
        QVERIFY(CloseHandle(first));
        QVERIFY(CloseHandle(second));
        HANDLE again = create("claimdevice_1a", existed);
        QVERIFY(!existed); // gone with its last handle
        CloseHandle(again);
        CloseHandle(other);
        // The handle was closed just above, so a second close must fail.
        QVERIFY(!CloseHandle(other));
    }

    void localNamespaceIsTheDefault()
    {
        bool existed = false;
        HANDLE plain = create("name", existed);
        // A plain name and the same name under "Local\\" are one mutex.
        HANDLE local = create("Local\\name", existed);
        QVERIFY(existed);
        CloseHandle(local);
        CloseHandle(plain);
    }

    void unnamedMutexesAreIndependent()
    {
        bool existed = true;
        // A null name and an empty name both create unnamed mutexes, and neither is ever reported
        // as already existing.
        HANDLE a = create(nullptr, existed);
        QVERIFY(a && !existed);
        HANDLE b = create("", existed);
        QVERIFY(b && !existed);
        CloseHandle(a);
        CloseHandle(b);
    }

    void namesNeverLeaveTheLockDirectory_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("parent path") << QByteArray("../../escaped");
        QTest::newRow("absolute path") << QByteArray("/tmp/escaped");
        QTest::newRow("dot-dot") << QByteArray("..");
        QTest::newRow("global namespace") << QByteArray("Global\\x");
        QTest::newRow("control characters") << QByteArray("a\nb\tc");
    }
    // Every hostile name must map to one file inside m_lockDir, and it must map the same way each
    // time: the second create sees the first. Nothing may appear beside the temporary directory or
    // under /tmp.
    void namesNeverLeaveTheLockDirectory()
    {
        QFETCH(QByteArray, name);
        bool existed = true;
        HANDLE handle = create(name.constData(), existed);
        QVERIFY(handle);
        QVERIFY(!existed);
        HANDLE second = create(name.constData(), existed);
        QVERIFY(existed);
        const QStringList entries =
            QDir(m_lockDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(entries.size(), 2); // the lock file and the directory guard
        QVERIFY(!QFileInfo::exists(m_dir.path() + "/escaped"));
        QVERIFY(!QFileInfo::exists("/tmp/escaped"));
        CloseHandle(second);
        CloseHandle(handle);
    }

    void similarNamesStayDistinct()
    {
        bool existed = true;
        // "a/b", "a_b" and "a%2Fb" must map to three different lock files. If any two shared a
        // file, the later create would report existing.
        HANDLE slash = create("a/b", existed);
        HANDLE underscore = create("a_b", existed);
        QVERIFY(!existed);
        HANDLE escape = create("a%2Fb", existed);
        QVERIFY(!existed);
        CloseHandle(slash);
        CloseHandle(underscore);
        CloseHandle(escape);
    }

    void overlongNameIsRefused()
    {
        bool existed = false;
        const QByteArray name(300, 'n');
        // A 300-character name gets no handle and ERROR_FILENAME_EXCED_RANGE.
        QVERIFY(!create(name.constData(), existed));
        QCOMPARE(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    }

    void visibleToAnotherProcess()
    {
        QProcess holder;
        // The holder creates the name first, so this process must see it as existing. After the
        // holder has exited and this handle is closed, the name is new again. A second holder then
        // sees this process's handle.
        QCOMPARE(startHolder(holder, "claimdevice_2c"), QByteArray("created"));
        bool existed = false;
        HANDLE mine = create("claimdevice_2c", existed);
        QVERIFY(existed);
        CloseHandle(mine);
        // Closing stdin gives the holder EOF. Its read loop ends, it closes the mutex and exits
        // with 0.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 0);
        HANDLE after = create("claimdevice_2c", existed);
        QVERIFY(!existed);

        QProcess second;
        QCOMPARE(startHolder(second, "claimdevice_2c"), QByteArray("exists"));
        second.closeWriteChannel();
        QVERIFY(second.waitForFinished(5000));
        CloseHandle(after);
    }

    void goneWhenTheHoldingProcessDies()
    {
        QProcess holder;
        QCOMPARE(startHolder(holder, "claimdevice_3d"), QByteArray("created"));
        // Killing the holder skips its CloseHandle, yet the name must be free afterwards. Process
        // death alone releases the lock.
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        bool existed = true;
        HANDLE mine = create("claimdevice_3d", existed);
        QVERIFY(mine);
        QVERIFY(!existed);
        CloseHandle(mine);
    }

private:
    static int nextDirectoryNumber()
    {
        // A function-local static, so numbering runs 1, 2, 3, … across all test functions of one
        // run.
        static int counter = 0;
        return ++counter;
    }
};

QTEST_GUILESS_MAIN(tst_NamedMutex)
#include "tst_namedmutex.moc"
