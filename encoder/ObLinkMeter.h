// What the send loop measures of the link: the rate it carries while bytes
// wait for it, and how a resumed video's key frame drained.
#pragma once

#include "ObTcpInfo.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

// Judges a try by what the link does while the try's key frame drains: the
// bytes acknowledged from just before it was written until it is, over the
// time taken less a round trip (the first acknowledgement comes no sooner).
// Bytes that only waited for TCP's own congestion window, with no queue on
// the path, say nothing of the link: such a try is judged wide enough. Past
// budgetMs the bytes acknowledged so far are the measure. A key frame that
// drained without ever waiting for the link, or within a quarter second,
// went into buffers on the way as fast as it was written, which says
// nothing of the link behind them: the try is judged on, until budgetMs, by
// what the link takes once bytes wait for it (a narrow link's buffers fill
// with the pictures after the key frame, and then the audio waits behind
// them).
class ObDrainJudge
{
public:
    void start(int64_t fromMs, const ObTcpInfo& before, const ObTcpInfo& after, int64_t budgetMs,
               std::function<bool(double)> room)
    {
        m_room = std::move(room);
        m_active = before.bytesAcked >= 0 && after.bytesAcked >= 0 && after.unsentBytes >= 0;
        m_fromMs = fromMs;
        m_ackedFrom = before.bytesAcked;
        m_target = after.bytesAcked + std::max<int64_t>(after.inFlightBytes, 0) + after.unsentBytes -
                   std::max<int64_t>(after.mssBytes, 0);
        m_budgetMs = budgetMs + std::max<int64_t>(after.minRttUs, 0) / 1000;
        m_linkWaited = false;
        m_windowWaited = false;
        m_watching = false;
    }
    // The measure in bytes per ms once the key frame has drained, or once
    // bytes waited long enough for the link after a drain that never waited;
    // else -1. waits: bytes wait for the link now.
    double sample(int64_t nowMs, const ObTcpInfo& tcp, bool waits)
    {
        if (m_watching && tcp.bytesAcked >= 0) {
            // As the link meter counts it: bytes that waited and were not
            // all taken by the next sample.
            if (m_watchWaited && nowMs > m_watchLastMs && tcp.bytesAcked - m_watchLastAcked < m_watchLastPending) {
                m_watchBusyMs += nowMs - m_watchLastMs;
                m_watchBytes += tcp.bytesAcked - m_watchLastAcked;
            }
            m_watchLastMs = nowMs;
            m_watchLastAcked = tcp.bytesAcked;
            m_watchLastPending = pending(tcp);
            m_watchWaited = waits;
            if (m_watchBusyMs >= en_EarlyMs) {
                m_watching = false;
                return static_cast<double>(m_watchBytes) / static_cast<double>(m_watchBusyMs);
            }
            if (nowMs - m_fromMs >= m_budgetMs) m_watching = false;
            return -1;
        }
        if (!m_active || tcp.bytesAcked < 0) return -1;
        if (tcp.waitsOnWindowOnly())
            m_windowWaited = true;
        else if (tcp.unsentBytes > 0)
            m_linkWaited = true;
        const int64_t ms = nowMs - m_fromMs;
        const int64_t rttMs = std::max<int64_t>(tcp.minRttUs, 0) / 1000;
        const double rate =
            static_cast<double>(tcp.bytesAcked - m_ackedFrom) / static_cast<double>(std::max<int64_t>(ms - rttMs, 1));
        if (tcp.bytesAcked < m_target && ms < m_budgetMs) {
            // A link plainly too narrow is told before the whole key frame
            // has passed: the pictures after it would only wait behind it,
            // and the audio with them.
            if (ms < en_EarlyMs + rttMs || m_windowWaited || !m_linkWaited || m_room(rate)) return -1;
        }
        m_active = false;
        if (m_windowWaited && !m_linkWaited && tcp.bytesAcked >= m_target) return 1e9;
        // Gone sooner than a link too narrow for video could take it: into
        // buffers on the way, though a sample may have caught it in the
        // socket for a moment. (A narrow link's buffers took the key frame
        // at several times its rate, and the pictures after it cost sound.)
        const bool intoBuffers = !m_linkWaited || ms < en_EarlyMs + rttMs;
        if (!m_windowWaited && intoBuffers && ms < m_budgetMs) {
            m_watching = true;
            m_watchWaited = waits;
            m_watchLastMs = nowMs;
            m_watchLastAcked = tcp.bytesAcked;
            m_watchLastPending = pending(tcp);
            m_watchBusyMs = m_watchBytes = 0;
        }
        return rate;
    }

private:
    enum { en_EarlyMs = 250 };
    static int64_t pending(const ObTcpInfo& tcp)
    {
        return std::max<int64_t>(tcp.unsentBytes, 0) + std::max<int64_t>(tcp.inFlightBytes, 0);
    }
    std::function<bool(double)> m_room;
    bool m_active = false;
    bool m_linkWaited = false, m_windowWaited = false;
    int64_t m_fromMs = 0, m_ackedFrom = 0, m_target = 0, m_budgetMs = 0;
    // After a drain that never waited: the time bytes waited for the link
    // since, and what the link took meanwhile.
    bool m_watching = false, m_watchWaited = false;
    int64_t m_watchLastMs = 0, m_watchLastAcked = 0, m_watchLastPending = 0, m_watchBusyMs = 0, m_watchBytes = 0;
};

// What the link can carry: the bytes the peer acknowledged per millisecond,
// over the intervals in which bytes were waiting for the link, in the
// socket or as a backlog in our queue (otherwise the link carries what it
// is given, which says nothing of what it could). Over the last two seconds
// of such time, or over the last quarter second of it when that is more, so
// that a link that recovers is seen as one at once: what the socket's bytes
// take. What video may be resumed on is measured over such time within the
// last two seconds only: a spell that is over (a narrow one, an outage)
// leaves that measure with the time, and a link that no longer makes bytes
// wait is not held to what it carried then. Before it has seen enough, the
// stream's own rate stands in.
class ObLinkMeter
{
public:
    explicit ObLinkMeter(double prior) : m_prior(prior) {}
    // gone: bytes acknowledged; pending: written and not yet acknowledged.
    // inSocket: bytes wait in the socket for the link (a socket without room
    // does, whatever the gap to the next sample); backlog: in our queue,
    // which says the link is the limit only while the sender keeps writing
    // (a sender that ran late, leaving the link idle, would measure itself).
    // Bytes in the socket waited for the link only if it had not taken them
    // all by the next sample: a few bytes held for a moment (a peer that
    // reads in bursts, a busy machine's scheduling) on a link that keeps up
    // would measure what we write, not what the link can carry.
    void sample(int64_t nowMs, int64_t gone, int64_t pending, bool inSocket, bool backlog)
    {
        const bool waited = (m_lastInSocket && gone - m_lastGone < m_lastPending) ||
                            (m_lastBacklog && nowMs - m_lastMs <= en_BacklogGapMs);
        if (m_started && waited && nowMs > m_lastMs) {
            m_busy.push_back({nowMs, nowMs - m_lastMs, gone - m_lastGone});
            m_busyMs += nowMs - m_lastMs;
            m_lastBusyMs = nowMs;
            while (m_busy.size() > 1 && m_busyMs - m_busy.front().ms >= en_WindowMs) {
                m_busyMs -= m_busy.front().ms;
                m_busy.pop_front();
            }
        }
        m_started = true;
        m_lastMs = nowMs;
        m_lastGone = gone;
        m_lastPending = pending;
        m_lastInSocket = inSocket;
        m_lastBacklog = backlog;
    }
    // recentToo false: over the whole window only, which a burst moves
    // less (what the link can be relied on for).
    double bytesPerMs(bool recentToo = true) const
    {
        if (m_busyMs < en_ShortMs / 5) return m_prior;
        int64_t ms = 0, bytes = 0;
        double recent = 0;
        bool haveRecent = false;
        for (auto it = m_busy.rbegin(); it != m_busy.rend(); ++it) {
            ms += it->ms;
            bytes += it->bytes;
            if (recentToo && ms >= en_ShortMs && !haveRecent) {
                recent = static_cast<double>(bytes) / static_cast<double>(ms);
                haveRecent = true;
            }
        }
        return std::max(recent, static_cast<double>(bytes) / static_cast<double>(ms));
    }
    // Over the time bytes waited within the last two seconds; the whole
    // window's when that was too short to tell.
    double lateBytesPerMs(int64_t nowMs) const
    {
        int64_t ms = 0, bytes = 0;
        lately(nowMs, ms, bytes);
        if (ms < en_ShortMs / 5) return bytesPerMs(false);
        return static_cast<double>(bytes) / static_cast<double>(ms);
    }
    // Since bytes last waited for the link.
    int64_t ageMs(int64_t nowMs) const { return nowMs - m_lastBusyMs; }
    // Bytes waited long enough within the last two seconds to tell the
    // link's rate (else lateBytesPerMs is the whole window's, however old).
    bool measuredLately(int64_t nowMs) const
    {
        int64_t ms = 0, bytes = 0;
        lately(nowMs, ms, bytes);
        return ms >= en_ShortMs / 5;
    }
    // Enough time measured to tell the link's rate.
    bool known() const { return m_busyMs >= en_ShortMs / 5; }
    // Enough to resume video on at once: a short measure is mostly the
    // first bytes after a while of little to send, which fill buffers on the
    // way and pass at many times a narrow link's rate; so is one taken
    // since the connection began or the meter forgot (the first burst).
    bool settled(int64_t nowMs) const
    {
        int64_t ms = 0, bytes = 0;
        lately(nowMs, ms, bytes);
        return ms >= en_WindowMs / 2 && nowMs - m_fromMs >= 2 * en_WindowMs;
    }
    // Measuring since the connection began, for less than four windows: a
    // narrow link's first burst (buffers on the way, a shaper's tokens)
    // still lifted its measure a third above the link at two windows, and a
    // try then put sound behind that the link had no room to catch up.
    bool young(int64_t nowMs) const { return !m_forgot && nowMs < 4 * en_WindowMs; }
    // The packet judged last was dropped: the time until the next sample
    // went on dropping, not on waiting for the link.
    void dropped() { m_lastBacklog = false; }
    // What was measured says nothing of the link from now on: it was a
    // spell that ended (a link that moves again after taking nothing).
    void forget(int64_t nowMs)
    {
        m_busy.clear();
        m_busyMs = 0;
        m_fromMs = nowMs;
        m_forgot = true;
    }

private:
    enum { en_WindowMs = 2000, en_ShortMs = 250, en_BacklogGapMs = 50 };
    void lately(int64_t nowMs, int64_t& ms, int64_t& bytes) const
    {
        for (auto it = m_busy.rbegin(); it != m_busy.rend() && nowMs - it->endMs < en_WindowMs; ++it) {
            ms += it->ms;
            bytes += it->bytes;
        }
    }
    struct Interval
    {
        int64_t endMs, ms, bytes;
    };
    double m_prior;
    bool m_started = false;
    bool m_lastInSocket = false, m_lastBacklog = false;
    int64_t m_lastMs = 0, m_lastGone = 0, m_lastPending = 0, m_lastBusyMs = 0;
    int64_t m_fromMs = 0;  // when the meter began, or last forgot
    bool m_forgot = false;
    std::deque<Interval> m_busy;  // intervals with bytes waiting, and what the link took in each
    int64_t m_busyMs = 0;
};

// What the link delivered over the last stretch of wall time: the bytes
// acknowledged over it. A link that takes bytes in bursts with pauses
// between (buffers on the way, a receiver's window opening in steps)
// measures less over the time bytes waited for it than it carries.
class ObDeliveredRate
{
public:
    explicit ObDeliveredRate(int64_t spanMs) : m_spanMs(spanMs) {}
    void sample(int64_t nowMs, int64_t acked)
    {
        m_seen.emplace_back(nowMs, acked);
        while (m_seen.size() > 1 && nowMs - m_seen.front().first > m_spanMs) m_seen.pop_front();
    }
    // Bytes per ms over the span; -1 until half of it has been seen.
    double bytesPerMs() const
    {
        if (m_seen.empty()) return -1;
        const int64_t ms = m_seen.back().first - m_seen.front().first;
        if (ms < m_spanMs / 2) return -1;
        return static_cast<double>(m_seen.back().second - m_seen.front().second) / static_cast<double>(ms);
    }

private:
    int64_t m_spanMs;
    std::deque<std::pair<int64_t, int64_t>> m_seen;  // (ms, bytes acknowledged)
};
