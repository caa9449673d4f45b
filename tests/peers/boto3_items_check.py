"""boto3 against tessaloy-serve: updates, deletes, batches and transactions as the SDK reads them.

boto3 sends a ClientRequestToken with every transact_write_items call, so the idempotency
path runs here on every transaction; a cancelled transaction must come back with
CancellationReasons the SDK can read, the stored item included for ALL_OLD.

usage: boto3_items_check.py path/to/tessaloy-serve
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402


def key(pk, sk):
    return {"pk": {"S": pk}, "sk": {"N": str(sk)}}


def main():
    os.environ.update(isolated_aws_environment())
    with Served(sys.argv[1]) as s:
        db = boto3.session.Session().client("dynamodb", endpoint_url=s.url, region_name="us-east-1",
                                            config=Config(retries={"max_attempts": 1}))
        db.create_table(TableName="things",
                        KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"},
                                   {"AttributeName": "sk", "KeyType": "RANGE"}],
                        AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"},
                                              {"AttributeName": "sk", "AttributeType": "N"}],
                        BillingMode="PAY_PER_REQUEST")

        # BatchWriteItem of 25 puts, then BatchGetItem of them with a projection.
        puts = [{"PutRequest": {"Item": {**key("a", i), "v": {"N": str(i * 10)}}}} for i in range(25)]
        written = db.batch_write_item(RequestItems={"things": puts})
        assert written["UnprocessedItems"] == {}, written
        got = db.batch_get_item(RequestItems={"things": {
            "Keys": [key("a", i) for i in range(25)], "ProjectionExpression": "sk, v"}})
        assert got["UnprocessedKeys"] == {}, got
        assert sorted(int(it["v"]["N"]) for it in got["Responses"]["things"]) == [i * 10 for i in range(25)]

        # UpdateItem with an expression, and the service's key-attribute refusal.
        upd = db.update_item(TableName="things", Key=key("a", 1), UpdateExpression="SET v = v + :d, w = :w",
                             ExpressionAttributeValues={":d": {"N": "5"}, ":w": {"S": "x"}}, ReturnValues="ALL_NEW")
        assert upd["Attributes"]["v"] == {"N": "15"} and upd["Attributes"]["w"] == {"S": "x"}, upd
        try:
            db.update_item(TableName="things", Key=key("a", 1), UpdateExpression="SET #k = :v",
                           ExpressionAttributeNames={"#k": "sk"}, ExpressionAttributeValues={":v": {"N": "9"}})
            raise AssertionError("key attribute update accepted")
        except ClientError as e:
            assert e.response["Error"]["Code"] == "ValidationException", e.response
            assert e.response["Error"]["Message"] == ("One or more parameter values were invalid: Cannot update "
                                                      "attribute sk. This attribute is part of the key"), e.response

        # DeleteItem with ALL_OLD.
        gone = db.delete_item(TableName="things", Key=key("a", 2), ReturnValues="ALL_OLD")
        assert gone["Attributes"]["v"] == {"N": "20"}, gone

        # A transaction that commits, then one cancelled by its middle condition check.
        db.transact_write_items(TransactItems=[
            {"Put": {"TableName": "things", "Item": {**key("t", 1), "v": {"N": "1"}}}},
            {"Update": {"TableName": "things", "Key": key("a", 3), "UpdateExpression": "SET v = :z",
                        "ExpressionAttributeValues": {":z": {"N": "0"}}}},
        ])
        try:
            db.transact_write_items(TransactItems=[
                {"Put": {"TableName": "things", "Item": {**key("t", 2), "v": {"N": "2"}}}},
                {"ConditionCheck": {"TableName": "things", "Key": key("a", 4),
                                    "ConditionExpression": "attribute_not_exists(pk)",
                                    "ReturnValuesOnConditionCheckFailure": "ALL_OLD"}},
                {"Delete": {"TableName": "things", "Key": key("a", 5)}},
            ])
            raise AssertionError("failing transaction committed")
        except db.exceptions.TransactionCanceledException as e:
            reasons = e.response["CancellationReasons"]
            assert [r["Code"] for r in reasons] == ["None", "ConditionalCheckFailed", "None"], reasons
            assert reasons[1]["Item"]["v"] == {"N": "40"}, reasons
            assert e.response["Error"]["Message"] == (
                "Transaction cancelled, please refer cancellation reasons for specific reasons "
                "[None, ConditionalCheckFailed, None]"), e.response

        # Nothing of the cancelled transaction is visible; the committed one is.
        read = db.transact_get_items(TransactItems=[
            {"Get": {"TableName": "things", "Key": key("t", 1)}},
            {"Get": {"TableName": "things", "Key": key("t", 2)}},
            {"Get": {"TableName": "things", "Key": key("a", 5)}},
            {"Get": {"TableName": "things", "Key": key("a", 3), "ProjectionExpression": "v"}},
        ])["Responses"]
        assert read[0]["Item"]["v"] == {"N": "1"}, read
        assert "Item" not in read[1], read
        assert read[2]["Item"]["v"] == {"N": "50"}, read
        # A projection answers the named paths plus the table's key attributes.
        assert read[3]["Item"] == {**key("a", 3), "v": {"N": "0"}}, read

        # The same token and request twice: applied once, answered twice.
        items = [{"Update": {"TableName": "things", "Key": key("t", 1), "UpdateExpression": "ADD v :one",
                             "ExpressionAttributeValues": {":one": {"N": "1"}}}}]
        db.transact_write_items(TransactItems=items, ClientRequestToken="same-token")
        db.transact_write_items(TransactItems=items, ClientRequestToken="same-token")
        assert db.get_item(TableName="things", Key=key("t", 1))["Item"]["v"] == {"N": "2"}
        try:
            db.transact_write_items(TransactItems=items + [{"Delete": {"TableName": "things", "Key": key("a", 6)}}],
                                    ClientRequestToken="same-token")
            raise AssertionError("changed request under a used token accepted")
        except ClientError as e:
            assert e.response["Error"]["Code"] == "IdempotentParameterMismatchException", e.response
    print("boto3 item checks passed")


if __name__ == "__main__":
    main()
