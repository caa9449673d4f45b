-- wrk script for bench/wire_vs_dynalite.py: one DynamoDB JSON 1.0 operation sent back to
-- back on every connection, against the table the driver preloaded.
--
--   OP=GetItem|PutItem|Query|BatchWriteItem|Health TABLE=name ITEMS=5000 wrk -s bench/wire_load.lua URL
--
-- Health sends GET / (the health check): the round trip of a request that does no work.
--
-- Keys: pk "p<i % (ITEMS/10)>", sk <i>, so a partition holds 10 items (one Query page).
-- Writes overwrite preloaded keys with items of the same size, so the table does not grow.
-- The signature is well formed but not verified, as local servers accept.

local op = os.getenv("OP") or "GetItem"
local table_name = os.getenv("TABLE") or "bench"
local items = tonumber(os.getenv("ITEMS") or "5000")
local partitions = math.floor(items / 10)
local payload = string.rep("x", 200)

local headers = {
  ["Content-Type"] = "application/x-amz-json-1.0",
  ["X-Amz-Target"] = "DynamoDB_20120810." .. op,
  ["X-Amz-Date"] = "20240101T000000Z",
  ["Authorization"] = "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, " ..
    "SignedHeaders=host;x-amz-date, Signature=0",
}

local function key(i)
  return string.format('"pk":{"S":"p%d"},"sk":{"N":"%d"}', i % partitions, i)
end

local function item(i)
  return "{" .. key(i) .. string.format(',"payload":{"S":"%s"},"n":{"N":"%d"}}', payload, i * 7)
end

local bodies = {
  GetItem = function(i)
    return string.format('{"TableName":"%s","Key":{%s}}', table_name, key(i))
  end,
  PutItem = function(i)
    return string.format('{"TableName":"%s","Item":%s}', table_name, item(i))
  end,
  Query = function(i)
    return string.format('{"TableName":"%s","KeyConditionExpression":"pk = :p",' ..
      '"ExpressionAttributeValues":{":p":{"S":"p%d"}}}', table_name, i % partitions)
  end,
  BatchWriteItem = function(i)
    local puts = {}
    for k = 0, 24 do
      puts[#puts + 1] = '{"PutRequest":{"Item":' .. item((i + k * 197) % items) .. '}}'
    end
    return string.format('{"RequestItems":{"%s":[%s]}}', table_name, table.concat(puts, ","))
  end,
}
local body_of = bodies[op]

local thread_id = 0
function setup(thread)
  thread:set("id", thread_id)
  thread_id = thread_id + 1
end

function init(args)
  math.randomseed(1234 + (id or 0))
end

function request()
  if op == "Health" then return wrk.format("GET", "/") end
  return wrk.format("POST", "/", headers, body_of(math.random(0, items - 1)))
end

function done(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format("RESULT requests=%d seconds=%.3f p50=%.1f p99=%.1f status_errors=%d socket_errors=%d\n",
    summary.requests, summary.duration / 1e6, latency:percentile(50), latency:percentile(99),
    errors.status, errors.connect + errors.read + errors.write + errors.timeout))
end
