"""boto3 against tessaloy-serve: UpdateTable's refusals reach a real client with the service's
error codes and whole messages. The client's own parameter checks are off, so that the
server's answers to out-of-range values are what is seen.

usage: boto3_update_table_check.py path/to/tessaloy-serve
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402


def refusal(call, **kwargs):
    try:
        call(**kwargs)
    except ClientError as e:
        return e.response["Error"]["Code"], e.response["Error"]["Message"]
    raise AssertionError("accepted: %r" % (kwargs,))


def main():
    os.environ.update(isolated_aws_environment())
    with Served(sys.argv[1]) as s:
        db = boto3.session.Session().client("dynamodb", endpoint_url=s.url, region_name="us-east-1",
                                            config=Config(retries={"max_attempts": 1}, parameter_validation=False))
        cases = [
            ({"TableName": "things"},
             ("ValidationException",
              "At least one of ProvisionedThroughput, BillingMode, UpdateStreamEnabled, GlobalSecondaryIndexUpdates "
              "or SSESpecification or ReplicaUpdates is required")),
            ({"TableName": "things", "BillingMode": "FREE"},
             ("ValidationException",
              "1 validation error detected: Value 'FREE' at 'billingMode' failed to satisfy constraint: Member must "
              "satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]")),
            ({"TableName": "things", "ProvisionedThroughput": {"ReadCapacityUnits": 0, "WriteCapacityUnits": 0}},
             ("ValidationException",
              "2 validation errors detected: Value '0' at 'provisionedThroughput.writeCapacityUnits' failed to "
              "satisfy constraint: Member must have value greater than or equal to 1; Value '0' at "
              "'provisionedThroughput.readCapacityUnits' failed to satisfy constraint: Member must have value "
              "greater than or equal to 1")),
            ({"TableName": "a b c", "BillingMode": "PAY_PER_REQUEST"},
             ("ValidationException",
              "1 validation error detected: Value 'a b c' at 'tableName' failed to satisfy constraint: Member must "
              "satisfy regular expression pattern: [a-zA-Z0-9_.-]+")),
            ({"TableName": "things", "BillingMode": "PAY_PER_REQUEST"},
             ("ResourceNotFoundException", "Requested resource not found: Table: things not found")),
            ({"TableName": "things", "GlobalSecondaryIndexUpdates": [{"Delete": {"IndexName": "G"}},
                                                                     {"Delete": {"IndexName": "G"}}]},
             ("ValidationException",
              "One or more parameter values were invalid: Only one global secondary index update per index is "
              "allowed simultaneously. Index: G")),
        ]
        for request, expected in cases:
            got = refusal(db.update_table, **request)
            assert got == expected, (request, got)
    print("boto3 UpdateTable checks passed")


if __name__ == "__main__":
    main()
