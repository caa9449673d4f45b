# Sourced by the shell peer checks: an isolated AWS environment (dummy credentials, no user
# configuration, nothing leaves this machine), tessaloy-serve on a free loopback port, and
# the comparison helpers the checks share.
#   serve_start BINARY [DB_FILE]   sets $port and $url; stopped (and $work removed) on exit
#   ddb ARGS...                    the AWS CLI's dynamodb commands against it, JSON output
#   expect NAME GOT WANT           counts a failure when GOT differs from WANT
#   fails NAME WANT_MESSAGE ARGS...  `ddb ARGS` must fail with exactly this message
#   serve_finish LABEL             exits 1 when anything failed

work="$(mktemp -d)"
for v in $(env | grep -o '^AWS_[A-Z_]*' || true); do unset "$v"; done
export HOME="$work" AWS_ACCESS_KEY_ID=AKIDLOCALPEER AWS_SECRET_ACCESS_KEY=local-peer-secret \
  AWS_DEFAULT_REGION=us-east-1 AWS_CONFIG_FILE="$work/config" \
  AWS_SHARED_CREDENTIALS_FILE="$work/credentials" AWS_EC2_METADATA_DISABLED=true AWS_PAGER=""

serve_pid=""
serve_stop() {
  if [ -n "$serve_pid" ]; then
    kill -TERM "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
  fi
  rm -rf "$work"
}
trap serve_stop EXIT

serve_start() {
  local args=(--port 0)
  [ $# -ge 2 ] && args+=(--db "$2")
  "$1" "${args[@]}" > "$work/serve.out" &
  serve_pid=$!
  for _ in $(seq 1 200); do
    grep -q '^listening on ' "$work/serve.out" 2>/dev/null && break
    sleep 0.05
  done
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve.out")"
  [ -n "$port" ] || { echo "tessaloy-serve did not start"; exit 1; }
  url="http://127.0.0.1:$port"
}

ddb() { /usr/bin/aws dynamodb "$@" --endpoint-url "$url" --output json; }

failures=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    echo "  got:  $2"
    echo "  want: $3"
    failures=$((failures + 1))
  fi
}

fails() {
  local name="$1" want="$2"
  shift 2
  local msg status
  set +e
  msg="$(ddb "$@" 2>&1)"
  status=$?
  set -e
  [ "$status" -ne 0 ] || { echo "FAIL $name: succeeded"; failures=$((failures + 1)); return; }
  expect "$name" "$(echo "$msg" | grep -v '^$')" "$want"
}

serve_finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "$1 checks passed"
}
