"""boto3 against tessaloy-serve where plain client use once went wrong.

- Lists and maps compare structurally in conditions, filters and the legacy forms.
- The stream of a table with a short name ("abc") is readable by the dynamodbstreams
  client: shard ids and sequence numbers meet the lengths botocore checks before sending,
  every iterator type works, DescribeStream honours ExclusiveStartShardId, and an iterator
  of the older form still reads.
- CreateTable of a name that differs from an existing one only in letter case makes a second
  table with a data table of its own (checked with the sqlite3 CLI on the database file).
- An over-deep condition is refused with the expression-size text and the server goes on.

usage: boto3_client_mends_check.py path/to/tessaloy-serve
"""
import base64
import json
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402

CONFIG = Config(retries={"max_attempts": 1})


def clients(url):
    session = boto3.session.Session()
    db = session.client("dynamodb", endpoint_url=url, region_name="us-east-1", config=CONFIG)
    streams = session.client("dynamodbstreams", endpoint_url=url, region_name="us-east-1", config=CONFIG)
    return db, streams


def create(db, name, stream=False, sort=False):
    keys = [{"AttributeName": "pk", "KeyType": "HASH"}]
    defs = [{"AttributeName": "pk", "AttributeType": "S"}]
    if sort:
        keys.append({"AttributeName": "sk", "KeyType": "RANGE"})
        defs.append({"AttributeName": "sk", "AttributeType": "S"})
    extra = {"StreamSpecification": {"StreamEnabled": True, "StreamViewType": "NEW_AND_OLD_IMAGES"}} if stream else {}
    return db.create_table(TableName=name, KeySchema=keys, AttributeDefinitions=defs,
                           BillingMode="PAY_PER_REQUEST", **extra)


def N(text):
    return {"N": text}


def S(text):
    return {"S": text}


def L(*xs):
    return {"L": list(xs)}


def M(**xs):
    return {"M": dict(xs)}


ITEM = {
    "pk": S("p"), "sk": S("s"),
    "l1": L(N("1"), S("a")),
    "l3": L(L(L(N("10"), S("deep")))),
    "m1": M(a=N("1"), s={"SS": ["x", "y"]}),
    "m3": M(outer=M(mid=M(inner=N("2.50")))),
    "lm": L(M(k=N("1")), N("2")),
    "el": L(),
    "em": M(),
}

# (expression, value of :v, whether the item matches)
CASES = [
    ("l1 = :v", L(N("1"), S("a")), True),
    ("l1 = :v", L(N("1.0"), S("a")), True),
    ("l1 = :v", L(N("1"), S("b")), False),
    ("l1 = :v", L(S("a"), N("1")), False),
    ("l1 = :v", L(N("1")), False),
    ("l1 <> :v", L(N("1"), S("a")), False),
    ("l1 <> :v", L(N("1"), S("b")), True),
    ("l3 = :v", L(L(L(N("1E1"), S("deep")))), True),
    ("l3 = :v", L(L(L(N("10"), S("Deep")))), False),
    ("m1 = :v", M(s={"SS": ["y", "x"]}, a=N("01")), True),
    ("m1 = :v", M(a=N("1"), s={"SS": ["x"]}), False),
    ("m1 = :v", M(a=N("1"), s={"SS": ["x", "y"]}, b=N("1")), False),
    ("m1 = :v", M(a=N("1"), t={"SS": ["x", "y"]}), False),
    ("m3 = :v", M(outer=M(mid=M(inner=N("2.5")))), True),
    ("m3 = :v", M(outer=M(mid=M(inner=N("2.51")))), False),
    ("m3 = :v", M(outer=M(mid=L(N("2.5")))), False),
    ("el = :v", L(), True),
    ("em = :v", M(), True),
    ("el = :v", M(), False),
    ("em <> :v", M(), False),
    ("l1 IN (:w, :v)", L(N("1"), S("a")), True),
    ("l1 IN (:w, :v)", L(N("2"), S("a")), False),
    ("contains(lm, :v)", M(k=N("1.00")), True),
    ("contains(lm, :v)", M(k=N("3")), False),
    ("NOT contains(lm, :v)", M(k=N("1")), False),
    ("l1 < :v", L(N("1"), S("b")), False),
    ("l1 >= :v", L(N("1"), S("a")), False),
]


def check_structural_equality(db):
    create(db, "eqs", sort=True)
    db.put_item(TableName="eqs", Item=ITEM)
    for expr, value, matches in CASES:
        values = {":v": value}
        if ":w" in expr:
            values[":w"] = S("other")
        # A filter of a scan and of a query.
        scanned = db.scan(TableName="eqs", FilterExpression=expr, ExpressionAttributeValues=values)
        assert scanned["Count"] == (1 if matches else 0), (expr, value, scanned)
        queried = db.query(TableName="eqs", KeyConditionExpression="pk = :p", FilterExpression=expr,
                           ExpressionAttributeValues=dict(values, **{":p": S("p")}))
        assert queried["Count"] == (1 if matches else 0), (expr, value, queried)
        # A condition of a write.
        try:
            db.update_item(TableName="eqs", Key={"pk": S("p"), "sk": S("s")}, UpdateExpression="SET touched = :t",
                           ConditionExpression=expr, ExpressionAttributeValues=dict(values, **{":t": N("1")}))
            held = True
        except ClientError as e:
            assert e.response["Error"]["Code"] == "ConditionalCheckFailedException", (expr, e.response)
            held = False
        assert held == matches, (expr, value)

    # The legacy forms: Expected, ScanFilter and QueryFilter with EQ and NE.
    for name, value, equal in [("l1", L(N("1.0"), S("a")), True), ("m1", M(a=N("1"), s={"SS": ["y", "x"]}), True),
                               ("l3", L(L(L(N("10"), S("deep")))), True), ("em", M(), True), ("el", L(), True),
                               ("l1", L(N("1"), S("c")), False), ("m3", M(outer=M()), False)]:
        for op, expect in [("EQ", equal), ("NE", not equal)]:
            cond = {name: {"ComparisonOperator": op, "AttributeValueList": [value]}}
            scanned = db.scan(TableName="eqs", ScanFilter=cond)
            assert scanned["Count"] == (1 if expect else 0), (op, name, value, scanned)
            queried = db.query(TableName="eqs", KeyConditions={"pk": {"ComparisonOperator": "EQ",
                                                                      "AttributeValueList": [S("p")]}},
                               QueryFilter=cond)
            assert queried["Count"] == (1 if expect else 0), (op, name, value, queried)
            try:
                db.put_item(TableName="eqs", Item=ITEM, Expected={name: {"ComparisonOperator": op,
                                                                         "AttributeValueList": [value]}})
                held = True
            except ClientError as e:
                assert e.response["Error"]["Code"] == "ConditionalCheckFailedException", e.response
                held = False
            assert held == expect, (op, name, value)
            # Expected's older Value form is an equality too.
            if op == "EQ":
                try:
                    db.put_item(TableName="eqs", Item=ITEM, Expected={name: {"Value": value}})
                    held = True
                except ClientError:
                    held = False
                assert held == expect, ("Value", name, value)


def check_streams(db, streams):
    arn = create(db, "abc", stream=True)["TableDescription"]["LatestStreamArn"]
    db.put_item(TableName="abc", Item={"pk": S("a"), "v": N("1")})
    db.put_item(TableName="abc", Item={"pk": S("a"), "v": N("2")})
    db.delete_item(TableName="abc", Key={"pk": S("a")})

    listed = streams.list_streams(TableName="abc")["Streams"]
    assert [x["StreamArn"] for x in listed] == [arn], listed
    desc = streams.describe_stream(StreamArn=arn)["StreamDescription"]
    assert len(desc["Shards"]) == 1, desc
    shard = desc["Shards"][0]
    shard_id = shard["ShardId"]
    assert len(shard_id) >= 28 and shard_id.endswith("abc"), shard_id
    rng = shard["SequenceNumberRange"]
    assert len(rng["StartingSequenceNumber"]) >= 21 and len(rng["EndingSequenceNumber"]) >= 21, rng
    assert int(rng["StartingSequenceNumber"]) == 1 and int(rng["EndingSequenceNumber"]) == 3, rng
    # Past the one shard there is none; an unknown shard id lists from the start.
    after = streams.describe_stream(StreamArn=arn, ExclusiveStartShardId=shard_id)["StreamDescription"]
    assert after["Shards"] == [], after
    unknown = streams.describe_stream(StreamArn=arn, ExclusiveStartShardId="shardId-unknown-0000000000000000")
    assert [x["ShardId"] for x in unknown["StreamDescription"]["Shards"]] == [shard_id], unknown

    def read(kind, seq=None):
        extra = {"SequenceNumber": seq} if seq is not None else {}
        it = streams.get_shard_iterator(StreamArn=arn, ShardId=shard_id, ShardIteratorType=kind,
                                        **extra)["ShardIterator"]
        return streams.get_records(ShardIterator=it)

    records = read("TRIM_HORIZON")["Records"]
    assert [r["eventName"] for r in records] == ["INSERT", "MODIFY", "REMOVE"], records
    seqs = [r["dynamodb"]["SequenceNumber"] for r in records]
    assert all(len(x) >= 21 for x in seqs), seqs
    assert [int(x) for x in seqs] == [1, 2, 3], seqs
    assert [r["eventID"] for r in records] == seqs, records

    at = read("AT_SEQUENCE_NUMBER", seqs[1])["Records"]
    assert [r["dynamodb"]["SequenceNumber"] for r in at] == seqs[1:], at
    after_seq = read("AFTER_SEQUENCE_NUMBER", seqs[1])["Records"]
    assert [r["dynamodb"]["SequenceNumber"] for r in after_seq] == seqs[2:], after_seq

    latest_it = streams.get_shard_iterator(StreamArn=arn, ShardId=shard_id,
                                           ShardIteratorType="LATEST")["ShardIterator"]
    db.put_item(TableName="abc", Item={"pk": S("b")})
    got = streams.get_records(ShardIterator=latest_it)
    assert [(r["eventName"], r["dynamodb"]["Keys"]) for r in got["Records"]] == [("INSERT", {"pk": S("b")})], got
    again = streams.get_records(ShardIterator=got["NextShardIterator"])
    assert again["Records"] == [], again

    # An iterator handed out in the older form (short shard id) still reads.
    old = base64.b64encode(json.dumps({"table_name": "abc", "shard_id": "shardId-00000001-abc", "position": 2},
                                      separators=(",", ":")).encode()).decode()
    old_records = streams.get_records(ShardIterator=old)["Records"]
    assert [int(r["dynamodb"]["SequenceNumber"]) for r in old_records] == [3, 4], old_records


def check_case_clash(url, db, path):
    create(db, "Orders")
    create(db, "orders")
    names = [n for n in db.list_tables()["TableNames"] if n.lower() == "orders"]
    assert names == ["Orders", "orders"], names
    # The same name again keeps its own answer.
    try:
        create(db, "Orders")
        raise AssertionError("a table was created twice")
    except ClientError as e:
        assert e.response["Error"]["Message"] == "Table already exists: Orders", e.response
    # The first keeps its data table named after it; the second has one of its own.
    tables = subprocess.run(["/usr/bin/sqlite3", path, ".tables"], check=True, capture_output=True,
                            text=True).stdout.split()
    assert "Orders" in tables, tables
    stored = subprocess.run(["/usr/bin/sqlite3", path, "SELECT data_table FROM _tables WHERE table_name = 'orders'"],
                            check=True, capture_output=True, text=True).stdout.strip()
    assert stored.startswith("~orders~") and stored in tables, (stored, tables)


def check_deep_condition(db):
    create(db, "deep")
    expr = "(a = :v AND " * 3000 + "a = :v" + ")" * 3000
    try:
        db.put_item(TableName="deep", Item={"pk": S("x")}, ConditionExpression=expr,
                    ExpressionAttributeValues={":v": N("1")})
        raise AssertionError("over-deep condition accepted")
    except ClientError as e:
        err = e.response["Error"]
        assert err["Code"] == "ValidationException", e.response
        assert err["Message"] == ("Invalid ConditionExpression: Expression size has exceeded the maximum allowed "
                                  "size; expression size: %d" % len(expr.encode())), err["Message"][:200]
    try:
        db.scan(TableName="deep", FilterExpression=expr, ExpressionAttributeValues={":v": N("1")})
        raise AssertionError("over-deep filter accepted")
    except ClientError as e:
        assert e.response["Error"]["Message"] == ("Invalid FilterExpression: Expression size has exceeded the "
                                                  "maximum allowed size; expression size: %d" % len(expr)), \
            e.response["Error"]["Message"][:200]
    # The server goes on answering.
    assert "deep" in db.list_tables()["TableNames"]
    db.put_item(TableName="deep", Item={"pk": S("x")})


def check_owner_only(path):
    # Made by the server under the usual umask, the file and its journal files are the owner's.
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            mode = stat.S_IMODE(os.stat(path + suffix).st_mode)
            assert mode == 0o600, (suffix, oct(mode))


def main():
    os.umask(0o022)
    os.environ.update(isolated_aws_environment())
    with tempfile.TemporaryDirectory(prefix="mends-") as scratch:
        path = os.path.join(scratch, "mends.db")
        with Served(sys.argv[1], db=path) as s:
            db, streams = clients(s.url)
            check_structural_equality(db)
            check_streams(db, streams)
            check_case_clash(s.url, db, path)
            check_deep_condition(db)
            check_owner_only(path)
    print("client mends peer checks passed")


if __name__ == "__main__":
    main()
