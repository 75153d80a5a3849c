#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QVariantMap>

class QNetworkAccessManager;
class QNetworkReply;

// Result codes of the request functions: 0 or a negative number.
enum
{
    HTTPRESULT_OK = 0,
    HTTPRESULT_TIMEOUT = -10,
    HTTPRESULT_INVALID_JSON = -11,
    HTTPRESULT_NO_INTERNET = -12,
    HTTPRESULT_SSL_HANDSHAKE = -13,
    HTTPRESULT_FILE_NOT_FOUND = -14,
    HTTPRESULT_UNKNOWN_CONTENT = -15,
    HTTPRESULT_NOT_PERMITTED = -16,
    HTTPRESULT_OTHER = -17,
    // The reply's body was larger than the request accepts: refused, not read.
    HTTPRESULT_BODY_TOO_LARGE = -18
};

// Method codes of CHttpTools::Request.
enum
{
    HTTPMETHOD_POST_FORM = 0,
    HTTPMETHOD_GET = 1,
    HTTPMETHOD_PUT_FORM = 2,
    HTTPMETHOD_POST_JSON = 3,
    HTTPMETHOD_PUT_JSON = 4
};

struct HttpRequestResult_t
{
    int error = 0; // QNetworkReply::NetworkError, 203 for an HTTP status other than 200
    QString errorText;
    QString sslErrorText;
    bool hasSslErrors = false;
    QString certificateText;
    int elapsedMs = 0;
    int result = HTTPRESULT_OK;
};

using HttpHeaderMap_t = QMap<QByteArray, QByteArray>;
using HttpFieldMap_t = QMap<QString, QString>;

// Blocking HTTP requests. Each call waits for its reply in a nested event
// loop that excludes user input but still delivers timers, socket activity
// and queued signals, so other code of the calling thread can run meanwhile.
// A request succeeds only with no network error, HTTP status 200 and the
// whole body, which must not pass the request's bound; a wait cut short
// (the thread told to quit while the reply runs) is a failure. Redirects are
// never followed.
class CHttpTools : public QObject
{
    Q_OBJECT

public:
    // The largest reply body a request accepts unless told otherwise: far
    // above any file list or file image of the repository.
    static constexpr qint64 DefaultMaxBodyBytes = 64 * 1024 * 1024;

    CHttpTools();
    ~CHttpTools() override;

    static int Request(QNetworkAccessManager* manager, int timeoutMs,
                       const QList<QSslCertificate>& caCertificates, const QString& url,
                       const HttpHeaderMap_t& headers, int method, const HttpFieldMap_t& fields,
                       QByteArray* reply, HttpRequestResult_t* info,
                       qint64 maxBodyBytes = DefaultMaxBodyBytes);
    static int HttpGet(QNetworkAccessManager* manager, int timeoutMs, const QString& url,
                       const QString& userAgent, QByteArray* reply,
                       qint64 maxBodyBytes = DefaultMaxBodyBytes);

    static int HttpGetStatus(QNetworkAccessManager* manager, int timeoutMs, const QString& url);
    static int RequestText(QNetworkAccessManager* manager, int timeoutMs,
                           const QList<QSslCertificate>& caCertificates, const QString& url,
                           const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                           const QByteArray& body, QByteArray* reply, HttpRequestResult_t* info);
    static int RequestForm(QNetworkAccessManager* manager, int timeoutMs,
                           const QList<QSslCertificate>& caCertificates, const QString& url,
                           const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                           const HttpFieldMap_t& formFields, QByteArray* reply,
                           HttpRequestResult_t* info);
    static int RequestFormJson(QNetworkAccessManager* manager, int timeoutMs,
                               const QList<QSslCertificate>& caCertificates, const QString& url,
                               const HttpHeaderMap_t& headers, const HttpFieldMap_t& queryFields,
                               const HttpFieldMap_t& formFields, QVariantMap* jsonReply,
                               HttpRequestResult_t* info);
    static int HttpGetWithCaCertificates(QNetworkAccessManager* manager, int timeoutMs,
                                         const QList<QSslCertificate>& caCertificates,
                                         const QString& url, const QString& userAgent,
                                         QByteArray* reply,
                                         qint64 maxBodyBytes = DefaultMaxBodyBytes);
    static int RequestJson(QNetworkAccessManager* manager, int timeoutMs,
                           const QList<QSslCertificate>& caCertificates, const QString& url,
                           const HttpHeaderMap_t& headers, int method, HttpFieldMap_t* fields,
                           const QVariantMap& json, QByteArray* reply, HttpRequestResult_t* info);
    static int RequestJsonReply(QNetworkAccessManager* manager, int timeoutMs,
                                const QList<QSslCertificate>& caCertificates, const QString& url,
                                const HttpHeaderMap_t& headers, int method, HttpFieldMap_t* fields,
                                const QVariantMap& json, QVariantMap* jsonReply,
                                HttpRequestResult_t* info);

    static void ResetCaCertificates();
    static QNetworkAccessManager*
    CreateNetworkAccessManager(QObject* receiver, const char* finishedMember, int connectSslErrors);
    static bool AddDefaultCaCertificate(const QString& fileName);
    static bool AddCaCertificate(const QString& fileName, QList<QSslCertificate>& certificates);
    static QString CertificateToString(const QSslCertificate& certificate);
    static void HandleSslErrors(bool ignoreErrors, QNetworkReply* networkReply,
                                const QList<QSslError>& errors);

    // The name the program registered with its application object; empty
    // when it registered none (Qt's fallback to the executable's name does
    // not count).
    static QString ApplicationName();
};
