// The AWS SDK for JavaScript v3 streams client against tessaloy-serve, for a table with a
// short name: the SDK checks shard ids and sequence numbers before it sends them, so every
// iterator type must round-trip the forms the server hands out.
// usage: node jssdk_streams_check.mjs path/to/tessaloy-serve
import assert from "node:assert/strict";
import { clientOptions, requirePeer, startServe } from "./served.mjs";

const ddb = requirePeer("@aws-sdk/client-dynamodb");
const ds = requirePeer("@aws-sdk/client-dynamodb-streams");

const { server, port } = await startServe(process.argv[2]);

try {
  const options = clientOptions(port);
  const db = new ddb.DynamoDBClient(options);
  const streams = new ds.DynamoDBStreamsClient(options);
  const created = await db.send(new ddb.CreateTableCommand({
    TableName: "abc",
    KeySchema: [{ AttributeName: "pk", KeyType: "HASH" }],
    AttributeDefinitions: [{ AttributeName: "pk", AttributeType: "S" }],
    BillingMode: "PAY_PER_REQUEST",
    StreamSpecification: { StreamEnabled: true, StreamViewType: "NEW_AND_OLD_IMAGES" },
  }));
  const arn = created.TableDescription.LatestStreamArn;
  for (const v of ["1", "2"]) {
    await db.send(new ddb.PutItemCommand({ TableName: "abc", Item: { pk: { S: "a" }, v: { N: v } } }));
  }
  await db.send(new ddb.DeleteItemCommand({ TableName: "abc", Key: { pk: { S: "a" } } }));

  const listed = await streams.send(new ds.ListStreamsCommand({ TableName: "abc" }));
  assert.deepEqual(listed.Streams.map((s) => s.StreamArn), [arn]);
  const desc = (await streams.send(new ds.DescribeStreamCommand({ StreamArn: arn }))).StreamDescription;
  assert.equal(desc.Shards.length, 1);
  const shardId = desc.Shards[0].ShardId;
  assert.ok(shardId.length >= 28, shardId);
  const after = await streams.send(new ds.DescribeStreamCommand({ StreamArn: arn, ExclusiveStartShardId: shardId }));
  assert.deepEqual(after.StreamDescription.Shards, []);

  const read = async (type, seq) => {
    const it = await streams.send(new ds.GetShardIteratorCommand({
      StreamArn: arn, ShardId: shardId, ShardIteratorType: type, ...(seq ? { SequenceNumber: seq } : {}),
    }));
    return streams.send(new ds.GetRecordsCommand({ ShardIterator: it.ShardIterator }));
  };
  const all = (await read("TRIM_HORIZON")).Records;
  assert.deepEqual(all.map((r) => r.eventName), ["INSERT", "MODIFY", "REMOVE"]);
  const seqs = all.map((r) => r.dynamodb.SequenceNumber);
  for (const s of seqs) assert.ok(s.length >= 21, s);
  assert.deepEqual(seqs.map((s) => BigInt(s)), [1n, 2n, 3n]);
  assert.deepEqual(all[1].dynamodb.OldImage.v, { N: "1" });

  assert.deepEqual((await read("AT_SEQUENCE_NUMBER", seqs[1])).Records.map((r) => r.dynamodb.SequenceNumber), seqs.slice(1));
  assert.deepEqual((await read("AFTER_SEQUENCE_NUMBER", seqs[1])).Records.map((r) => r.dynamodb.SequenceNumber), seqs.slice(2));

  const latest = await streams.send(new ds.GetShardIteratorCommand({ StreamArn: arn, ShardId: shardId, ShardIteratorType: "LATEST" }));
  await db.send(new ddb.PutItemCommand({ TableName: "abc", Item: { pk: { S: "b" } } }));
  const fresh = await streams.send(new ds.GetRecordsCommand({ ShardIterator: latest.ShardIterator }));
  assert.deepEqual(fresh.Records.map((r) => [r.eventName, r.dynamodb.Keys]), [["INSERT", { pk: { S: "b" } }]]);

  // An iterator of the older form, naming the short shard id, still reads.
  const old = Buffer.from(JSON.stringify({ table_name: "abc", shard_id: "shardId-00000001-abc", position: 3 })).toString("base64");
  const oldRead = await streams.send(new ds.GetRecordsCommand({ ShardIterator: old }));
  assert.deepEqual(oldRead.Records.map((r) => BigInt(r.dynamodb.SequenceNumber)), [4n]);
  console.log("JS SDK streams peer checks passed");
} finally {
  server.kill("SIGTERM");
}
