#!/usr/bin/env python3
"""The resident memory a catalogue near the 32 MiB body cap costs a real service, and its fetch time.

A local nginx (Debian's package) serves over TLS, with a certificate made for the run, a
synthetic catalogue: the records of the snapshot beside the clone repeated up to the size
asked for. Each run starts a fresh orrelin-service and asks GET /api/catalog twice: first while
nginx answers 404 (the HTTPS stack is loaded and one TLS exchange made, nothing is kept), then,
with the catalogue in place, the fetch that is measured. Before the second request the peak
resident memory is reset (/proc/PID/clear_refs), so that afterwards it shows what the fetch,
the decoding and the reduction of the large body added; the memory at start-up is given too.

Several builds (comma-separated) are measured in turn within each repetition, so that they meet
the same load; medians and the ratios to the first build are printed at the end.

Usage: bench/catalog_fetch.py [build-dir[,build-dir...]] [repetitions] [size-MiB] [work-dir]
The snapshot is ../shared/data/watchos-catalog-2026-02-21.json beside the clone, or the file
named by ORRELIN_CATALOG_SNAPSHOT.
"""
import importlib.util
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("download_vs_curl",
                                               os.path.join(HERE, "download_vs_curl.py"))
common = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(common)  # reads the same first argument: the build dirs

BUILDS = common.BUILDS
REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SIZE = (int(sys.argv[3]) << 20) if len(sys.argv) > 3 else (31 << 20)
SNAPSHOT = os.environ.get("ORRELIN_CATALOG_SNAPSHOT") or os.path.join(
    HERE, "..", "..", "shared", "data", "watchos-catalog-2026-02-21.json")
# The links of the snapshot are on Apple's hosts: the service's own default list.
HOSTS = "updates.cdn-apple.com,updates-http.cdn-apple.com,appldnld.apple.com,secure-appldnld.apple.com"
CAP = 32 << 20


def synthetic(snapshot, size):
    """The snapshot's records repeated, each with a fresh version, up to just under `size`."""
    records = json.load(open(snapshot, encoding="utf-8"))
    items = []
    total = 2
    n = 0
    while True:
        record = dict(records[n % len(records)])
        record["version"] = f"{record.get('version') or '1'}.{n}"
        text = json.dumps(record, separators=(",", ":"))
        if total + len(text) + 1 > size:
            break
        items.append(text)
        total += len(text) + 1
        n += 1
    return "[" + ",".join(items) + "]"


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {key} for {pid}")


def measure(build, root, port):
    """One run: (fetch seconds, MiB at start, MiB after the warm-up, peak MiB of the fetch)."""
    www = f"{root}/www/catalog.json"
    if os.path.exists(www):
        os.remove(www)
    service = common.Service(root, port, build, home="home",
                             settings={"ORRELIN_FIRMWARE_HOSTS": HOSTS})
    try:
        pid = service.proc.pid
        start = status_kib(pid, "VmRSS")
        status, body = service.request("GET", "/api/catalog")
        if status != 502:
            raise RuntimeError(f"warm-up: expected 502, got {status} {body[:200]!r}")
        warm = status_kib(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from the present size
        os.link(f"{root}/catalog.json", www)
        t0 = time.perf_counter()
        status, body = service.request("GET", "/api/catalog")
        elapsed = time.perf_counter() - t0
        if status != 200:
            raise RuntimeError(f"catalogue: {status} {body[:200]!r}")
        rows = len(json.loads(body))
        return elapsed, start / 1024, warm / 1024, status_kib(pid, "VmHWM") / 1024, rows
    finally:
        service.stop()


def main():
    if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
        sys.exit("nginx is needed: apt-get install nginx")
    root = tempfile.mkdtemp(prefix="orrelin-catalog-bench-", dir=common.BASE)
    nginx = None
    try:
        os.chmod(root, 0o755)  # nginx's worker drops to an unprivileged user
        for d in ("www", "tmp", "home"):
            os.makedirs(f"{root}/{d}")
        common.make_certs(root)
        body = synthetic(SNAPSHOT, min(SIZE, CAP))
        with open(f"{root}/catalog.json", "w", encoding="utf-8") as f:
            f.write(body)
        os.chmod(f"{root}/catalog.json", 0o644)
        port = common.free_port()
        with open(f"{root}/nginx.conf", "w") as f:
            f.write(common.NGINX_CONF.format(root=root, port=port))
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c",
                                  f"{root}/nginx.conf", "-p", root], stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

        print(f"catalogue of {len(body) / 1048576:.1f} MiB over TLS from nginx on 127.0.0.1")
        names = [os.path.abspath(b) for b in BUILDS]
        for i, name in enumerate(names):
            print(f"  build {i + 1}: {name}")
        print(f"{'run':>9} {'build':>6} {'fetch':>9} {'at start':>10} {'warm':>9} {'peak':>9} "
              f"{'added':>9} {'rows':>5}")
        runs = {name: [] for name in names}
        for rep in range(REPS):
            for i, build in enumerate(BUILDS):
                t, start, warm, peak, rows = measure(build, root, port)
                runs[names[i]].append((t, start, warm, peak))
                print(f"{rep + 1:>9} {i + 1:>6} {t * 1000:7.0f}ms {start:8.1f}M {warm:8.1f}M "
                      f"{peak:8.1f}M {peak - warm:8.1f}M {rows:>5}")

        print("\nmedians (added: the peak during the fetch over the size after the warm-up; "
              "goal < 4 MiB)")
        med = {}
        for i, name in enumerate(names):
            r = runs[name]
            med[name] = (statistics.median(x[0] for x in r),
                         statistics.median(x[3] - x[2] for x in r),
                         statistics.median(x[3] - x[1] for x in r))
            t, added, from_start = med[name]
            line = (f"  build {i + 1}: fetch {t * 1000:6.0f} ms, added {added:6.1f} MiB "
                    f"(over start-up {from_start:6.1f} MiB)")
            if i > 0:
                t0, added0, _ = med[names[0]]
                line += f"; against build 1: time {t / t0:.2f}x, added {added / added0:.3f}x"
            print(line)
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
