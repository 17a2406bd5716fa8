#include "ObThread.h"

#include <chrono>

ObThread::ObThread(const char* name)
{
    // Qt names the system thread after the object name when it starts.
    setObjectName(QString::fromLatin1(name));
    // Emitted on the thread itself once run() has returned.
    connect(
        this, &QThread::finished, this, [this] { m_ended.store(true, std::memory_order_release); },
        Qt::DirectConnection);
}

bool ObThread::wait(unsigned long ms)
{
    if (!QThread::wait(ms)) return false;
    (void)m_ended.load(std::memory_order_acquire);  // the join, as the race checker sees it
    return true;
}

ObThread::~ObThread()
{
    // Owners stop and wait first; this guards against a thread object that is
    // destroyed while its loop still runs. A thread that ended by itself is
    // joined too (at once), so its end is ordered before the destruction.
    if (isRunning()) stop();
    wait();
}

void ObThread::stop()
{
    {
        std::lock_guard<std::mutex> lk(m_wakeLock);
        m_state.store(en_Stopped);
    }
    m_wake.notify_all();
}

void ObThread::startWithCallerPriority()
{
    start(InheritPriority);
}

void ObThread::sleepMs(int ms)
{
    if (ms <= 0) return;
    std::unique_lock<std::mutex> lk(m_wakeLock);
    m_wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return isStopped(); });
}

void ObThread::sleepUntil(std::chrono::steady_clock::time_point when)
{
    std::unique_lock<std::mutex> lk(m_wakeLock);
    m_wake.wait_until(lk, when, [this] { return isStopped(); });
}

void ObThread::wake()
{
    {
        std::lock_guard<std::mutex> lk(m_wakeLock);
        m_woken = true;
    }
    m_wake.notify_all();
}

void ObThread::waitForWork(int ms)
{
    std::unique_lock<std::mutex> lk(m_wakeLock);
    m_wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_woken || isStopped(); });
    m_woken = false;
}
