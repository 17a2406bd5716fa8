#!/usr/bin/env python3
# A path with a long round trip, inside a private network namespace (run it
# there): a tun device takes what is routed to 10.77.1.0/24 and hands each
# packet back after DELAY_MS, readdressed so that two ends on the device's
# own address 10.77.0.1 talk through it, each way delayed:
#   to 10.77.1.2 (the publisher's peer) -> from 10.77.1.1 to 10.77.0.1
#   to 10.77.1.1 (the answers)          -> from 10.77.1.2 to 10.77.0.1
# A publisher connects to 10.77.1.2:PORT and reaches a server listening on
# PORT of 10.77.0.1 (or every address) over a round trip of twice DELAY_MS.
#   delay-tun.py DELAY_MS
import fcntl
import heapq
import os
import select
import struct
import subprocess
import sys
import time

delay = float(sys.argv[1]) / 1000
TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454CA, 0x0001, 0x1000
fd = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", b"zdelay0", IFF_TUN | IFF_NO_PI))
for cmd in ("ip link set lo up", "ip addr add 10.77.0.1/24 dev zdelay0", "ip link set zdelay0 up",
            "ip route add 10.77.1.0/24 dev zdelay0"):
    subprocess.run(cmd.split(), check=True)
for name in ("all", "zdelay0"):
    with open(f"/proc/sys/net/ipv4/conf/{name}/rp_filter", "w") as f:
        f.write("0")
print("ready", flush=True)

LOCAL, PEER, BACK = bytes([10, 77, 0, 1]), bytes([10, 77, 1, 2]), bytes([10, 77, 1, 1])


def checksum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def readdress(p):
    if len(p) < 20 or p[0] >> 4 != 4:
        return None
    dst = p[16:20]
    if dst == PEER:
        src = BACK
    elif dst == BACK:
        src = PEER
    else:
        return None
    ihl = (p[0] & 15) * 4
    p = bytearray(p)
    p[12:16], p[16:20] = src, LOCAL
    p[10:12] = b"\0\0"
    p[10:12] = struct.pack("!H", checksum(bytes(p[:ihl])))
    if p[9] == 6:  # TCP: its checksum covers the addresses
        seg = p[ihl:]
        seg[16:18] = b"\0\0"
        pseudo = bytes(p[12:20]) + struct.pack("!BBH", 0, 6, len(seg))
        seg[16:18] = struct.pack("!H", checksum(pseudo + bytes(seg)))
        p[ihl:] = seg
    return bytes(p)


due = []
n = 0
while True:
    wait = max(0.0, due[0][0] - time.monotonic()) if due else 1.0
    r, _, _ = select.select([fd], [], [], wait)
    if r:
        p = readdress(os.read(fd, 65536))
        if p:
            n += 1
            heapq.heappush(due, (time.monotonic() + delay, n, p))
    now = time.monotonic()
    while due and due[0][0] <= now:
        os.write(fd, heapq.heappop(due)[2])
