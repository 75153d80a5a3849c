#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

using TestRepositoryFiles_t = QList<QPair<QString, QByteArray>>;

// The files of a test repository, keyed by their path below the server's
// root without a leading slash ("filelist.php", "SystemImages/filelist.php").
class CTestRepositoryTree
{
public:
    // Stores every file base64-encoded in dir ("" for the root) and writes
    // the directory's "filelist.php" with the size of each stored text.
    void AddDirectory(const QString& dir, const TestRepositoryFiles_t& files);
    void SetFile(const QString& path, const QByteArray& content);
    void RemoveFile(const QString& path);

    bool Contains(const QString& path) const;
    QByteArray File(const QString& path) const;
    QStringList Paths() const;

    // Writes the tree below rootDir, for servers that serve a directory.
    bool WriteTo(const QString& rootDir) const;

    static QString Join(const QString& dir, const QString& name);

private:
    QMap<QString, QByteArray> m_Files;
};
