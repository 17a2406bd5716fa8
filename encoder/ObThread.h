// Base of every worker thread of the encoder library: a Qt thread with a
// polled stop state. stop() also wakes a worker sleeping in sleepMs(), so
// every worker can be stopped and joined within a known time.
#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

class ObThread : public QThread
{
public:
    enum { en_Running = 4606, en_Stopped = 4607 };

    explicit ObThread(const char* name);
    ~ObThread() override;

    virtual void stop();
    bool isStopped() const { return m_state.load() == en_Stopped; }
    // QThread::wait, the join also told to the race checker: Qt orders it
    // with its own futex, which the checker does not see, so it would take
    // the ended thread's last accesses for races with whatever the joining
    // thread puts in their place (the thread object's memory, reused).
    bool wait(unsigned long ms = ULONG_MAX);

    // Starts with the priority of the calling thread.
    void startWithCallerPriority();
    // Ends the thread's current or next waitForWork(): work has been queued.
    void wake();

protected:
    void run() override = 0;
    // Sleeps up to ms milliseconds; returns early when the thread is stopped.
    void sleepMs(int ms);
    // Sleeps until the given time; returns early when the thread is stopped.
    void sleepUntil(std::chrono::steady_clock::time_point when);
    // Sleeps until wake() (also one that came since the last wait), the
    // stop, or at most ms milliseconds. Workers fed by a queue wait here
    // instead of polling it: every needless wake-up costs a context switch.
    void waitForWork(int ms);

private:
    std::atomic<int> m_state{en_Running};
    std::atomic<bool> m_ended{false};  // stored when run() has returned, read by wait()
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_woken = false;  // guarded by m_wakeLock
};

// Deletes the object a pointer points at when the guard leaves its scope, and
// clears that pointer.
template <typename T>
class ObAutoFree
{
public:
    explicit ObAutoFree(T** ptr, bool isArray = false) : m_ptr(ptr), m_isArray(isArray) {}
    ~ObAutoFree()
    {
        if (m_ptr && *m_ptr) {
            if (m_isArray)
                delete[] * m_ptr;
            else
                delete *m_ptr;
            *m_ptr = nullptr;
        }
    }

private:
    T** m_ptr;
    bool m_isArray;
};
