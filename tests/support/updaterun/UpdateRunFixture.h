#pragma once

#include "CTestRepositoryServer.h"
#include "FakeSysfs.h"
#include "SimulatedKeyboard.h"
#include "UpdateRunOptions.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Everything an update run talks to, stood up for one test: a simulated keyboard on a
// fixture sysfs tree and a test repository server on 127.0.0.1 whose tree holds real Ktf
// images, served as base64 text with a "filelist.php" in every directory:
//
//   <base>/filelist.php, <base>/language-<id>.ktf ...   the language files
//   <base>/SystemImages/filelist.php, 0-string-table.ktf (type 5), 1-u2kc-table.ktf (type 2)
//   <base>/Firmware/filelist.php, one firmware file that nothing downloads
//
//   UpdateRunFixture fixture;                       // see UpdateRunOptions for the defaults
//   fixture.removeLanguageFile(265);                // knobs change the tree at once
//   CUpdateEngine engine;                           // declared after the fixture: the
//   engine.SetRepositoryBaseAddress(fixture.repositoryAddress());  // tree outlives it
//   ... run ...
//   QCOMPARE(fixture.flash(), fixture.expectedFlashAfterUpdate());
//   QCOMPARE(fixture.requestedPaths().first(), QStringLiteral("filelist.php"));
//
// Paths given to and returned by the fixture are relative to the base directory. The
// keyboard's own knobs (faults, latency, unplug and replug) are reached through keyboard().
class UpdateRunFixture
{
public:
    // A file on the keyboard: device file type and index.
    using FileKey_t = QPair<quint8, quint8>;
    using FlashContents_t = QMap<FileKey_t, QByteArray>;

    static constexpr quint8 LanguageDeviceType = 5;
    static constexpr quint8 StringTableDeviceType = 3;
    static constexpr quint8 U2kcTableDeviceType = 2;

    static const QString SystemImagesDirectory;
    static const QString FirmwareDirectory;
    static const QString StringTableName;
    static const QString U2kcTableName;
    static const QString FirmwareName;

    explicit UpdateRunFixture(const UpdateRunOptions& options = UpdateRunOptions());
    ~UpdateRunFixture();

    UpdateRunFixture(const UpdateRunFixture&) = delete;
    UpdateRunFixture& operator=(const UpdateRunFixture&) = delete;

    // The tree was made and the server listens.
    bool isValid() const;
    const UpdateRunOptions& options() const { return m_options; }

    FakeSysfs& sysfs() { return m_sysfs; }
    // Null when the options plug no keyboard.
    SimulatedKeyboard* keyboard() const { return m_keyboard; }
    CTestRepositoryServer& server() { return m_server; }
    // Host, port and base path without a scheme: the engine's repository base address.
    QString repositoryAddress() const;

    // Repository images, raw (the fixture encodes them as the server sends them).
    static QString languageFileName(quint16 languageId);
    // The repository's file for a language: a valid image that differs from the one the
    // keyboard is given for the same id.
    QByteArray makeLanguageImage(quint16 languageId) const;
    QByteArray makeSystemImage(quint8 imageType) const;

    // Knobs on the repository's tree; each is served from the next request on.
    void setLanguageFile(const QString& name, const QByteArray& image);
    void removeLanguageFile(quint16 languageId);
    // Damages the body of the language's file, so that its CRC no longer matches.
    void corruptLanguageFile(quint16 languageId);
    // The files of "SystemImages", in list order (the run takes them in name order):
    // pairs of name and image.
    void setSystemImages(const QList<QPair<QString, QByteArray>>& images);
    // Replaces the string table with a valid image of another type byte.
    void setStringTableType(quint8 imageType);
    // Only the string table stays in "SystemImages".
    void keepSingleSystemImage();

    // Knobs on the answers, by path relative to the base directory ("filelist.php",
    // "SystemImages/filelist.php", "language-180.ktf").
    void failRequest(const QString& path, int status = 404);
    // Reads the request and never answers.
    void stallRequest(const QString& path);
    // Announces the whole body, sends half of it and closes the connection.
    void closeDuringRequest(const QString& path);
    void setAnswer(const QString& path, const TestRepositoryAnswer_t& answer);
    void clearAnswers();

    // What the repository holds now, decoded: name to image, in name order.
    QMap<QString, QByteArray> languageFiles() const { return m_languageFiles; }
    QList<QPair<QString, QByteArray>> systemImages() const { return m_systemImages; }
    // The image a run uploads for a language: the first file in name order that passes
    // its check and carries the id; empty when there is none.
    QByteArray expectedLanguageImage(quint16 languageId) const;
    // The languages a run updates: the installed ones, plus 202 after 200.
    QList<quint16> expectedUpdateLanguages() const;

    // The keyboard's flash now, as it was when the fixture was made, and as a run that
    // uploads every file it finds leaves it.
    FlashContents_t flash() const;
    FlashContents_t initialFlash() const { return m_initialFlash; }
    FlashContents_t expectedFlashAfterUpdate() const;
    // The same, from flash contents taken after the test changed the keyboard's files.
    FlashContents_t expectedFlashAfterUpdate(const FlashContents_t& before) const;
    // Keys of the files that differ between two flash contents (added, changed, gone).
    static QList<FileKey_t> differingFiles(const FlashContents_t& a, const FlashContents_t& b);

    // The server's request log, paths relative to the base directory, in arrival order.
    QStringList requestedPaths() const;
    void clearRequestLog();

private:
    QString serverPath(const QString& path) const;
    void storeOldSystemImages();
    void publish();

    UpdateRunOptions m_options;
    FakeSysfs m_sysfs;
    SimulatedKeyboard* m_keyboard = nullptr;
    CTestRepositoryServer m_server;
    bool m_serverStarted = false;
    QMap<QString, QByteArray> m_languageFiles;
    QList<QPair<QString, QByteArray>> m_systemImages;
    FlashContents_t m_initialFlash;
};
