#!/usr/bin/env python3
"""The reference for the fan-out benchmark: a single-threaded selectors loop serving the same
event stream. It prints its port, answers any request with the stream's header and a first
event, and broadcasts each line read on its standard input as one event, one send per client.
Ends when its standard input closes."""

import os
import selectors
import socket

HEADER = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
          b"Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n")


def chunk(data: bytes) -> bytes:
    event = b"data: " + data + b"\n\n"
    return b"%x\r\n%s\r\n" % (len(event), event)


def main() -> None:
    sel = selectors.DefaultSelector()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.setblocking(False)
    sel.register(listener, selectors.EVENT_READ, "accept")
    sel.register(0, selectors.EVENT_READ, "emit")
    pending = b""  # standard input up to its next line feed
    requests = {}  # client -> bytes of its request so far
    streams = []
    last = b"{}"
    print(listener.getsockname()[1], flush=True)
    while True:
        for key, _ in sel.select():
            if key.data == "accept":
                client, _ = listener.accept()
                client.setblocking(False)
                client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                requests[client] = b""
                sel.register(client, selectors.EVENT_READ, "read")
            elif key.data == "emit":
                data = os.read(0, 65536)
                if not data:
                    return
                *lines, pending = (pending + data).split(b"\n")
                for last in lines:
                    event = chunk(last)
                    for client in streams:
                        client.send(event)
            else:
                client = key.fileobj
                data = client.recv(4096)
                if not data:
                    sel.unregister(client)
                    requests.pop(client, None)
                    if client in streams:
                        streams.remove(client)
                    client.close()
                elif client in requests:
                    requests[client] += data
                    if b"\r\n\r\n" in requests[client]:
                        del requests[client]
                        client.send(HEADER + chunk(last))
                        streams.append(client)


if __name__ == "__main__":
    main()
