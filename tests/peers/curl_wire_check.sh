#!/usr/bin/env bash
# curl against tessaloy-serve: the answers of the endpoint that need no engine operation,
# byte for byte. usage: curl_wire_check.sh path/to/tessaloy-serve
set -euo pipefail

source "$(dirname "$0")/serve.sh"
serve_start "$1"
url="$url/"

# check NAME EXPECTED_STATUS EXPECTED_BODY curl-args...
check() {
  local name="$1" status="$2" body="$3"
  shift 3
  local got_status
  got_status="$(curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@")"
  local got_body
  got_body="$(cat "$work/body"; echo x)"
  got_body="${got_body%x}"
  if [ "$got_status" != "$status" ] || [ "$got_body" != "$body" ]; then
    echo "FAIL $name: status $got_status body [$got_body]"
    failures=$((failures + 1))
  fi
}
header() { grep -i "^$1:" "$work/headers" | head -1 | cut -d' ' -f2- | tr -d '\r'; }
expect_header() {
  local got
  got="$(header "$1")"
  if [ "$got" != "$2" ]; then
    echo "FAIL header $1: [$got], expected [$2]"
    failures=$((failures + 1))
  fi
}

json=(-H 'content-type: application/x-amz-json-1.0')
signed=(-H 'authorization: AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, SignedHeaders=host;x-amz-date, Signature=0'
        -H 'x-amz-date: 20240101T000000Z')

check "text/plain" 404 $'<UnknownOperationException/>\n' -X POST -H 'content-type: text/plain' -d '{}' "$url"
expect_header content-length 29
expect_header server Tessaloy/0.10.0
expect_header x-tessaloy-version 0.10.0
[ -z "$(header content-type)" ] || { echo "FAIL xml answer has a content type"; failures=$((failures + 1)); }

check "no authorization" 400 \
  '{"__type":"com.amazon.coral.service#MissingAuthenticationTokenException","message":"Request is missing Authentication Token"}' \
  -X POST "${json[@]}" -H 'x-amz-target: DynamoDB_20120810.ListTables' -d '{}' "$url"
expect_header content-type application/x-amz-json-1.0
id="$(header x-amzn-requestid)"
[[ "$id" =~ ^[0-9A-F]{52}$ ]] || { echo "FAIL request id [$id]"; failures=$((failures + 1)); }

check "preflight" 200 '' -X OPTIONS -H 'origin: http://localhost:5173' \
  -H 'access-control-request-method: POST' -H 'access-control-request-headers: x-amz-target,content-type' "$url"
expect_header access-control-allow-origin '*'
expect_header access-control-max-age 172800
expect_header access-control-allow-methods POST
expect_header access-control-allow-headers x-amz-target,content-type
expect_header x-amz-crc32 0
expect_header content-length 0

check "health" 200 'healthy: dynamodb.us-east-1.amazonaws.com ' "$url"
expect_header x-amz-crc32 "$(printf 'healthy: dynamodb.us-east-1.amazonaws.com ' | python3 -c 'import sys,zlib; print(zlib.crc32(sys.stdin.buffer.read()))')"

head -c 17825792 /dev/zero | tr '\0' ' ' > "$work/big.json"
check "17 MiB body" 413 'Failed to buffer the request body: length limit exceeded' \
  -X POST "${json[@]}" --data-binary @"$work/big.json" "$url"

check "PutItem Item []" 400 \
  '{"Message":"Unrecognized collection type java.util.Map<java.lang.String, com.amazonaws.dynamodb.v20120810.AttributeValue>","__type":"com.amazon.coral.service#SerializationException"}' \
  -X POST "${json[@]}" "${signed[@]}" -H 'x-amz-target: DynamoDB_20120810.PutItem' -d '{"TableName":"t","Item":[]}' "$url"

check "ConsistentRead string" 400 \
  '{"Message":"Unexpected token received from parser","__type":"com.amazon.coral.service#SerializationException"}' \
  -X POST "${json[@]}" "${signed[@]}" -H 'x-amz-target: DynamoDB_20120810.GetItem' \
  -d '{"TableName":"t","Key":{"k":{"S":"a"}},"ConsistentRead":"true"}' "$url"

check "foreign host" 403 $'Forbidden: this endpoint answers only requests addressed to a loopback host name\n' \
  -H 'host: attacker.example' "$url"
check "foreign origin" 403 \
  $'Forbidden: this endpoint answers only web pages served from this machine\'s loopback\n' \
  -X POST "${json[@]}" "${signed[@]}" -H 'origin: https://attacker.example' \
  -H 'x-amz-target: DynamoDB_20120810.ListTables' -d '{}' "$url"
check "foreign preflight" 403 \
  $'Forbidden: this endpoint answers only web pages served from this machine\'s loopback\n' \
  -X OPTIONS -H 'origin: null' -H 'access-control-request-method: POST' "$url"

serve_finish "curl wire"
