"""The AWS CLI against tessaloy-serve: a global secondary index added by update-table.

The request names only the new index's attribute in --attribute-definitions, as the CLI's
users write it; the table keeps its own key definitions, the items already stored are
backfilled into the index (only those that have its key), and put-item and query then work
on both the table and the index.

usage: awscli_update_table_check.py path/to/tessaloy-serve
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from served import Served, aws_cli, isolated_aws_environment  # noqa: E402


def main():
    os.environ.update(isolated_aws_environment())
    with Served(sys.argv[1]) as s:
        def ddb(*args):
            return aws_cli(s.url, "dynamodb", *args)

        ddb("create-table", "--table-name", "people",
            "--key-schema", "AttributeName=pk,KeyType=HASH",
            "--attribute-definitions", "AttributeName=pk,AttributeType=S",
            "--billing-mode", "PAY_PER_REQUEST")
        for i in range(5):
            item = {"pk": {"S": "p%d" % i}}
            if i % 2 == 0:
                item["city"] = {"S": "Oslo"}
            ddb("put-item", "--table-name", "people", "--item", json.dumps(item))

        updated = ddb("update-table", "--table-name", "people",
                      "--attribute-definitions", "AttributeName=city,AttributeType=S",
                      "--global-secondary-index-updates", json.dumps([{"Create": {
                          "IndexName": "by_city",
                          "KeySchema": [{"AttributeName": "city", "KeyType": "HASH"}],
                          "Projection": {"ProjectionType": "ALL"}}}]))["TableDescription"]
        names = sorted(d["AttributeName"] for d in updated["AttributeDefinitions"])
        assert names == ["city", "pk"], updated

        described = ddb("describe-table", "--table-name", "people")["Table"]
        assert [g["IndexName"] for g in described["GlobalSecondaryIndexes"]] == ["by_city"], described
        assert described["KeySchema"] == [{"AttributeName": "pk", "KeyType": "HASH"}], described

        ddb("put-item", "--table-name", "people", "--item", json.dumps({"pk": {"S": "p9"}, "city": {"S": "Oslo"}}))
        by_city = ddb("query", "--table-name", "people", "--index-name", "by_city",
                      "--key-condition-expression", "city = :c",
                      "--expression-attribute-values", json.dumps({":c": {"S": "Oslo"}}))
        assert sorted(it["pk"]["S"] for it in by_city["Items"]) == ["p0", "p2", "p4", "p9"], by_city
        on_table = ddb("query", "--table-name", "people", "--key-condition-expression", "pk = :p",
                       "--expression-attribute-values", json.dumps({":p": {"S": "p1"}}))
        assert on_table["Count"] == 1 and "city" not in on_table["Items"][0], on_table
    print("aws cli update-table checks passed")


if __name__ == "__main__":
    main()
