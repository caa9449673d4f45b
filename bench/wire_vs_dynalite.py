#!/usr/bin/env python3
"""Load on tessaloy-serve and dynalite in one run, with the same client and the same items.

  python3 bench/wire_vs_dynalite.py build/bin/tessaloy-serve [--seconds 10] [--db memory,file]
      [--ops GetItem,PutItem,Query,BatchWriteItem] [--connections 1,16] [--rss 60]

Starts both servers on 127.0.0.1 (dynalite from tests/dynalite, in memory), creates a table
(pk S, sk N) on each and preloads ITEMS items of about 250 bytes, then drives each pair
with wrk (Debian) and bench/wire_load.lua for the given seconds: ops/s, p50 and p99 per
server and the ratio tessaloy / dynalite. The client is wrk, so that it is not the limit.
With --rss S it also runs S seconds of PutItem at 16 connections on tessaloy-serve and
prints its resident memory at 10 s and at the end. It first prints the machine's floor: the
round trip at one connection to loopback_floor (built beside tessaloy-serve), a blocking
server that answers without doing any work; and for each database the round trip of GET /
(the health check) on tessaloy-serve. Each GetItem and PutItem figure at one connection is
then also given above that floor: what the server's own path costs a request. Built never;
run by hand.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ITEMS = 5000
TABLE = "bench"
AUTH = ("AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, "
        "SignedHeaders=host;x-amz-date, Signature=0")


def call(port, target, body):
    req = urllib.request.Request(
        f"http://127.0.0.1:{port}/", data=json.dumps(body).encode(), method="POST",
        headers={"Content-Type": "application/x-amz-json-1.0", "X-Amz-Target": "DynamoDB_20120810." + target,
                 "X-Amz-Date": "20240101T000000Z", "Authorization": AUTH})
    with urllib.request.urlopen(req) as res:
        return json.loads(res.read() or b"{}")


def start(cmd):
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("listening on 127.0.0.1:"):
        proc.kill()
        sys.exit(f"server did not start: {cmd}: {line!r}")
    return proc, int(line.strip().rsplit(":", 1)[1])


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


def preload(port):
    call(port, "CreateTable", {
        "TableName": TABLE, "BillingMode": "PAY_PER_REQUEST",
        "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"},
                                 {"AttributeName": "sk", "AttributeType": "N"}],
        "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}, {"AttributeName": "sk", "KeyType": "RANGE"}]})
    for _ in range(100):
        if call(port, "DescribeTable", {"TableName": TABLE})["Table"]["TableStatus"] == "ACTIVE":
            break
        time.sleep(0.05)
    partitions = ITEMS // 10
    for first in range(0, ITEMS, 25):
        puts = [{"PutRequest": {"Item": {"pk": {"S": f"p{i % partitions}"}, "sk": {"N": str(i)},
                                         "payload": {"S": "x" * 200}, "n": {"N": str(i * 7)}}}}
                for i in range(first, min(first + 25, ITEMS))]
        left = {TABLE: puts}
        while left:
            left = call(port, "BatchWriteItem", {"RequestItems": left}).get("UnprocessedItems") or {}


def wrk(port, op, connections, seconds):
    env = dict(os.environ, OP=op, TABLE=TABLE, ITEMS=str(ITEMS))
    threads = min(4, connections)
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                          "-s", os.path.join(HERE, "wire_load.lua"), f"http://127.0.0.1:{port}/"],
                         env=env, capture_output=True, text=True, check=True).stdout
    line = next(l for l in out.splitlines() if l.startswith("RESULT "))
    fields = dict(kv.split("=") for kv in line.split()[1:])
    if int(fields["status_errors"]) or int(fields["socket_errors"]):
        print(f"  ({op} x{connections} on port {port}: {fields['status_errors']} error answers, "
              f"{fields['socket_errors']} socket errors)")
    return int(fields["requests"]) / float(fields["seconds"]), float(fields["p50"]), float(fields["p99"])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("serve")
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--db", default="memory,file")
    ap.add_argument("--ops", default="GetItem,PutItem,Query,BatchWriteItem")
    ap.add_argument("--connections", default="1,16")
    ap.add_argument("--rss", type=int, default=0)
    args = ap.parse_args()
    ops = args.ops.split(",")
    conns = [int(c) for c in args.connections.split(",")]

    print(f"load average before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    floor_server, floor_port = start([os.path.join(os.path.dirname(os.path.abspath(args.serve)), "loopback_floor")])
    try:
        machine = wrk(floor_port, "Health", 1, args.seconds)
    finally:
        stop(floor_server)
    print(f"machine floor, a do-nothing blocking server at 1 connection: p50 {machine[1]:.0f} us, "
          f"p99 {machine[2]:.0f} us")
    dyn, dyn_port = start(["node", os.path.join(ROOT, "tests", "dynalite", "serve.mjs"), "0"])
    try:
        preload(dyn_port)
        for db in args.db.split(","):
            with tempfile.TemporaryDirectory() as tmp:
                cmd = [args.serve, "--port", "0"]
                if db == "file":
                    cmd += ["--db", os.path.join(tmp, "bench.db")]
                tes, tes_port = start(cmd)
                try:
                    preload(tes_port)
                    print(f"\n{db} database (tessaloy-serve) vs dynalite, {args.seconds} s per load")
                    floor = wrk(tes_port, "Health", 1, args.seconds)
                    print(f"loopback floor, GET / on tessaloy-serve at 1 connection: p50 {floor[1]:.0f} us, "
                          f"p99 {floor[2]:.0f} us")
                    print(f"{'op':<16}{'conns':>6}{'tessaloy ops/s':>16}{'p50 us':>9}{'p99 us':>9}"
                          f"{'dynalite ops/s':>16}{'p50 us':>9}{'p99 us':>9}{'ratio':>8}{'load':>7}")
                    for op in ops:
                        for c in conns:
                            t = wrk(tes_port, op, c, args.seconds)
                            d = wrk(dyn_port, op, c, args.seconds)
                            print(f"{op:<16}{c:>6}{t[0]:>16,.0f}{t[1]:>9.0f}{t[2]:>9.0f}"
                                  f"{d[0]:>16,.0f}{d[1]:>9.0f}{d[2]:>9.0f}{t[0] / d[0]:>8.2f}"
                                  f"{os.getloadavg()[0]:>7.1f}", flush=True)
                            if c == 1 and op in ("GetItem", "PutItem"):
                                print(f"{'':<16}{'':>6}  above the machine floor: p50 {t[1] - machine[1]:.0f} us",
                                      flush=True)
                    if args.rss and db == "memory":
                        env = dict(os.environ, OP="PutItem", TABLE=TABLE, ITEMS=str(ITEMS))
                        load = subprocess.Popen(["wrk", "-t", "4", "-c", "16", "-d", f"{args.rss}s", "-s",
                                                 os.path.join(HERE, "wire_load.lua"), f"http://127.0.0.1:{tes_port}/"],
                                                env=env, stdout=subprocess.DEVNULL)
                        time.sleep(10)
                        early = rss_kib(tes.pid)
                        time.sleep(args.rss - 11)
                        late = rss_kib(tes.pid)
                        load.wait()
                        print(f"RSS under PutItem x16: {early} KiB at 10 s, {late} KiB at {args.rss - 1} s "
                              f"({(late - early) * 100 / early:+.1f} %)")
                finally:
                    stop(tes)
    finally:
        stop(dyn)
    print(f"\nload average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
