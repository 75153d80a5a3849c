/*
 * Stands up an update run's surroundings: it can plug a simulated keyboard into the fake sysfs
 * tree, builds one repository language image per configured id and two system images, starts the
 * test server and publishes all of it as one tree. Every knob that changes the repository's files
 * edits the fixture's own maps and then calls publish, which rebuilds the whole tree and hands it
 * to the server. The expected-flash helpers predict the keyboard's files after a run from a flash
 * snapshot and the files the repository holds.
 */
#include "UpdateRunFixture.h"

#include "CTestRepositoryTree.h"
#include "KeyboardFlash.h"
#include "KtfImageBuilder.h"

#include <algorithm>

namespace {

// A repository file differs from what the keyboard holds in its body and its length,
// so that a file left unwritten shows in a comparison.
constexpr int RepositoryBodyExtra = 50;
// Each generated body takes a seed from this base: language files add their id, system images add
// 1000 plus their type byte, so a language id below 1000 never shares a seed with a system image.
constexpr quint32 RepositorySeedBase = 0x10000;

// A total of zero or less keeps the builder's default body plus RepositoryBodyExtra. Otherwise the
// header is subtracted and clamped at 0, so a total of HeaderSize + 100 gives a 100-byte body and
// a total smaller than the header gives an empty one.
int bodySizeFor(int totalSize, int defaultBodySize)
{
    if (totalSize <= 0)
        return defaultBodySize + RepositoryBodyExtra;
    return qMax(0, totalSize - KtfImageBuilder::HeaderSize);
}

// Maps an image's type byte to the device file type it is stored under on the keyboard. Any other
// type gives 0, which expectedFlashAfterUpdate takes as "not stored".
quint8 deviceTypeOfImage(const QByteArray& image)
{
    switch (static_cast<quint8>(image.at(KtfImageBuilder::TypeOffset))) {
    case KtfImageBuilder::StringTableImageType:
        return UpdateRunFixture::StringTableDeviceType;
    case KtfImageBuilder::U2kcTableImageType:
        return UpdateRunFixture::U2kcTableDeviceType;
    default:
        return 0;
    }
}

// The image must reach two bytes past LanguageIdOffset before its language id field is compared.
bool carriesLanguage(const QByteArray& image, quint16 languageId)
{
    return KtfImageBuilder::isValidImage(image) &&
           image.size() >= KtfImageBuilder::LanguageIdOffset + 2 &&
           KtfImageBuilder::languageIdField(image) == languageId;
}

} // namespace

const QString UpdateRunFixture::SystemImagesDirectory = QStringLiteral("SystemImages");
const QString UpdateRunFixture::FirmwareDirectory = QStringLiteral("Firmware");
const QString UpdateRunFixture::StringTableName = QStringLiteral("0-string-table.ktf");
const QString UpdateRunFixture::U2kcTableName = QStringLiteral("1-u2kc-table.ktf");
const QString UpdateRunFixture::FirmwareName = QStringLiteral("zorbel-firmware-1.13.bin");

// The keyboard and its old system images are set up first so that m_initialFlash, taken last,
// includes them. publish runs only after both image sets are filled.
UpdateRunFixture::UpdateRunFixture(const UpdateRunOptions& options) : m_options(options)
{
    if (m_options.plugKeyboard) {
        m_keyboard = SimulatedKeyboard::plugInto(m_sysfs, m_options.keyboard);
        if (m_options.oldSystemImagesOnKeyboard)
            storeOldSystemImages();
    }
    // A duplicate id replaces the same map entry, so it is served once.
    for (const quint16 id : m_options.repositoryLanguages)
        m_languageFiles.insert(languageFileName(id), makeLanguageImage(id));
    m_systemImages = {
        qMakePair(StringTableName, makeSystemImage(KtfImageBuilder::StringTableImageType)),
        qMakePair(U2kcTableName, makeSystemImage(KtfImageBuilder::U2kcTableImageType))};
    // A failed start is kept rather than thrown; isValid reports it.
    m_serverStarted = m_server.Start();
    publish();
    // Taken once. expectedFlashAfterUpdate() without arguments predicts from this snapshot.
    m_initialFlash = flash();
}

UpdateRunFixture::~UpdateRunFixture()
{
    m_server.Stop();
}

bool UpdateRunFixture::isValid() const
{
    return m_sysfs.isValid() && m_serverStarted;
}

QString UpdateRunFixture::repositoryAddress() const
{
    if (m_options.basePath.isEmpty())
        return m_server.Address();
    return m_server.Address() + QLatin1Char('/') + m_options.basePath;
}

QString UpdateRunFixture::languageFileName(quint16 languageId)
{
    // E.g. id 180 gives "language-180.ktf".
    return QStringLiteral("language-%1.ktf").arg(languageId);
}

QByteArray UpdateRunFixture::makeLanguageImage(quint16 languageId) const
{
    return KtfImageBuilder::languageFile(languageId)
        .withBodySize(
            bodySizeFor(m_options.languageFileSize, KtfImageBuilder::DefaultLanguageBodySize),
            RepositorySeedBase + languageId)
        .build();
}

QByteArray UpdateRunFixture::makeSystemImage(quint8 imageType) const
{
    return KtfImageBuilder::systemImage(imageType)
        .withBodySize(
            bodySizeFor(m_options.systemImageSize, KtfImageBuilder::DefaultSystemImageBodySize),
            RepositorySeedBase + 1000u + imageType)
        .build();
}

void UpdateRunFixture::setLanguageFile(const QString& name, const QByteArray& image)
{
    m_languageFiles.insert(name, image);
    publish();
}

void UpdateRunFixture::removeLanguageFile(quint16 languageId)
{
    m_languageFiles.remove(languageFileName(languageId));
    publish();
}

void UpdateRunFixture::corruptLanguageFile(quint16 languageId)
{
    const auto it = m_languageFiles.find(languageFileName(languageId));
    // An absent file, or one with no byte past the header, is left as it is and nothing is
    // republished.
    if (it == m_languageFiles.end() || it->size() <= KtfImageBuilder::HeaderSize)
        return;
    (*it)[it->size() - 1] = static_cast<char>(it->at(it->size() - 1) ^ 0x5A);
    publish();
}

void UpdateRunFixture::setSystemImages(const QList<QPair<QString, QByteArray>>& images)
{
    m_systemImages = images;
    publish();
}

void UpdateRunFixture::setStringTableType(quint8 imageType)
{
    // Only an entry named StringTableName is replaced; without one, the images stay as they are
    // but are republished.
    for (auto& entry : m_systemImages) {
        if (entry.first == StringTableName)
            entry.second = makeSystemImage(imageType);
    }
    publish();
}

void UpdateRunFixture::keepSingleSystemImage()
{
    // Keeps the first entry only, which is the string table in the default list; an empty list
    // stays empty.
    m_systemImages = m_systemImages.mid(0, 1);
    publish();
}

void UpdateRunFixture::failRequest(const QString& path, int status)
{
    setAnswer(path, TestRepositoryAnswer_t::WithStatus(status));
}

void UpdateRunFixture::stallRequest(const QString& path)
{
    setAnswer(path, TestRepositoryAnswer_t::Silence());
}

void UpdateRunFixture::closeDuringRequest(const QString& path)
{
    setAnswer(path, TestRepositoryAnswer_t::BrokenBody());
}

void UpdateRunFixture::setAnswer(const QString& path, const TestRepositoryAnswer_t& answer)
{
    // Answers are kept by full server path, so the base directory is prepended here. publish
    // replaces only the tree, so answers survive it.
    m_server.SetAnswer(serverPath(path), answer);
}

void UpdateRunFixture::clearAnswers()
{
    m_server.ClearAnswers();
}

QByteArray UpdateRunFixture::expectedLanguageImage(quint16 languageId) const
{
    // The map runs in name order, so the first valid image carrying the id wins, whatever its file
    // name.
    for (const QByteArray& image : m_languageFiles) {
        if (carriesLanguage(image, languageId))
            return image;
    }
    return QByteArray();
}

QList<quint16> UpdateRunFixture::expectedUpdateLanguages() const
{
    QList<quint16> languages = m_keyboard ? m_keyboard->installedLanguageIds() : QList<quint16>();
    // A keyboard with 200 installed is also expected to get 202, appended at the end. The default
    // {180, 200, 265} becomes {180, 200, 265, 202}.
    if (languages.contains(200) && !languages.contains(202))
        languages.append(202);
    return languages;
}

UpdateRunFixture::FlashContents_t UpdateRunFixture::flash() const
{
    FlashContents_t contents;
    // With no keyboard plugged the flash is empty.
    if (!m_keyboard)
        return contents;
    const KeyboardFirmware& firmware = m_keyboard->firmware();
    // Every type value from 0 to 255 is asked for its indexes, so no stored file type is missed.
    for (int type = 0; type < 256; ++type) {
        for (const quint8 index : firmware.fileIndexes(static_cast<quint8>(type)))
            contents.insert(FileKey_t(static_cast<quint8>(type), index),
                            firmware.file(static_cast<quint8>(type), index));
    }
    return contents;
}

UpdateRunFixture::FlashContents_t UpdateRunFixture::expectedFlashAfterUpdate() const
{
    return expectedFlashAfterUpdate(m_initialFlash);
}

UpdateRunFixture::FlashContents_t
UpdateRunFixture::expectedFlashAfterUpdate(const FlashContents_t& before) const
{
    FlashContents_t contents = before;
    for (const quint16 id : expectedUpdateLanguages()) {
        const QByteArray image = expectedLanguageImage(id);
        // A language without a matching repository image keeps its entry from before.
        if (!image.isEmpty())
            contents.insert(FileKey_t(LanguageDeviceType, KeyboardFlash::languageFileIndex(id)),
                            image);
    }
    // Only the first two system images in list order count. An invalid image or an unknown type
    // gives 0 and is skipped, so the old entry stays. Each goes to index 0 of its device type, and
    // a later image of the same type overwrites an earlier one.
    for (int i = 0; i < qMin(2, m_systemImages.size()); ++i) {
        const QByteArray& image = m_systemImages.at(i).second;
        const quint8 type = KtfImageBuilder::isValidImage(image) ? deviceTypeOfImage(image) : 0;
        if (type != 0)
            contents.insert(FileKey_t(type, 0), image);
    }
    return contents;
}

QList<UpdateRunFixture::FileKey_t> UpdateRunFixture::differingFiles(const FlashContents_t& a,
                                                                    const FlashContents_t& b)
{
    // Takes the union of both key sets; QPair sorts by type, then index, so the result has a
    // stable order.
    QList<FileKey_t> keys = a.keys();
    for (const FileKey_t& key : b.keys()) {
        if (!a.contains(key))
            keys.append(key);
    }
    std::sort(keys.begin(), keys.end());
    QList<FileKey_t> differing;
    for (const FileKey_t& key : keys) {
        // A key present on only one side differs even when the present value is empty, because
        // value() also returns empty for the absent side.
        if (a.value(key) != b.value(key) || a.contains(key) != b.contains(key))
            differing.append(key);
    }
    return differing;
}

QStringList UpdateRunFixture::requestedPaths() const
{
    // With a base path this is the base plus a trailing slash, e.g. "kordalis/zorbel/". Without
    // one it is empty, which every path starts with. Paths outside the base are returned whole.
    const QString prefix = serverPath(QString());
    QStringList paths;
    for (const QString& path : m_server.RequestedPaths())
        paths.append(path.startsWith(prefix) ? path.mid(prefix.size()) : path);
    return paths;
}

void UpdateRunFixture::clearRequestLog()
{
    m_server.ClearRequests();
}

QString UpdateRunFixture::serverPath(const QString& path) const
{
    if (m_options.basePath.isEmpty())
        return path;
    return m_options.basePath + QLatin1Char('/') + path;
}

void UpdateRunFixture::storeOldSystemImages()
{
    KeyboardFirmware& firmware = m_keyboard->firmware();
    // Built with the builder's default body; with systemImageSize 0 the repository's images get
    // RepositoryBodyExtra more body bytes, so the two differ in length.
    firmware.setFile(StringTableDeviceType, 0,
                     KtfImageBuilder::systemImage(KtfImageBuilder::StringTableImageType).build());
    firmware.setFile(U2kcTableDeviceType, 0,
                     KtfImageBuilder::systemImage(KtfImageBuilder::U2kcTableImageType).build());
}

void UpdateRunFixture::publish()
{
    // The tree is rebuilt from scratch each time, so a removed file vanishes and every directory's
    // filelist.php matches its current files.
    TestRepositoryFiles_t languages;
    for (auto it = m_languageFiles.constBegin(); it != m_languageFiles.constEnd(); ++it)
        languages.append(qMakePair(it.key(), it.value()));
    CTestRepositoryTree tree;
    const QString base = m_options.basePath;
    tree.AddDirectory(base, languages);
    tree.AddDirectory(CTestRepositoryTree::Join(base, SystemImagesDirectory), m_systemImages);
    // The Firmware directory always holds the same single file.
    tree.AddDirectory(CTestRepositoryTree::Join(base, FirmwareDirectory),
                      {qMakePair(FirmwareName, QByteArray("ZORBEL firmware 1.13\n"))});
    // Replaces the server's whole tree; the server then serves the new tree.
    m_server.SetTree(tree);
}
