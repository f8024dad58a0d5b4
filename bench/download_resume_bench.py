#!/usr/bin/env python3
"""Times a firmware download whose connection breaks three times against one that does not.

The set-up of download_vs_curl.py (a local nginx over TLS with a certificate made for the run,
the service started with the run's catalogue) with a small loopback proxy between the service
and nginx. In a cut run the proxy resets the connection when the bytes it passed on reach 30 %,
60 % and 90 % of the file (TLS records included), and the service asks for the rest each time;
in an uncut run it passes everything. Runs alternate, uncut first. The pauses between attempts
are set to zero (ORRELIN_RESUME_PAUSE_MS=0): every cut here is followed by an attempt that gets
further, which the service makes at once anyway.

Prints for every run the wall time (POST /api/download to "completed", digest checked, file
moved), the requests the CDN saw and the bytes it sent (nginx's $bytes_sent, head and TLS
overhead excluded as nginx counts them); then the medians and the ratios against the goals
(bytes sent <= 1.02 x the file, wall time <= 1.15 x the uncut transfer).

Usage: bench/download_resume_bench.py [build-dir] [repetitions] [size-MiB] [work-dir]
"""
import importlib.util
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("download_vs_curl",
                                               os.path.join(HERE, "download_vs_curl.py"))
common = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(common)  # reads the same arguments: build, repetitions, MiB, work dir

REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SIZE_MIB = common.SIZE_MIB
SIZE = SIZE_MIB << 20
CUTS = (0.30, 0.60, 0.90)
PROXY_BUFFER = 256 * 1024
FILE_PATH = "/fw/Watch6_Bench_Restore.ipsw"
VERBOSE = bool(os.environ.get("ORRELIN_BENCH_VERBOSE"))  # prints nginx's line of each request

# nginx's configuration of download_vs_curl.py with an access log of what every request got.
NGINX_CONF = common.NGINX_CONF.replace(
    "access_log off;",
    "log_format sent '$request_uri $status $bytes_sent $body_bytes_sent \"$http_range\"';\n"
    "  access_log {root}/access.log sent;")


class CuttingProxy:
    """Passes TCP connections on from a loopback port to nginx, and resets them at the cut
    points of the run: when the bytes passed from nginx to the client (counted across the
    run's connections) reach one."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.cuts = []
        self.passed = 0
        self.connections = 0
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def start_run(self, cut_points):
        with self.lock:
            self.cuts = sorted(cut_points)
            self.passed = 0
            self.connections = 0

    def accept_loop(self):
        while True:
            client, _ = self.listener.accept()
            upstream = socket.socket()
            # The proxy itself holds little: what a cut loses is what a real one loses, the
            # bytes in flight to the client and in its own buffers.
            upstream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, PROXY_BUFFER)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, PROXY_BUFFER)
            upstream.connect(("127.0.0.1", self.upstream_port))
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.pump_up, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self.pump_down, args=(upstream, client), daemon=True).start()

    @staticmethod
    def reset(upstream, client):
        try:
            # Wakes the thread that waits for the client's bytes, which holds the socket.
            client.shutdown(socket.SHUT_RD)
        except OSError:
            pass
        for s in (upstream, client):
            try:
                # Closing with a zero linger sends a reset: "connection reset by peer".
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
            except OSError:
                pass

    def pump_up(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
        except OSError:
            return

    def pump_down(self, src, dst):
        read_end, write_end = os.pipe()
        try:
            while True:
                with self.lock:
                    budget = self.cuts[0] - self.passed if self.cuts else 1 << 20
                if budget <= 0:
                    with self.lock:
                        self.cuts.pop(0)
                    self.reset(src, dst)
                    return
                n = os.splice(src.fileno(), write_end, min(budget, 1 << 20))
                if n == 0:
                    dst.shutdown(socket.SHUT_WR)
                    return
                left = n
                while left > 0:
                    left -= os.splice(read_end, dst.fileno(), left)
                with self.lock:
                    self.passed += n
        except OSError:
            self.reset(src, dst)
        finally:
            os.close(read_end)
            os.close(write_end)


def access_lines(root):
    try:
        with open(f"{root}/access.log") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def sent_by_cdn(root, before, requests):
    """Bytes nginx sent for the file in the log lines after `before`, once `requests` are in
    (nginx writes a line when a request ends, a reset one when it notices the reset)."""
    for _ in range(200):
        lines = [l for l in access_lines(root)[before:] if l.startswith(FILE_PATH)]
        if len(lines) >= requests:
            break
        time.sleep(0.05)
    total = body = 0
    for line in lines:
        parts = line.split()
        total += int(parts[2])
        body += int(parts[3])
    return total, body, lines


def main():
    if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
        sys.exit("nginx is needed: apt-get install nginx")
    os.environ["ORRELIN_RESUME_PAUSE_MS"] = "0"
    root = tempfile.mkdtemp(prefix="orrelin-resume-bench-", dir=common.BASE)
    nginx = None
    service = None
    try:
        os.chmod(root, 0o755)  # nginx's worker drops to an unprivileged user
        os.makedirs(f"{root}/www/fw")
        os.makedirs(f"{root}/tmp")
        common.make_certs(root)
        path = f"{root}/www{FILE_PATH}"
        with open("/dev/urandom", "rb") as src, open(path, "wb") as dst:
            for _ in range(SIZE_MIB):
                dst.write(src.read(1 << 20))
        digest = common.run("sha256sum", path).stdout.split()[0].decode()
        port = common.free_port()
        with open(f"{root}/nginx.conf", "w") as f:
            f.write(NGINX_CONF.format(root=root, port=port))
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c",
                                  f"{root}/nginx.conf", "-p", root], stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        proxy = CuttingProxy(port)
        url = f"https://localhost:{proxy.port}{FILE_PATH}"
        with open(f"{root}/www/catalog.json", "w") as f:
            json.dump([{"version": "10.6.1", "build": "21U580", "released": "2024-09-16",
                        "signed": ["Watch6,1"],
                        "sources": [{"type": "ipsw", "deviceMap": ["Watch6,1"],
                                     "links": [{"url": url, "preferred": True}],
                                     "hashes": {"sha2-256": digest}, "size": SIZE}]}], f)

        service = common.Service(root, port)
        status, body = service.request("GET", "/api/catalog")
        if status != 200:
            raise RuntimeError(f"catalogue: {status} {body!r}")
        final = f"{root}/home/Downloads/Orrelin Firmware/Watch6_Bench_Restore.ipsw"

        runs = {"uncut": [], "cut at 30/60/90 %": []}
        print(f"{SIZE_MIB} MiB over TLS from nginx on 127.0.0.1 through a loopback proxy, "
              f"files in {root}")
        for rep in range(REPS):
            for name in runs:
                if os.path.exists(final):
                    os.remove(final)
                proxy.start_run([int(SIZE * c) for c in CUTS] if name != "uncut" else [])
                before = len(access_lines(root))
                wall = common.time_service(service, [], final, SIZE)
                with proxy.lock:
                    requests = proxy.connections
                sent, body_sent, lines = sent_by_cdn(root, before, requests)
                runs[name].append((wall, sent, body_sent, len(lines)))
                print(f"  rep {rep + 1} {name:18s} {wall:7.3f} s  {SIZE_MIB / wall:7.1f} MiB/s"
                      f"  {len(lines)} requests  CDN sent {sent:>13,d} B"
                      f" ({sent / SIZE:.4f} x the file)")
                if VERBOSE:
                    for line in lines:
                        print(f"      {line}")

        med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v))
               for k, v in runs.items()}
        print("\nmedians")
        for k, (wall, sent) in med.items():
            print(f"  {k:18s} {wall:7.3f} s  {SIZE_MIB / wall:7.1f} MiB/s  CDN sent {sent:>13,.0f} B")
        cut, uncut = med["cut at 30/60/90 %"], med["uncut"]
        print(f"\ncut wall / uncut wall          {cut[0] / uncut[0]:.3f}  (goal <= 1.15)")
        print(f"cut bytes sent / file size     {cut[1] / SIZE:.4f}  (goal <= 1.02)")
        print(f"uncut bytes sent / file size   {uncut[1] / SIZE:.4f}")
    finally:
        if service is not None:
            service.stop()
        if nginx is not None:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
