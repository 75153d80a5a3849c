#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A test CA and a server certificate for 127.0.0.1 signed by it, made at run
// time with the openssl command in a temporary directory.
class CTestCertificates
{
public:
    CTestCertificates();

    static bool OpensslAvailable();
    // Returns false and fills error when openssl fails.
    bool Generate(QString* error);

    QSslCertificate CaCertificate() const { return m_CaCertificate; }
    QSslCertificate ServerCertificate() const { return m_ServerCertificate; }
    QSslKey ServerKey() const { return m_ServerKey; }

    QString CaFile() const;
    QString ServerFile() const;
    // The server certificate followed by the CA certificate.
    QString BothFile() const;
    QString EmptyFile() const;
    QString FilePath(const QString& name) const;

    // The subject fields of the server certificate.
    static QString ServerSubject();
    static QString ServerEmail();

private:
    bool RunOpenssl(const QStringList& arguments, QString* error) const;
    bool WriteFile(const QString& name, const QByteArray& content) const;

    QTemporaryDir m_Dir;
    QSslCertificate m_CaCertificate;
    QSslCertificate m_ServerCertificate;
    QSslKey m_ServerKey;
};
