#!/usr/bin/env python3
"""Hostile clients against a running app's data server, with the app's RSS and CPU around each.

    bench/http_front_probe.py PORT PID

Runs one after the other: a 1 GiB POST body, a 256 MiB header, 1000 connections that send
half a request and wait, and 5000 connections that send nothing. While they run, one WebSocket
client counts the samples it receives and the longest gap between two of them; in the last two,
once 300 connections are open, a WebSocket client with the editor's Origin tries every 100 ms
until it is accepted.
Prints one line per case.
"""
import base64
import os
import socket
import struct
import sys
import threading
import time

port, pid = int(sys.argv[1]), int(sys.argv[2])
TICKS = os.sysconf('SC_CLK_TCK')


def rss_mb():
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmRSS'):
                return int(line.split()[1]) / 1024


def cpu_seconds():
    with open(f'/proc/{pid}/stat') as stat:
        fields = stat.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def upgrade_request(headers=''):
    """A WebSocket handshake for /tav, with `headers` (lines ending in CR LF) added."""
    key = base64.b64encode(os.urandom(16)).decode()
    return (f'GET /tav HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n'
            f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n'
            f'Sec-WebSocket-Version: 13\r\n{headers}\r\n').encode()


class Listener(threading.Thread):
    """A WebSocket client that notes when each message arrives."""

    def __init__(self):
        super().__init__(daemon=True)
        self.times = []
        self.sock = socket.create_connection(('127.0.0.1', port))
        self.sock.sendall(upgrade_request())
        head = b''
        while b'\r\n\r\n' not in head:
            head += self.sock.recv(1)

    def read(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def run(self):
        try:
            while True:
                b0, b1 = self.read(2)
                length = b1 & 0x7f
                if length == 126:
                    length = struct.unpack('>H', self.read(2))[0]
                elif length == 127:
                    length = struct.unpack('>Q', self.read(8))[0]
                self.read(length)
                self.times.append(time.monotonic())
        except (EOFError, OSError):
            pass

    def window(self, start, end):
        inside = [t for t in self.times if start <= t <= end]
        edges = [start] + inside + [end]
        return len(inside), max(b - a for a, b in zip(edges, edges[1:]))


def status_of(sock, limit=30):
    sock.settimeout(limit)
    data = b''
    try:
        while b'\r\n' not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data.split(b'\r\n', 1)[0].decode(errors='replace') or '(closed without an answer)'


def send_until_answered(head, filler_bytes):
    sock = socket.create_connection(('127.0.0.1', port))
    sock.sendall(head)
    sock.setblocking(False)
    chunk = b'x' * 65536
    sent = 0
    while sent < filler_bytes:
        try:
            sent += sock.send(chunk)
        except BlockingIOError:
            try:
                if sock.recv(1, socket.MSG_PEEK):
                    break
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                break
        except OSError:
            break
    sock.setblocking(True)
    answer = status_of(sock)
    sock.close()
    return f'{answer}; {sent / 2**20:.1f} MiB of it sent before the answer'


def editor_handshake():
    """WebSocket handshakes as the editor's page makes them, one every 100 ms until one is
    accepted or 15 s pass: how long that took and how many it took."""
    start = time.monotonic()
    attempts = 0
    while time.monotonic() - start < 15:
        attempts += 1
        try:
            sock = socket.create_connection(('127.0.0.1', port), timeout=10)
            sock.sendall(upgrade_request('Origin: https://editor.example\r\n'))
            answer = status_of(sock, 10)
            sock.close()
        except OSError as error:
            answer = f'({error})'
        if answer.startswith('HTTP/1.1 101'):
            tries = 'try' if attempts == 1 else 'tries'
            return f'101 after {(time.monotonic() - start) * 1000:.0f} ms ({attempts} {tries})'
        time.sleep(0.1)
    return f'locked out for 15 s (last answer: {answer})'


def held(count, data, wait):
    socks = []
    editor = '(did not come)'
    for _ in range(count):
        try:
            sock = socket.create_connection(('127.0.0.1', port), timeout=2)
            if data:
                sock.sendall(data)
            socks.append(sock)
        except OSError:
            break
        # The editor comes once there are more connections than the server keeps.
        if len(socks) == 300:
            editor = editor_handshake()
    time.sleep(wait)
    closed = 0
    for sock in socks:
        sock.setblocking(False)
        try:
            if sock.recv(1) == b'':
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        sock.close()
    return (f'{len(socks)} opened, {closed} closed by the server after {wait} s; the editor '
            f'after the first 300: {editor}')


cases = [
    ('1 GiB POST body', lambda: send_until_answered(
        b'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n', 2**30)),
    ('256 MiB header', lambda: send_until_answered(b'GET / HTTP/1.1\r\nX-Big: ', 2**28)),
    ('1000 half requests, held 11 s', lambda: held(1000, b'GET / HTTP/1.1\r\n', 11)),
    ('5000 silent connections, held 11 s', lambda: held(5000, b'', 11)),
]
listener = Listener()
listener.start()
# The devices are still being connected when the app starts listening: begin once they stream
# (the first message is the greeting).
while len(listener.times) < 2:
    time.sleep(0.1)
time.sleep(2)
print('| case | outcome | RSS before → after MB | app CPU s | samples to a client meanwhile | '
      'longest gap between samples |')
print('|---|---|---|---|---|---|')
for name, run in cases:
    before, cpu, start = rss_mb(), cpu_seconds(), time.monotonic()
    outcome = run()
    end = time.monotonic()
    time.sleep(0.5)
    count, gap = listener.window(start, end)
    print(f'| {name} | {outcome} | {before:.1f} → {rss_mb():.1f} | {cpu_seconds() - cpu:.2f} | '
          f'{count} in {end - start:.1f} s | {gap * 1000:.0f} ms |')
