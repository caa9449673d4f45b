#!/usr/bin/env python3
"""Writes the seed inputs of the HTTP/2 target (fuzz/corpus/http2) and the inputs of its past
findings (fuzz/regressions/http2): the first byte says how the connection reads (see
http2_fuzz.cc), the rest is what a client sends after the connection preface. The requests are those of the server's HTTP/2 tests (health, operations
through curl, a foreign origin, Node's streams of one session) and of the wire seeds, framed
in the ways clients frame them, and broken in the ways clients break them.

    python3 fuzz/http2_seeds.py [CAPTURED...]

Each CAPTURED file holds the bytes a real client sent (preface included: curl
--http2-prior-knowledge, Node's http2.connect); they join the seeds as they are.
"""
import hashlib
import json
import os
import struct
import sys

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = range(10)
END_STREAM, ACK, END_HEADERS, PADDED, PRIO = 0x1, 0x1, 0x4, 0x8, 0x20
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

# How the connection reads: 63 reads of 16384 bytes, 0 frame by frame, n reads of n*n bytes;
# 0x40 answers tasks after the next read, 0x80 stops the server after the first read.
WHOLE, FRAMES, BYTES, LATE, STOP = 63, 0, 1, 0x40, 0x80


def frame(kind, flags, stream, payload=b"", length=None):
    n = len(payload) if length is None else length
    return struct.pack(">I", n)[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def settings(*pairs, flags=0):
    return frame(SETTINGS, flags, 0, b"".join(struct.pack(">HI", k, v) for k, v in pairs))


def integer(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def literal(name, value, indexing=False):
    """A literal field with a new name, without Huffman coding."""
    name, value = name.encode(), value.encode()
    head = b"\x40" if indexing else b"\x00"
    return head + integer(len(name), 7) + name + integer(len(value), 7) + value


def indexed(index):
    return integer(index, 7, 0x80)


def block(method="POST", path="/", authority="localhost:8000", fields=(), raw=b""):
    out = b""
    static = {"GET": 2, "POST": 3}
    out += indexed(static[method]) if method in static else b"\x03" + integer(len(method), 7) + method.encode()
    out += indexed(4) if path == "/" else b"\x04" + integer(len(path), 7) + path.encode()
    out += indexed(6)  # :scheme http
    if authority is not None:
        out += b"\x41" + integer(len(authority), 7) + authority.encode()  # :authority, into the table
    for n, v in fields:
        out += literal(n, v)
    return out + raw


AUTH = [("x-amz-date", "20240101T000000Z"),
        ("authorization", "AWS4-HMAC-SHA256 Credential=a/b, SignedHeaders=host, Signature=c")]


def op_fields(op, service="DynamoDB_20120810"):
    return [("content-type", "application/x-amz-json-1.0"), ("x-amz-target", f"{service}.{op}")] + AUTH


def request(stream, op, body, service="DynamoDB_20120810", pieces=1):
    body = body if isinstance(body, bytes) else json.dumps(body, separators=(",", ":")).encode()
    fields = op_fields(op, service) + [("content-length", str(len(body)))]
    out = frame(HEADERS, END_HEADERS, stream, block(fields=fields))
    step = max(1, -(-len(body) // pieces))
    parts = [body[i:i + step] for i in range(0, len(body), step)] or [b""]
    for i, part in enumerate(parts):
        out += frame(DATA, END_STREAM if i == len(parts) - 1 else 0, stream, part)
    return out


def get(stream, path="/", method="GET", fields=(), authority="localhost:8000"):
    return frame(HEADERS, END_HEADERS | END_STREAM, stream, block(method, path, authority, fields))


OPEN = settings((3, 100), (4, 65535))  # the client's first frame: its SETTINGS
ACK_SETTINGS = settings(flags=ACK)
KEY = {"pk": {"S": "p"}, "sk": {"N": "1"}}

seeds = []


def seed(delivery, *frames):
    seeds.append(bytes([delivery]) + b"".join(frames))


# The tests' requests, one per connection, in the ways a connection may read them.
seed(WHOLE, OPEN, get(1))
seed(FRAMES, OPEN, ACK_SETTINGS, get(1, method="HEAD"))
seed(BYTES, OPEN, request(1, "ListTables", {}))
seed(WHOLE, OPEN, request(1, "CreateTable", {
    "TableName": "Tab", "BillingMode": "PAY_PER_REQUEST",
    "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"}],
    "KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}]}))
seed(WHOLE, OPEN, get(1, fields=[("origin", "http://evil.example")]))
seed(WHOLE, OPEN, get(1, authority="evil.example"))
seed(WHOLE, OPEN, get(1, "/slow"), get(3, "/fast"))
seed(WHOLE | LATE, OPEN, request(1, "Scan", {"TableName": "tab"}), get(3))
seed(WHOLE, OPEN, get(1, method="OPTIONS", fields=[
    ("origin", "http://localhost:3000"), ("access-control-request-method", "POST"),
    ("access-control-request-headers", "x-amz-target")]))
seed(WHOLE, OPEN, get(1, method="DELETE"), get(3, "/x?y=1", method="PUT"))

# Operations on the fixture tables, as the wire seeds have them.
seed(WHOLE, OPEN, request(1, "GetItem", {"TableName": "tab", "Key": KEY, "ConsistentRead": True}))
seed(FRAMES, OPEN, request(1, "Query", {
    "TableName": "tab", "KeyConditionExpression": "pk = :p AND sk > :s",
    "ExpressionAttributeValues": {":p": {"S": "p"}, ":s": {"N": "0"}}}, pieces=3))
seed(WHOLE, OPEN, request(1, "PutItem", {"TableName": "bin", "Item": {"id": {"B": "AQI="}, "x": {"BS": ["AA==", "AQ=="]}}}))
seed(WHOLE | LATE, OPEN, request(1, "UpdateItem", {
    "TableName": "tab", "Key": KEY, "UpdateExpression": "SET a = :a ADD n :n",
    "ExpressionAttributeValues": {":a": {"S": "z"}, ":n": {"NS": ["4"]}}, "ReturnValues": "ALL_NEW"}),
     request(3, "GetItem", {"TableName": "tab", "Key": KEY}))
seed(WHOLE, OPEN, request(1, "BatchWriteItem", {"RequestItems": {"tab": [
    {"PutRequest": {"Item": {"pk": {"S": "b"}, "sk": {"N": "1"}}}},
    {"DeleteRequest": {"Key": {"pk": {"S": "p"}, "sk": {"N": "2.5"}}}}]}}))
seed(WHOLE, OPEN, request(1, "ExecuteStatement", {"Statement": "SELECT * FROM tab WHERE pk = 'p'"}))
seed(WHOLE, OPEN, request(1, "ListStreams", {"TableName": "tab"}, service="DynamoDBStreams_20120810"))
seed(WHOLE, OPEN, request(1, "Scan", {"TableName": "tab", "FilterExpression": "size(l) > :z",
                                     "ExpressionAttributeValues": {":z": {"N": "1"}}}))
seed(WHOLE | STOP, OPEN, request(1, "DeleteItem", {"TableName": "tab", "Key": KEY}), get(3))

# Framing clients use: header blocks in pieces, padding, priority, flow control, pings,
# cancelled streams, several streams interleaved, the header table reused.
hb = block(fields=op_fields("ListTables"))
seed(WHOLE, OPEN, frame(HEADERS, 0, 1, hb[:7]), frame(CONTINUATION, 0, 1, hb[7:20]),
     frame(CONTINUATION, END_HEADERS, 1, hb[20:]), frame(DATA, END_STREAM, 1, b"{}"))
seed(FRAMES, OPEN, frame(HEADERS, END_HEADERS | PADDED | PRIO, 1, b"\x04" + b"\x00\x00\x00\x00\x10" + hb + b"\0" * 4),
     frame(DATA, END_STREAM | PADDED, 1, b"\x03{}\0\0\0"))
seed(WHOLE, settings((4, 0)), request(1, "GetItem", {"TableName": "tab", "Key": KEY}),
     frame(WINDOW_UPDATE, 0, 1, struct.pack(">I", 10)), frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1000)))
seed(WHOLE, OPEN, frame(PING, 0, 0, b"12345678"), get(1), frame(PING, ACK, 0, b"abcdefgh"))
seed(WHOLE | LATE, OPEN, request(1, "Scan", {"TableName": "tab"}), frame(RST_STREAM, 0, 1, struct.pack(">I", 8)))
seed(WHOLE, OPEN, get(1), frame(GOAWAY, 0, 0, struct.pack(">II", 1, 0)), get(3))
seed(FRAMES, OPEN, frame(HEADERS, END_HEADERS, 1, hb), frame(HEADERS, END_HEADERS, 3, hb),
     frame(DATA, 0, 3, b'{"Lim'), frame(DATA, END_STREAM, 1, b"{}"), frame(DATA, END_STREAM, 3, b'it":1}'))
# The second head names its fields from the table the first one filled.
first = block(fields=[(n, v) for n, v in op_fields("DescribeTable")])
again = indexed(3) + indexed(4) + indexed(6) + indexed(63) + indexed(62)
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS, 1, first.replace(b"\x00\x0ccontent-type", b"\x40\x0ccontent-type")),
     frame(DATA, END_STREAM, 1, b'{"TableName":"tab"}'), frame(HEADERS, END_HEADERS | END_STREAM, 3, again))
seed(WHOLE, OPEN, frame(PRIORITY, 0, 5, b"\x00\x00\x00\x01\x20"), settings((1, 0), (2, 0), (5, 32768), (6, 1024)),
     get(1))

# Broken: bad lengths, frames on the wrong stream, misplaced CONTINUATION, bad header blocks,
# bad messages (connection headers, capitals, a body longer than its length, no method).
seed(WHOLE, get(1))  # no SETTINGS first
seed(WHOLE, OPEN, frame(SETTINGS, 0, 0, b"\0\0\0\0\0"))
seed(WHOLE, OPEN, frame(PING, 0, 0, b"1234567"))
seed(WHOLE, OPEN, frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 0)))
seed(WHOLE, OPEN, frame(DATA, END_STREAM, 0, b"{}"))
seed(WHOLE, OPEN, get(2))
seed(WHOLE, OPEN, get(3), get(1))
seed(WHOLE, OPEN, frame(CONTINUATION, END_HEADERS, 1, hb))
seed(WHOLE, OPEN, frame(HEADERS, 0, 1, hb), frame(DATA, END_STREAM, 1, b"{}"))
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS, 1, hb, length=20000) + hb)
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS | END_STREAM, 1, b"\xff\xff\xff\xff\x0f"))
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS | END_STREAM, 1, block("GET", fields=[("Connection", "keep-alive")])))
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS | END_STREAM, 1, block("GET", fields=[("connection", "close")])))
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS, 1, block(fields=op_fields("ListTables") + [("content-length", "1")])),
     frame(DATA, END_STREAM, 1, b"{}"))
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS | END_STREAM, 1, indexed(4) + indexed(6)))
seed(WHOLE, OPEN, request(1, "PutItem", b'{"TableName":"tab","Item":{"pk":{"S":"\xff"}}}'))
seed(WHOLE, OPEN, request(1, "NoSuchThing", {}))
seed(WHOLE, OPEN, frame(HEADERS, END_HEADERS, 1, block(fields=[("content-type", "text/plain")] + AUTH)),
     frame(DATA, END_STREAM | PADDED, 1, b"\x09{}"))
seed(WHOLE, OPEN, frame(RST_STREAM, 0, 1, b"\0\0\0"), frame(GOAWAY, 0, 0, b"\0\0"))

# Inputs of past findings, kept beside the seeds: requests whose message threw out of the
# reader (a TRACE with a body; a field too long for the message, in frames of 16 KiB).
regressions = []
regressions.append(bytes([WHOLE]) + OPEN + frame(HEADERS, END_HEADERS, 1, block("TRACE")) + frame(DATA, END_STREAM, 1, b"x"))
big = block("GET", fields=[("x", "a" * 65534)])
pieces = [big[i:i + 16384] for i in range(0, len(big), 16384)]
regressions.append(bytes([WHOLE]) + OPEN + frame(HEADERS, END_STREAM, 1, pieces[0]) + b"".join(
    frame(CONTINUATION, END_HEADERS if i == len(pieces) - 1 else 0, 1, p) for i, p in enumerate(pieces[1:], 1)) + get(3))

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        captured = f.read()
    assert captured.startswith(PREFACE), path
    seeds.append(bytes([WHOLE]) + captured[len(PREFACE):])

here = os.path.dirname(os.path.abspath(__file__))
for folder, inputs in (("corpus", seeds), ("regressions", regressions)):
    out = os.path.join(here, folder, "http2")
    os.makedirs(out, exist_ok=True)
    for s in inputs:
        with open(os.path.join(out, hashlib.sha1(s).hexdigest()[:16]), "wb") as f:
            f.write(s)
    print(f"{len(inputs)} inputs in {out}")
