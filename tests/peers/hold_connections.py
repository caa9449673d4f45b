#!/usr/bin/env python3
"""Holds COUNT idle connections to 127.0.0.1:PORT until its standard input closes.

  python3 tests/peers/hold_connections.py PORT COUNT

Raises its own descriptor limit as far as allowed, connects COUNT times (sending nothing),
prints "held N" (N the connections made) and waits. The connections the server closes
meanwhile are not made again: they stay counted as held.
"""
import resource
import socket
import sys


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard) if hard != resource.RLIM_INFINITY else want, hard))
    held = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError as e:
            print(f"connect failed after {len(held)}: {e}", file=sys.stderr)
            break
        held.append(s)
    print(f"held {len(held)}", flush=True)
    sys.stdin.read()
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
