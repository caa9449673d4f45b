"""boto3 against tessaloy-serve: the PartiQL operations as an SDK reads them, including the
cancellation reasons of a failed ExecuteTransaction and per-statement batch errors.

The table is created over the wire when CreateTable answers, otherwise in the database file
with the sqlite3 CLI while the server is down.

usage: boto3_partiql_check.py path/to/tessaloy-serve
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402

TABLE_SQL = """
INSERT INTO _tables (table_name, key_schema, attribute_definitions, created_at)
  VALUES ('Music', '[{"AttributeName":"artist","KeyType":"HASH"},{"AttributeName":"song","KeyType":"RANGE"}]',
          '[{"AttributeName":"artist","AttributeType":"S"},{"AttributeName":"song","AttributeType":"S"}]', 0);
CREATE TABLE "Music" (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT NULL,
  item_size INTEGER NOT NULL, cached_at REAL, hash_prefix TEXT NOT NULL DEFAULT '', PRIMARY KEY (pk, sk));
CREATE INDEX IF NOT EXISTS "Music#segment" ON "Music" (hash_prefix, pk, sk);
"""


def client(url):
    return boto3.session.Session().client(
        "dynamodb", endpoint_url=url, region_name="us-east-1",
        aws_access_key_id="AKIDLOCALPEER", aws_secret_access_key="local-peer-secret",
        config=Config(retries={"max_attempts": 1}))


def create_table(binary, db):
    with Served(binary, db) as s:
        try:
            client(s.url).create_table(
                TableName="Music", BillingMode="PAY_PER_REQUEST",
                AttributeDefinitions=[{"AttributeName": "artist", "AttributeType": "S"},
                                      {"AttributeName": "song", "AttributeType": "S"}],
                KeySchema=[{"AttributeName": "artist", "KeyType": "HASH"},
                           {"AttributeName": "song", "KeyType": "RANGE"}])
            return
        except ClientError:
            pass
    subprocess.run(["/usr/bin/sqlite3", db], input=TABLE_SQL, text=True, check=True)


def client_error(call):
    try:
        call()
    except ClientError as e:
        return e.response
    raise AssertionError("expected a ClientError")


def check(ddb):
    for song, year in (("a", 1990), ("b", 1991), ("c", 1992)):
        assert "Items" not in ddb.execute_statement(
            Statement="INSERT INTO Music VALUE {'artist': 'x', 'song': ?, 'year': ?}",
            Parameters=[{"S": song}, {"N": str(year)}])

    got = ddb.execute_statement(Statement="SELECT song FROM Music WHERE artist = ? AND year > 1990",
                                Parameters=[{"S": "x"}], Limit=1, ReturnConsumedCapacity="TOTAL",
                                ConsistentRead=True)
    assert got["Items"] == [{"song": {"S": "c"}}], got
    assert got["ConsumedCapacity"] == {"TableName": "Music", "CapacityUnits": 1.0}, got
    assert "NextToken" not in got

    err = client_error(lambda: ddb.execute_statement(Statement="INSERT INTO Music VALUES {'artist': 'x'}"))
    assert err["Error"] == {"Code": "ValidationException",
                            "Message": "Statement wasn't well formed, got error: Expected 'VALUE' but got 'VALUES'"}, err

    batch = ddb.batch_execute_statement(Statements=[
        {"Statement": "UPDATE Music SET plays = 1 WHERE artist = 'x' AND song = 'a'"},
        {"Statement": "UPDATE Music SET plays = 1 WHERE artist = 'x'"},
        {"Statement": "SELECT plays FROM Music WHERE artist = 'x' AND song = 'a'"},
    ])["Responses"]
    assert batch[0] == {}, batch
    assert batch[1]["Error"] == {
        "Code": "ValidationError",
        "Message": "Where clause does not contain a mandatory equality on all key attributes"}, batch
    assert batch[2] == {"Item": {"plays": {"N": "1"}}}, batch

    too_many = [{"Statement": "SELECT * FROM Music"}] * 26
    err = client_error(lambda: ddb.batch_execute_statement(Statements=too_many))
    assert err["Error"]["Message"] == "Too many statements in BatchExecuteStatement; limit is 25", err

    err = client_error(lambda: ddb.execute_transaction(TransactStatements=[
        {"Statement": "DELETE FROM Music WHERE artist = 'x' AND song = 'a'"},
        {"Statement": "INSERT INTO Music VALUE {'artist': 'x', 'song': 'b'}"},
        {"Statement": "DELETE FROM Music WHERE artist = 'x' AND song = 'c'"},
    ]))
    assert err["Error"]["Code"] == "TransactionCanceledException", err
    assert err["Error"]["Message"] == ("Transaction cancelled, please refer cancellation reasons for specific "
                                       "reasons [None, DuplicateItem, None]"), err
    assert [r["Code"] for r in err["CancellationReasons"]] == ["None", "DuplicateItem", "None"], err
    count = ddb.execute_statement(Statement="SELECT COUNT(*) FROM Music")["Items"]
    assert count == [{"Count": {"N": "3"}}], count

    done = ddb.execute_transaction(TransactStatements=[
        {"Statement": "UPDATE Music SET plays = plays + 1 WHERE artist = 'x' AND song = 'a'"},
        {"Statement": "SELECT plays FROM Music WHERE artist = 'x' AND song = 'a'"},
    ], ReturnConsumedCapacity="INDEXES")
    assert done["Responses"] == [{}, {"Item": {"plays": {"N": "2"}}}], done
    assert done["ConsumedCapacity"] == [
        {"TableName": "Music", "CapacityUnits": 2.0, "Table": {"CapacityUnits": 2.0}}], done


def main():
    binary = sys.argv[1]
    # Nothing of the user's AWS configuration may steer the client.
    isolated = isolated_aws_environment()
    os.environ.clear()
    os.environ.update(isolated)
    work = tempfile.mkdtemp(prefix="peer-partiql-")
    try:
        db = os.path.join(work, "music.sqlite")
        create_table(binary, db)
        with Served(binary, db) as s:
            check(client(s.url))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(isolated["HOME"], ignore_errors=True)
    print("boto3 partiql checks passed")


if __name__ == "__main__":
    main()
