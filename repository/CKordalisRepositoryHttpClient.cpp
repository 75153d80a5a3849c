#include "CKordalisRepositoryHttpClient.h"

#include "CHttpTools.h"

#include <QNetworkAccessManager>
#include <QProgressBar>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

// Sizes come from the network: a negative one counts as nothing.
qint64 ProgressSize(const RepositoryFileEntry_t& entry)
{
    return qMax(0, entry.size);
}

// A listed name must name a file inside the current directory: no path
// separators, no dot segments, no control characters.
bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

// The name travels as one literal path segment, so "?", "#" or "%" in it
// cannot change which resource is asked for.
QString EncodedFileName(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

const QString ListFileName = QStringLiteral("filelist.php");

bool IsBlank(const QString& line)
{
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

CKordalisRepositoryHttpClient::CKordalisRepositoryHttpClient()
    : m_pNetworkAccessManager(new QNetworkAccessManager(this))
{}

CKordalisRepositoryHttpClient::~CKordalisRepositoryHttpClient()
{
    emit sig_Disconnect();
}

void CKordalisRepositoryHttpClient::SetServerUrl(const QString& text)
{
    m_ServerUrl = QUrl(text, QUrl::TolerantMode);
    if (m_ServerUrl.scheme().isEmpty()) {
        m_ServerUrl = QUrl(QStringLiteral("http://") + text, QUrl::TolerantMode);
    }
}

int CKordalisRepositoryHttpClient::RequestFileList()
{
    emit sig_StatusUpdate(tr("Obtaining file list..."));
    m_FileList.clear();
    m_FileListIndexed = false;
    m_ListFile.data.clear();

    QByteArray body;
    const QPointer<CKordalisRepositoryHttpClient> alive(this);
    const int result = Get(m_ServerUrl.toString() + QLatin1Char('/') + ListFileName, &body);
    if (alive.isNull()) {
        // Deleted by a slot that ran during the wait.
        return result;
    }
    if (result != HTTPRESULT_OK) {
        ReportRefusedBody(result, ListFileName);
        emit sig_DownloadFinished(true);
        return result;
    }
    if (!ParseFileList(body)) {
        RefuseFileList();
        return HTTPRESULT_BODY_TOO_LARGE;
    }
    m_ListFile.data = body;
    EmitFileCount();
    emit sig_FileListAvailable();
    return result;
}

bool CKordalisRepositoryHttpClient::DownloadFile(int index, QProgressBar* bar)
{
    if (index < 0 || index >= m_FileList.size()) {
        return false;
    }
    m_pProgressBar = bar;
    // The size test also catches an owner that edited the public list.
    if (!m_FileListIndexed || m_IndexedNames.size() != m_FileList.size()) {
        IndexFileList();
    }
    if (bar) {
        UpdateProgressRange(index);
    }
    // A copy: a slot run during the request may replace the list.
    const QString name = m_IndexedNames.at(index);
    DownloadEntry(name, m_FileList.value(name));
    return true;
}

void CKordalisRepositoryHttpClient::DownloadFileByName(const QString& name, QProgressBar* bar)
{
    const auto it = m_FileList.constFind(name);
    if (it == m_FileList.constEnd()) {
        m_pProgressBar = bar;
        return;
    }
    // Copies: a slot run during the request may replace the list.
    const QString listedName = it.key();
    const RepositoryFileEntry_t entry = it.value();
    DownloadEntry(listedName, entry);
}

void CKordalisRepositoryHttpClient::ChangeDirectory(const QString& dir)
{
    m_ServerUrl.setPath(m_ServerUrl.path() + QLatin1Char('/') + dir);
    m_FileList.clear();
    m_FileListIndexed = false;
    RequestFileList();
}

void CKordalisRepositoryHttpClient::Disconnect()
{
    emit sig_Disconnect();
}

// The line comes by value so that a caller that hands it over lets the name
// be cut out of it in place: a line may be as long as the body.
void CKordalisRepositoryHttpClient::slot_AddToFileList(QString FilelistLine)
{
    const int blank = int(FilelistLine.indexOf(QLatin1Char(' ')));
    if (blank <= 0) {
        return;
    }
    bool isNumber = false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    int size = QStringView(FilelistLine).left(blank).toInt(&isNumber, 10);
#else
    int size = FilelistLine.leftRef(blank).toInt(&isNumber, 10);
#endif
    if (!isNumber) {
        size = 0;
    }
    RepositoryFileEntry_t entry;
    entry.size = size;
    // Lists come in name order as a rule: with the end as hint such a list
    // is filled in linear time; any other order costs a search per line.
    FilelistLine.remove(0, blank + 1);
    m_FileList.insert(m_FileList.constEnd(), FilelistLine, entry);
}

// False when the list names more files than it may: every entry costs
// far more than its line, so the body bound alone does not bound the list.
bool CKordalisRepositoryHttpClient::ParseFileList(const QByteArray& body)
{
    // One pass over the body. UTF-8, decoded leniently: a name with broken
    // bytes is still listed.
    qsizetype start = 0;
    while (start < body.size()) {
        qsizetype end = body.indexOf('\n', start);
        if (end < 0) {
            end = body.size();
        }
        qsizetype length = end - start;
        if (length > 0 && body.at(end - 1) == '\r') {
            --length;
        }
        QString line = QString::fromUtf8(body.constData() + start, int(length));
        if (!IsBlank(line)) {
            slot_AddToFileList(std::move(line));
            if (m_FileList.size() > m_MaxFileListEntries) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// Ends a list that names too many files as a failed list request ends.
void CKordalisRepositoryHttpClient::RefuseFileList()
{
    m_FileList.clear();
    emit sig_StatusUpdate(tr("%1 lists more than %2 files: the list was refused.")
                              .arg(ListFileName)
                              .arg(m_MaxFileListEntries));
    emit sig_DownloadFinished(true);
}

void CKordalisRepositoryHttpClient::EmitFileCount()
{
    if (m_FileList.isEmpty()) {
        emit sig_StatusUpdate(tr("No files were found!"));
    } else {
        emit sig_StatusUpdate(tr("%1 files found.").arg(m_FileList.size()));
    }
}

// Once per list, so that downloading every file of it stays linear.
void CKordalisRepositoryHttpClient::IndexFileList()
{
    m_IndexedNames.clear();
    m_IndexedNames.reserve(m_FileList.size());
    m_ProgressOffsets.clear();
    m_ProgressOffsets.reserve(m_FileList.size() + 1);
    qint64 offset = 0;
    m_ProgressOffsets.append(offset);
    for (auto it = m_FileList.constBegin(); it != m_FileList.constEnd(); ++it) {
        m_IndexedNames.append(it.key());
        offset += ProgressSize(it.value());
        m_ProgressOffsets.append(offset);
    }
    m_FileListIndexed = true;
}

void CKordalisRepositoryHttpClient::UpdateProgressRange(int index)
{
    m_ProgressBase = quint64(m_ProgressOffsets.at(index));
    m_pProgressBar->setMaximum(ClampToInt(m_ProgressOffsets.last()));
}

void CKordalisRepositoryHttpClient::DownloadEntry(const QString& name,
                                                  const RepositoryFileEntry_t& entry)
{
    m_CurrentFile = RepositoryFile_t();
    m_CurrentFile.name = name;
    m_CurrentFile.size = entry.size;
    m_CurrentFile.date = entry.date;

    if (!IsPlainFileName(name)) {
        emit sig_DownloadFinished(true);
        return;
    }
    QByteArray body;
    const QString url = m_ServerUrl.toString() + QLatin1Char('/') + EncodedFileName(name);
    const QPointer<CKordalisRepositoryHttpClient> alive(this);
    const int result = Get(url, &body);
    if (alive.isNull()) {
        // Deleted by a slot that ran during the wait: nothing of ours is left.
        return;
    }
    ReportRefusedBody(result, name);
    if (result == HTTPRESULT_OK) {
        m_CurrentFile.data = body;
        if (m_pProgressBar) {
            m_pProgressBar->setValue(
                ClampToInt(qint64(std::min<quint64>(m_ProgressBase, INT_MAX)) + body.size()));
        }
    }
    emit sig_DownloadFinished(result != HTTPRESULT_OK);
}

int CKordalisRepositoryHttpClient::Get(const QString& url, QByteArray* body)
{
    return CHttpTools::HttpGet(m_pNetworkAccessManager, m_TimeoutMs, url,
                               CHttpTools::ApplicationName(), body, m_MaxBodyBytes);
}

// A refused body is not an ordinary failure: say so in the log.
void CKordalisRepositoryHttpClient::ReportRefusedBody(int result, const QString& name)
{
    if (result == HTTPRESULT_BODY_TOO_LARGE) {
        emit sig_StatusUpdate(tr("%1 is larger than %2 bytes: the transfer was stopped.")
                                  .arg(name)
                                  .arg(m_MaxBodyBytes));
    }
}
