#!/usr/bin/env bash
# The AWS CLI's PartiQL commands against tessaloy-serve: execute-statement,
# batch-execute-statement and execute-transaction, answers and errors as the CLI shows them.
# usage: awscli_partiql_check.sh path/to/tessaloy-serve
set -euo pipefail

source "$(dirname "$0")/serve.sh"
serve_start "$1" "$work/partiql.sqlite"

# Compares two JSON texts by value (the CLI prints nothing for an empty answer).
same_json() {
  /usr/bin/python3 -c '
import json, sys
a, b = (json.loads(t.strip() or "{}") for t in sys.argv[1:3])
sys.exit(0 if a == b else 1)' "$1" "$2"
}

expect_json() {  # label, actual, expected
  same_json "$2" "$3" || expect "$1" "$2" "$3"
}

ddb create-table --table-name Tab --attribute-definitions AttributeName=pk,AttributeType=S \
  --key-schema AttributeName=pk,KeyType=HASH --billing-mode PAY_PER_REQUEST > /dev/null

# ExecuteStatement: a write answers no items, a SELECT its items and the asked capacity.
expect_json "insert" "$(ddb execute-statement --statement "INSERT INTO Tab VALUE {'pk': 'a', 'n': 1}")" '{}'
expect_json "select" "$(ddb execute-statement --statement "SELECT * FROM Tab WHERE pk='a'" \
  --return-consumed-capacity TOTAL)" \
  '{"Items":[{"n":{"N":"1"},"pk":{"S":"a"}}],"ConsumedCapacity":{"TableName":"Tab","CapacityUnits":0.5}}'
expect_json "parameters" "$(ddb execute-statement --statement "SELECT n FROM Tab WHERE pk=?" \
  --parameters '[{"S":"a"}]')" '{"Items":[{"n":{"N":"1"}}]}'
fails "malformed" \
  "An error occurred (ValidationException) when calling the ExecuteStatement operation: Statement wasn't well formed, got error: Unexpected character: ';'" \
  execute-statement --statement "SELECT * FROM Tab;"
fails "conditional" \
  "An error occurred (ConditionalCheckFailedException) when calling the ExecuteStatement operation: The conditional request failed" \
  execute-statement --statement "UPDATE Tab SET n = 2 WHERE pk = 'a' AND n = 5"

# BatchExecuteStatement: one result per statement; a failure does not stop the batch.
expect_json "batch" "$(ddb batch-execute-statement --statements '[
    {"Statement": "INSERT INTO Tab VALUE {'"'pk'"': '"'b'"'}"},
    {"Statement": "INSERT INTO Tab VALUE {'"'pk'"': '"'a'"'}"},
    {"Statement": "SELECT pk FROM Tab WHERE pk = ?", "Parameters": [{"S": "b"}]}]')" \
  '{"Responses":[{},{"Error":{"Code":"DuplicateItem","Message":"Duplicate primary key exists in table"}},{"Item":{"pk":{"S":"b"}}}]}'

# ExecuteTransaction: all or nothing.
fails "transaction" \
  "An error occurred (TransactionCanceledException) when calling the ExecuteTransaction operation: Transaction cancelled, please refer cancellation reasons for specific reasons [None, ConditionalCheckFailed, None]" \
  execute-transaction --transact-statements '[
    {"Statement": "INSERT INTO Tab VALUE {'"'pk'"': '"'c'"'}"},
    {"Statement": "UPDATE Tab SET n = 3 WHERE pk = '"'a'"' AND n = 9"},
    {"Statement": "DELETE FROM Tab WHERE pk = '"'b'"'"}]'
expect_json "rolled back" "$(ddb execute-statement --statement "SELECT pk FROM Tab WHERE pk='c'")" '{"Items":[]}'
expect_json "committed" "$(ddb execute-transaction --transact-statements '[
    {"Statement": "UPDATE Tab SET n = n + 1 WHERE pk = '"'a'"'"},
    {"Statement": "SELECT n FROM Tab WHERE pk = '"'a'"'"}]' --return-consumed-capacity TOTAL)" \
  '{"Responses":[{},{"Item":{"n":{"N":"2"}}}],"ConsumedCapacity":[{"TableName":"Tab","CapacityUnits":2.0}]}'

serve_finish "aws cli partiql"
