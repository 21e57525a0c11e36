#!/usr/bin/env python3
"""Holds keep-alive connections and slow senders against a server for the soak test.

usage: soak_clients.py PORT KEEPALIVE SLOW SECONDS

Opens KEEPALIVE connections that each ask for /index.html once and then stay idle, and SLOW
connections that send one request a byte per second. Prints "ready" once the keep-alive
connections are answered; for SECONDS then, every held connection asks again every 20 s (in
rounds). Prints one summary line of counts.
"""
import asyncio
import sys

counts = {"keepalive_answered": 0, "keepalive_refused": 0, "slow_answered": 0,
          "slow_failed": 0, "slow_unfinished": 0, "rounds_answered": 0, "rounds_failed": 0}


def request(port):
    return f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    await reader.readexactly(length)
    return head.startswith(b"HTTP/1.1 200")


async def keepalive(port, held, gate):
    async with gate:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(request(port))
            ok = await asyncio.wait_for(read_answer(reader), 10)
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
            counts["keepalive_refused"] += 1
            return
    counts["keepalive_answered" if ok else "keepalive_refused"] += 1
    held.append((reader, writer))


async def slow(port, stop):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        for byte in request(port):
            if stop.is_set():
                counts["slow_unfinished"] += 1
                writer.close()
                return
            writer.write(bytes([byte]))
            await writer.drain()
            await asyncio.sleep(1)
        ok = await asyncio.wait_for(read_answer(reader), 10)
        counts["slow_answered" if ok else "slow_failed"] += 1
        writer.close()
    except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
        counts["slow_failed"] += 1


async def ask_again(port, connection):
    """One more request on a held connection; a closed one is dropped from `held`."""
    reader, writer = connection
    try:
        writer.write(request(port))
        if await asyncio.wait_for(read_answer(reader), 10):
            counts["rounds_answered"] += 1
            return True
    except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
        pass
    counts["rounds_failed"] += 1
    writer.close()
    return False


async def main(port, keepalive_count, slow_count, seconds):
    held = []
    gate = asyncio.Semaphore(200)  # connects in flight, so that the listen queue never overflows
    await asyncio.gather(*(keepalive(port, held, gate) for _ in range(keepalive_count)))
    print("ready", flush=True)
    stop = asyncio.Event()
    slow_tasks = [asyncio.create_task(slow(port, stop)) for _ in range(slow_count)]
    # Every 20 s each held connection asks once more, so that none reaches the idle timeout.
    for remaining in range(seconds, 0, -20):
        await asyncio.sleep(min(20, remaining))
        alive = await asyncio.gather(*(ask_again(port, c) for c in held))
        held = [c for c, ok in zip(held, alive) if ok]
    stop.set()
    await asyncio.gather(*slow_tasks)
    for _, writer in held:
        writer.close()
    counts["held_at_end"] = len(held)
    print(" ".join(f"{k}={v}" for k, v in counts.items()), flush=True)


if __name__ == "__main__":
    port, keepalive_count, slow_count, seconds = (int(a) for a in sys.argv[1:5])
    asyncio.run(main(port, keepalive_count, slow_count, seconds))
