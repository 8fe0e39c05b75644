"""Shared pieces of the tests that drive shipped programs from Linux: processes and their
output, Windows programs under the Wine bench, releases packed with renovix-list, game
folders, and a loopback HTTP server that records the exact bytes of every request."""

import hashlib
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import threading

TOP = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = TOP / "cmake" / "wine-run.sh"

# The request the library sends for PATH: its fixed text, host without port.
REQUEST_TAIL = (b"Accept:*/*\r\n"
                b"User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                b"Connection:Keep-Alive\r\n\r\n")
MAX_REQUEST_BYTES = 64 * 1024
RECEIVE_PIECE = 4096


def library_request(path, host="127.0.0.1"):
    return b"GET " + path.encode() + b" HTTP/1.1\r\nHost:" + host.encode() + b"\r\n" + REQUEST_TAIL


def run(cmd, *, cwd=None, env=None, check=True, timeout=600):
    """Runs a command; standard output and error come back together in .stdout."""
    r = subprocess.run([str(c) for c in cmd], cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=timeout)
    r.stdout = r.stdout.decode(errors="replace")
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, cmd))} exited {r.returncode}:\n{r.stdout}")
    return r


def run_windows(program, *args, cwd=None, timeout=180):
    """A Windows program under the test bench's Wine. Wine hands a Linux parent only the low
    8 bits of the exit code. The output goes through a file: Wine's helper processes that a
    program starts (the desktop, services) inherit its output and may outlive it, so the
    end of a pipe would come only when they end."""
    with tempfile.TemporaryFile() as out:
        r = subprocess.run([str(WINE_RUN), str(program), *map(str, args)], cwd=cwd,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                           timeout=timeout)
        out.seek(0)
        r.stdout = out.read().decode(errors="replace")
    return r


def fresh_dir(path):
    path = pathlib.Path(path)
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def write_files(root, files):
    """files: {relative name with '/': bytes}."""
    for name, data in files.items():
        p = pathlib.Path(root) / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)


def snapshot(root):
    """{relative name with '/': bytes} of every file below root."""
    root = pathlib.Path(root)
    return {p.relative_to(root).as_posix(): p.read_bytes()
            for p in sorted(root.rglob("*")) if p.is_file()}


def md5_hex(data):
    return hashlib.md5(data).hexdigest().upper()


def render_edge_vcl(work, origin_port, list_ttl, manifest_ttl):
    """docs/edge.vcl rendered in WORK by the command in its own header; answers the path."""
    template = TOP / "docs" / "edge.vcl"
    lines = [l for l in template.read_text().splitlines() if l.startswith("# render: ")]
    if len(lines) != 1:
        raise AssertionError("docs/edge.vcl has no single '# render: ' line in its header")
    work = pathlib.Path(work)
    (work / "edge.vcl").write_bytes(template.read_bytes())
    env = dict(os.environ, ORIGIN_HOST="127.0.0.1", ORIGIN_PORT=str(origin_port),
               LIST_TTL=list_ttl, MANIFEST_TTL=manifest_ttl)
    run(["sh", "-c", lines[0][len("# render: "):]], cwd=work, env=env)
    rendered = work / "edge-rendered.vcl"
    if "@" in rendered.read_text():
        raise AssertionError("a placeholder is left in the rendered edge.vcl")
    return rendered


def pack_release(tool, release):
    """Packs RELEASE/KVR.S with the given renovix-list; answers the list's bytes."""
    release = pathlib.Path(release)
    run([tool, "pack", release, "-o", release / "KVR.S"])
    return (release / "KVR.S").read_bytes()


class LoopbackServer:
    """Serves the files below ROOT on 127.0.0.1, on a port of the system's choice: one
    request per connection, 200 with Content-Length or 404, then close. Every request's
    bytes are kept as they arrived, in order."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.requests = []
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def take_requests(self):
        with self._lock:
            taken, self.requests = self.requests, []
        return taken

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data and len(data) < MAX_REQUEST_BYTES:
                piece = conn.recv(RECEIVE_PIECE)
                if not piece:
                    break
                data += piece
            with self._lock:
                self.requests.append(data)
            line = data.split(b"\r\n", 1)[0].split(b" ")
            body = None
            if len(line) == 3 and line[0] == b"GET" and line[1].startswith(b"/"):
                target = (self.root / line[1][1:].decode(errors="replace")).resolve()
                if target.is_file() and self.root.resolve() in target.parents:
                    body = target.read_bytes()
            if body is None:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(body)).encode() +
                             b"\r\nConnection: close\r\n\r\n" + body)
            conn.shutdown(socket.SHUT_WR)


def env_path(name):
    """A path the test's CMake fragment passed in the environment."""
    value = os.environ.get(name)
    if not value:
        raise AssertionError(f"{name} is not set; run this test through ctest")
    return pathlib.Path(value)
