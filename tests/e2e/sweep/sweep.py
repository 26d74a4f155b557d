#!/usr/bin/env python3
"""Sends the sweep's bad requests to one role of the handler through nginx, fast (a pool of
keep-alive connections), with a few slow clients beside them, and checks every reply: a
status of the route's table and a JSON body (a reply nginx gave itself may be HTML, but
never a 5xx: that means the handler dropped the request). Writes every reply to
replies.log (for the secret scan) and the counts to counts.json; prints each broken rule
and exits 1 when there is one.

    sweep.py CONFIG.json     (role, base URL, secrets, migration ids, output folder;
                              optionally a sample and no slow clients)
"""

import collections
import concurrent.futures
import http.client
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generated_requests as generated  # noqa: E402  (the module beside this one)
import routes  # noqa: E402

TIMEOUT = 30
# The host's public name, the one its certificate names (the configuration's "host").
HOST = "localhost"
NGINX_OWN_STATUSES = {400, 404, 408, 413, 414, 494}


class Sender:
    """One keep-alive HTTPS connection per thread."""

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.context = ssl.create_default_context()
        self.local = threading.local()

    def connection(self):
        if getattr(self.local, "conn", None) is None:
            self.local.conn = http.client.HTTPSConnection(
                self.host, self.port, timeout=TIMEOUT, context=self.context)
        return self.local.conn

    def drop(self):
        conn = getattr(self.local, "conn", None)
        if conn is not None:
            conn.close()
        self.local.conn = None

    def send(self, request):
        """(status, content type, body bytes); status 0 when the connection failed. A
        kept-alive connection nginx closed between two requests (it ends each after a
        number of requests) is opened again once, as any HTTP client does."""
        reused = getattr(self.local, "conn", None) is not None
        status, content_type, body = self.send_once(request)
        if status == 0 and reused and body.startswith(b"Remote end closed"):
            status, content_type, body = self.send_once(request)
        return status, content_type, body

    def send_once(self, request):
        conn = self.connection()
        try:
            conn.putrequest(request.method, request.path, skip_host=True, skip_accept_encoding=True)
            for name, value in request.headers.items():
                conn.putheader(name, value.encode("utf-8", "surrogateescape"))
            length = request.announced_length
            conn.putheader("Content-Length", str(len(request.body) if length is None else length))
            conn.endheaders()
            if request.body:
                conn.send(request.body)
            if length is not None and length > len(request.body):
                return self.answer_to_partial(conn)
            response = conn.getresponse()
            body = response.read()
            if response.getheader("Connection", "").lower() == "close":
                self.drop()
            return response.status, response.getheader("Content-Type", ""), body
        except (OSError, http.client.HTTPException) as error:
            self.drop()
            return 0, "", str(error).encode()

    def answer_to_partial(self, conn):
        """A body announced longer than sent: read an answer given before the rest (413),
        or give up after a short wait and close, as a client that went away."""
        conn.sock.settimeout(5)
        try:
            response = conn.getresponse()
            result = (response.status, response.getheader("Content-Type", ""), response.read())
        except (OSError, http.client.HTTPException) as error:
            result = (0, "", str(error).encode())
        self.drop()
        return result


def broken_rule(request, status, content_type, body):
    """What is wrong with a reply, or None."""
    if b"<hr><center>nginx" in body:
        if status in NGINX_OWN_STATUSES and (status in request.statuses or status in (400, 404)):
            return None
        return "nginx answered %d itself (the handler gave no answer)" % status
    if status not in request.statuses:
        return "status %d, not one of %s" % (status, sorted(request.statuses))
    if status == 0:
        return None
    if request.text_reply and status in (200, 400) and content_type.startswith("text/plain"):
        return None
    try:
        if not isinstance(json.loads(body), dict):
            return "the body is JSON but not an object"
    except ValueError:
        return "the body is not JSON (%s)" % content_type
    return None


def slow_body(config, results):
    """A body sent a few bytes at a time over about four seconds."""
    context = ssl.create_default_context()
    body = b'{"operation": "CREATE_PROJECT", "log_refs": {"log_id": 1}}'
    step, key = "/projects", ""
    if config["role"] == "prod":
        step, key = "/check_file_status", "X-API-KEY: %s\r\n" % config["secrets"]["api_key"]
    with socket.create_connection((HOST, 443), timeout=TIMEOUT) as raw:
        with context.wrap_socket(raw, server_hostname=HOST) as conn:
            head = ("POST %s%s HTTP/1.1\r\nHost: %s\r\n%sContent-Type: "
                    "application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % (config["base_path"], step, HOST, key, len(body)))
            conn.sendall(head.encode())
            for start in range(0, len(body), 4):
                conn.sendall(body[start:start + 4])
                time.sleep(0.25)
            reply = b""
            while chunk := conn.recv(65536):
                reply += chunk
    results.append(("slow-body", reply))


def idle_connection(port, use_tls, seconds, results):
    """A connection that sends half a request line and then nothing for a while."""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds + TIMEOUT) as raw:
        conn = ssl.create_default_context().wrap_socket(raw, server_hostname=HOST) \
            if use_tls else raw
        conn.sendall(b"GET /quarn/api/v1/")
        time.sleep(seconds)
        try:
            reply = conn.recv(65536)
        except OSError as error:
            reply = str(error).encode()
    results.append(("idle-" + ("nginx" if use_tls else "direct"), reply))


def slow_clients(config):
    results = []
    threads = [threading.Thread(target=slow_body, args=(config, results))]
    threads += [threading.Thread(target=idle_connection, args=(443, True, 12, results)),
                threading.Thread(target=idle_connection, args=(45712, False, 12, results)),
                threading.Thread(target=idle_connection, args=(45712, False, 12, results))]
    for thread in threads:
        thread.start()
    return threads, results


def slow_client_rules(results):
    broken = []
    for kind, reply in results:
        if kind == "slow-body":
            status_line, _, rest = reply.partition(b"\r\n")
            body = rest.partition(b"\r\n\r\n")[2]
            if not status_line.startswith((b"HTTP/1.1 200", b"HTTP/1.1 400", b"HTTP/1.1 500")):
                broken.append("slow body: answered %r" % status_line)
            elif b"{" not in body:
                broken.append("slow body: the answer has no JSON body: %r" % reply[:200])
    return broken


def sampled(requests, sample):
    """The first sample["each"] requests of each kind in sample["kinds"] on every route: a
    few of each that a handler may accept, for a run whose accepted requests are slow
    (each one's background work goes to the engine)."""
    taken = collections.Counter()
    chosen = []
    for request in requests:
        if request.kind in sample["kinds"] and taken[request.route, request.kind] < sample["each"]:
            taken[request.route, request.kind] += 1
            chosen.append(request)
    return chosen


def all_requests(config):
    secrets = config["secrets"]
    if config["role"] == "dev":
        table = routes.development_routes(secrets)
    else:
        table = routes.production_routes(secrets, config["migration_id"], config["fresh_id"])
    requests = []
    for route in table:
        for request in generated.route_requests(route):
            request.path = config["base_path"] + request.path
            request.headers.setdefault("Host", HOST)
            requests.append(request)
    return sampled(requests, config["sample"]) if config.get("sample") else requests


def main():
    global HOST
    config = json.load(open(sys.argv[1], encoding="utf-8"))
    HOST = config.get("host", HOST)
    out = config["out"]
    requests = all_requests(config)
    sender = Sender(HOST, 443)
    slow_threads, slow_results = [], []
    if config.get("slow_clients", True):
        slow_threads, slow_results = slow_clients(config)
    started = time.monotonic()
    counts = collections.defaultdict(collections.Counter)
    broken = []
    with open(os.path.join(out, "replies.log"), "wb") as replies, \
            concurrent.futures.ThreadPoolExecutor(max_workers=config.get("threads", 8)) as pool:
        for request, (status, content_type, body) in zip(requests, pool.map(sender.send, requests)):
            counts["route"][request.route] += 1
            counts["kind"][request.kind] += 1
            counts["status"][str(status)] += 1
            counts["route status"]["%s -> %d" % (request.route, status)] += 1
            if 200 <= status < 300:  # a bad request let through: listed for a reader to judge
                counts["accepted"]["%s [%s %s] %d" % (request.route, request.kind,
                                                      request.what[:60], status)] += 1
            replies.write(b"%d %s\n" % (status, body))
            rule = broken_rule(request, status, content_type, body)
            if rule:
                broken.append("%s %s [%s %s]: %s; body %r" % (
                    request.method, request.path[:200], request.kind, request.what[:80], rule,
                    body[:300]))
    for thread in slow_threads:
        thread.join()
    with open(os.path.join(out, "replies.log"), "ab") as replies:
        for kind, reply in slow_results:
            counts["kind"][kind] += 1
            replies.write(reply + b"\n")
    broken += slow_client_rules(slow_results)
    summary = {"requests": len(requests) + len(slow_results),
               "seconds": round(time.monotonic() - started, 1),
               **{name: dict(sorted(counter.items())) for name, counter in counts.items()}}
    with open(os.path.join(out, "counts.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=1)
    for line in broken:
        print("BROKEN:", line)
    print("%s: %d requests in %.1f s, %d broken rules" % (
        config["role"], summary["requests"], summary["seconds"], len(broken)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
