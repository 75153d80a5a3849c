/*
 * Checks the application's Qt resource bundles. Each listed image must match its kind (judged from
 * its bytes, not its name), its size and its frame count, and must be stored uncompressed. Each
 * bundle root must hold exactly the listed files. The flag catalogue must hold one 100-pixel-wide
 * PNG per language name plus the two unknown-language flags. The language table must be stored
 * zlib-compressed and open with '{'. KindOf, ReadAll, FilesUnder and CountFrames serve the
 * data-driven tests, whose _data slots turn kApplicationImages and kFlagNames into one row per
 * file.
 */
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QResource>
#include <QSet>
#include <QtEndian>
#include <QtTest>

namespace {

// What a file's bytes say it is: "gif", "jpeg", "png" or, for a PNG whose
// pixels carry an alpha channel (grey or colour with alpha, or a tRNS chunk),
// "png-alpha"; "other" for anything else.
QString KindOf(const QByteArray& bytes)
{
    // Both GIF signature versions count as "gif".
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        return QStringLiteral("gif");
    }
    // A JPEG is recognised from its first three bytes only.
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        return QStringLiteral("jpeg");
    }
    static const char signature[] = "\x89PNG\r\n\x1A\n";
    // The length 8 is given explicitly, leaving out the array's terminating NUL.
    if (!bytes.startsWith(QByteArray(signature, 8))) {
        return QStringLiteral("other");
    }
    // Chunks: 4-byte big-endian length, 4-byte type, data, 4-byte CRC. IHDR
    // comes first; its colour type is data byte 9.
    bool alpha = false;
    qsizetype at = 8;
    // A whole length and type must be present before they are read; a file that ends mid-header
    // leaves the loop with whatever alpha was found so far.
    while (at + 8 <= bytes.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // Refuses a chunk whose data and CRC would run past the end: with a size of 100 and at 80,
        // any length over 8 is refused, because 80 + 4 + 4 + 8 + 4 = 100.
        if (length > quint32(bytes.size() - at - 12)) {
            return QStringLiteral("other");
        }
        if (type == "IHDR") {
            // IHDR data holds 13 bytes; fewer would leave no colour type to read.
            if (length < 13) {
                return QStringLiteral("other");
            }
            // Chunk data starts 8 bytes after at, so the colour type sits at at + 17; 4 and 6 are
            // the types with alpha.
            const int colourType = quint8(bytes.at(at + 8 + 9));
            alpha = colourType == 4 || colourType == 6;
        } else if (type == "tRNS") {
            // A tRNS chunk means transparency whatever the colour type.
            alpha = true;
        } else if (type == "IDAT") {
            // IHDR and tRNS come before the image data, so nothing after the first IDAT can change
            // the answer.
            break;
        }
        // Example: a 13-byte IHDR at offset 8 moves at to 8 + 12 + 13 = 33.
        at += 12 + qsizetype(length);
    }
    return alpha ? QStringLiteral("png-alpha") : QStringLiteral("png");
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives an empty array, which KindOf reports as "other", so the
        // comparison fails instead of the test stopping.
        return {};
    }
    return file.readAll();
}

// Every file below `root` in the registered bundles.
QSet<QString> FilesUnder(const QString& root)
{
    QSet<QString> files;
    // QDir::Files with Subdirectories lists files at any depth and no directory entries, so the
    // sets hold file paths only.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.insert(it.next());
    }
    return files;
}

// One expected application image: resource path, KindOf result, pixel size and frame count.
struct Image
{
    const char* path;
    const char* kind;
    int width;
    int height;
    int frames;
};

// Feeds both the applicationImage rows and the expected contents of :/icons, :/animations and
// :/images, so a new image must be added here.
const Image kApplicationImages[] = {
    {":/icons/res/flag_red.gif", "gif", 16, 16, 1},
    {":/icons/res/flag_green.gif", "gif", 16, 16, 1},
    {":/icons/res/k-icon-16x16.png", "png-alpha", 16, 16, 1},
    {":/icons/res/k-icon-32x32.png", "png-alpha", 32, 32, 1},
    {":/animations/res/wait.gif", "gif", 32, 32, 12},
    {":/images/res/splash.png", "png-alpha", 640, 421, 1},
    {":/images/res/k.png", "png-alpha", 121, 102, 1},
    {":/images/res/viking.png", "png-alpha", 420, 600, 1},
    {":/images/res/FrieseVlag.gif", "gif", 325, 217, 1},
    {":/images/res/FrieseVlagHeart.gif", "gif", 42, 24, 1},
    {":/images/res/kordalis zorbel.jpg", "jpeg", 400, 243, 1},
    {":/images/res/petals.png", "png-alpha", 97, 95, 1},
};

// Each name is the row name in catalogueFlag and, through FlagPath, one expected file under
// :/flags.
const char* const kFlagNames[] = {
    "Albania", "Armenia", "Bosnia_and_Herzegovina", "Bulgaria", "Catalonia", "Croatia",
    "Denmark", "Estonia", "Finland", "France", "Friesland", "Germany", "Greece", "Hejaz_1917",
    "Hungary", "Iceland", "India", "Israel", "Italy", "Japan", "Latvia", "Lithuania",
    "Macedonia", "Malta", "Norway", "Poland", "Portugal", "Romania", "Russia", "Serbia",
    "Slovakia", "Slovenia", "South_Africa", "South_Korea", "Spain", "Sweden", "Thailand",
    "Turkey", "Ukraine", "Vietnam", "Wales", "the_Arab_League", "the_Czech_Republic",
    "the_Netherlands", "the_Peoples_Republic_of_China", "the_Philippines",
    "the_United_Kingdom",
};

const QString kFlagDirectory = QStringLiteral(":/flags/res/flags/");
const QString kUnknownFlag = QStringLiteral(":/flags/res/flags/100px-UNKNOWN_flag.png");
const QString kTransparentUnknownFlag =
    QStringLiteral(":/flags/res/flags/100px-TRANSPARENT_UNKNOWN_flag.png");

QString FlagPath(const char* name)
{
    // Example: "Japan" gives :/flags/res/flags/100px-Flag_of_Japan.png.
    return kFlagDirectory + QStringLiteral("100px-Flag_of_") + QLatin1String(name) +
           QStringLiteral(".png");
}

// Reads every frame; each must have the given size. Returns the frame count.
int CountFrames(const QString& path, const QSize& size)
{
    QImageReader reader(path);
    int frames = 0;
    // A null frame or a frame of another size returns -1, which no row expects, so a broken frame
    // fails the comparison.
    while (reader.canRead()) {
        const QImage frame = reader.read();
        if (frame.isNull() || frame.size() != size) {
            return -1;
        }
        ++frames;
    }
    return frames;
}

} // namespace

class tst_Bundles : public QObject
{
    Q_OBJECT

private slots:
    void applicationImage_data();
    void applicationImage();
    void applicationBundleHoldsNothingElse();
    void waitAnimationPlaysTwelveFrames();
    void dialogIconIsInNoBundle();
    void catalogueFlag_data();
    void catalogueFlag();
    void unknownLanguageFlags();
    void catalogueBundleHoldsNothingElse();
    void languageTableIsStoredCompressed();
};

void tst_Bundles::applicationImage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("frames");
    for (const Image& image : kApplicationImages) {
        // The row is named after the resource path, so a failing row names its file.
        QTest::newRow(image.path) << QString::fromUtf8(image.path) << QString::fromLatin1(image.kind)
                                  << QSize(image.width, image.height) << image.frames;
    }
}

void tst_Bundles::applicationImage()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(int, frames);

    QCOMPARE(KindOf(ReadAll(path)), kind);
    QImageReader reader(path);
    // The header size is checked first; CountFrames then decodes every frame against that same
    // size.
    QCOMPARE(reader.size(), size);
    QCOMPARE(CountFrames(path, size), frames);
    // Images are stored as they are: compressing them again gains nothing.
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
}

void tst_Bundles::applicationBundleHoldsNothingElse()
{
    QSet<QString> expected;
    for (const Image& image : kApplicationImages) {
        expected.insert(QString::fromUtf8(image.path));
    }
    // The union of three bundle roots; any file extra or missing from the table makes the sets
    // differ.
    const QSet<QString> found = FilesUnder(QStringLiteral(":/icons")) +
                                FilesUnder(QStringLiteral(":/animations")) +
                                FilesUnder(QStringLiteral(":/images"));
    QCOMPARE(found, expected);
}

void tst_Bundles::waitAnimationPlaysTwelveFrames()
{
    // As the progress dialog plays it.
    QMovie movie(QStringLiteral(":/animations/res/wait.gif"));
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 12);
    QList<QImage> frames;
    for (int i = 0; i < 12; ++i) {
        // QVERIFY returns from the test at the first frame that cannot be reached.
        QVERIFY(movie.jumpToFrame(i));
        QCOMPARE(movie.currentImage().size(), QSize(32, 32));
        // Brought to one pixel format so that the comparison below does not hinge on the format
        // each frame was decoded in.
        frames.append(movie.currentImage().convertToFormat(QImage::Format_ARGB32));
    }
    // The indicator moves: no frame repeats the one before it.
    for (int i = 0; i < 12; ++i) {
        // The index wraps with % 12, so the step from frame 11 back to frame 0 must also change
        // the picture; a failure prints i.
        QVERIFY2(frames.at(i) != frames.at((i + 1) % 12), qPrintable(QString::number(i)));
    }
}

void tst_Bundles::dialogIconIsInNoBundle()
{
    // The ':' prefix makes QFile look among the registered resources, so this fails if any bundle
    // holds the icon.
    QVERIFY(!QFile::exists(QStringLiteral(":/icons/res/ApplicationIcon.ico")));
}

void tst_Bundles::catalogueFlag_data()
{
    QTest::addColumn<QString>("path");
    for (const char* name : kFlagNames) {
        QTest::newRow(name) << FlagPath(name);
    }
}

void tst_Bundles::catalogueFlag()
{
    QFETCH(QString, path);
    // Both "png" and "png-alpha" pass.
    QVERIFY(KindOf(ReadAll(path)).startsWith(QLatin1String("png")));
    const QImage image(path);
    QCOMPARE(image.width(), 100);
    // The width is fixed at 100, while the height may be anything from 50 to 76; a failure prints
    // the height found.
    QVERIFY2(image.height() >= 50 && image.height() <= 76, qPrintable(QString::number(image.height())));
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
}

void tst_Bundles::unknownLanguageFlags()
{
    QCOMPARE(KindOf(ReadAll(kUnknownFlag)), QStringLiteral("png-alpha"));
    QCOMPARE(KindOf(ReadAll(kTransparentUnknownFlag)), QStringLiteral("png-alpha"));

    // Converted to ARGB32 so that qAlpha reads a real alpha value for every pixel.
    const QImage unknown = QImage(kUnknownFlag).convertToFormat(QImage::Format_ARGB32);
    const QImage transparent =
        QImage(kTransparentUnknownFlag).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(unknown.size(), QSize(100, 69));
    QCOMPARE(transparent.size(), QSize(100, 69));
    QSet<QRgb> colours;
    for (int y = 0; y < 69; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Every pixel of the plain unknown flag must be opaque, and every pixel of the
            // transparent one fully transparent.
            QCOMPARE(qAlpha(unknown.pixel(x, y)), 255);
            QCOMPARE(qAlpha(transparent.pixel(x, y)), 0);
            colours.insert(unknown.pixel(x, y));
        }
    }
    // Coloured fields with a mark over them, not a blank.
    QVERIFY(colours.size() > 2);
}

void tst_Bundles::catalogueBundleHoldsNothingElse()
{
    // The two unknown-language flags plus one file per language name; anything else under :/flags
    // fails.
    QSet<QString> expected{kUnknownFlag, kTransparentUnknownFlag};
    for (const char* name : kFlagNames) {
        expected.insert(FlagPath(name));
    }
    QCOMPARE(FilesUnder(QStringLiteral(":/flags")), expected);
    // The :/other bundle must hold the language table and nothing more.
    QCOMPARE(FilesUnder(QStringLiteral(":/other")),
             QSet<QString>{QStringLiteral(":/other/res/languagenames.json")});
}

void tst_Bundles::languageTableIsStoredCompressed()
{
    const QString path = QStringLiteral(":/other/res/languagenames.json");
    const QResource table(path);
    QVERIFY(table.isValid());
    QCOMPARE(table.compressionAlgorithm(), QResource::ZlibCompression);
    const QByteArray text = ReadAll(path);
    // QFile returns the inflated bytes, so their count must equal uncompressedSize, while size()
    // is the stored length and must be smaller.
    QCOMPARE(qint64(text.size()), table.uncompressedSize());
    QVERIFY(qint64(table.size()) < table.uncompressedSize());
    // A JSON object opens with '{'.
    QVERIFY(text.startsWith('{'));
}

QTEST_MAIN(tst_Bundles)
#include "tst_bundles.moc"
