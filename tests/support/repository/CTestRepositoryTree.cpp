/*
 * Keeps a test repository as a map from path to stored bytes. AddDirectory base64-encodes each
 * given file under a directory and adds that directory's filelist.php, one CRLF-terminated line of
 * encoded size and name per file. SetFile and RemoveFile edit single entries as given, and WriteTo
 * copies the map to disk below a root.
 */
#include "CTestRepositoryTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void CTestRepositoryTree::AddDirectory(const QString& dir, const TestRepositoryFiles_t& files)
{
    // The listing gives the size of the base64 text, not of the raw file: a 3-byte file is stored
    // as 4 characters and listed as "4 name".
    QByteArray list;
    for (const auto& file : files) {
        const QByteArray text = file.second.toBase64();
        m_Files.insert(Join(dir, file.first), text);
        list += QByteArray::number(text.size()) + ' ' + file.first.toUtf8() + "\r\n";
    }
    // Inserted after the files, so a file named filelist.php in the list is replaced by the
    // listing.
    m_Files.insert(Join(dir, QStringLiteral("filelist.php")), list);
}

void CTestRepositoryTree::SetFile(const QString& path, const QByteArray& content)
{
    m_Files.insert(path, content);
}

void CTestRepositoryTree::RemoveFile(const QString& path)
{
    m_Files.remove(path);
}

bool CTestRepositoryTree::Contains(const QString& path) const
{
    return m_Files.contains(path);
}

QByteArray CTestRepositoryTree::File(const QString& path) const
{
    return m_Files.value(path);
}

QStringList CTestRepositoryTree::Paths() const
{
    return m_Files.keys();
}

bool CTestRepositoryTree::WriteTo(const QString& rootDir) const
{
    for (auto it = m_Files.constBegin(); it != m_Files.constEnd(); ++it) {
        const QString fileName = QDir(rootDir).filePath(it.key());
        // Stops at the first directory or file that cannot be made; files written before it stay
        // on disk.
        if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
            return false;
        }
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
            return false;
        }
    }
    return true;
}

QString CTestRepositoryTree::Join(const QString& dir, const QString& name)
{
    // An empty dir puts the name at the root, with no leading slash.
    return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
}
