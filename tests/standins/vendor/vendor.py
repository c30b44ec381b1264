#!/usr/bin/env python3
"""Stand-in for the model and video vendors: a small HTTP/1.1 server on 127.0.0.1.

Prints its port on the first line of standard output, appends one JSON line per request it
received to the journal file (method, path, headers as sent, body), and exits after --lifetime
seconds so that a forgotten one never lingers.

The first path segment chooses the scenario ("/ok/v1/models", "/s401/...", "/hang/..."); the
video endpoint "/v2/video_generation" chooses by the "model" of the JSON body instead.
"""
import argparse
import json
import os
import socket
import threading
import time

LOCK = threading.Lock()
JOURNAL = None


def record(entry):
    with LOCK:
        with open(JOURNAL, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def read_request(conn, buf):
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _version = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    lower = {n.lower(): v for n, v in headers}
    body = b""
    if "content-length" in lower:
        n = int(lower["content-length"] or 0)
        while len(rest) < n:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        body, rest = rest[:n], rest[n:]
    elif lower.get("transfer-encoding", "").lower() == "chunked":
        while True:
            while b"\r\n" not in rest:
                rest += conn.recv(65536)
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            while len(rest) < size + 2:
                rest += conn.recv(65536)
            body += rest[:size]
            rest = rest[size + 2:]
            if size == 0:
                break
    req = {"method": method, "path": target, "headers": headers,
           "body": body.decode("utf-8", "replace"), "body_len": len(body)}
    return req, rest


def respond(conn, status, body=b"", headers=(), reason="X"):
    if isinstance(body, str):
        body = body.encode("utf-8")
    out = [f"HTTP/1.1 {status} {reason}".encode()]
    for name, value in headers:
        out.append(name.encode() + b": " + (value if isinstance(value, bytes) else value.encode()))
    out.append(b"Content-Length: " + str(len(body)).encode())
    out.append(b"")
    out.append(b"")
    conn.sendall(b"\r\n".join(out) + body)


def stall(seconds=60):
    time.sleep(seconds)


def video(conn, req):
    try:
        model = json.loads(req["body"]).get("model", "")
    except ValueError:
        model = ""
    cases = {
        "ok": (200, "{}"),
        "k401": (401, "invalid api key"),
        "k403": (403, "forbidden"),
        "e400": (400, ""),
        "p400": (400, '{"error":"invalid params, prompt is required"}'),
        "c400": (400, '{"base_resp":{"status_code":2013}}'),
        "x400": (400, "model not found"),
        "s500": (500, "x" * 1000),
        "mb500": (500, "ab" + "中" * 100),
    }
    if model == "hang":
        stall()
        return False
    status, body = cases.get(model, (200, "{}"))
    respond(conn, status, body)
    return True


def handle(conn, req):
    """Answers one request; False when the connection is to be dropped."""
    path = req["path"]
    if path.split("?")[0] == "/v2/video_generation":
        return video(conn, req)
    parts = path.split("?")[0].strip("/").split("/")
    scenario = parts[0]
    if scenario == "ok":
        respond(conn, 200, '{"data":[]}', [("Content-Type", "application/json")], "OK")
    elif scenario in ("s401", "s403"):
        respond(conn, int(scenario[1:]), '{"error":"bad key"}')
    elif scenario == "s404long":
        respond(conn, 404, "a" * 149 + "中" * 10)
    elif scenario == "s500empty":
        respond(conn, 500, "")
    elif scenario == "s500json":
        respond(conn, 500, '{"error":"boom"}', [("Content-Type", "application/json")], "Oops")
    elif scenario == "hang":
        stall()
        return False
    elif scenario == "hangbody":
        status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 200
        conn.sendall(f"HTTP/1.1 {status} X\r\nContent-Length: 100\r\n\r\n".encode())
        stall()
        return False
    elif scenario == "shortbody":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        return False
    elif scenario == "redirect":
        # /redirect/<code>/<rest...> sends the client on to /<rest...>.
        code = int(parts[1])
        respond(conn, code, "", [("Location", "/" + "/".join(parts[2:]))])
    elif scenario == "loop":
        respond(conn, 302, "", [("Location", path)])
    elif scenario == "headers":
        respond(conn, 200, "h", [("X-Multi", "a"), ("X-Odd", "caf\u00e9".encode("utf-8")),
                                 ("X-Other", "b"), ("X-Multi", "c"), ("X-Tab", "a\tb")])
    elif scenario in ("bytes", "bytesclose"):
        # /bytes/<n>: n body bytes counting 0, 1, ... 255, 0, 1, ...; /bytesclose/<n> sends them
        # without a length and ends the body by closing the connection.
        n = int(parts[1])
        body = (bytes(range(256)) * (n // 256 + 1))[:n]
        if scenario == "bytes" and req["method"] == "HEAD":
            conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {n}\r\n\r\n".encode())
            return True
        if scenario == "bytes":
            respond(conn, 200, body, [("Content-Type", "application/octet-stream")], "OK")
            return True
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body)
        return False
    elif scenario == "close":
        return False
    else:
        respond(conn, 404, "no such scenario: " + scenario)
    return True


def serve(conn):
    buf = b""
    try:
        while True:
            req, buf = read_request(conn, buf)
            if req is None:
                return
            record(req)
            if not handle(conn, req):
                return
    except OSError:
        pass
    finally:
        conn.close()


def main():
    global JOURNAL
    ap = argparse.ArgumentParser()
    ap.add_argument("--journal", required=True)
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()
    JOURNAL = args.journal
    open(JOURNAL, "a").close()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    print(srv.getsockname()[1], flush=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
