/*
 * Builds a throwaway certificate authority and server certificate by running the openssl command
 * three times in a private temporary directory. The steps are: a self-signed EC CA, then a server
 * key and signing request, then the server certificate signed by that CA with the extensions from
 * server.ext. Generate writes the helper files first and runs the steps in that order, because
 * each step needs the previous one's output. It then loads the results into Qt objects and writes
 * the server-then-CA chain file. The path getters only join names onto the temporary directory, so
 * the files they name exist only after Generate has succeeded, and they vanish with the directory
 * when the object is destroyed.
 */
#include "CTestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Gives an empty array when the file cannot be opened, so a missing output becomes a null
// certificate or key, which the check at the end of Generate reports.
QByteArray ReadFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

} // namespace

CTestCertificates::CTestCertificates() = default;

bool CTestCertificates::OpensslAvailable()
{
    // Only looks the command up on PATH without running it, so an install that is present but
    // broken passes here and fails later in Generate.
    return !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

QString CTestCertificates::ServerSubject()
{
    return QStringLiteral(
        "/O=Zorbel Test Server/CN=127.0.0.1/L=Testville/OU=Updater/C=DE/ST=Testland");
}

QString CTestCertificates::ServerEmail()
{
    return QStringLiteral("repository@zorbel.test");
}

bool CTestCertificates::Generate(QString* error)
{
    if (!m_Dir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    // Both keys use the P-256 curve, which matches the QSsl::Ec type used when server.key is
    // loaded.
    const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
    const QString extensions = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost,email:") +
                               ServerEmail() + QStringLiteral("\nbasicConstraints=CA:FALSE\n");
    // empty.pem is written as a zero-byte file, so EmptyFile names a file that exists but holds
    // nothing.
    if (!WriteFile(QStringLiteral("server.ext"), extensions.toUtf8()) ||
        !WriteFile(QStringLiteral("empty.pem"), QByteArray())) {
        *error = QStringLiteral("cannot write into the temporary directory");
        return false;
    }
    // The && chain stops at the first failing step and leaves that step's message in error. Each
    // certificate is valid for two days, and -CAcreateserial lets openssl create the serial-number
    // file it needs for signing.
    const bool made =
        RunOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"), curve,
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), FilePath("ca.key"),
                    QStringLiteral("-out"), CaFile(), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/O=Zorbel Test/CN=Zorbel Test CA"),
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                    QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   error) &&
        RunOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), curve, QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), FilePath("server.key"), QStringLiteral("-out"),
                    FilePath("server.csr"), QStringLiteral("-subj"), ServerSubject()},
                   error) &&
        RunOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    FilePath("server.csr"), QStringLiteral("-CA"), CaFile(),
                    QStringLiteral("-CAkey"), FilePath("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), ServerFile(), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), FilePath("server.ext")},
                   error);
    if (!made) {
        return false;
    }
    m_CaCertificate = QSslCertificate(ReadFile(CaFile()), QSsl::Pem);
    m_ServerCertificate = QSslCertificate(ReadFile(ServerFile()), QSsl::Pem);
    m_ServerKey = QSslKey(ReadFile(FilePath("server.key")), QSsl::Ec, QSsl::Pem);
    // both.pem is written before the null check below, so it exists even when Qt then fails to
    // parse the certificates.
    if (!WriteFile(QStringLiteral("both.pem"), ReadFile(ServerFile()) + ReadFile(CaFile()))) {
        *error = QStringLiteral("cannot write both.pem");
        return false;
    }
    // openssl can exit with 0 and still leave output that Qt does not parse; this check turns that
    // case into an error.
    if (m_CaCertificate.isNull() || m_ServerCertificate.isNull() || m_ServerKey.isNull()) {
        *error = QStringLiteral("Qt cannot read the certificates that openssl made");
        return false;
    }
    return true;
}

QString CTestCertificates::CaFile() const
{
    return FilePath(QStringLiteral("ca.pem"));
}

QString CTestCertificates::ServerFile() const
{
    return FilePath(QStringLiteral("server.pem"));
}

QString CTestCertificates::BothFile() const
{
    return FilePath(QStringLiteral("both.pem"));
}

QString CTestCertificates::EmptyFile() const
{
    return FilePath(QStringLiteral("empty.pem"));
}

QString CTestCertificates::FilePath(const QString& name) const
{
    return QDir(m_Dir.path()).filePath(name);
}

bool CTestCertificates::RunOpenssl(const QStringList& arguments, QString* error) const
{
    QProcess process;
    // stdout and stderr are merged, so the error message carries whatever openssl printed on
    // either channel.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A run that does not end within 30 seconds, crashes or exits non-zero counts as a failure.
    // The message names the subcommand taken from the first argument, e.g. "openssl req failed: "
    // followed by openssl's output.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool CTestCertificates::WriteFile(const QString& name, const QByteArray& content) const
{
    QFile file(FilePath(name));
    // A short write counts as failure, just like an open error; WriteOnly truncates any existing
    // file of that name.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
