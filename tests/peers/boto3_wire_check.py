"""boto3 against tessaloy-serve: the wire machinery that answers before any engine call.

botocore checks x-amz-crc32 on every DynamoDB answer (a mismatch ends in ChecksumError after
retries), reads the request id from x-amzn-requestid and the error code from __type, so
each ClientError below also proves the framing and headers of the answer.

usage: boto3_wire_check.py path/to/tessaloy-serve
"""
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, isolated_aws_environment  # noqa: E402

import boto3  # noqa: E402
import botocore  # noqa: E402
from botocore.config import Config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402


def client(url, **config):
    return boto3.session.Session().client(
        "dynamodb", endpoint_url=url, region_name="us-east-1",
        aws_access_key_id="AKIDLOCALPEER", aws_secret_access_key="local-peer-secret",
        config=Config(retries={"max_attempts": 1}, **config))


def expect_error(call, code, message):
    try:
        call()
    except ClientError as e:
        err = e.response["Error"]
        assert err["Code"] == code, (err, code)
        assert err["Message"] == message, (err, message)
        request_id = e.response["ResponseMetadata"]["RequestId"]
        assert len(request_id) == 52 and all(c in "0123456789ABCDEF" for c in request_id), request_id
        assert e.response["ResponseMetadata"]["HTTPStatusCode"] == 400
        headers = e.response["ResponseMetadata"]["HTTPHeaders"]
        assert headers["server"] == "Tessaloy/0.10.0", headers
        assert headers["x-tessaloy-version"] == "0.10.0", headers
        return
    raise AssertionError("expected %s" % code)


def main():
    os.environ.update(isolated_aws_environment())
    with Served(sys.argv[1]) as s:
        with urllib.request.urlopen(s.url + "/") as r:
            assert r.status == 200
            assert r.read() == b"healthy: dynamodb.us-east-1.amazonaws.com "

        unsigned = client(s.url, signature_version=botocore.UNSIGNED)
        expect_error(lambda: unsigned.list_tables(), "MissingAuthenticationTokenException",
                     "Request is missing Authentication Token")

        # Without the SDK's own parameter checks the mistyped members reach the server.
        loose = client(s.url, parameter_validation=False)
        expect_error(lambda: loose.get_item(TableName="t", Key={"k": {"S": "a"}}, ConsistentRead="true"),
                     "SerializationException", "Unexpected token received from parser")
        expect_error(lambda: loose.scan(TableName="t", Limit="10"),
                     "SerializationException", "STRING_VALUE cannot be converted to Integer")
        expect_error(lambda: loose.query(TableName="tbl", ScanIndexForward=1),
                     "SerializationException", "NUMBER_VALUE cannot be converted to Boolean")
    print("boto3 wire checks passed")


if __name__ == "__main__":
    main()
