#!/usr/bin/env python3
"""Clients that read nothing against a running app's data server, with the app's RSS meanwhile.

    bench/server_memory_probe.py ping-flood PORT PID
    bench/server_memory_probe.py non-readers PORT PID [CLIENTS]

ping-flood: one WebSocket client sends pings of 125 bytes as fast as the server takes them and
reads nothing (the pongs pile up), for up to 20 s or until the server closes it.
non-readers: CLIENTS WebSocket clients (60 unless given) complete their handshake and then read
nothing while the app streams samples, for up to 60 s or until the server has closed every one.

Each prints one line: the case, how it ended, and the app's RSS in MB before, at its peak and
3 s after the last client went.
"""
import base64
import os
import socket
import sys
import threading
import time

from startup_probe import rss_mib


class PeakRss(threading.Thread):
    """Samples the app's RSS every 20 ms and keeps the largest."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = rss_mib(pid)
        self.running = True

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_mib(self.pid))
            time.sleep(0.02)


def upgraded(port):
    """A WebSocket connection to /tav whose handshake answer has been read, and nothing more."""
    sock = socket.create_connection(('127.0.0.1', port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f'GET /tav HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n'
                  f'Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n'
                  f'Sec-WebSocket-Version: 13\r\n\r\n').encode())
    head = b''
    while b'\r\n\r\n' not in head:
        byte = sock.recv(1)
        if not byte:
            raise EOFError('closed during the handshake')
        head += byte
    if not head.startswith(b'HTTP/1.1 101'):
        raise RuntimeError(head.split(b'\r\n')[0].decode())
    return sock


def closed_by_server(sock):
    """Whether the server has closed or reset the connection, without reading what it sent: the
    connection's TCP state (the first byte of tcp_info) is no longer ESTABLISHED."""
    return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != 1


def ping_flood(port, pid):
    sock = upgraded(port)
    sock.setblocking(False)
    # Masked (as a client must), with a zero key.
    pings = (b'\x89\xfd\x00\x00\x00\x00' + b'p' * 125) * 256
    at = 0  # where in `pings` the stream is, so that every frame goes whole
    start = time.monotonic()
    closed = False
    while time.monotonic() - start < 20 and not closed:
        try:
            at = (at + sock.send(pings[at:])) % len(pings)
        except BlockingIOError:
            time.sleep(0.001)
        except OSError:
            closed = True
    seconds = time.monotonic() - start
    sock.close()
    return f'closed by the app after {seconds:.1f} s' if closed else 'still open after 20 s'


def non_readers(port, pid, count):
    clients = [upgraded(port) for _ in range(count)]
    start = time.monotonic()
    open_clients = list(clients)
    while open_clients and time.monotonic() - start < 60:
        time.sleep(0.2)
        open_clients = [c for c in open_clients if not closed_by_server(c)]
    seconds = time.monotonic() - start
    for client in clients:
        client.close()
    if open_clients:
        return f'{len(open_clients)} of {count} still open after 60 s'
    return f'all {count} closed by the app within {seconds:.1f} s'


def main():
    case, port, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    before = rss_mib(pid)
    peak = PeakRss(pid)
    peak.start()
    if case == 'ping-flood':
        outcome = ping_flood(port, pid)
    else:
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 60
        outcome = non_readers(port, pid, count)
    time.sleep(3)
    peak.running = False
    peak.join()
    print(f'| {case} | {outcome} | {before:.1f} | {peak.peak:.1f} | {rss_mib(pid):.1f} |',
          flush=True)


if __name__ == '__main__':
    main()
