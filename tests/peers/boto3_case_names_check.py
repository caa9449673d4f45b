"""boto3 against tessaloy-serve on tables and indexes whose names differ only in letter case,
and on names equal to the store's own tables: each is a table of its own.

- "Orders" and "orders" with different keys, items and indexes are listed in byte order;
  each is queried (table and index), updated, streamed and deleted without touching the
  other; "_TABLES", "_Stream_Records" and "SQLITE_x1" are ordinary tables.
- One table with the indexes "gix" and "GIX": each index holds its own rows.
- A file written before stored names existed (tests/peers/fixtures/legacy_store.sql, the
  dump of a file the earlier build wrote) opens and answers as before, with its sizes.
- tessaloy-import loads "Orders" and "orders" from one export into two tables.
- The PartiQL RETURNING forms through execute_statement, and their refusal in
  ExecuteTransaction and BatchExecuteStatement.
- DescribeTable's TableSizeBytes and IndexSizeBytes after writes.

usage: boto3_case_names_check.py path/to/tessaloy-serve path/to/tessaloy-import
"""
import gzip
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

os.environ.clear()
os.environ.update(isolated_aws_environment())

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402

SERVE, IMPORT = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = Config(retries={"max_attempts": 1})


def S(v):
    return {"S": v}


def N(v):
    return {"N": str(v)}


def clients(url):
    db = boto3.client("dynamodb", endpoint_url=url, region_name="us-east-1", config=CONFIG)
    streams = boto3.client("dynamodbstreams", endpoint_url=url, region_name="us-east-1", config=CONFIG)
    return db, streams


def refused(call, code, message=None):
    try:
        call()
    except ClientError as e:
        assert e.response["Error"]["Code"] == code, e.response
        if message is not None:
            assert e.response["Error"]["Message"] == message, e.response
        return
    raise AssertionError("not refused")


def stream_events(db, streams, table):
    arn = db.describe_table(TableName=table)["Table"]["LatestStreamArn"]
    shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]["ShardId"]
    it = streams.get_shard_iterator(StreamArn=arn, ShardId=shard, ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
    return [(r["eventName"], r["dynamodb"]["Keys"]) for r in streams.get_records(ShardIterator=it)["Records"]]


def item_size(item):
    """The engine's size rule for the S, N and L values used here."""
    def value(v):
        if "S" in v:
            return len(v["S"].encode())
        if "N" in v:
            return sum(c.isdigit() for c in v["N"]) // 2 + 1
        if "L" in v:
            return 3 + sum(value(e) + 1 for e in v["L"])
        raise AssertionError(v)
    return sum(len(k.encode()) + value(v) for k, v in item.items())


def check_case_variants(db, streams, path):
    db.create_table(TableName="Orders", BillingMode="PAY_PER_REQUEST",
                    KeySchema=[{"AttributeName": "id", "KeyType": "HASH"}],
                    AttributeDefinitions=[{"AttributeName": "id", "AttributeType": "S"},
                                          {"AttributeName": "city", "AttributeType": "S"}],
                    GlobalSecondaryIndexes=[{"IndexName": "byCity", "KeySchema": [{"AttributeName": "city", "KeyType": "HASH"}],
                                             "Projection": {"ProjectionType": "ALL"}}],
                    StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_IMAGE"})
    db.create_table(TableName="orders", BillingMode="PAY_PER_REQUEST",
                    KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}, {"AttributeName": "n", "KeyType": "RANGE"}],
                    AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"},
                                          {"AttributeName": "n", "AttributeType": "N"},
                                          {"AttributeName": "city", "AttributeType": "S"}],
                    GlobalSecondaryIndexes=[{"IndexName": "BYCITY", "KeySchema": [{"AttributeName": "city", "KeyType": "HASH"}],
                                             "Projection": {"ProjectionType": "KEYS_ONLY"}}],
                    StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_IMAGE"})
    for name in ("_TABLES", "_Stream_Records", "SQLITE_x1"):
        db.create_table(TableName=name, BillingMode="PAY_PER_REQUEST",
                        KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
                        AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}])
        db.put_item(TableName=name, Item={"k": S(name)})
        assert db.get_item(TableName=name, Key={"k": S(name)})["Item"] == {"k": S(name)}
    names = db.list_tables()["TableNames"]
    assert names == sorted(names, key=lambda n: n.encode()), names
    assert names == ["Orders", "SQLITE_x1", "_Stream_Records", "_TABLES", "orders"], names

    db.put_item(TableName="Orders", Item={"id": S("o1"), "city": S("Oslo"), "what": S("upper")})
    db.put_item(TableName="orders", Item={"pk": S("o1"), "n": N(1), "city": S("Oslo"), "what": S("lower")})
    db.put_item(TableName="orders", Item={"pk": S("o1"), "n": N(2), "city": S("Rome")})
    upper = db.query(TableName="Orders", KeyConditionExpression="id = :i", ExpressionAttributeValues={":i": S("o1")})
    assert [i["what"]["S"] for i in upper["Items"]] == ["upper"], upper
    lower = db.query(TableName="orders", KeyConditionExpression="pk = :p", ExpressionAttributeValues={":p": S("o1")})
    assert [int(i["n"]["N"]) for i in lower["Items"]] == [1, 2], lower
    by_city = db.query(TableName="Orders", IndexName="byCity", KeyConditionExpression="city = :c",
                       ExpressionAttributeValues={":c": S("Oslo")})["Items"]
    assert by_city == [{"id": S("o1"), "city": S("Oslo"), "what": S("upper")}], by_city
    by_city = db.query(TableName="orders", IndexName="BYCITY", KeyConditionExpression="city = :c",
                       ExpressionAttributeValues={":c": S("Oslo")})["Items"]
    assert by_city == [{"pk": S("o1"), "n": N(1), "city": S("Oslo")}], by_city
    refused(lambda: db.query(TableName="Orders", IndexName="BYCITY", KeyConditionExpression="city = :c",
                             ExpressionAttributeValues={":c": S("Oslo")}), "ValidationException")

    db.update_item(TableName="orders", Key={"pk": S("o1"), "n": N(1)}, UpdateExpression="SET what = :w",
                   ExpressionAttributeValues={":w": S("changed")})
    assert db.get_item(TableName="Orders", Key={"id": S("o1")})["Item"]["what"] == S("upper")
    assert db.get_item(TableName="orders", Key={"pk": S("o1"), "n": N(1)})["Item"]["what"] == S("changed")
    assert db.scan(TableName="Orders")["Count"] == 1
    assert db.scan(TableName="orders")["Count"] == 2

    assert stream_events(db, streams, "Orders") == [("INSERT", {"id": S("o1")})]
    assert stream_events(db, streams, "orders") == [("INSERT", {"pk": S("o1"), "n": N(1)}),
                                                   ("INSERT", {"pk": S("o1"), "n": N(2)}),
                                                   ("MODIFY", {"pk": S("o1"), "n": N(1)})]
    upper_size = db.describe_table(TableName="Orders")["Table"]
    assert upper_size["TableSizeBytes"] == item_size({"id": S("o1"), "city": S("Oslo"), "what": S("upper")}), upper_size

    # The sqlite3 program sees the first under its own name and the second under its own.
    tables = subprocess.run(["/usr/bin/sqlite3", path, ".tables"], check=True, capture_output=True,
                            text=True).stdout.split()
    assert "Orders" in tables and "orders" not in tables, tables

    db.delete_table(TableName="Orders")
    names = db.list_tables()["TableNames"]
    assert "Orders" not in names and "orders" in names, names
    assert db.scan(TableName="orders")["Count"] == 2
    refused(lambda: db.describe_table(TableName="Orders"), "ResourceNotFoundException")
    db.delete_table(TableName="orders")
    leftovers = subprocess.run(["/usr/bin/sqlite3", path, "SELECT name FROM sqlite_master WHERE name LIKE '%rders%'"],
                               check=True, capture_output=True, text=True).stdout.split()
    assert leftovers == [], leftovers


def check_index_case(db):
    db.create_table(TableName="casegsi", BillingMode="PAY_PER_REQUEST",
                    KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
                    AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"},
                                          {"AttributeName": "a", "AttributeType": "S"},
                                          {"AttributeName": "b", "AttributeType": "S"}],
                    GlobalSecondaryIndexes=[
                        {"IndexName": "gix", "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}],
                         "Projection": {"ProjectionType": "ALL"}},
                        {"IndexName": "GIX", "KeySchema": [{"AttributeName": "b", "KeyType": "HASH"}],
                         "Projection": {"ProjectionType": "ALL"}}])
    db.put_item(TableName="casegsi", Item={"pk": S("1"), "a": S("x")})
    db.put_item(TableName="casegsi", Item={"pk": S("2"), "b": S("x")})
    for index, attribute, pk in (("gix", "a", "1"), ("GIX", "b", "2")):
        got = db.query(TableName="casegsi", IndexName=index, KeyConditionExpression=attribute + " = :x",
                       ExpressionAttributeValues={":x": S("x")})["Items"]
        assert [i["pk"]["S"] for i in got] == [pk], (index, got)
    # Through UpdateTable as well: a third index differing only in case, then dropped again.
    db.update_table(TableName="casegsi", AttributeDefinitions=[{"AttributeName": "a", "AttributeType": "S"}],
                    GlobalSecondaryIndexUpdates=[{"Create": {"IndexName": "Gix", "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}],
                                                             "Projection": {"ProjectionType": "KEYS_ONLY"}}}])
    got = db.query(TableName="casegsi", IndexName="Gix", KeyConditionExpression="a = :x",
                   ExpressionAttributeValues={":x": S("x")})["Items"]
    assert got == [{"pk": S("1"), "a": S("x")}], got
    db.update_table(TableName="casegsi", GlobalSecondaryIndexUpdates=[{"Delete": {"IndexName": "gix"}}])
    indexes = [g["IndexName"] for g in db.describe_table(TableName="casegsi")["Table"]["GlobalSecondaryIndexes"]]
    assert sorted(indexes) == ["GIX", "Gix"], indexes
    got = db.query(TableName="casegsi", IndexName="GIX", KeyConditionExpression="b = :x",
                   ExpressionAttributeValues={":x": S("x")})["Items"]
    assert [i["pk"]["S"] for i in got] == ["2"], got


def check_legacy_file(work):
    path = os.path.join(work, "legacy.sqlite")
    con = sqlite3.connect(path)
    with open(os.path.join(HERE, "fixtures", "legacy_store.sql")) as f:
        con.executescript(f.read())
    con.close()
    with Served(SERVE, path) as s:
        db, streams = clients(s.url)
        items = db.query(TableName="Legacy", KeyConditionExpression="pk = :p",
                         ExpressionAttributeValues={":p": S("p")})["Items"]
        assert [int(i["sk"]["N"]) for i in items] == [0, 1, 2], items
        assert items[2]["n"] == N(7), items
        by_v = db.query(TableName="Legacy", IndexName="byV", KeyConditionExpression="v = :v",
                        ExpressionAttributeValues={":v": S("v0")})["Items"]
        assert [int(i["sk"]["N"]) for i in by_v] == [0, 2], by_v
        assert [e for e, _ in stream_events(db, streams, "Legacy")] == ["INSERT", "INSERT", "INSERT", "MODIFY"]
        table = db.describe_table(TableName="Legacy")["Table"]
        assert table["ItemCount"] == 3, table
        assert table["TableSizeBytes"] == sum(item_size(i) for i in items), table
        assert table["GlobalSecondaryIndexes"][0]["IndexSizeBytes"] == sum(item_size(i) for i in items), table
        db.put_item(TableName="Legacy", Item={"pk": S("q"), "sk": N(1), "v": S("v0")})
        db.create_table(TableName="LEGACY", BillingMode="PAY_PER_REQUEST",
                        KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
                        AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}])
        assert db.scan(TableName="LEGACY")["Count"] == 0
        assert db.scan(TableName="Legacy")["Count"] == 4
    tables = subprocess.run(["/usr/bin/sqlite3", path, ".tables"], check=True, capture_output=True,
                            text=True).stdout.split()
    assert "Legacy" in tables and "Legacy::gsi::byV" in tables, tables


def check_import(work):
    with Served(SERVE) as s:
        db, _ = clients(s.url)
        descriptions = []
        for name, key in (("Orders", "id"), ("orders", "pk")):
            db.create_table(TableName=name, BillingMode="PAY_PER_REQUEST",
                            KeySchema=[{"AttributeName": key, "KeyType": "HASH"}],
                            AttributeDefinitions=[{"AttributeName": key, "AttributeType": "S"}])
            descriptions.append(json.loads(json.dumps(db.describe_table(TableName=name), default=str)))
    schema = os.path.join(work, "schema.json")
    with open(schema, "w") as f:
        json.dump(descriptions, f)
    for name, key, count in (("Orders", "id", 3), ("orders", "pk", 5)):
        data = os.path.join(work, "export", name, "data")
        os.makedirs(data)
        with gzip.open(os.path.join(data, "part-0.json.gz"), "wt") as f:
            for i in range(count):
                f.write(json.dumps({"Item": {key: S("%s-%d" % (name, i))}}) + "\n")
    path = os.path.join(work, "imported.sqlite")
    run = subprocess.run([IMPORT, "--db", path, "--source", os.path.join(work, "export"), "--schema", schema],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with Served(SERVE, path) as s:
        db, _ = clients(s.url)
        assert db.list_tables()["TableNames"] == ["Orders", "orders"]
        assert db.scan(TableName="Orders")["Count"] == 3
        lower = db.scan(TableName="orders")["Items"]
        assert sorted(i["pk"]["S"] for i in lower) == ["orders-%d" % i for i in range(5)], lower


def check_returning(db):
    db.create_table(TableName="ret", BillingMode="PAY_PER_REQUEST",
                    KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
                    AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}])
    db.put_item(TableName="ret", Item={"pk": S("x"), "a": N(1), "b": S("keep")})
    cases = [
        ("UPDATE ret SET a = 5 WHERE pk = 'x' RETURNING ALL OLD *", [{"pk": S("x"), "a": N(1), "b": S("keep")}]),
        ("UPDATE ret SET a = 6 WHERE pk = 'x' RETURNING ALL NEW *", [{"pk": S("x"), "a": N(6), "b": S("keep")}]),
        ("UPDATE ret SET a = 7 WHERE pk = 'x' RETURNING MODIFIED OLD *", [{"a": N(6)}]),
        ("UPDATE ret SET a = 8 WHERE pk = 'x' RETURNING MODIFIED NEW *", [{"a": N(8)}]),
        ("DELETE FROM ret WHERE pk = 'x' RETURNING ALL OLD *", [{"pk": S("x"), "a": N(8), "b": S("keep")}]),
    ]
    for statement, items in cases:
        got = db.execute_statement(Statement=statement)["Items"]
        assert got == items, (statement, got)
    refused(lambda: db.execute_statement(Statement="UPDATE ret SET a = 1 WHERE pk = 'x' RETURNING ALL NEW"),
            "ValidationException", "Statement wasn't well formed, got error: Unexpected token: RETURNING")
    refused(lambda: db.execute_statement(Statement="UPDATE ret REMOVE a SET b = 1 WHERE pk = 'x'"),
            "ValidationException", "Statement wasn't well formed, got error: Unexpected token: SET")
    text = "RETURNING is supported only in ExecuteStatement, not in ExecuteTransaction or BatchExecuteStatement"
    refused(lambda: db.execute_transaction(TransactStatements=[
        {"Statement": "UPDATE ret SET a = 1 WHERE pk = 'x' RETURNING ALL NEW *"}]), "ValidationException", text)
    refused(lambda: db.batch_execute_statement(Statements=[
        {"Statement": "DELETE FROM ret WHERE pk = 'x' RETURNING ALL OLD *"}]), "ValidationException", text)


def check_sizes(db):
    db.create_table(TableName="sizes", BillingMode="PAY_PER_REQUEST",
                    KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
                    AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"},
                                          {"AttributeName": "g", "AttributeType": "S"}],
                    GlobalSecondaryIndexes=[{"IndexName": "byG", "KeySchema": [{"AttributeName": "g", "KeyType": "HASH"}],
                                             "Projection": {"ProjectionType": "ALL"}}])
    items = {}

    def expect():
        t = db.describe_table(TableName="sizes")["Table"]
        assert t["ItemCount"] == len(items), t
        assert t["TableSizeBytes"] == sum(item_size(i) for i in items.values()), t
        assert t["GlobalSecondaryIndexes"][0]["IndexSizeBytes"] == sum(
            item_size(i) for i in items.values() if "g" in i), t

    expect()
    for i in range(5):
        items[str(i)] = {"pk": S(str(i)), "g": S("x" * i), "l": {"L": [N(12345)] * i}}
        db.put_item(TableName="sizes", Item=items[str(i)])
    expect()
    db.batch_write_item(RequestItems={"sizes": [{"PutRequest": {"Item": {"pk": S("b"), "v": S("y" * 100)}}},
                                                {"DeleteRequest": {"Key": {"pk": S("0")}}}]})
    items["b"] = {"pk": S("b"), "v": S("y" * 100)}
    del items["0"]
    expect()
    db.transact_write_items(TransactItems=[{"Update": {"TableName": "sizes", "Key": {"pk": S("1")},
                                                       "UpdateExpression": "REMOVE g"}}])
    del items["1"]["g"]
    expect()
    db.execute_statement(Statement="DELETE FROM sizes WHERE pk = '2'")
    del items["2"]
    expect()


def main():
    work = tempfile.mkdtemp(prefix="case-names-peer-")
    path = os.path.join(work, "db.sqlite")
    with Served(SERVE, path) as s:
        db, streams = clients(s.url)
        check_case_variants(db, streams, path)
        check_index_case(db)
        check_returning(db)
        check_sizes(db)
    check_legacy_file(work)
    check_import(work)
    print("case names peer check passed")


if __name__ == "__main__":
    main()
