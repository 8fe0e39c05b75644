#!/usr/bin/env python3
"""A static server on 127.0.0.1 that serves one file with an ETag and single byte ranges
(bytes=N-), and cuts the body of its first CUTS answers part-way: the bench's server for
resumed downloads. It writes the port to DIR/port and, after every answer, the body bytes
it has sent in all to DIR/sent.

    cutting-server.py DIR FILE CUTS
"""
import os
import socket
import sys
import threading

PIECE = 1 << 20


def main():
    folder, path, cuts = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(path, "rb").read()
    size = len(data)
    etag = '"%x-%x"' % (int(os.stat(path).st_mtime), size)
    # Each cut answer sends this much of what was asked before the connection goes.
    step = size // (cuts + 1)
    state = {"answers": 0, "sent": 0}
    lock = threading.Lock()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(os.path.join(folder, "port"), "w") as f:
        f.write("%d\n" % listener.getsockname()[1])

    def serve(conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            head = request.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            fields = {}
            for line in head[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            first = 0
            rng = fields.get("range", "")
            if rng.startswith("bytes=") and rng.endswith("-") and fields.get("if-range") == etag:
                first = int(rng[len("bytes="):-1])
            if first >= size:
                conn.sendall(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n" % size)
                return
            with lock:
                answer = state["answers"]
                state["answers"] += 1
            if first > 0:
                status = b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n" % (
                    first, size - 1, size)
            else:
                status = b"HTTP/1.1 200 OK\r\n"
            conn.sendall(status + b"Content-Length: %d\r\nETag: %s\r\nConnection: close\r\n\r\n" % (
                size - first, etag.encode()))
            end = size if answer >= cuts else min(size, first + step)
            at = first
            try:
                while at < end:
                    n = min(PIECE, end - at)
                    conn.sendall(memoryview(data)[at:at + n])
                    at += n
            except OSError:
                pass
            with lock:
                state["sent"] += at - first
                with open(os.path.join(folder, "sent"), "w") as f:
                    f.write("%d\n" % state["sent"])

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
