"""boto3 against tessaloy-serve: table and item operations end to end.

Waits for the engine's table and item operations (CreateTable, ListTables, DescribeTable,
PutItem, GetItem, Query, Scan, DeleteItem, DeleteTable); it is registered with CTest once
they are wired into the server's dispatch.

usage: boto3_tables_check.py path/to/tessaloy-serve
"""
import os
import sys
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402


def main():
    os.environ.update(isolated_aws_environment())
    with Served(sys.argv[1]) as s:
        # The exact empty ListTables answer, as raw HTTP.
        req = urllib.request.Request(s.url + "/", data=b"{}", method="POST", headers={
            "Content-Type": "application/x-amz-json-1.0",
            "X-Amz-Target": "DynamoDB_20120810.ListTables",
            "Authorization": "AWS4-HMAC-SHA256 Credential=AKIDLOCALPEER/20240101/us-east-1/dynamodb/aws4_request, "
                             "SignedHeaders=host;x-amz-date, Signature=0",
            "X-Amz-Date": "20240101T000000Z",
        })
        with urllib.request.urlopen(req) as r:
            body = r.read()
            assert r.status == 200
            assert body == b'{"TableNames":[]}', body
            assert r.headers["content-length"] == "17"
            assert r.headers["x-amz-crc32"] == "1315925753" == str(zlib.crc32(body))

        db = boto3.session.Session().client("dynamodb", endpoint_url=s.url, region_name="us-east-1",
                                            config=Config(retries={"max_attempts": 1}))
        db.create_table(TableName="things",
                        KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"},
                                   {"AttributeName": "sk", "KeyType": "RANGE"}],
                        AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"},
                                              {"AttributeName": "sk", "AttributeType": "N"}],
                        BillingMode="PAY_PER_REQUEST")
        assert db.list_tables()["TableNames"] == ["things"]
        assert db.describe_table(TableName="things")["Table"]["TableName"] == "things"
        for i in range(3):
            db.put_item(TableName="things", Item={"pk": {"S": "a"}, "sk": {"N": str(i)}, "v": {"S": "x%d" % i}})
        got = db.get_item(TableName="things", Key={"pk": {"S": "a"}, "sk": {"N": "1"}})
        assert got["Item"]["v"] == {"S": "x1"}, got
        q = db.query(TableName="things", KeyConditionExpression="pk = :p",
                     ExpressionAttributeValues={":p": {"S": "a"}})
        assert [it["sk"]["N"] for it in q["Items"]] == ["0", "1", "2"], q
        assert db.scan(TableName="things")["Count"] == 3
        db.delete_item(TableName="things", Key={"pk": {"S": "a"}, "sk": {"N": "0"}})
        assert db.scan(TableName="things")["Count"] == 2
        db.delete_table(TableName="things")
        assert db.list_tables()["TableNames"] == []
    print("boto3 table checks passed")


if __name__ == "__main__":
    main()
