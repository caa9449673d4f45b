"""Bulk import against real peers: boto3's TypeSerializer writes the export lines (gzipped),
the AWS CLI writes the schema file with describe-table against tessaloy-serve (an on-demand
table with a global and a local index), tessaloy-import loads them into a database file,
and tessaloy-serve then serves that file to the AWS CLI, whose scan count and index query
must agree with what was written (duplicate keys: the last version only)."""
import base64
import decimal
import gzip
import json
import os
import subprocess
import sys
import tempfile

from boto3.dynamodb.types import Binary, TypeSerializer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

IMPORT, SERVE = sys.argv[1], sys.argv[2]
ENV = isolated_aws_environment()


def aws(url, *args):
    out = subprocess.run(["aws", "dynamodb", "--endpoint-url", url, "--output", "json", *args],
                         env=ENV, check=True, capture_output=True, text=True).stdout
    return json.loads(out) if out.strip() else None


def plain(value):
    """TypeSerializer output made JSON: Binary as base64 text, as exports write it."""
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, set)):
        return [plain(v) for v in value]
    if isinstance(value, (Binary, bytes, bytearray)):
        return base64.b64encode(bytes(value)).decode()
    return value


def line(item):
    s = TypeSerializer()
    return json.dumps({"Item": {k: plain(s.serialize(v)) for k, v in item.items()}}) + "\n"


def main():
    work = tempfile.mkdtemp(prefix="import-peer-")
    with Served(SERVE) as s:
        aws(s.url, "create-table", "--table-name", "Users", "--billing-mode", "PAY_PER_REQUEST",
            "--attribute-definitions", "AttributeName=id,AttributeType=S", "AttributeName=ts,AttributeType=N",
            "AttributeName=email,AttributeType=S",
            "--key-schema", "AttributeName=id,KeyType=HASH", "AttributeName=ts,KeyType=RANGE",
            "--global-secondary-indexes",
            "IndexName=byEmail,KeySchema=[{AttributeName=email,KeyType=HASH}],Projection={ProjectionType=ALL}",
            "--local-secondary-indexes",
            "IndexName=byEmailL,KeySchema=[{AttributeName=id,KeyType=HASH},{AttributeName=email,KeyType=RANGE}],"
            "Projection={ProjectionType=KEYS_ONLY}")
        description = aws(s.url, "describe-table", "--table-name", "Users")
    assert "BillingModeSummary" in description["Table"], description
    schema = os.path.join(work, "schema.json")
    with open(schema, "w") as f:
        json.dump(description, f)

    data = os.path.join(work, "export", "Users", "data")
    os.makedirs(data)
    first = [{"id": "u%d" % i, "ts": decimal.Decimal(i), "email": "user%d@example.com" % i,
              "tags": {"a", "b"}, "blob": Binary(b"\x00\x01"), "nested": {"n": [1, "x", None, True]}}
             for i in range(300)]
    # The same key again in the same file and in a later file: the last version wins.
    first.append({"id": "u0", "ts": decimal.Decimal(0), "email": "middle@example.com"})
    with gzip.open(os.path.join(data, "part-0.json.gz"), "wt") as f:
        f.writelines(line(i) for i in first)
    with gzip.open(os.path.join(data, "part-1.json.gz"), "wt") as f:
        f.write(line({"id": "u0", "ts": decimal.Decimal(0), "email": "last@example.com"}))
        f.write(line({"id": "u300", "ts": decimal.Decimal(300), "email": "user300@example.com"}))

    # A run that fails before it writes anything (no such schema file) leaves no empty
    # database file of its own behind, and never removes a file that was there before.
    for existing in (False, True):
        failed_db = os.path.join(work, "failed.sqlite")
        if existing:
            with open(failed_db, "wb") as f:
                f.write(b"")
        run = subprocess.run([IMPORT, "--db", failed_db, "--source", os.path.join(work, "export"),
                              "--schema", os.path.join(work, "absent.json")], capture_output=True, text=True)
        assert run.returncode == 1, run
        assert "absent.json" in run.stderr, run.stderr
        assert os.path.exists(failed_db) == existing, (existing, os.listdir(work))
        for suffix in ("-wal", "-shm", "-journal"):
            assert not os.path.exists(failed_db + suffix) or existing, suffix

    db = os.path.join(work, "db.sqlite")
    old_mask = os.umask(0o022)
    run = subprocess.run([IMPORT, "--db", db, "--source", os.path.join(work, "export"), "--schema", schema],
                         capture_output=True, text=True)
    os.umask(old_mask)
    assert run.returncode == 0, run.stderr
    # The new database is the owner's alone, whatever the umask.
    assert os.stat(db).st_mode & 0o777 == 0o600, oct(os.stat(db).st_mode)
    summary = json.loads(run.stdout)
    assert summary["total_items"] == 301, summary
    assert "Users: 301 items" in run.stderr, run.stderr

    with Served(SERVE, db) as s:
        count = aws(s.url, "scan", "--table-name", "Users", "--select", "COUNT")
        assert count["Count"] == 301, count
        for email, expected in (("last@example.com", 1), ("middle@example.com", 0), ("user0@example.com", 0),
                                ("user7@example.com", 1)):
            q = aws(s.url, "query", "--table-name", "Users", "--index-name", "byEmail",
                    "--key-condition-expression", "email = :e",
                    "--expression-attribute-values", json.dumps({":e": {"S": email}}))
            assert q["Count"] == expected, (email, q)
        item = aws(s.url, "get-item", "--table-name", "Users",
                   "--key", json.dumps({"id": {"S": "u7"}, "ts": {"N": "7"}}))["Item"]
        assert item["blob"] == {"B": "AAE="}, item
        assert sorted(item["tags"]["SS"]) == ["a", "b"], item
        lsi = aws(s.url, "query", "--table-name", "Users", "--index-name", "byEmailL",
                  "--key-condition-expression", "id = :i",
                  "--expression-attribute-values", json.dumps({":i": {"S": "u0"}}))
        assert [i["email"]["S"] for i in lsi["Items"]] == ["last@example.com"], lsi
    print("import peer check passed")


if __name__ == "__main__":
    main()
