#!/usr/bin/env python3
"""A slow link in front of a local server: a TCP relay that paces what it passes on.

    link.py LISTEN_PORT SERVER_PORT BYTES_PER_SECOND

Listens on 127.0.0.1:LISTEN_PORT and relays every connection to 127.0.0.1:SERVER_PORT, connecting
from 127.0.0.2 so that the server's log tells relayed requests from direct ones. Each direction
has one token bucket shared by all connections, as a host's uplink is shared by everything it
sends: together they never pass more than BYTES_PER_SECOND, however many connections or requests
they make, and after a pause no more than BURST bytes go through at once (unlike nginx's
limit_rate, which paces each response by itself and lets out at once what the socket takes). With
a rate of 0 the relay passes everything as fast as it can, to measure its own cost.
"""

import asyncio
import sys
import time

BURST = 64 * 1024
PIECE = 64 * 1024  # a paced read: no more than BURST, or one piece would go out as a larger burst
SOURCE = "127.0.0.2"


class Bucket:
    """A token bucket kept as the time at which it would be full again (GCRA).

    Each piece of n bytes moves that time n / rate on; the piece may go once the time is at most
    BURST / rate ahead of now. asyncio runs one callback at a time, so taking needs no lock, and
    the connections are served in the order they asked.
    """

    def __init__(self, rate):
        self.rate = rate
        self.full_at = time.monotonic()

    async def take(self, n):
        if not self.rate:
            return
        now = time.monotonic()
        self.full_at = max(self.full_at, now) + n / self.rate
        wait = self.full_at - BURST / self.rate - now
        if wait > 0:
            await asyncio.sleep(wait)


async def pipe(reader, writer, bucket):
    piece = PIECE if bucket.rate else 1 << 20  # unpaced, larger reads cost less
    while data := await reader.read(piece):
        await bucket.take(len(data))
        writer.write(data)
        await writer.drain()
    if writer.can_write_eof():
        writer.write_eof()  # a half-close goes on: HTTP clients may end their side first


async def relay(client_reader, client_writer, server_port, up, down):
    try:
        server_reader, server_writer = await asyncio.open_connection(
            "127.0.0.1", server_port, local_addr=(SOURCE, 0))
    except OSError:
        client_writer.close()
        return
    tasks = [asyncio.create_task(pipe(client_reader, server_writer, up)),
             asyncio.create_task(pipe(server_reader, client_writer, down))]
    # Both halves end on EOF; a reset on either side ends the connection at once.
    done, _ = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
    if any(t.exception() for t in done):
        for t in tasks:
            t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    for w in (client_writer, server_writer):
        w.close()


async def main(listen_port, server_port, rate):
    up, down = Bucket(rate), Bucket(rate)
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, server_port, up, down), "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: " + __doc__.split("\n\n")[1].strip())
    try:
        asyncio.run(main(*map(int, sys.argv[1:])))
    except KeyboardInterrupt:
        pass
