#pragma once

#include "SimulatedHidDevice.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <ctime>
#include <time.h>
#include <thread>
#include <vector>

class FixtureNodeHost;

// The device thread and its sockets. The thread alone accepts, reads and closes sockets (but
// for a gone node's listener that a replug finds still open); other threads change state under
// m_lock, shut sockets down and wake the thread.
class SimulatedHidDevice::Private
{
public:
    explicit Private(SimulatedHidDevice* device);
    ~Private();

    void start();
    void stop();

    void attach(FixtureNodeHost* host);
    bool plug();
    void unplug();

    void scheduleInput(const QByteArray& report);
    void setLatency(int milliseconds);
    void setAcceptingOutput(bool accepting);

    bool isPlugged() const;
    int openHandleCount() const;
    int inputRoom() const;
    int outputReportCount() const;
    QString nodePath() const;
    int nodeNumber() const;

private:
    using Clock = std::chrono::steady_clock;
    // How long before a delayed task is due the thread stops sleeping.
    static constexpr auto EarlyWake = std::chrono::microseconds(100);

    struct Connection
    {
        int id = 0;
        int fd = -1;
        bool reader = false;
        int handles = 1;     // the host's handles sharing the connection
        int waiting = 0;     // input reports sent and not yet consumed
        int nodeNumber = -1; // of the node it was opened on
        bool stale = false;  // that node has gone
    };

    struct Task
    {
        enum Kind
        {
            DeliverInput,
            TakeOutput
        } kind;
        QByteArray data;
        int connection = 0;
        uint32_t sequence = 0;
    };

    void run();
    void wake();
    // How long the thread may sleep before a task is due: false for no limit.
    bool sleepLimit(timespec& timeout) const;
    void acceptConnections();
    void closeListener();
    bool serviceConnection(int id);
    void handleMessage(int id, const uint8_t* message, size_t size);
    void handleFeature(int id, uint8_t type, uint32_t sequence, const QByteArray& report);
    void runDueTasks();
    void deliverInput(const QByteArray& report);
    void takeOutput(const Task& task);
    void closeConnection(int id);
    Connection* findConnection(int id);
    // Requires m_lock. On the device's own thread the message waits in the outbox until the
    // thread's round ends; elsewhere it goes at once.
    bool sendTo(const Connection& connection, std::vector<uint8_t> message, bool input = false);
    void flushOutbox();
    struct Packet
    {
        std::vector<uint8_t> bytes;
        int inputs; // input reports in it
    };
    void packBundles(size_t first, size_t end, std::vector<Packet>& packets) const;

    SimulatedHidDevice* const q;
    FixtureNodeHost* m_host = nullptr;
    std::thread m_thread;
    int m_wakeFd = -1;
    int m_epoll = -1; // the wake-up, the listener and the connections
    struct Outgoing
    {
        int connection;
        bool input;
        std::vector<uint8_t> message;
    };
    std::vector<Outgoing> m_outbox; // the device thread's own

    std::mutex m_plugLock; // serialises plug and unplug
    mutable std::mutex m_lock;
    bool m_stopping = false;
    bool m_stopped = false;
    bool m_plugged = false;
    int m_listenFd = -1;
    bool m_listenerClosing = false;
    int m_nodeNumber = -1;
    QString m_nodePath;
    std::list<Connection> m_connections;
    int m_nextConnectionId = 1;
    int m_latencyMs = 0;
    bool m_accepting = true;
    int m_outputCount = 0;
    std::multimap<Clock::time_point, Task> m_tasks;
    std::deque<Task> m_stalledOutput;
};
