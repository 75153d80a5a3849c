#include "CReplyBodyReader.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// How much of a body Qt may buffer before we take it: enough for full speed,
// small beside any bound.
const qint64 ReadBufferBytes = 256 * 1024;

// One byte past the bound, so that a body above it shows; written so that
// the largest qint64 as the bound ("no limit") does not overflow.
qint64 ReadBufferSize(qint64 maxBodyBytes)
{
    return maxBodyBytes < ReadBufferBytes ? maxBodyBytes + 1 : ReadBufferBytes;
}

} // namespace

CReplyBodyReader::CReplyBodyReader(QNetworkReply* reply, qint64 maxBodyBytes)
    : m_pReply(reply), m_MaxBodyBytes(qMax<qint64>(maxBodyBytes, 0))
{
    // Also makes Qt's network thread wait for us instead of queueing the body
    // in memory faster than it is read.
    m_pReply->setReadBufferSize(ReadBufferSize(m_MaxBodyBytes));
    connect(m_pReply, &QNetworkReply::metaDataChanged, this,
            &CReplyBodyReader::CheckDeclaredLength);
    connect(m_pReply, &QIODevice::readyRead, this, &CReplyBodyReader::ReadAvailable);
}

CReplyBodyReader::~CReplyBodyReader() = default;

QByteArray CReplyBodyReader::TakeBody()
{
    if (m_pReply->isOpen()) {
        ReadAvailable();
    }
    QByteArray body;
    body.swap(m_Body);
    return body;
}

void CReplyBodyReader::CheckDeclaredLength()
{
    bool known = false;
    const qint64 declared = m_pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && declared > m_MaxBodyBytes) {
        Refuse();
    }
}

void CReplyBodyReader::ReadAvailable()
{
    if (m_Exceeded) {
        return;
    }
    // The room left: neither term is negative, so it cannot overflow, also
    // when the bound is the largest qint64.
    if (m_pReply->bytesAvailable() > m_MaxBodyBytes - m_Body.size()) {
        Refuse();
        return;
    }
    m_Body += m_pReply->readAll();
}

void CReplyBodyReader::Refuse()
{
    if (m_Exceeded) {
        return;
    }
    m_Exceeded = true;
    m_Body = QByteArray();
    m_pReply->abort();
}
