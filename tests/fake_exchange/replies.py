"""Turns a reply description (a dictionary, scripted by a test or returned by an
endpoint) into bytes on a connection, with the faults a test asks for.

Keys (all optional):
  status, reason          status line (200 "OK")
  headers                 list of [name, value] pairs added to the reply
  content_type            "Content-Type" value (default: application/json for a
                          "json" reply, else text/plain)
  body | body_bytes | json  the body: text, raw bytes (base64 "body_b64" in
                          scripts) or a value written as JSON
  repeat                  the body repeated this many times
  framing                 "length" (default), "chunked", "close" (no length, the
                          close ends the body) or "none" (no framing header)
  chunks                  chunk sizes for "chunked" (the rest is one more chunk)
  chunk_extension         text added after every chunk size (";name=value")
  no_last_chunk           chunked body without its zero-size chunk (then close)
  content_length          announced length instead of the body's (a larger one
                          makes a truncated reply: the connection closes after the body)
  gzip                    compress the body and send "Content-Encoding: gzip"
  gzip_isize              overwrite the gzip trailer's size field with this number
  corrupt_gzip            damage the compressed data
  date                    false: no "Date" header; a text: that "Date" value
  line_end                "\n" to end header lines with LF only
  keep_alive              false: send "Connection: close" and close after the reply
  raw | raw_b64           send exactly these bytes (text, or base64) as the reply
  action                  "reply" (default), "drop" (close without a reply),
                          "reset" (abort the connection), "silent" (never answer,
                          keep the connection open)
  close                   close the connection after the reply
  delay_ms                wait before answering
  wait_for                (set by endpoints) a threading.Event to wait for before
                          answering, at most 30 seconds
  split_every, pause_ms   send the reply in pieces of this many bytes, pausing
                          between pieces
"""

import base64
import email.utils
import gzip
import json
import socket
import struct
import time


def body_of(script):
    if "body_bytes" in script:
        data = script["body_bytes"]
    elif "body_b64" in script:
        data = base64.b64decode(script["body_b64"])
    elif "json" in script:
        data = json.dumps(script["json"]).encode("utf-8")
    else:
        data = str(script.get("body", "")).encode("utf-8")
    return data * int(script.get("repeat", 1))


def render(script):
    """Returns (bytes to send, close afterwards)."""
    if "raw" in script or "raw_b64" in script:
        raw = base64.b64decode(script["raw_b64"]) if "raw_b64" in script else script.get("raw", "").encode("utf-8")
        return raw, bool(script.get("close", False))

    eol = script.get("line_end", "\r\n")
    body = body_of(script)
    headers = []
    close = bool(script.get("close", False))
    if "json" in script:
        content_type = "application/json"
    else:
        content_type = "text/plain"
    headers.append(("Content-Type", script.get("content_type", content_type)))
    date = script.get("date", True)
    if date is True:
        headers.append(("Date", email.utils.formatdate(usegmt=True)))
    elif date:
        headers.append(("Date", str(date)))

    if script.get("gzip"):
        body = bytearray(gzip.compress(body, mtime=0))
        if "gzip_isize" in script:
            body[-4:] = struct.pack("<I", int(script["gzip_isize"]) & 0xFFFFFFFF)
        if script.get("corrupt_gzip"):
            middle = len(body) // 2
            for i in range(middle, min(middle + 4, len(body) - 8)):
                body[i] ^= 0x5A
        body = bytes(body)
        headers.append(("Content-Encoding", "gzip"))

    framing = script.get("framing", "length")
    if script.get("keep_alive") is False and framing != "close":
        headers.append(("Connection", "close"))
        close = True

    if framing == "length":
        announced = int(script.get("content_length", len(body)))
        headers.append(("Content-Length", str(announced)))
        if announced > len(body):
            close = True
        payload = body
    elif framing == "chunked":
        headers.append(("Transfer-Encoding", "chunked"))
        extension = script.get("chunk_extension", "")
        pieces = []
        at = 0
        for size in script.get("chunks", []):
            if at >= len(body):
                break
            pieces.append(body[at:at + int(size)])
            at += int(size)
        if at < len(body):
            pieces.append(body[at:])
        payload = b"".join(b"%x%s\r\n%s\r\n" % (len(p), extension.encode(), p) for p in pieces if p)
        if script.get("no_last_chunk"):
            close = True
        else:
            payload += b"0\r\n\r\n"
    elif framing == "close":
        headers.append(("Connection", "close"))
        payload = body
        close = True
    else:  # "none"
        payload = body
        close = True

    headers.extend((str(n), str(v)) for n, v in script.get("headers", []))
    status = int(script.get("status", 200))
    reason = script.get("reason", "OK" if status == 200 else "Status")
    head = "HTTP/1.1 %d %s%s" % (status, reason, eol)
    head += "".join("%s: %s%s" % (n, v, eol) for n, v in headers)
    head += eol
    return head.encode("utf-8") + payload, close


def send(conn, data, script):
    """Writes the bytes, in pieces when the description asks for it."""
    every = int(script.get("split_every", 0))
    pause = float(script.get("pause_ms", 0)) / 1000.0
    if every <= 0:
        conn.sendall(data)
        return
    try:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    except OSError:
        pass
    for at in range(0, len(data), every):
        conn.sendall(data[at:at + every])
        if pause:
            time.sleep(pause)
