/*
 * Runs blocking HTTP requests on a QNetworkAccessManager. Each variant turns its field maps into a
 * URL query or a body and prepares the request: no redirects, unpacked bodies, a user agent,
 * caller headers and optional extra CA certificates. It then sends the request and waits in a
 * local event loop until the reply finishes or its time-out closes it. WaitAndCollect turns the
 * reply into body bytes, an error, status and truncation checks, SSL texts and an HTTPRESULT code.
 * HandleSslErrors passes its texts to that result through dynamic properties on the reply.
 */
#include "CHttpTools.h"

#include "CReplyBodyReader.h"
#include "CReplyTimeout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// HandleSslErrors writes these properties and CollectSslTexts reads them back, so both must use
// the same names.
const char* const SslErrorsProperty = "_sslerrors_";
const char* const SslCertificateProperty = "_sslcert_";

// The handler that was active before the filter; the filter's destructor puts it back, and every
// message the filter does not drop goes on to it.
QtMessageHandler g_PreviousMessageHandler = nullptr;

// Qt 6 sets up its TLS backends with a connection to the application object,
// which does not exist yet while static objects are built; the failed
// connection only costs a cleanup at exit and its warning is noise.
void DropStartUpConnectWarning(QtMsgType type, const QMessageLogContext& context,
                               const QString& message)
{
    if (type == QtWarningMsg && context.category &&
        qstrcmp(context.category, "qt.core.qobject.connect") == 0) {
        return;
    }
    if (g_PreviousMessageHandler) {
        g_PreviousMessageHandler(type, context, message);
    }
}

class CStartUpWarningFilter
{
public:
    // The filter is active only when no application object exists yet; otherwise it installs
    // nothing and its destructor restores nothing.
    CStartUpWarningFilter() : m_Active(!QCoreApplication::instance())
    {
        if (m_Active) {
            g_PreviousMessageHandler = qInstallMessageHandler(DropStartUpConnectWarning);
        }
    }
    ~CStartUpWarningFilter()
    {
        if (m_Active) {
            qInstallMessageHandler(g_PreviousMessageHandler);
        }
    }
    CStartUpWarningFilter(const CStartUpWarningFilter&) = delete;
    CStartUpWarningFilter& operator=(const CStartUpWarningFilter&) = delete;

private:
    bool m_Active;
};

QString TimeoutText()
{
    return QCoreApplication::translate("QObject", "Timeout");
}

QString FileNotFoundText()
{
    return QCoreApplication::translate("QObject", "File not found");
}

// A null value makes QNetworkRequest drop the header, so an empty user
// agent leaves the HTTP layer's default in place.
QByteArray HeaderValue(const QString& text)
{
    return text.isEmpty() ? QByteArray() : text.toUtf8();
}

// fromUserInput accepts text without a scheme, so "example.com/x" becomes an http URL.
QUrl BuildUrl(const QString& text)
{
    return QUrl::fromUserInput(text);
}

void AppendQueryItems(QUrl& url, const HttpFieldMap_t& fields)
{
    if (fields.isEmpty()) {
        return;
    }
    // QUrlQuery starts from the URL's own query, so items already in the URL are kept and the
    // fields are added after them.
    QUrlQuery query(url);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // QUrlQuery leaves "&", "=" and "+" inside keys and values alone;
        // encode them so that they stay part of the key or value.
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key(), "", "&=+#")),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value(), "", "&=+#")));
    }
    url.setQuery(query);
}

// Example: fields a = "x y" and b = "1&2" give "a=x%20y&b=1%262"; an empty map gives an empty
// body.
QByteArray FormBody(const HttpFieldMap_t& fields)
{
    QByteArray body;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
    }
    return body;
}

QByteArray JsonFieldBody(const HttpFieldMap_t& fields)
{
    // JSON methods send only the value of the "json" field, turned back into bytes as Latin-1;
    // other fields are ignored, and a missing field gives an empty body.
    return fields.value(QStringLiteral("json")).toLatin1();
}

bool IsKnownMethod(int method)
{
    // Treats every value from HTTPMETHOD_POST_FORM to HTTPMETHOD_PUT_JSON as a method; Send has a
    // case for each of them.
    return method >= HTTPMETHOD_POST_FORM && method <= HTTPMETHOD_PUT_JSON;
}

void ForbidRedirects(QNetworkRequest& request)
{
    // With manual redirects a 3xx answer comes back as the reply itself, and CollectStatus then
    // reports any status other than 200 as file not found.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
}

// Left to itself, Qt asks for compressed bodies and unpacks them, and it finishes a compressed
// body whose connection closed halfway as a success: the part that came is all the caller would
// get. Asked for bodies as they are, Qt leaves them packed and a cut body fails.
const char* const UncompressedBodies = "identity";

// Request steps 3 to 5: user agent, extra headers, CA certificates.
QNetworkRequest PrepareRequest(const QUrl& url, const HttpHeaderMap_t& headers,
                               const QList<QSslCertificate>& caCertificates)
{
    QNetworkRequest request(url);
    ForbidRedirects(request);
    request.setRawHeader("User-Agent", HeaderValue(CHttpTools::ApplicationName()));
    request.setRawHeader("Accept-Encoding", UncompressedBodies);
    // Caller headers are set last, so one of the same name replaces the user agent or
    // Accept-Encoding above; a null value removes that header.
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
#ifndef QT_NO_SSL
    if (!caCertificates.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The extra certificates are added to the default list, for this request only.
        configuration.setCaCertificates(configuration.caCertificates() + caCertificates);
        request.setSslConfiguration(configuration);
    }
#else
    Q_UNUSED(caCertificates)
#endif
    return request;
}

QNetworkReply* Send(QNetworkAccessManager* manager, QNetworkRequest& request, int method,
                    const QByteArray& body)
{
    // Returns null for an unknown method; Request refuses those before it gets here.
    switch (method) {
    case HTTPMETHOD_POST_FORM:
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        return manager->post(request, body);
    case HTTPMETHOD_GET:
        return manager->get(request);
    case HTTPMETHOD_PUT_FORM:
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        return manager->put(request, body);
    case HTTPMETHOD_POST_JSON:
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        return manager->post(request, body);
    case HTTPMETHOD_PUT_JSON:
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        return manager->put(request, body);
    default:
        return nullptr;
    }
}

// QEventLoop::exec refuses to run, returning -1 at once, while a quit of
// the thread's event loops is pending; Qt clears that only when the
// outermost loop returns. A request made in that state still waits, in a
// loop of its own. The exit code cannot tell a refusal from a loop that ran
// and was told exit(-1); what can is whether the loop delivered an event
// posted before it started: a loop that runs delivers every posted event in
// its first round, before it looks at whether it was told to exit.
// Returns false when the loop refused to run.
bool RunEventLoop(QEventLoop& loop)
{
    bool ran = false;
    // The queued lambda can run only inside loop.exec, so ran tells whether the loop ran.
    QMetaObject::invokeMethod(
        &loop, [&ran] { ran = true; }, Qt::QueuedConnection);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Dropped when the loop refused to run: it refers to this frame.
    QCoreApplication::removePostedEvents(&loop, QEvent::MetaCall);
    return ran;
}

void WaitOutsideEventLoop(const QPointer<QNetworkReply>& reply)
{
    // WaitForMoreEvents blocks until something arrives, so this loop does not spin; it ends when
    // the reply finishes or is destroyed.
    while (!reply.isNull() && !reply->isFinished()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    }
}

// Waits until the reply has finished. With a time-out object armed, a
// running reply is closed when the time is up and so finishes too. A reply
// destroyed under our feet also ends the wait. Returns false when the wait
// was cut short while the reply still ran: the thread's event loops were
// told to quit (the application is closing).
bool WaitForReply(const QPointer<QNetworkReply>& reply, bool armTimeout, int timeoutMs)
{
    std::unique_ptr<CReplyTimeout> timeout;
    if (armTimeout) {
        // Armed only when the caller asks; without it the wait has no limit.
        timeout = std::make_unique<CReplyTimeout>(reply.data(), timeoutMs);
    }
    QEventLoop loop;
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Quitting on destroyed as well keeps the loop from waiting forever on a reply deleted
    // elsewhere.
    QObject::connect(reply.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    // Skipping the loop for a reply already finished matters: its finished signal has been
    // emitted, so nothing would quit the loop.
    if (!reply->isFinished() && !RunEventLoop(loop)) {
        WaitOutsideEventLoop(reply);
    }
    if (reply.isNull()) {
        // The reply deleted its child time-out object already.
        (void)timeout.release();
        return true;
    }
    return reply->isFinished();
}

int ResultForError(int error)
{
    // Timeout, cancel and handshake codes are checked first because Qt numbers them below 100 too;
    // otherwise they would read as no internet.
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return HTTPRESULT_TIMEOUT;
    case QNetworkReply::NoError:
        return HTTPRESULT_OK;
    case QNetworkReply::SslHandshakeFailedError:
        return HTTPRESULT_SSL_HANDSHAKE;
    default:
        break;
    }
    // Qt gives network-layer errors codes below 100. Example: ConnectionRefusedError (1) reads as
    // no internet, while a proxy or protocol error falls to HTTPRESULT_OTHER.
    if (error < 100) {
        return HTTPRESULT_NO_INTERNET;
    }
    switch (error) {
    case QNetworkReply::ContentNotFoundError:
        return HTTPRESULT_FILE_NOT_FOUND;
    case QNetworkReply::UnknownContentError:
        return HTTPRESULT_UNKNOWN_CONTENT;
    case QNetworkReply::ContentOperationNotPermittedError:
        return HTTPRESULT_NOT_PERMITTED;
    default:
        return HTTPRESULT_OTHER;
    }
}

void CollectStatus(QNetworkReply* networkReply, HttpRequestResult_t& info)
{
    if (info.error != QNetworkReply::NoError) {
        return;
    }
    // Only a request Qt reports as error-free gets here. A status such as 204, or a 3xx that was
    // not followed, then becomes ContentNotFoundError.
    const int status = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        info.error = QNetworkReply::ContentNotFoundError;
        info.errorText = FileNotFoundText();
    }
}

// Qt may finish a reply whose connection closed in the middle of the body as a success,
// depending on which of the socket's signals it handles first. A body shorter than its
// Content-Length is a lost connection. A body Qt unpacked is left alone: its length counts the
// bytes before unpacking. Qt unpacks only when it asked for packed bodies itself, that is when
// the request names no Accept-Encoding.
void CollectTruncation(QNetworkReply* networkReply, const QByteArray& body,
                       HttpRequestResult_t& info)
{
    const bool unpackedByQt = networkReply->hasRawHeader("Content-Encoding") &&
                              !networkReply->request().hasRawHeader("Accept-Encoding");
    if (info.error != QNetworkReply::NoError || unpackedByQt) {
        return;
    }
    bool known = false;
    const qlonglong expected =
        networkReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Example: Content-Length 1000 with 600 bytes read gives RemoteHostClosedError, which
    // ResultForError maps to HTTPRESULT_NO_INTERNET; a missing or unparsable length skips the
    // check.
    if (known && body.size() < expected) {
        info.error = QNetworkReply::RemoteHostClosedError;
        info.errorText = QStringLiteral("Connection closed before the whole body arrived");
    }
}

void CollectSslTexts(QNetworkReply* networkReply, HttpRequestResult_t& info)
{
    // Both texts stay empty unless HandleSslErrors recorded errors on this reply.
    info.sslErrorText = networkReply->property(SslErrorsProperty).toString();
    info.hasSslErrors = !info.sslErrorText.isEmpty();
    info.certificateText = networkReply->property(SslCertificateProperty).toString();
}

void StoreResult(HttpRequestResult_t& info)
{
    info.result = ResultForError(info.error);
    // The fixed timeout text replaces Qt's error string, also for replies closed by their time-out
    // object or cancelled.
    if (info.result == HTTPRESULT_TIMEOUT) {
        info.errorText = TimeoutText();
    }
}

QString BodyTooLargeText(qint64 maxBodyBytes)
{
    return QStringLiteral("Reply body larger than %1 bytes refused").arg(maxBodyBytes);
}

QString InterruptedText()
{
    return QStringLiteral("Wait interrupted before the reply finished");
}

// Request steps 7 to 12, shared by every variant. The body is read while it
// arrives, held to maxBodyBytes; a wait cut short stops the reply and fails.
int WaitAndCollect(QNetworkReply* networkReply, bool armTimeout, int timeoutMs, bool readBody,
                   qint64 maxBodyBytes, const QElapsedTimer& clock, QByteArray& reply,
                   HttpRequestResult_t& info)
{
    // The guard notices a reply deleted during the wait. The body reader is made before waiting so
    // that it reads the body as it arrives.
    const QPointer<QNetworkReply> guard(networkReply);
    std::unique_ptr<CReplyBodyReader> bodyReader;
    if (readBody) {
        bodyReader = std::make_unique<CReplyBodyReader>(networkReply, maxBodyBytes);
    }
    const bool finished = WaitForReply(guard, armTimeout, timeoutMs);
    info.elapsedMs = int(clock.elapsed());
    // A deleted reply counts as cancelled and so yields HTTPRESULT_TIMEOUT with an empty body.
    if (guard.isNull()) {
        reply.clear();
        info.error = QNetworkReply::OperationCanceledError;
        StoreResult(info);
        return info.result;
    }
    if (!finished) {
        // Aborting stops the reply, so the result below is HTTPRESULT_TIMEOUT, and the interrupted
        // text then replaces its message.
        networkReply->abort();
    }
    // A reply closed by its time-out is no longer readable and holds nothing.
    reply = bodyReader && networkReply->isOpen() ? bodyReader->TakeBody() : QByteArray();
    info.error = networkReply->error();
    info.errorText = info.error != QNetworkReply::NoError ? networkReply->errorString() : QString();
    CollectStatus(networkReply, info);
    if (readBody) {
        CollectTruncation(networkReply, reply, info);
    }
    CollectSslTexts(networkReply, info);
    StoreResult(info);
    // An interrupted wait keeps its code, while a finished reply whose body passed the limit loses
    // its body and becomes HTTPRESULT_BODY_TOO_LARGE, whatever the status.
    if (!finished) {
        info.errorText = InterruptedText();
    } else if (bodyReader && bodyReader->Exceeded()) {
        reply.clear();
        info.errorText = BodyTooLargeText(maxBodyBytes);
        info.result = HTTPRESULT_BODY_TOO_LARGE;
    }
    // The caller never sees this reply pointer; it is deleted when control returns to an event
    // loop.
    networkReply->deleteLater();
    return info.result;
}

int RefuseRequest(QByteArray& reply, HttpRequestResult_t& info)
{
    reply.clear();
    // The whole result is reset, so a refused request reports no elapsed time and no SSL texts.
    info = HttpRequestResult_t();
    info.error = QNetworkReply::ProtocolInvalidOperationError;
    info.errorText = QStringLiteral("No request was sent");
    info.result = HTTPRESULT_OTHER;
    return info.result;
}

// Runs a POST whose URL carries query items, as RequestText and RequestForm do.
int PostWithQuery(QNetworkAccessManager* manager, int timeoutMs,
                  const QList<QSslCertificate>& caCertificates, const QString& url,
                  const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                  const QByteArray& contentType, const QByteArray& body, QByteArray* reply,
                  HttpRequestResult_t* info)
{
    QByteArray ownReply;
    HttpRequestResult_t ownInfo;
    // Null out-pointers are redirected to locals so the code below can always write its results.
    QByteArray& replyOut = reply ? *reply : ownReply;
    HttpRequestResult_t& infoOut = info ? *info : ownInfo;

    QUrl requestUrl = BuildUrl(url);
    AppendQueryItems(requestUrl, queryFields);
    QNetworkRequest request = PrepareRequest(requestUrl, headers, caCertificates);
    QElapsedTimer clock;
    clock.start();
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* networkReply = manager->post(request, body);
    // A time-out of zero or less waits without limit, and the body limit is always
    // DefaultMaxBodyBytes.
    return WaitAndCollect(networkReply, timeoutMs >= 1, timeoutMs, true,
                          CHttpTools::DefaultMaxBodyBytes, clock, replyOut, infoOut);
}

// Parses a reply body as a JSON object and turns an empty or broken body of
// a successful request into HTTPRESULT_INVALID_JSON.
void ParseJsonReply(const QByteArray& body, QVariantMap* jsonReply, HttpRequestResult_t& info)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const bool valid = parseError.error == QJsonParseError::NoError;
    if (jsonReply) {
        *jsonReply = document.isObject() ? document.object().toVariantMap() : QVariantMap();
    }
    // Only a successful result is downgraded; a failed request keeps its own code.
    if ((!valid || body.trimmed().isEmpty()) && info.result == HTTPRESULT_OK) {
        info.result = HTTPRESULT_INVALID_JSON;
    }
}

bool MatchesFileName(const QString& name, const QString& path)
{
    // Takes the part after the last slash of either kind. Example: name "tool" matches path
    // "C:\apps\tool.exe" once ".exe" is stripped.
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString fileName = path.mid(slash + 1);
    if (name == fileName) {
        return true;
    }
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a name like ".profile" from being compared as an empty stem.
    return dot > 0 && name == fileName.left(dot);
}

QByteArray ReadWholeFile(const QString& fileName)
{
    QFile file(fileName);
    (void)file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.close();
    return bytes;
}

QString CertificateFields(const QSslCertificate& certificate, bool issuer)
{
    // Each field adds a newline and its values joined by commas, so an absent field leaves an
    // empty line.
    static const QSslCertificate::SubjectInfo fields[] = {
        QSslCertificate::Organization, QSslCertificate::CommonName,
        QSslCertificate::LocalityName, QSslCertificate::OrganizationalUnitName,
        QSslCertificate::CountryName,  QSslCertificate::StateOrProvinceName};
    QString text;
    for (const auto field : fields) {
        const QStringList values =
            issuer ? certificate.issuerInfo(field) : certificate.subjectInfo(field);
        text += QLatin1Char('\n') + values.join(QStringLiteral(", "));
    }
    return text;
}

QString AlternativeNames(const QSslCertificate& certificate, QSsl::AlternativeNameEntryType type)
{
    QString text;
    const QStringList values = certificate.subjectAlternativeNames().values(type);
    for (const QString& value : values) {
        text += QLatin1Char('\n') + value;
    }
    return text;
}

QString VersionText(const QSslCertificate& certificate)
{
    const QByteArray version = certificate.version();
    const int zero = version.indexOf('\0');
    // The version bytes are cut at their first NUL byte, if any.
    return QString::fromLatin1(zero < 0 ? version : version.left(zero));
}

} // namespace

CHttpTools::CHttpTools() = default;

CHttpTools::~CHttpTools() = default;

int CHttpTools::Request(QNetworkAccessManager* manager, int timeoutMs,
                        const QList<QSslCertificate>& caCertificates, const QString& url,
                        const HttpHeaderMap_t& headers, int method, const HttpFieldMap_t& fields,
                        QByteArray* reply, HttpRequestResult_t* info, qint64 maxBodyBytes)
{
    QByteArray ownReply;
    HttpRequestResult_t ownInfo;
    QByteArray& replyOut = reply ? *reply : ownReply;
    HttpRequestResult_t& infoOut = info ? *info : ownInfo;
    if (!manager || !IsKnownMethod(method)) {
        return RefuseRequest(replyOut, infoOut);
    }

    QUrl requestUrl = BuildUrl(url);
    QByteArray body;
    // GET sends the fields as query items, the form methods as an urlencoded body, and the JSON
    // methods only the "json" field.
    if (method == HTTPMETHOD_GET) {
        AppendQueryItems(requestUrl, fields);
    } else if (method == HTTPMETHOD_POST_FORM || method == HTTPMETHOD_PUT_FORM) {
        body = FormBody(fields);
    } else {
        body = JsonFieldBody(fields);
    }
    QNetworkRequest request = PrepareRequest(requestUrl, headers, caCertificates);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* networkReply = Send(manager, request, method, body);
    return WaitAndCollect(networkReply, timeoutMs >= 1, timeoutMs, true, maxBodyBytes, clock,
                          replyOut, infoOut);
}

int CHttpTools::HttpGet(QNetworkAccessManager* manager, int timeoutMs, const QString& url,
                        const QString& userAgent, QByteArray* reply, qint64 maxBodyBytes)
{
    return HttpGetWithCaCertificates(manager, timeoutMs, {}, url, userAgent, reply, maxBodyBytes);
}

int CHttpTools::HttpGetStatus(QNetworkAccessManager* manager, int timeoutMs, const QString& url)
{
    if (!manager) {
        return HTTPRESULT_OTHER;
    }
    // A bare HEAD request without caller headers, user agent or extra certificates; only the
    // result code comes back, and a time-out object is always armed.
    QNetworkRequest request(BuildUrl(url));
    ForbidRedirects(request);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* networkReply = manager->head(request);
    QByteArray unused;
    HttpRequestResult_t info;
    return WaitAndCollect(networkReply, true, timeoutMs, false, 0, clock, unused, info);
}

int CHttpTools::RequestText(QNetworkAccessManager* manager, int timeoutMs,
                            const QList<QSslCertificate>& caCertificates, const QString& url,
                            const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                            const QByteArray& body, QByteArray* reply, HttpRequestResult_t* info)
{
    if (!manager) {
        QByteArray ownReply;
        HttpRequestResult_t ownInfo;
        return RefuseRequest(reply ? *reply : ownReply, info ? *info : ownInfo);
    }
    return PostWithQuery(manager, timeoutMs, caCertificates, url, headers, queryFields,
                         QByteArrayLiteral("text/plain"), body, reply, info);
}

int CHttpTools::RequestForm(QNetworkAccessManager* manager, int timeoutMs,
                            const QList<QSslCertificate>& caCertificates, const QString& url,
                            const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                            const HttpFieldMap_t& formFields, QByteArray* reply,
                            HttpRequestResult_t* info)
{
    if (!manager) {
        QByteArray ownReply;
        HttpRequestResult_t ownInfo;
        return RefuseRequest(reply ? *reply : ownReply, info ? *info : ownInfo);
    }
    return PostWithQuery(manager, timeoutMs, caCertificates, url, headers, queryFields,
                         QByteArrayLiteral("application/x-www-form-urlencoded"),
                         FormBody(formFields), reply, info);
}

int CHttpTools::RequestFormJson(QNetworkAccessManager* manager, int timeoutMs,
                                const QList<QSslCertificate>& caCertificates, const QString& url,
                                const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                                const HttpFieldMap_t& formFields, QVariantMap* jsonReply,
                                HttpRequestResult_t* info)
{
    HttpRequestResult_t ownInfo;
    HttpRequestResult_t& infoOut = info ? *info : ownInfo;
    QByteArray body;
    // The return value is not needed: infoOut.result holds the same code, and ParseJsonReply may
    // still change an OK result.
    RequestForm(manager, timeoutMs, caCertificates, url, headers, queryFields, formFields, &body,
                &infoOut);
    ParseJsonReply(body, jsonReply, infoOut);
    return infoOut.result;
}

int CHttpTools::HttpGetWithCaCertificates(QNetworkAccessManager* manager, int timeoutMs,
                                          const QList<QSslCertificate>& caCertificates,
                                          const QString& url, const QString& userAgent,
                                          QByteArray* reply, qint64 maxBodyBytes)
{
    HttpHeaderMap_t headers;
    // This User-Agent replaces the one PrepareRequest sets. An empty userAgent gives a null value,
    // which removes the header and leaves the HTTP layer's default.
    headers.insert(QByteArrayLiteral("User-Agent"), HeaderValue(userAgent));
    HttpRequestResult_t info;
    return Request(manager, timeoutMs, caCertificates, url, headers, HTTPMETHOD_GET, {}, reply,
                   &info, maxBodyBytes);
}

int CHttpTools::RequestJson(QNetworkAccessManager* manager, int timeoutMs,
                            const QList<QSslCertificate>& caCertificates, const QString& url,
                            const HttpHeaderMap_t& headers, int method, HttpFieldMap_t* fields,
                            const QVariantMap& json, QByteArray* reply, HttpRequestResult_t* info)
{
    HttpFieldMap_t ownFields;
    HttpFieldMap_t& fieldsInOut = fields ? *fields : ownFields;
    // An empty json map leaves the fields as they are, so a "json" entry the caller put there is
    // sent unchanged.
    if (!json.isEmpty()) {
        const QByteArray text =
            QJsonDocument(QJsonObject::fromVariantMap(json)).toJson(QJsonDocument::Compact);
        // toJson yields UTF-8 bytes; fromLatin1 turns each byte into one character, and
        // JsonFieldBody's toLatin1 gives back those same bytes. A given fields map keeps the
        // inserted entry afterwards.
        fieldsInOut.insert(QStringLiteral("json"), QString::fromLatin1(text));
    }
    return Request(manager, timeoutMs, caCertificates, url, headers, method, fieldsInOut, reply,
                   info);
}

int CHttpTools::RequestJsonReply(QNetworkAccessManager* manager, int timeoutMs,
                                 const QList<QSslCertificate>& caCertificates, const QString& url,
                                 const HttpHeaderMap_t& headers, int method, HttpFieldMap_t* fields,
                                 const QVariantMap& json, QVariantMap* jsonReply,
                                 HttpRequestResult_t* info)
{
    HttpRequestResult_t ownInfo;
    HttpRequestResult_t& infoOut = info ? *info : ownInfo;
    QByteArray body;
    // Even a refused request reaches ParseJsonReply, which leaves its HTTPRESULT_OTHER unchanged.
    RequestJson(manager, timeoutMs, caCertificates, url, headers, method, fields, json, &body,
                &infoOut);
    ParseJsonReply(body, jsonReply, infoOut);
    return infoOut.result;
}

void CHttpTools::ResetCaCertificates()
{
#ifndef QT_NO_SSL
    // The filter matters only when this runs before the application object exists.
    const CStartUpWarningFilter filter;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The default list becomes exactly the system certificates, so ones added earlier by
    // AddDefaultCaCertificate are dropped.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(configuration);
#endif
}

QNetworkAccessManager* CHttpTools::CreateNetworkAccessManager(QObject* receiver,
                                                              const char* finishedMember,
                                                              int connectSslErrors)
{
    // The manager is a child of receiver; with no receiver it is returned without connections.
    auto* manager = new QNetworkAccessManager(receiver);
    if (!receiver) {
        return manager;
    }
    if (finishedMember) {
        QObject::connect(manager, SIGNAL(finished(QNetworkReply*)), receiver, finishedMember);
    }
#ifndef QT_NO_SSL
    if (connectSslErrors != 0) {
        // The receiver needs a slot named slot_SslErrors with this signature; a string-based
        // connect only fails at run time, with a warning.
        QObject::connect(manager, SIGNAL(sslErrors(QNetworkReply*, QList<QSslError>)), receiver,
                         SLOT(slot_SslErrors(QNetworkReply*, QList<QSslError>)));
    }
#else
    Q_UNUSED(connectSslErrors)
#endif
    return manager;
}

bool CHttpTools::AddDefaultCaCertificate(const QString& fileName)
{
    if (!QFile::exists(fileName)) {
        return false;
    }
#ifndef QT_NO_SSL
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Changes the process-wide default, so this certificate applies to every later request.
    configuration.addCaCertificate(QSslCertificate(ReadWholeFile(fileName), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
#endif
    return true;
}

bool CHttpTools::AddCaCertificate(const QString& fileName, QList<QSslCertificate>& certificates)
{
    if (!QFile::exists(fileName)) {
        return false;
    }
    // The list is meant for caller-built requests, where PrepareRequest adds it on top of the
    // default certificates.
    certificates.append(QSslCertificate(ReadWholeFile(fileName), QSsl::Pem));
    return true;
}

QString CHttpTools::CertificateToString(const QSslCertificate& certificate)
{
    QString text = QStringLiteral("issuerInfo");
    text += CertificateFields(certificate, true);
    text += QStringLiteral("subjectInfo");
    text += CertificateFields(certificate, false);
    text += QStringLiteral("AlternateNameEntryType");
    text += AlternativeNames(certificate, QSsl::EmailEntry);
    text += AlternativeNames(certificate, QSsl::DnsEntry);
    text += QLatin1Char('\n') + VersionText(certificate);
    return text;
}

void CHttpTools::HandleSslErrors(bool ignoreErrors, QNetworkReply* networkReply,
                                 const QList<QSslError>& errors)
{
    QString text;
    QSslCertificate certificate;
    bool anyError = false;
    for (const QSslError& error : errors) {
        if (error.error() == QSslError::NoError) {
            continue;
        }
        anyError = true;
        text += QString::number(int(error.error())) + QLatin1Char(' ') + error.errorString();
        text += ignoreErrors ? QStringLiteral(" [ignored!]\n") : QStringLiteral("\n");
        // The certificate kept is that of the last real error in the list.
        certificate = error.certificate();
    }
    // Properties are set only for at least one real error and a reply to carry them.
    if (!anyError || !networkReply) {
        return;
    }
    networkReply->setProperty(SslErrorsProperty, text.trimmed());
    if (!certificate.isNull()) {
        networkReply->setProperty(SslCertificateProperty,
                                  CertificateToString(certificate).trimmed());
    }
    if (ignoreErrors) {
        // The texts are still stored, so the request's result reports hasSslErrors even when the
        // handshake goes on.
        networkReply->ignoreSslErrors();
    }
}

QString CHttpTools::ApplicationName()
{
    if (!QCoreApplication::instance()) {
        return QString();
    }
    const QString name = QCoreApplication::applicationName();
    const QStringList arguments = QCoreApplication::arguments();
    // Qt names an application after its executable unless a name was set. A name matching the
    // executable's file name, with or without extension, gives an empty user agent, so no
    // User-Agent header is sent.
    if (!arguments.isEmpty() && MatchesFileName(name, arguments.constFirst())) {
        return QString();
    }
    return name;
}
