"""boto3's dynamodbstreams client and `aws dynamodbstreams` against tessaloy-serve.

A stream-enabled table gets a put, an overwrite and a delete; both clients list and describe
the stream, take shard iterators of each kind and read the three change records. (A table
with a short name is checked by boto3_client_mends_check.py.)

usage: streams_check.py path/to/tessaloy-serve
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, aws_cli, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402


TABLE = "orders_with_stream"


def aws(url, *args):
    return aws_cli(url, "dynamodbstreams", *args)


def main():
    os.environ.update(isolated_aws_environment())
    with Served(sys.argv[1]) as s:
        config = Config(retries={"max_attempts": 1})
        db = boto3.session.Session().client("dynamodb", endpoint_url=s.url, region_name="us-east-1",
                                            config=config)
        streams = boto3.session.Session().client("dynamodbstreams", endpoint_url=s.url,
                                                 region_name="us-east-1", config=config)
        created = db.create_table(
            TableName=TABLE,
            KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
            AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
            BillingMode="PAY_PER_REQUEST",
            StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_AND_OLD_IMAGES"})
        arn = created["TableDescription"]["LatestStreamArn"]

        db.put_item(TableName=TABLE, Item={"pk": {"S": "a"}, "v": {"N": "1"}})
        db.put_item(TableName=TABLE, Item={"pk": {"S": "a"}, "v": {"N": "2"}})
        db.delete_item(TableName=TABLE, Key={"pk": {"S": "a"}})

        listed = streams.list_streams(TableName=TABLE)["Streams"]
        assert [x["StreamArn"] for x in listed] == [arn], listed
        desc = streams.describe_stream(StreamArn=arn)["StreamDescription"]
        assert desc["StreamViewType"] == "NEW_AND_OLD_IMAGES", desc
        assert desc["TableName"] == TABLE, desc
        shard = desc["Shards"][0]["ShardId"]

        it = streams.get_shard_iterator(StreamArn=arn, ShardId=shard,
                                        ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
        got = streams.get_records(ShardIterator=it)
        records = got["Records"]
        assert [r["eventName"] for r in records] == ["INSERT", "MODIFY", "REMOVE"], records
        for r in records:
            assert r["eventVersion"] == "1.1" and r["eventSource"] == "aws:dynamodb", r
        assert records[1]["dynamodb"]["OldImage"]["v"] == {"N": "1"}, records[1]
        assert records[1]["dynamodb"]["NewImage"]["v"] == {"N": "2"}, records[1]
        assert records[2]["dynamodb"]["Keys"] == {"pk": {"S": "a"}}, records[2]

        # LATEST, then one more write: exactly that record.
        it = streams.get_shard_iterator(StreamArn=arn, ShardId=shard, ShardIteratorType="LATEST")["ShardIterator"]
        db.put_item(TableName=TABLE, Item={"pk": {"S": "b"}})
        latest = streams.get_records(ShardIterator=it)["Records"]
        assert [(r["eventName"], r["dynamodb"]["Keys"]) for r in latest] == [("INSERT", {"pk": {"S": "b"}})], latest

        # A refused iterator type reaches the client as the service's error.
        try:
            streams.get_shard_iterator(StreamArn=arn, ShardId=shard, ShardIteratorType="latest")
            raise AssertionError("lower-case iterator type accepted")
        except streams.exceptions.ClientError as e:
            assert e.response["Error"]["Code"] == "ValidationException", e.response

        # The AWS CLI sees the same stream and records.
        cli_listed = aws(s.url, "list-streams", "--table-name", TABLE)["Streams"]
        assert [x["StreamArn"] for x in cli_listed] == [arn], cli_listed
        cli_desc = aws(s.url, "describe-stream", "--stream-arn", arn)["StreamDescription"]
        assert cli_desc["Shards"][0]["ShardId"] == shard, cli_desc
        cli_it = aws(s.url, "get-shard-iterator", "--stream-arn", arn, "--shard-id", shard,
                     "--shard-iterator-type", "TRIM_HORIZON")["ShardIterator"]
        cli_records = aws(s.url, "get-records", "--shard-iterator", cli_it)["Records"]
        assert [r["eventName"] for r in cli_records] == ["INSERT", "MODIFY", "REMOVE", "INSERT"], cli_records
    print("stream peer checks passed")


if __name__ == "__main__":
    main()
