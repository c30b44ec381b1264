#!/usr/bin/env python3
"""A model vendor on 127.0.0.1 speaking the OpenAI chat-completions API (and, for the presets that
use it, the Anthropic messages API), for the real gateway.

Prints its port on the first line of standard output and appends one JSON line per request to the
journal (method, path, the request body's "stream" and the last user message's text). The file
given by --mode says how the next requests are answered, read at every request:

  ok      (or no file) 200: "stand-in reply: " + the last user message's text, streamed as
          server-sent events when the request asks for a stream
  error   500 with an OpenAI-style error body
  hang    nothing for --hang seconds, then the connection closes (a run to abort)

Exits after --lifetime seconds so that a forgotten one never lingers.
"""
import argparse
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOCK = threading.Lock()
MAX_BODY = 64 * 1024 * 1024


def mode():
    try:
        with open(ARGS.mode, encoding="utf-8") as f:
            return f.read().strip() or "ok"
    except OSError:
        return "ok"


def text_of(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(p.get("text", "") for p in content if isinstance(p, dict))
    return ""


def last_user_text(body):
    for m in reversed(body.get("messages") or []):
        if isinstance(m, dict) and m.get("role") == "user":
            return text_of(m.get("content"))
    return ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def record(self, entry):
        with LOCK:
            with open(ARGS.journal, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def send(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record({"method": "GET", "path": self.path})
        if self.path.rstrip("/").endswith("/models"):
            self.send(200, {"object": "list", "data": [{"id": "m1", "object": "model"}]})
        else:
            self.send(404, {"error": {"message": "not found"}})

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n > MAX_BODY:
            self.send(413, {"error": {"message": "too large"}})
            return
        raw = self.rfile.read(n)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        how = mode()
        user = last_user_text(body)
        self.record({"method": "POST", "path": self.path, "stream": bool(body.get("stream")),
                     "model": body.get("model"), "user": user[-500:], "mode": how})
        messages_api = self.path.split("?")[0].rstrip("/").endswith("/messages")
        if not self.path.rstrip("/").endswith("/chat/completions") and not messages_api:
            self.send(404, {"error": {"message": "not found"}})
            return
        if how == "error":
            self.send(500, {"error": {"message": "stand-in failure", "type": "server_error"}})
            return
        if how == "hang":
            time.sleep(ARGS.hang)
            self.close_connection = True
            return
        reply = "stand-in reply: " + user[-200:]
        created = int(time.time())
        model = body.get("model") or "m1"
        if messages_api:
            self.anthropic(body, reply, model)
            return
        if not body.get("stream"):
            self.send(200, {"id": "cmpl-1", "object": "chat.completion", "created": created, "model": model,
                            "choices": [{"index": 0, "finish_reason": "stop",
                                         "message": {"role": "assistant", "content": reply}}],
                            "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}})
            return
        self.start_stream()

        def chunk(delta, finish=None, usage=None):
            c = {"id": "cmpl-1", "object": "chat.completion.chunk", "created": created, "model": model,
                 "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            if usage:
                c["usage"] = usage
                c["choices"] = []
            self.wfile.write(b"data: " + json.dumps(c).encode() + b"\n\n")
            self.wfile.flush()

        chunk({"role": "assistant", "content": ""})
        half = len(reply) // 2
        chunk({"content": reply[:half]})
        chunk({"content": reply[half:]})
        chunk({}, "stop")
        chunk({}, usage={"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15})
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()

    def start_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def anthropic(self, body, reply, model):
        usage = {"input_tokens": 10, "output_tokens": 5}
        message = {"id": "msg_1", "type": "message", "role": "assistant", "model": model, "stop_reason": None,
                   "stop_sequence": None, "content": [], "usage": usage}
        if not body.get("stream"):
            message.update(content=[{"type": "text", "text": reply}], stop_reason="end_turn")
            self.send(200, message)
            return
        self.start_stream()

        def event(name, data):
            self.wfile.write(b"event: " + name.encode() + b"\ndata: " + json.dumps(data).encode() + b"\n\n")
            self.wfile.flush()

        event("message_start", {"type": "message_start", "message": message})
        event("content_block_start", {"type": "content_block_start", "index": 0,
                                      "content_block": {"type": "text", "text": ""}})
        half = len(reply) // 2
        for part in (reply[:half], reply[half:]):
            event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                          "delta": {"type": "text_delta", "text": part}})
        event("content_block_stop", {"type": "content_block_stop", "index": 0})
        event("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                                "usage": {"output_tokens": 5}})
        event("message_stop", {"type": "message_stop"})


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--journal", required=True)
    ap.add_argument("--mode", required=True)
    ap.add_argument("--hang", type=float, default=60)
    ap.add_argument("--lifetime", type=float, default=900)
    ARGS = ap.parse_args()
    open(ARGS.journal, "a").close()
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    print(srv.server_address[1], flush=True)
    threading.Timer(ARGS.lifetime, lambda: os._exit(0)).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
