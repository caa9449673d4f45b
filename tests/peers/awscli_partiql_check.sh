#!/usr/bin/env bash
# The AWS CLI's PartiQL commands against tessaloy-serve: execute-statement,
# batch-execute-statement and execute-transaction, answers and errors as the CLI shows them.
# usage: awscli_partiql_check.sh path/to/tessaloy-serve
set -euo pipefail

serve="$1"
home="$(mktemp -d)"
db="$home/partiql.sqlite"
out="$home/serve.out"
for v in $(env | grep -o '^AWS_[A-Z_]*' || true); do unset "$v"; done
export HOME="$home" AWS_ACCESS_KEY_ID=AKIDLOCALPEER AWS_SECRET_ACCESS_KEY=local-peer-secret \
  AWS_DEFAULT_REGION=us-east-1 AWS_CONFIG_FILE="$home/config" \
  AWS_SHARED_CREDENTIALS_FILE="$home/credentials" AWS_EC2_METADATA_DISABLED=true AWS_PAGER=""

pid=""
start() {
  "$serve" --port 0 --db "$db" > "$out" &
  pid=$!
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$out" 2>/dev/null && break
    sleep 0.05
  done
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")"
  [ -n "$port" ] || { echo "tessaloy-serve did not start"; exit 1; }
}
stop_server() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$home"
}
trap cleanup EXIT

ddb() { /usr/bin/aws dynamodb --endpoint-url "http://127.0.0.1:$port" --output json "$@"; }

fail() {
  echo "$1"
  exit 1
}

# Compares two JSON texts by value (the CLI prints nothing for an empty answer).
same_json() {
  /usr/bin/python3 -c '
import json, sys
a, b = (json.loads(t.strip() or "{}") for t in sys.argv[1:3])
sys.exit(0 if a == b else 1)' "$1" "$2"
}

expect_json() {  # label, actual, expected
  same_json "$2" "$3" || fail "$1: got $2, expected $3"
}

expect_error() {  # label, expected message, command...
  local label="$1" expected="$2"
  shift 2
  set +e
  local msg
  msg="$("$@" 2>&1)"
  local status=$?
  set -e
  if [ "$status" -eq 0 ] || [ "$(echo "$msg" | grep -v '^$')" != "$expected" ]; then
    fail "$label: unexpected answer (status $status): $msg"
  fi
}

# The table T (partition key pk, S): over the wire when CreateTable answers, otherwise in
# the database file with the sqlite3 CLI while the server is down.
start
if ! ddb create-table --table-name T --attribute-definitions AttributeName=pk,AttributeType=S \
  --key-schema AttributeName=pk,KeyType=HASH --billing-mode PAY_PER_REQUEST > /dev/null 2>&1; then
  stop_server
  /usr/bin/sqlite3 "$db" <<'SQL'
INSERT INTO _tables (table_name, key_schema, attribute_definitions, created_at)
  VALUES ('T', '[{"AttributeName":"pk","KeyType":"HASH"}]', '[{"AttributeName":"pk","AttributeType":"S"}]', 0);
CREATE TABLE "T" (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT NULL, item_size INTEGER NOT NULL,
  cached_at REAL, hash_prefix TEXT NOT NULL DEFAULT '', PRIMARY KEY (pk, sk));
CREATE INDEX IF NOT EXISTS "T#segment" ON "T" (hash_prefix, pk, sk);
SQL
  start
fi

# ExecuteStatement: a write answers no items, a SELECT its items and the asked capacity.
expect_json "insert" "$(ddb execute-statement --statement "INSERT INTO T VALUE {'pk': 'a', 'n': 1}")" '{}'
expect_json "select" "$(ddb execute-statement --statement "SELECT * FROM T WHERE pk='a'" \
  --return-consumed-capacity TOTAL)" \
  '{"Items":[{"n":{"N":"1"},"pk":{"S":"a"}}],"ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5}}'
expect_json "parameters" "$(ddb execute-statement --statement "SELECT n FROM T WHERE pk=?" \
  --parameters '[{"S":"a"}]')" '{"Items":[{"n":{"N":"1"}}]}'
expect_error "malformed" \
  "An error occurred (ValidationException) when calling the ExecuteStatement operation: Statement wasn't well formed, got error: Unexpected character: ';'" \
  ddb execute-statement --statement "SELECT * FROM T;"
expect_error "conditional" \
  "An error occurred (ConditionalCheckFailedException) when calling the ExecuteStatement operation: The conditional request failed" \
  ddb execute-statement --statement "UPDATE T SET n = 2 WHERE pk = 'a' AND n = 5"

# BatchExecuteStatement: one result per statement; a failure does not stop the batch.
expect_json "batch" "$(ddb batch-execute-statement --statements '[
    {"Statement": "INSERT INTO T VALUE {'"'pk'"': '"'b'"'}"},
    {"Statement": "INSERT INTO T VALUE {'"'pk'"': '"'a'"'}"},
    {"Statement": "SELECT pk FROM T WHERE pk = ?", "Parameters": [{"S": "b"}]}]')" \
  '{"Responses":[{},{"Error":{"Code":"DuplicateItem","Message":"Duplicate primary key exists in table"}},{"Item":{"pk":{"S":"b"}}}]}'

# ExecuteTransaction: all or nothing.
expect_error "transaction" \
  "An error occurred (TransactionCanceledException) when calling the ExecuteTransaction operation: Transaction cancelled, please refer cancellation reasons for specific reasons [None, ConditionalCheckFailed, None]" \
  ddb execute-transaction --transact-statements '[
    {"Statement": "INSERT INTO T VALUE {'"'pk'"': '"'c'"'}"},
    {"Statement": "UPDATE T SET n = 3 WHERE pk = '"'a'"' AND n = 9"},
    {"Statement": "DELETE FROM T WHERE pk = '"'b'"'"}]'
expect_json "rolled back" "$(ddb execute-statement --statement "SELECT pk FROM T WHERE pk='c'")" '{"Items":[]}'
expect_json "committed" "$(ddb execute-transaction --transact-statements '[
    {"Statement": "UPDATE T SET n = n + 1 WHERE pk = '"'a'"'"},
    {"Statement": "SELECT n FROM T WHERE pk = '"'a'"'"}]' --return-consumed-capacity TOTAL)" \
  '{"Responses":[{},{"Item":{"n":{"N":"2"}}}],"ConsumedCapacity":[{"TableName":"T","CapacityUnits":2.0}]}'

echo "aws cli partiql checks passed"
