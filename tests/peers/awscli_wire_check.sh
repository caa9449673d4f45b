#!/usr/bin/env bash
# The AWS CLI against tessaloy-serve: an unsigned request is refused the way the service
# refuses it. usage: awscli_wire_check.sh path/to/tessaloy-serve
set -euo pipefail

source "$(dirname "$0")/serve.sh"
serve_start "$1"

fails "unsigned" \
  "An error occurred (MissingAuthenticationTokenException) when calling the GetItem operation: Request is missing Authentication Token" \
  get-item --no-sign-request --table-name things --key '{"k":{"S":"a"}}'
serve_finish "aws cli wire"
