#!/usr/bin/env python3
"""Clients that send their request a byte at a time, for the slow-client cases.

  slow_clients.py --port P --count N --seconds S --mode headers|body --path PATH
                  [--address A] [--headers-file F] [--content-type T]

--path may be @FILE: one path per connection, read from FILE; --headers-file holds
header lines to send (a key stays off the command line). Opens N connections to A:P, then for S seconds sends one byte on each every 0.3 s: in
`headers` mode the headers never end; in `body` mode the headers go whole and the body
(announced as 1 MB) trickles. Prints how many connections the server had not closed at
the end.
"""
import argparse
import socket
import time


def request_head(args, path, headers):
    lines = [f"{'GET' if args.mode == 'headers' else 'POST'} {path} HTTP/1.1",
             f"Host: {args.address}"] + headers
    if args.mode == "headers":
        return ("\r\n".join(lines) + "\r\nX-Slow: ").encode()
    lines += [f"Content-Type: {args.content_type}", "Content-Length: 1000000"]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--mode", choices=["headers", "body"], required=True)
    parser.add_argument("--path", required=True)
    parser.add_argument("--headers-file")
    parser.add_argument("--content-type", default="application/json")
    args = parser.parse_args()

    headers = []
    if args.headers_file:
        with open(args.headers_file, encoding="utf-8") as lines:
            headers = [line.rstrip("\n") for line in lines if line.strip()]
    paths = [args.path] * args.count
    if args.path.startswith("@"):
        with open(args.path[1:], encoding="utf-8") as lines:
            paths = [line.strip() for line in lines if line.strip()][: args.count]
    clients = []
    for path in paths:
        client = socket.create_connection((args.address, args.port))
        client.sendall(request_head(args, path, headers))
        clients.append(client)
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        for client in list(clients):
            try:
                client.send(b"a")
            except OSError:
                clients.remove(client)
        time.sleep(0.3)
    print(len(clients))
    for client in clients:
        client.close()


main()
