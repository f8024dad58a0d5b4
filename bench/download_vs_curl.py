#!/usr/bin/env python3
"""Times the firmware download of orrelin-service against curl, interleaved in one run.

A local nginx (Debian's package) serves a catalogue and a random file over TLS with a
certificate made for the run, on a loopback port; the script starts and stops it. Each
repetition times, one after the other:
  - the service: from POST /api/download to the job's "completed" (digest checked, file moved);
  - curl -s -o FILE URL;
  - curl -s URL | tee FILE | sha256sum.
While the service downloads, GET /api/job is asked every few milliseconds and its answer time
recorded. Prints every time, the medians and ratios, the service's peak resident memory and the
GET /api/job answer times (p50/p99).

Usage: bench/download_vs_curl.py [build-dir[,build-dir...]] [repetitions] [size-MiB] [work-dir]
Several build dirs, separated by commas (an older build first, say), are timed in the same run:
each repetition times every build's service, then the two curl commands, so that all meet the
same load; every figure is printed per build, with the ratio of each to the first.
The work dir (default: a fresh one under /dev/shm when it exists, so that the disk's own pace
does not decide the race) holds the served file and every downloaded copy.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILDS = (sys.argv[1] if len(sys.argv) > 1
          else os.path.join(os.path.dirname(__file__), "..", "build")).split(",")
BUILD = BUILDS[-1]  # the one that other benches importing this module time
REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SIZE_MIB = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
BASE = sys.argv[4] if len(sys.argv) > 4 else ("/dev/shm" if os.path.isdir("/dev/shm") else None)

NGINX_CONF = """
worker_processes 1;
daemon off;
pid {root}/nginx.pid;
error_log {root}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  types {{ application/json json; }}
  default_type application/octet-stream;
  client_body_temp_path {root}/tmp;
  proxy_temp_path {root}/tmp;
  fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp;
  scgi_temp_path {root}/tmp;
  server {{
    listen 127.0.0.1:{port} ssl;
    server_name localhost;
    ssl_certificate {root}/server.pem;
    ssl_certificate_key {root}/server.key;
    root {root}/www;
  }}
}}
"""


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certs(root):
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", f"{root}/ca.key", "-out", f"{root}/ca.pem", "-days", "2", "-subj", "/CN=bench CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", f"{root}/server.key", "-out", f"{root}/server.csr", "-subj", "/CN=localhost")
    with open(f"{root}/ext.cnf", "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", f"{root}/server.csr", "-CA", f"{root}/ca.pem", "-CAkey",
        f"{root}/ca.key", "-CAcreateserial", "-out", f"{root}/server.pem", "-days", "2", "-extfile",
        f"{root}/ext.cnf")


def rss_peak(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class Service:
    def __init__(self, root, port, build=None, home="home", settings=None):
        env = dict(os.environ)
        env.update({
            "HOME": f"{root}/{home}",
            "XDG_CACHE_HOME": f"{root}/{home}/.cache",
            "ORRELIN_CATALOG_URL": f"https://localhost:{port}/catalog.json",
            "ORRELIN_CA_BUNDLE": f"{root}/ca.pem",
            "ORRELIN_FIRMWARE_HOSTS": "localhost",
        })
        env.update(settings or {})
        self.proc = subprocess.Popen([os.path.join(build or BUILD, "orrelin-service"), "-native"],
                                     env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        base = self.proc.stdout.readline().decode().strip()
        self.token = self.proc.stdout.readline().decode().strip()
        self.port = int(base.rsplit(":", 1)[1])
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port)

    def request(self, method, path, body=None):
        headers = {"Host": f"127.0.0.1:{self.port}"}
        if method == "POST":
            headers.update({"X-Orrelin-Token": self.token, "Origin": f"http://127.0.0.1:{self.port}",
                            "Content-Type": "application/json"})
        self.conn.request(method, path, body=body, headers=headers)
        r = self.conn.getresponse()
        return r.status, r.read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def time_service(service, latencies, final, size):
    start = time.perf_counter()
    status, body = service.request("POST", "/api/download", json.dumps({"productType": "Watch6,1"}))
    if status != 200:
        raise RuntimeError(f"download refused: {status} {body!r}")
    while True:
        t0 = time.perf_counter()
        _, body = service.request("GET", "/api/job")
        latencies.append(time.perf_counter() - t0)
        job = json.loads(body)
        if job["state"] != "running":
            break
        time.sleep(0.005)
    elapsed = time.perf_counter() - start
    if job["state"] != "completed":
        raise RuntimeError(f"download failed: {job['message']}")
    if os.path.getsize(final) != size:
        raise RuntimeError("the downloaded file has the wrong size")
    return elapsed


def idle_latencies(service, latencies, seconds=1.0):
    """GET /api/job at the same pace with no transfer running: what the machine's own load
    costs a request, beside what a transfer adds."""
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        t0 = time.perf_counter()
        service.request("GET", "/api/job")
        latencies.append(time.perf_counter() - t0)
        time.sleep(0.005)


def time_shell(command):
    start = time.perf_counter()
    subprocess.run(["bash", "-o", "pipefail", "-c", command], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
        sys.exit("nginx is needed: apt-get install nginx")
    root = tempfile.mkdtemp(prefix="orrelin-download-bench-", dir=BASE)
    nginx = None
    services = []
    try:
        os.chmod(root, 0o755)  # nginx's worker drops to an unprivileged user
        os.makedirs(f"{root}/www/fw")
        os.makedirs(f"{root}/tmp")
        os.makedirs(f"{root}/out")
        make_certs(root)
        path = f"{root}/www/fw/Watch6_Bench_Restore.ipsw"
        with open("/dev/urandom", "rb") as src, open(path, "wb") as dst:
            for _ in range(SIZE_MIB):
                dst.write(src.read(1 << 20))
        digest = run("sha256sum", path).stdout.split()[0].decode()
        port = free_port()
        url = f"https://localhost:{port}/fw/Watch6_Bench_Restore.ipsw"
        with open(f"{root}/www/catalog.json", "w") as f:
            json.dump([{"version": "10.6.1", "build": "21U580", "released": "2024-09-16",
                        "signed": ["Watch6,1"],
                        "sources": [{"type": "ipsw", "deviceMap": ["Watch6,1"],
                                     "links": [{"url": url, "preferred": True}],
                                     "hashes": {"sha2-256": digest}, "size": SIZE_MIB << 20}]}], f)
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

        # One service per build, each with its own home; all fetch the catalogue first.
        names = [f"service {i + 1}" if len(BUILDS) > 1 else "service" for i in range(len(BUILDS))]
        for i, build in enumerate(BUILDS):
            services.append(Service(root, port, build, home=f"home{i + 1}"))
            status, body = services[-1].request("GET", "/api/catalog")
            if status != 200:
                raise RuntimeError(f"catalogue ({build}): {status} {body!r}")
        finals = [f"{root}/home{i + 1}/Downloads/Orrelin Firmware/Watch6_Bench_Restore.ipsw"
                  for i in range(len(BUILDS))]
        curl = f"curl -s --cacert {root}/ca.pem {url}"
        out = f"{root}/out/copy.ipsw"

        times = {name: [] for name in names}
        times.update({"curl -o": [], "curl | tee | sha256sum": []})
        latencies = {name: [] for name in names}
        idle = {name: [] for name in names}
        print(f"{SIZE_MIB} MiB over TLS from nginx on 127.0.0.1, files in {root}")
        for i, build in enumerate(BUILDS):
            print(f"  {names[i]}: {os.path.abspath(build)}")
        for rep in range(REPS):
            for name in times:
                for leftover in finals + [out]:
                    if os.path.exists(leftover):
                        os.remove(leftover)
                if name in latencies:
                    i = names.index(name)
                    idle_latencies(services[i], idle[name])
                    t = time_service(services[i], latencies[name], finals[i], SIZE_MIB << 20)
                elif name == "curl -o":
                    t = time_shell(f"{curl} -o {out}")
                else:
                    t = time_shell(f"{curl} | tee {out} | sha256sum")
                times[name].append(t)
                print(f"  rep {rep + 1} {name:24s} {t:7.3f} s  {SIZE_MIB / t:7.1f} MiB/s")

        med = {k: statistics.median(v) for k, v in times.items()}
        print("\nmedians")
        for k, v in med.items():
            print(f"  {k:24s} {v:7.3f} s  {SIZE_MIB / v:7.1f} MiB/s")
        for i, name in enumerate(names):
            print(f"\n{name}")
            print(f"  / curl -o                         {med[name] / med['curl -o']:.3f}"
                  "  (goal <= 1.0)")
            print(f"  / curl | tee | sha256sum          "
                  f"{med[name] / med['curl | tee | sha256sum']:.3f}  (goal <= 0.65)")
            if i > 0:
                print(f"  / {names[0]}                       {med[name] / med[names[0]]:.3f}")
            print(f"  peak resident memory              {rss_peak(services[i].proc.pid):.1f} MiB"
                  "  (goal < 32)")
            for label, values in (("during the transfer", latencies[name]),
                                  ("with no transfer   ", idle[name])):
                lat = sorted(values)
                p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] * 1000
                print(f"  GET /api/job {label}  p50 {p(0.50):.2f} ms  p99 {p(0.99):.2f} ms"
                      f"  max {lat[-1] * 1000:.2f} ms  ({len(lat)} requests; goal p99 < 5 ms)")
    finally:
        for service in services:
            service.stop()
        if nginx is not None:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
