#include "CKordalisRepositoryHttpClient.h"

#include "CHttpTools.h"

#include <QNetworkAccessManager>
#include <QProgressBar>

#include <algorithm>
#include <climits>
#include <iterator>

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
    m_ListFile.data = body;
    ParseFileList(body);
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
    if (bar) {
        UpdateProgressRange(index);
    }
    const auto it = std::next(m_FileList.constBegin(), index);
    DownloadEntry(it.key(), it.value());
    return true;
}

void CKordalisRepositoryHttpClient::DownloadFileByName(const QString& name, QProgressBar* bar)
{
    const auto it = m_FileList.constFind(name);
    if (it == m_FileList.constEnd()) {
        m_pProgressBar = bar;
        return;
    }
    DownloadEntry(it.key(), it.value());
}

void CKordalisRepositoryHttpClient::ChangeDirectory(const QString& dir)
{
    m_ServerUrl.setPath(m_ServerUrl.path() + QLatin1Char('/') + dir);
    m_FileList.clear();
    RequestFileList();
}

void CKordalisRepositoryHttpClient::Disconnect()
{
    emit sig_Disconnect();
}

void CKordalisRepositoryHttpClient::slot_AddToFileList(const QString& FilelistLine)
{
    const int blank = FilelistLine.indexOf(QLatin1Char(' '));
    if (blank <= 0) {
        return;
    }
    bool isNumber = false;
    int size = FilelistLine.left(blank).toInt(&isNumber, 10);
    if (!isNumber) {
        size = 0;
    }
    RepositoryFileEntry_t entry;
    entry.size = size;
    // Lists come in name order as a rule: with the end as hint such a list
    // is filled in linear time; any other order costs a search per line.
    m_FileList.insert(m_FileList.constEnd(), FilelistLine.mid(blank + 1), entry);
}

void CKordalisRepositoryHttpClient::ParseFileList(const QByteArray& body)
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
        const QString line = QString::fromUtf8(body.constData() + start, int(length));
        if (!IsBlank(line)) {
            slot_AddToFileList(line);
        }
        start = end + 1;
    }
}

void CKordalisRepositoryHttpClient::EmitFileCount()
{
    if (m_FileList.isEmpty()) {
        emit sig_StatusUpdate(tr("No files were found!"));
    } else {
        emit sig_StatusUpdate(tr("%1 files found.").arg(m_FileList.size()));
    }
}

void CKordalisRepositoryHttpClient::UpdateProgressRange(int index)
{
    qint64 before = 0;
    qint64 total = 0;
    int position = 0;
    for (auto it = m_FileList.constBegin(); it != m_FileList.constEnd(); ++it, ++position) {
        if (position < index) {
            before += ProgressSize(it.value());
        }
        total += ProgressSize(it.value());
    }
    m_ProgressBase = quint64(before);
    m_pProgressBar->setMaximum(ClampToInt(total));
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
