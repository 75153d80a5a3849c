#pragma once

#include "CHttpTools.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QProgressBar;

struct RepositoryFileEntry_t
{
    int size = 0;
    QDateTime date; // the list carries no date: always null
};

struct RepositoryFile_t
{
    QString name;
    int size = 0;
    QDateTime date;
    QByteArray data; // the body as received
};

using RepositoryFileList_t = QMap<QString, RepositoryFileEntry_t>;

// Client of the maker's file repository: every directory offers a list
// "filelist.php" (lines of a decimal size, a blank and a file name) and the
// files it names. Every request blocks in CHttpTools' nested event loop;
// outcomes are reported by signals emitted before the operation returns.
class CKordalisRepositoryHttpClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 15000;

    CKordalisRepositoryHttpClient();
    ~CKordalisRepositoryHttpClient() override;

    void SetServerUrl(const QString& text);
    int RequestFileList();
    bool DownloadFile(int index, QProgressBar* bar);
    void DownloadFileByName(const QString& name, QProgressBar* bar);
    void ChangeDirectory(const QString& dir);
    void Disconnect();

    QUrl ServerUrl() const { return m_ServerUrl; }
    const RepositoryFile_t& ListFile() const { return m_ListFile; }
    int TimeoutMs() const { return m_TimeoutMs; }
    void SetTimeoutMs(int timeoutMs) { m_TimeoutMs = timeoutMs; }
    // The largest list or file body accepted; a larger one is refused and
    // fails its request with HTTPRESULT_BODY_TOO_LARGE.
    qint64 MaxBodyBytes() const { return m_MaxBodyBytes; }
    void SetMaxBodyBytes(qint64 maxBodyBytes) { m_MaxBodyBytes = maxBodyBytes; }

signals:
    void sig_StatusUpdate(const QString& Text);
    void sig_FileListAvailable();
    void sig_DownloadFinished(bool error);
    void sig_UploadFinished(bool error);
    void sig_Disconnect();

private slots:
    void slot_AddToFileList(const QString& FilelistLine);

private:
    void ParseFileList(const QByteArray& body);
    void EmitFileCount();
    void UpdateProgressRange(int index);
    void DownloadEntry(const QString& name, const RepositoryFileEntry_t& entry);
    int Get(const QString& url, QByteArray* body);
    void ReportRefusedBody(int result, const QString& name);

    QUrl m_ServerUrl;
    RepositoryFile_t m_ListFile;

public:
    // The file chosen by the last download, with the body received.
    RepositoryFile_t m_CurrentFile;

private:
    QNetworkAccessManager* m_pNetworkAccessManager;

public:
    // The current directory's list, in ascending name order.
    RepositoryFileList_t m_FileList;

private:
    QPointer<QProgressBar> m_pProgressBar;
    quint64 m_ProgressBase = 0;
    int m_TimeoutMs = DefaultTimeoutMs;
    qint64 m_MaxBodyBytes = CHttpTools::DefaultMaxBodyBytes;
};
