#!/usr/bin/env python3
"""Signs requests with botocore's SigV4Auth at a fixed time, as the reference for our signer.

stdin: a JSON list of cases, each {"method", "url", "headers": [[name, value], ...],
"body" (text, sent as UTF-8), "access_key", "secret_key", "token" (or null), "region",
"service", "time" ("YYYYMMDDTHHMMSSZ")}.
stdout: a JSON list with, per case, the headers botocore added: {"authorization",
"x-amz-date", "x-amz-security-token" (or null)}.
"""
import datetime
import json
import sys
import types
from unittest import mock

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(case):
    fixed = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")

    class FixedDateTime(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return fixed

    creds = Credentials(case["access_key"], case["secret_key"], case.get("token"))
    request = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode("utf-8"))
    for name, value in case["headers"]:
        request.headers[name] = value
    with mock.patch("botocore.auth.datetime", types.SimpleNamespace(datetime=FixedDateTime)):
        SigV4Auth(creds, case["service"], case["region"]).add_auth(request)
    return {
        "authorization": request.headers["Authorization"],
        "x-amz-date": request.headers["X-Amz-Date"],
        "x-amz-security-token": request.headers.get("X-Amz-Security-Token"),
    }


def main():
    cases = json.load(sys.stdin)
    json.dump([sign(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
