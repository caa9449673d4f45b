#!/usr/bin/env bash
# The AWS CLI against tessaloy-serve: an unsigned request is refused the way the service
# refuses it. usage: awscli_wire_check.sh path/to/tessaloy-serve
set -euo pipefail

serve="$1"
home="$(mktemp -d)"
out="$home/serve.out"
for v in $(env | grep -o '^AWS_[A-Z_]*' || true); do unset "$v"; done
export HOME="$home" AWS_ACCESS_KEY_ID=AKIDLOCALPEER AWS_SECRET_ACCESS_KEY=local-peer-secret \
  AWS_DEFAULT_REGION=us-east-1 AWS_CONFIG_FILE="$home/config" \
  AWS_SHARED_CREDENTIALS_FILE="$home/credentials" AWS_EC2_METADATA_DISABLED=true AWS_PAGER=""

"$serve" --port 0 > "$out" &
pid=$!
stop() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap stop EXIT

for _ in $(seq 1 100); do
  grep -q '^listening on ' "$out" 2>/dev/null && break
  sleep 0.05
done
port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")"
[ -n "$port" ] || { echo "tessaloy-serve did not start"; exit 1; }

set +e
msg="$(/usr/bin/aws dynamodb get-item --endpoint-url "http://127.0.0.1:$port" --no-sign-request \
  --table-name things --key '{"k":{"S":"a"}}' 2>&1)"
status=$?
set -e
expected="An error occurred (MissingAuthenticationTokenException) when calling the GetItem operation: Request is missing Authentication Token"
if [ "$status" -eq 0 ] || [ "$(echo "$msg" | grep -v '^$')" != "$expected" ]; then
  echo "unexpected answer (status $status): $msg"
  exit 1
fi
echo "aws cli wire checks passed"
