#!/usr/bin/env python3
"""Start-up of the window-less bridge (or of the window): from starting the program to a listening
data server and to the first "hello!" of a WebSocket client of /tav.

    bench/startup_probe.py PROGRAM [RUNS] [--window]

Starts `PROGRAM --headless --demo --port P` RUNS times (default 20) in an empty working
directory (the simulated devices, so that no Bluetooth stack is asked); with --window, the same
without --headless, on the offscreen platform, with the empty directory as its home. It tries to
connect every 0.2 ms, sends a WebSocket upgrade once connected and reads until the "hello!" text
frame; then stops the program with SIGTERM. Prints one line of JSON with the median and the
slowest of both times, in milliseconds, and the resident memory after the greeting.
"""
import base64
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# Below the ephemeral ports (32768-60999 on Linux): a connection tried there while nothing
# listens can be given the port it asks for as its own and connect to itself, and the program
# then cannot listen on it for a minute.
PORT = 30512


def connect(deadline):
    while time.monotonic() < deadline:
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=10)
        except OSError:
            time.sleep(0.0002)
    raise TimeoutError("the program did not listen within 10 s")


def read_hello(sock):
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /tav HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    received = b""
    frame = b"\x81\x06hello!"
    while frame not in received:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError(f"closed before the greeting: {received[:200]!r}")
        received += chunk


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run_once(program, folder, window):
    mode = [] if window else ["--headless"]
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=folder,
                       XDG_CONFIG_HOME=folder) if window else None
    start = time.monotonic()
    process = subprocess.Popen([program, *mode, "--demo", "--port", str(PORT)], cwd=folder,
                               env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        sock = connect(start + 10)
        listening = time.monotonic()
        read_hello(sock)
        hello = time.monotonic()
        rss = rss_mib(process.pid)
        sock.close()
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
    return (listening - start) * 1000, (hello - start) * 1000, rss


def main():
    window = "--window" in sys.argv
    arguments = [a for a in sys.argv[1:] if a != "--window"]
    program = os.path.abspath(arguments[0])
    runs = int(arguments[1]) if len(arguments) > 1 else 20
    listening, hello, rss = [], [], []
    with tempfile.TemporaryDirectory() as folder:
        run_once(program, folder, window)  # warms the page cache
        for _ in range(runs):
            a, b, r = run_once(program, folder, window)
            listening.append(a)
            hello.append(b)
            rss.append(r)
    print(json.dumps({
        "runs": runs,
        "window": window,
        "listeningMs": {"median": round(statistics.median(listening), 1),
                        "max": round(max(listening), 1)},
        "helloMs": {"median": round(statistics.median(hello), 1), "max": round(max(hello), 1)},
        "rssMiB": round(statistics.median(rss), 1),
    }))


if __name__ == "__main__":
    main()
