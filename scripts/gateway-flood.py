#!/usr/bin/env python3
"""Floods the tunnelling gateway of zorvel-icq-server the way an outsider
would, and prints what it costs the process.

    scripts/gateway-flood.py build/server/zorvel-icq-server [SCENARIO...]

Scenarios (all by default):
  refused  2,000 POSTs of 64 KiB for a session that does not exist: the
           server's resident memory before, right after and 3 s after.
  stalled  1,100 connections that send half a request head and wait, from
           20 loopback addresses, with the process limited to 1,024
           descriptors (prlimit): its descriptors, how many were refused,
           and whether an ICQ login on the port beside still works.
  hellos   20,000 GET /hello one after another: the CPU time they cost the
           server, then the median time of 200 more requests.

Each scenario starts a fresh server on free loopback ports.
"""
import os
import socket
import statistics
import struct
import subprocess
import sys
import time

PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary, nofile=None):
        self.icq = free_port()
        self.gateway = free_port()
        command = [binary, "--listen", f"127.0.0.1:{self.icq}", "--account", "1001:secret",
                   "--http-gateway-port", str(self.gateway)]
        if nofile:
            command = ["prlimit", f"--nofile={nofile}:{nofile}", "--"] + command
        self.process = subprocess.Popen(command, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.gateway), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the server did not start")

    def rss_mb(self):
        with open(f"/proc/{self.process.pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE / 2**20

    def fds(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def threads(self):
        return len(os.listdir(f"/proc/{self.process.pid}/task"))

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def exchange(port, request, source="127.0.0.1", timeout=10):
    reply = b""
    with socket.socket() as s:
        s.settimeout(timeout)
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            return reply
        try:
            s.sendall(request)
        except OSError:
            pass  # answered early
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except (ConnectionResetError, TimeoutError):
            pass
        return reply


def tlv(kind, value):
    return struct.pack(">HH", kind, len(value)) + value


def icq_login(port, timeout=5.0):
    """Seconds to a login reply from the ICQ port, or None on a timeout."""
    start = time.monotonic()
    table = bytes.fromhex("F32681C43986DB9271A3B9E6537A957C")
    scrambled = bytes(c ^ table[i % 16] for i, c in enumerate(b"secret"))
    data = b"\0\0\0\1" + tlv(1, b"1001") + tlv(2, scrambled)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            hello = s.recv(10)
            if not hello.startswith(b"\x2a\x01"):
                return None
            s.sendall(struct.pack(">BBHH", 0x2A, 1, 1, len(data)) + data)
            reply = s.recv(65536)
            return time.monotonic() - start if reply.startswith(b"\x2a\x04") else None
    except OSError:
        return None


def refused(binary):
    server = Server(binary)
    before = server.rss_mb()
    body = b"\0" * 65536
    head = (f"POST /data?sid={'0' * 32}&seq=1 HTTP/1.0\r\nContent-Length: {len(body)}\r\n"
            "\r\n").encode()
    statuses = {}
    for _ in range(2000):
        status = exchange(server.gateway, head + body).split(b"\r\n", 1)[0].decode()
        statuses[status] = statuses.get(status, 0) + 1
    after = server.rss_mb()
    time.sleep(3)
    print(f"refused: 2,000 x 64 KiB POSTs {statuses}: RSS {before:.1f} -> {after:.1f} MB, "
          f"{server.rss_mb():.1f} MB 3 s later")
    server.stop()


def stalled(binary):
    server = Server(binary, nofile=1024)
    fds_before = server.fds()
    sockets = []
    for i in range(1100):
        s = socket.socket()
        s.settimeout(5)
        s.bind((f"127.0.0.{2 + i % 20}", 0))
        try:
            s.connect(("127.0.0.1", server.gateway))
            s.sendall(b"GET /hel")
            sockets.append(s)
        except OSError:
            s.close()
    time.sleep(2)
    closed = 0
    for s in sockets:
        s.setblocking(False)
        try:
            if s.recv(65536) is not None:
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    fds_during = server.fds()
    login = icq_login(server.icq)
    hello = exchange(server.gateway, b"GET /hello HTTP/1.0\r\n\r\n", source="127.0.0.99",
                     timeout=5).split(b"\r\n", 1)[0].decode()
    for s in sockets:
        s.close()
    time.sleep(1)
    print(f"stalled: 1,100 connections under a 1,024-descriptor limit: {closed} answered or "
          f"closed within 2 s; server fds {fds_before} -> {fds_during}, {server.fds()} 1 s "
          f"after they left; ICQ login beside: "
          f"{'%.0f ms' % (login * 1000) if login is not None else 'timed out'}; "
          f"a hello from another address meanwhile: {hello or 'no answer'}")
    server.stop()


def hellos(binary):
    server = Server(binary)
    request = b"GET /hello HTTP/1.0\r\n\r\n"
    cpu = server.cpu_seconds()
    start = time.monotonic()
    for _ in range(20000):
        exchange(server.gateway, request)
    wall = time.monotonic() - start
    cpu = server.cpu_seconds() - cpu
    latencies = []
    for _ in range(200):
        t = time.monotonic()
        exchange(server.gateway, request)
        latencies.append(time.monotonic() - t)
    print(f"hellos: 20,000 in {wall:.1f} s wall, {cpu:.2f} CPU-s in the server; then a hello "
          f"takes {statistics.median(latencies) * 1000:.2f} ms (median of 200); "
          f"RSS {server.rss_mb():.1f} MB, {server.threads()} threads")
    server.stop()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    scenarios = sys.argv[2:] or ["refused", "stalled", "hellos"]
    for name in scenarios:
        {"refused": refused, "stalled": stalled, "hellos": hellos}[name](sys.argv[1])


if __name__ == "__main__":
    main()
