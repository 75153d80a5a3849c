/*
 * Serves one HTTP/1.1 request on one socket for the test repository server. ReadRequest buffers
 * bytes until the head and the announced body are complete. ParseHead fills m_Request, the server
 * records it, and Answer picks a reply from the server's answer for the resolved path: a file, a
 * status, a redirect, or one of the faulty bodies (cut short, slow, endless, stalled or none).
 * Replies that end call Finish, and the resulting disconnect leads to deleteLater. Slow and
 * endless replies keep going from timer and bytesWritten callbacks after Answer has returned.
 */
#include "CTestRepositoryConnection.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// A head with no blank line within this many bytes gets the connection aborted instead of being
// buffered without limit.
const int MaxHeadBytes = 64 * 1024;
// An endless body keeps this much queued in the socket, in chunks of the second.
const qint64 EndlessBodyQueuedBytes = 1024 * 1024;
const int EndlessBodyChunkBytes = 256 * 1024;

// Unknown codes still get a non-empty phrase, e.g. 400 and 304 both come out as "Status", so the
// status line always has three parts.
QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Covers 204, 304 and every 1xx code; for these AnswerStatus drops the body and omits
// Content-Length.
bool StatusHasBody(int status)
{
    return status != 204 && status != 304 && !(status >= 100 && status < 200);
}

} // namespace

CTestRepositoryConnection::CTestRepositoryConnection(CTestRepositoryServer* server,
                                                     QTcpSocket* socket, QObject* parent)
    : QObject(parent), m_pServer(server), m_pSocket(socket), m_pTimer(new QTimer(this))
{
    // Reparenting ties the socket's lifetime to this object, and the timer is already a child, so
    // deleteLater on disconnect frees all three.
    m_pSocket->setParent(this);
    // Single-shot, so SendNextPart restarts it after each part and the parts go out one interval
    // apart.
    m_pTimer->setSingleShot(true);
    connect(m_pTimer, &QTimer::timeout, this, &CTestRepositoryConnection::SendNextPart);
    connect(m_pSocket, &QTcpSocket::readyRead, this, &CTestRepositoryConnection::ReadRequest);
    connect(m_pSocket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

CTestRepositoryConnection::~CTestRepositoryConnection() = default;

// Turns a request target into the key used for answers and files. It cuts the query,
// percent-decodes, drops empty and "." segments, and lets ".." remove the previous segment without
// rising above the root. E.g. "/a/./b/../c%20d?x=1" gives "a/c d", and "/../x" gives "x". Decoding
// happens before splitting, so "%2F" acts as a separator. The result never has a leading slash.
QString CTestRepositoryConnection::ResolvePath(const QByteArray& target)
{
    QByteArray rawPath = target;
    const int query = rawPath.indexOf('?');
    if (query >= 0) {
        rawPath.truncate(query);
    }
    const QString decoded = QUrl::fromPercentEncoding(rawPath);
    QStringList segments;
    for (const QString& segment : decoded.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            if (!segments.isEmpty()) {
                segments.removeLast();
            }
            continue;
        }
        segments.append(segment);
    }
    return segments.join(QLatin1Char('/'));
}

void CTestRepositoryConnection::ReadRequest()
{
    m_Buffer += m_pSocket->readAll();
    // Bytes that arrive once the answer has started are read and discarded, so they do not pile up
    // in the buffer.
    if (m_Answered) {
        m_Buffer.clear();
        return;
    }
    if (!m_HeadParsed) {
        const int headEnd = m_Buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_Buffer.size() > MaxHeadBytes) {
                m_pSocket->abort();
            }
            return;
        }
        // A malformed request line or a negative Content-Length gets a 400, and such a request is
        // not recorded.
        if (!ParseHead(headEnd)) {
            AnswerStatus(400, QByteArray(), "bad request");
            return;
        }
        // Drops the head together with its CRLF CRLF, leaving only body bytes. The head is parsed
        // once, so later reads go straight to the length check.
        m_Buffer.remove(0, headEnd + 4);
    }
    // Waits until the whole announced body is in. E.g. with Content-Length 10 and 6 bytes
    // buffered, this returns and the next readyRead continues. Bytes beyond the length are
    // discarded along with the buffer.
    if (m_Buffer.size() < qMax<qint64>(m_ContentLength, 0)) {
        return;
    }
    m_Request.body = m_Buffer.left(int(qMax<qint64>(m_ContentLength, 0)));
    m_Buffer.clear();
    // Recording comes before answering, so a request appears in the server's list even when its
    // answer never replies.
    m_pServer->Record(m_Request);
    Answer();
}

bool CTestRepositoryConnection::ParseHead(int headEnd)
{
    // Lines are split on LF only; the trims below remove the CR left at each line end.
    const QList<QByteArray> lines = m_Buffer.left(headEnd).split('\n');
    // Needs exactly method, target and version separated by single spaces; a double space yields
    // an empty element and fails the size check.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        return false;
    }
    m_Request.method = requestLine.at(0);
    m_Request.target = requestLine.at(1);
    const int query = m_Request.target.indexOf('?');
    m_Request.query = query >= 0 ? m_Request.target.mid(query + 1) : QByteArray();
    m_Request.path = ResolvePath(m_Request.target);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0) {
            // Header names are stored lower-cased, so Header() lookups use lower-case names; lines
            // without a colon, or starting with one, are ignored.
            m_Request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                     lines.at(i).mid(colon + 1).trimmed());
        }
    }
    bool isNumber = false;
    // A missing or non-numeric Content-Length means no body, e.g. "abc" gives 0. A negative number
    // stays negative and fails the return check.
    const qint64 length = m_Request.Header("content-length").toLongLong(&isNumber);
    m_ContentLength = isNumber ? length : 0;
    m_HeadParsed = true;
    return m_ContentLength >= 0;
}

void CTestRepositoryConnection::Answer()
{
    // Set first, so anything the client sends while a slow or endless reply runs is discarded by
    // ReadRequest.
    m_Answered = true;
    // Both lookups use the resolved path, so answers and files must be registered in that form,
    // without a leading slash; a path with no answer set gets a default-constructed one.
    const TestRepositoryAnswer_t answer = m_pServer->AnswerFor(m_Request.path);
    QByteArray content;
    const bool found = m_pServer->FileFor(m_Request.path, &content);
    switch (answer.kind) {
    case TestRepositoryAnswer_t::Kind::Serve:
        if (found) {
            AnswerWithFile(content);
        } else {
            AnswerStatus(404, QByteArray(), "<html>not found</html>");
        }
        return;
    case TestRepositoryAnswer_t::Kind::Status:
        AnswerStatus(answer.status, QByteArray(), "<html>error page</html>");
        return;
    case TestRepositoryAnswer_t::Kind::Redirect:
        AnswerStatus(answer.status, "Location: " + answer.location + "\r\n", "<html>moved</html>");
        return;
    case TestRepositoryAnswer_t::Kind::NeverAnswer:
        return;
    case TestRepositoryAnswer_t::Kind::CloseMidBody:
        // The body is compressed only if the answer asks for it and the client listed deflate.
        AnswerWithHalf(content, answer.compressWhenAccepted && AcceptsDeflate());
        return;
    case TestRepositoryAnswer_t::Kind::Slow:
        StartSlowBody(content, answer.delayMs);
        return;
    case TestRepositoryAnswer_t::Kind::Endless:
        StartEndlessBody(answer.declaredLength);
        return;
    case TestRepositoryAnswer_t::Kind::Stall:
        // No Content-Length is sent and Finish is never called, so the client receives stallBytes
        // bytes and then nothing while the socket stays open.
        WriteHead(200, -1, QByteArray());
        m_pSocket->write(QByteArray(answer.stallBytes, 'x'));
        return;
    }
}

void CTestRepositoryConnection::AnswerWithFile(const QByteArray& content)
{
    // A HEAD request gets the same Content-Length as a GET but no body.
    WriteHead(200, content.size(), QByteArray());
    if (m_Request.method != "HEAD") {
        m_pSocket->write(content);
    }
    Finish();
}

bool CTestRepositoryConnection::AcceptsDeflate() const
{
    // Splits the header on commas and ignores parameters after ';', e.g. "gzip, deflate;q=0.5"
    // matches, and so does "deflate;q=0".
    for (const QByteArray& coding : m_Request.Header("accept-encoding").split(',')) {
        if (coding.split(';').value(0).trimmed() == "deflate") {
            return true;
        }
    }
    return false;
}

// Announces the whole body and sends half of it. Deflated, the length is the packed one, as
// HTTP has it; qCompress's stream is the zlib format "deflate" names, behind a length of its own.
void CTestRepositoryConnection::AnswerWithHalf(const QByteArray& content, bool deflate)
{
    const QByteArray sent = deflate ? qCompress(content).mid(4) : content;
    WriteHead(200, sent.size(),
              deflate ? QByteArray("Content-Encoding: deflate\r\n") : QByteArray());
    // Half rounds down, e.g. 101 packed bytes are announced and 50 are sent before the close.
    m_pSocket->write(sent.left(sent.size() / 2));
    Finish();
}

void CTestRepositoryConnection::AnswerStatus(int status, const QByteArray& extraHeaders,
                                             const QByteArray& body)
{
    // The announced length always matches the body that is actually sent.
    const QByteArray sent = StatusHasBody(status) ? body : QByteArray();
    WriteHead(status, StatusHasBody(status) ? sent.size() : -1, extraHeaders);
    if (m_Request.method != "HEAD") {
        m_pSocket->write(sent);
    }
    Finish();
}

void CTestRepositoryConnection::StartSlowBody(const QByteArray& content, int delayMs)
{
    WriteHead(200, content.size(), QByteArray());
    // Splits the body into at most four parts of ceil(size/4) bytes, e.g. 10 bytes give 3, 3, 3
    // and 1. An empty body gives no parts and closes after one delay. The head goes out at once,
    // and the first part only after the first interval.
    const int partSize = qMax(1, (content.size() + 3) / 4);
    for (int offset = 0; offset < content.size(); offset += partSize) {
        m_PendingParts.append(content.mid(offset, partSize));
    }
    m_pTimer->setInterval(delayMs);
    m_pTimer->start();
}

void CTestRepositoryConnection::SendNextPart()
{
    // The timeout after the last part closes the connection, so the close comes one interval after
    // that part.
    if (m_PendingParts.isEmpty()) {
        Finish();
        return;
    }
    m_pSocket->write(m_PendingParts.takeFirst());
    m_pTimer->start();
}

void CTestRepositoryConnection::StartEndlessBody(qint64 declaredLength)
{
    // A declared length of -1 omits Content-Length; otherwise the client is promised that many
    // bytes while far more may arrive.
    WriteHead(200, declaredLength, QByteArray());
    m_Endless = true;
    // Each time bytes leave the socket's queue this refills it, so sending continues without a
    // timer.
    connect(m_pSocket, &QTcpSocket::bytesWritten, this,
            &CTestRepositoryConnection::TopUpEndlessBody);
    TopUpEndlessBody();
}

// Keeps the socket's queue filled for as long as the client reads; stops
// when the client has gone.
void CTestRepositoryConnection::TopUpEndlessBody()
{
    static const QByteArray chunk(EndlessBodyChunkBytes, 'e');
    // Fills the queue up to 1 MiB in 256 KiB chunks, so the first call queues four chunks; a
    // failed write or a lost connection ends the loop for good.
    while (m_Endless && m_pSocket->state() == QAbstractSocket::ConnectedState &&
           m_pSocket->bytesToWrite() < EndlessBodyQueuedBytes) {
        if (m_pSocket->write(chunk) < 0) {
            m_Endless = false;
        }
    }
}

void CTestRepositoryConnection::WriteHead(int status, qint64 contentLength,
                                          const QByteArray& extraHeaders)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\n";
    head += "Server: zorbel-test-repository\r\n";
    // Each reply says Connection: close, because each connection serves exactly one request.
    head += "Connection: close\r\n";
    // A negative length means no Content-Length header, so the client can only find the end of the
    // body by the close.
    if (contentLength >= 0) {
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    }
    head += extraHeaders;
    head += "\r\n";
    m_pSocket->write(head);
}

void CTestRepositoryConnection::Finish()
{
    // Sends what is buffered, then closes; "disconnected" deletes us.
    m_pSocket->disconnectFromHost();
}
