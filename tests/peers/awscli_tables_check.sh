#!/usr/bin/env bash
# The AWS CLI against tessaloy-serve on a database file: create-table, describe-table,
# list-tables and delete-table answer what the service answers, and a deleted table leaves
# no SQLite table behind (checked with the sqlite3 program). Debian's CLI predates
# deletion protection, which the engine's own tests cover.
# usage: awscli_tables_check.sh path/to/tessaloy-serve
set -euo pipefail

source "$(dirname "$0")/serve.sh"
file="$work/tables.sqlite"
serve_start "$1" "$file"

# pick JSON_TEXT PYTHON_EXPRESSION_OVER_d: the expression's value as compact JSON, keys
# sorted (the CLI prints members in its own model's order).
pick() {
  /usr/bin/python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(json.dumps(eval(sys.argv[2]), separators=(",", ":"), sort_keys=True))' "$1" "$2"
}
gsi='[{"IndexName":"byStatus","KeySchema":[{"AttributeName":"status","KeyType":"HASH"}],
       "Projection":{"ProjectionType":"KEYS_ONLY"},
       "ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":1}}]'
lsi='[{"IndexName":"byTotal","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"total","KeyType":"RANGE"}],
       "Projection":{"ProjectionType":"ALL"}}]'

created="$(ddb create-table --table-name Orders \
  --attribute-definitions AttributeName=pk,AttributeType=S AttributeName=sk,AttributeType=S \
    AttributeName=status,AttributeType=S AttributeName=total,AttributeType=N \
  --key-schema AttributeName=pk,KeyType=HASH AttributeName=sk,KeyType=RANGE \
  --provisioned-throughput ReadCapacityUnits=5,WriteCapacityUnits=6 \
  --global-secondary-indexes "$gsi" --local-secondary-indexes "$lsi" \
  --table-class STANDARD)"
expect "create status" "$(pick "$created" 'd["TableDescription"]["TableStatus"]')" '"CREATING"'
expect "create index status" "$(pick "$created" '[g["IndexStatus"] for g in d["TableDescription"]["GlobalSecondaryIndexes"]]')" '["CREATING"]'
expect "create throughput" "$(pick "$created" 'd["TableDescription"]["ProvisionedThroughput"]')" \
  '{"NumberOfDecreasesToday":0,"ReadCapacityUnits":5,"WriteCapacityUnits":6}'
expect "create no billing summary" "$(pick "$created" '"BillingModeSummary" in d["TableDescription"]')" 'false'
expect "create arn" "$(pick "$created" 'd["TableDescription"]["TableArn"]')" '"arn:aws:dynamodb:tessaloy:000000000000:table/Orders"'

fails "create twice" \
  "An error occurred (ResourceInUseException) when calling the CreateTable operation: Table already exists: Orders" \
  create-table --table-name Orders --attribute-definitions AttributeName=pk,AttributeType=S \
  --key-schema AttributeName=pk,KeyType=HASH --billing-mode PAY_PER_REQUEST

alpha="$(ddb create-table --table-name Alpha --attribute-definitions AttributeName=id,AttributeType=N \
  --key-schema AttributeName=id,KeyType=HASH --billing-mode PAY_PER_REQUEST)"
expect "on-demand throughput" "$(pick "$alpha" 'd["TableDescription"]["ProvisionedThroughput"]')" \
  '{"NumberOfDecreasesToday":0,"ReadCapacityUnits":0,"WriteCapacityUnits":0}'
expect "on-demand summary" "$(pick "$alpha" 'd["TableDescription"]["BillingModeSummary"]')" '{"BillingMode":"PAY_PER_REQUEST"}'
expect "protection left out" "$(pick "$alpha" '"DeletionProtectionEnabled" in d["TableDescription"]')" 'false'

ddb put-item --table-name Orders --item '{"pk":{"S":"c1"},"sk":{"S":"o1"},"status":{"S":"open"},"total":{"N":"3"}}' > /dev/null
ddb put-item --table-name Orders --item '{"pk":{"S":"c1"},"sk":{"S":"o2"}}' > /dev/null
described="$(ddb describe-table --table-name Orders)"
expect "describe status" "$(pick "$described" '[d["Table"]["TableStatus"]] + [g["IndexStatus"] for g in d["Table"]["GlobalSecondaryIndexes"]]')" '["ACTIVE","ACTIVE"]'
# The size is the sum of the two items' sizes: 4 + 4 + 10 + 6 and 4 + 4 bytes.
expect "describe count" "$(pick "$described" '[d["Table"]["ItemCount"], d["Table"]["TableSizeBytes"]]')" '[2,32]'
expect "describe class" "$(pick "$described" 'd["Table"]["TableClassSummary"]')" '{"TableClass":"STANDARD"}'
expect "index rows" "$(sqlite3 "$file" 'SELECT count(*) FROM "Orders::gsi::byStatus"; SELECT count(*) FROM "Orders::lsi::byTotal"' | tr '\n' ' ')" '1 1 '

expect "list" "$(pick "$(ddb list-tables)" 'd')" '{"TableNames":["Alpha","Orders"]}'
# One name a page: the CLI follows LastEvaluatedTableName to the end.
expect "list by pages" "$(pick "$(ddb list-tables --page-size 1)" 'd["TableNames"]')" '["Alpha","Orders"]'
expect "list one page" "$(pick "$(ddb list-tables --no-paginate --limit 1)" 'd')" \
  '{"LastEvaluatedTableName":"Alpha","TableNames":["Alpha"]}'
expect "list after start" "$(pick "$(ddb list-tables --no-paginate --exclusive-start-table-name Alpha --limit 1)" 'd')" \
  '{"TableNames":["Orders"]}'

fails "delete missing" \
  "An error occurred (ResourceNotFoundException) when calling the DeleteTable operation: Requested resource not found: Table: Nothing not found" \
  delete-table --table-name Nothing
deleted="$(ddb delete-table --table-name Orders)"
expect "delete status" "$(pick "$deleted" '[d["TableDescription"]["TableStatus"], d["TableDescription"]["ItemCount"]]')" '["DELETING",0]'
fails "describe deleted" \
  "An error occurred (ResourceNotFoundException) when calling the DescribeTable operation: Requested resource not found: Table: Orders not found" \
  describe-table --table-name Orders
expect "list after delete" "$(pick "$(ddb list-tables)" 'd["TableNames"]')" '["Alpha"]'
expect "no sqlite table left" "$(sqlite3 "$file" .tables | tr -s ' \n' '\n' | grep -c '^Orders' || true)" '0'

serve_finish "aws cli table"
