#!/usr/bin/env python3
"""Holds 600 idle connections to orrelin-service (half after one answered request, half fresh
and silent) and reports how long a new client waits for its answer, and the service's resident
memory before, during and after the flood; then sends two bursts of requests with large headers
(400 connections, each a header of 256 KiB: in 4 KiB fields, then in one field that is refused)
and reports the resident memory during and after each.
Memory is handed back once the service has been quiet for a second: the "after" figures should
be near the "before" one.

Usage: bench/idle_flood.py [build-dir] [connections]
"""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 600


def rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return f"{int(line.split()[1]) / 1024:.1f} MiB"
    return "?"


def get_job(sock, host):
    sock.sendall(f"GET /api/job HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    return read_answer(sock)


def read_answer(sock):
    """Reads one answer; returns its status line."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("closed before the answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += sock.recv(4096)
    return head.split(b"\r\n")[0].decode()


def large_header_burst(pid, port, host, field_bytes, count=400, header_bytes=256 * 1024):
    """Sends `count` requests whose header holds `header_bytes` of padding in fields of
    `field_bytes`, all before reading any answer, so that the service holds every header at
    once; returns the open sockets, the service's resident memory while it held them and the
    statuses of the answers (a field over 64 KiB is answered 431)."""
    field = "x" * field_bytes
    pads = "".join(f"X-Pad-{i}: {field}\r\n" for i in range(header_bytes // len(field)))
    request = f"GET /api/job HTTP/1.1\r\nHost: {host}\r\n{pads}\r\n".encode()
    socks = [socket.create_connection(("127.0.0.1", port), timeout=60) for _ in range(count)]
    for s in socks:
        s.sendall(request[:-1])  # all but the last byte: the header is held, unfinished
    held = rss(pid)
    for s in socks:
        s.sendall(request[-1:])
    statuses = {}
    for s in socks:
        status = read_answer(s)
        statuses[status] = statuses.get(status, 0) + 1
    return socks, held, statuses


def new_client(port, host):
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        status = get_job(s, host)
    return status, (time.monotonic() - start) * 1000


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, COUNT + 200)), hard))
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, XDG_CACHE_HOME=os.path.join(tmp, "cache"))
        proc = subprocess.Popen([os.path.join(BUILD, "orrelin-service"), "-native"],
                                stdout=subprocess.PIPE, env=env, text=True)
        try:
            url = proc.stdout.readline().strip()
            port = int(url.rsplit(":", 1)[1])
            host = f"127.0.0.1:{port}"
            print(f"before:  rss {rss(proc.pid)}; new client {new_client(port, host)[1]:.1f} ms")
            held = []
            for i in range(COUNT):
                s = socket.create_connection(("127.0.0.1", port), timeout=30)
                if i < COUNT // 2:
                    get_job(s, host)  # kept alive after one answer
                held.append(s)       # the rest fresh and silent
            status, ms = new_client(port, host)
            print(f"during:  {COUNT} idle held; new client: {status!r} in {ms:.1f} ms; rss {rss(proc.pid)}")
            for s in held:
                s.close()
            time.sleep(2)  # the service hands memory back after a quiet second
            print(f"after:   rss {rss(proc.pid)}; new client {new_client(port, host)[1]:.1f} ms")
            for field_bytes in (4096, 256 * 1024):
                socks, held, statuses = large_header_burst(proc.pid, port, host, field_bytes)
                print(f"burst:   400 headers of 256 KiB in {field_bytes // 1024} KiB fields held: "
                      f"rss {held}; answered {statuses}; rss {rss(proc.pid)}")
                for s in socks:
                    s.close()
                time.sleep(2)  # a quiet second, then the hand-back
                print(f"after:   rss {rss(proc.pid)}")
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
