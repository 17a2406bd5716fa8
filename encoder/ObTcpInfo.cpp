#include "ObTcpInfo.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>

namespace {
std::atomic<ObTcpInfo::Source> s_source{nullptr};
}

void ObTcpInfo::setSource(Source source)
{
    s_source.store(source);
}

ObTcpInfo ObTcpInfo::read(int fd)
{
    const Source source = s_source.load();
    return source ? source(fd) : readKernel(fd);
}

bool ObTcpInfo::waitsOnWindowOnly() const
{
    if (unsentBytes <= 0 || cwndBytes <= 0 || inFlightBytes < 0 || mssBytes <= 0 || rttUs < 0 || minRttUs < 0)
        return false;
    // A queue on the path shows as a round trip above its least: then the
    // link is what holds the window full.
    const bool windowFull = inFlightBytes + mssBytes >= cwndBytes;
    const bool noQueue = rttUs <= minRttUs + minRttUs / 4 + 10000;
    return windowFull && noQueue;
}

bool ObTcpInfo::waitsOnAckOnly() const
{
    if (unsentBytes <= 0 || mssBytes <= 0 || cwndBytes <= 0 || bytesSent < 0 || bytesAcked < 0) return false;
    // Sent and not acknowledged, resends included (never less than what is
    // out: a window judged fuller than it is counts the wait as the link's).
    const int64_t out = bytesSent - bytesAcked;
    // A peer reading slowly shrinks its window below what waits: the kernel
    // holds the bytes for that window before Nagle is ever asked.
    if (peerWindowBytes >= 0 && out + unsentBytes > peerWindowBytes) return false;
    return unsentBytes < mssBytes && out > 0 && out + unsentBytes < cwndBytes;
}

ObTcpInfo ObTcpInfo::readKernel(int fd)
{
    ObTcpInfo out;
    if (fd < 0) return out;
    tcp_info ti{};
    socklen_t len = sizeof(ti);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return out;
    out.valid = true;
    // An older kernel fills a shorter structure: a field is only read when
    // the kernel's part reaches past it.
    auto has = [len](size_t offset, size_t size) { return static_cast<size_t>(len) >= offset + size; };
#define OB_HAS(field) has(offsetof(tcp_info, field), sizeof(ti.field))
    if (OB_HAS(tcpi_notsent_bytes)) out.unsentBytes = ti.tcpi_notsent_bytes;
    if (OB_HAS(tcpi_bytes_acked)) out.bytesAcked = static_cast<int64_t>(ti.tcpi_bytes_acked);
    if (OB_HAS(tcpi_bytes_sent)) out.bytesSent = static_cast<int64_t>(ti.tcpi_bytes_sent);
    if (OB_HAS(tcpi_delivery_rate)) {
        out.deliveryBytesPerS = static_cast<int64_t>(ti.tcpi_delivery_rate);
        out.appLimited = ti.tcpi_delivery_rate_app_limited != 0;
    }
    if (OB_HAS(tcpi_min_rtt)) out.minRttUs = ti.tcpi_min_rtt;
    if (OB_HAS(tcpi_snd_wnd)) out.peerWindowBytes = ti.tcpi_snd_wnd;
#undef OB_HAS
    out.rttUs = ti.tcpi_rtt;
    out.mssBytes = ti.tcpi_snd_mss;
    out.cwndBytes = static_cast<int64_t>(ti.tcpi_snd_cwnd) * ti.tcpi_snd_mss;
    // Segments out and not yet acknowledged, less those the peer already
    // holds (SACKed) or that are counted lost, plus their resends.
    const int64_t segments = static_cast<int64_t>(ti.tcpi_unacked) - ti.tcpi_sacked - ti.tcpi_lost + ti.tcpi_retrans;
    out.inFlightBytes = segments > 0 ? segments * static_cast<int64_t>(ti.tcpi_snd_mss) : 0;
    return out;
}
