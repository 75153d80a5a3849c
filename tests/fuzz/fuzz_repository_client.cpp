// The repository client against a server on 127.0.0.1 that answers with any
// bytes: the file list comes as a well-formed 200 reply with any body, each
// download as raw HTTP response bytes, after which the server closes the
// connection. The client lists the directory, downloads files by index and by
// name and changes directory, as the update run does.
//
// Input: a byte for the body bound (0 keeps the default, n gives 64 n bytes),
// one record with the file list body, then one record per download answer
// (the last one answers every further download).
#include "CKordalisRepositoryHttpClient.h"

#include "FuzzInput.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A short time-out: every answer is complete when the server closes, so only a
// client that waits for nothing runs into it.
constexpr int kClientTimeoutMs = 150;
constexpr int kDownloads = 3;

// Answers one connection at a time on a thread of its own.
class RawServer
{
public:
    RawServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~RawServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    quint16 Port() const { return m_port; }

    void SetAnswers(const QByteArray& fileList, std::vector<QByteArray> downloads)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fileList = fileList;
        m_downloads = std::move(downloads);
        m_next = 0;
    }

private:
    void Serve()
    {
        while (!m_stopping) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            const QByteArray request = ReadRequest(connection);
            WriteAll(connection, AnswerFor(request));
            // The request has been read whole, so closing sends no reset.
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    static QByteArray ReadRequest(int connection)
    {
        QByteArray request;
        char chunk[4096];
        while (!request.contains("\r\n\r\n") && request.size() < 65536) {
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            request.append(chunk, int(n));
        }
        return request;
    }

    static void WriteAll(int connection, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(connection, bytes.constData() + sent, size_t(bytes.size() - sent),
                       MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += n;
        }
    }

    QByteArray AnswerFor(const QByteArray& request)
    {
        const QByteArray target = request.split(' ').value(1);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (target.endsWith("/filelist.php")) {
            return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(m_fileList.size()) + "\r\nConnection: close\r\n\r\n" +
                   m_fileList;
        }
        if (m_downloads.empty()) {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        const QByteArray& answer = m_downloads[qMin(m_next, m_downloads.size() - 1)];
        ++m_next;
        return answer;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::mutex m_mutex;
    QByteArray m_fileList;
    std::vector<QByteArray> m_downloads;
    size_t m_next = 0;
};

RawServer* server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static RawServer theServer;
    server = &theServer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 bound = input.byte();
    const QByteArray fileList = input.record();
    std::vector<QByteArray> downloads;
    while (!input.atEnd()) {
        downloads.push_back(input.record());
    }
    server->SetAnswers(fileList, std::move(downloads));

    CKordalisRepositoryHttpClient client;
    client.SetTimeoutMs(kClientTimeoutMs);
    if (bound != 0) {
        client.SetMaxBodyBytes(64 * qint64(bound));
    }
    client.SetServerUrl(QStringLiteral("127.0.0.1:%1").arg(server->Port()));
    if (client.RequestFileList() != 0) {
        return 0;
    }
    const int listed = client.m_FileList.size();
    for (int index = 0; index < qMin(listed, kDownloads); ++index) {
        client.DownloadFile(index, nullptr);
    }
    if (listed > 0) {
        client.DownloadFileByName(client.m_FileList.lastKey(), nullptr);
    }
    client.ChangeDirectory(QStringLiteral("SystemImages"));
    client.Disconnect();
    return 0;
}
