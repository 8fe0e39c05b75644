#!/usr/bin/env python3
"""Serves the files below ROOT on 127.0.0.1 over kept connections, each answer sent
DELAY_MS after its request, as a distant server's round trip would: a connection then
costs that wait per file, while several side by side share it.
    delay_server.py ROOT DELAY_MS PORT_FILE
Writes the port it listens on to PORT_FILE; runs until killed."""
import pathlib
import socket
import sys
import threading
import time

root = pathlib.Path(sys.argv[1]).resolve()
delay = int(sys.argv[2]) / 1000.0


def serve(conn):
    pending = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in pending:
                data = conn.recv(65536)
                if not data:
                    return
                pending += data
            head, pending = pending.split(b"\r\n\r\n", 1)
            path = head.split(b" ", 2)[1].decode().split("?", 1)[0]
            target = (root / path.lstrip("/")).resolve()
            time.sleep(delay)
            if target.is_file() and root in target.parents:
                body = target.read_bytes()
                status = b"200 OK"
            else:
                body, status = b"not found", b"404 Not Found"
            conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: " +
                         str(len(body)).encode() + b"\r\n\r\n" + body)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
pathlib.Path(sys.argv[3]).write_text(str(listener.getsockname()[1]))
while True:
    c, _ = listener.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=serve, args=(c,), daemon=True).start()
