// The AWS SDK for JavaScript v3 against tessaloy-serve: the table and item operations as the
// SDK sends and reads them (it checks x-amz-crc32 and parses every answer with its model).
// usage: node jssdk_check.mjs path/to/tessaloy-serve
import assert from "node:assert/strict";
import { clientOptions, requirePeer, startServe } from "./served.mjs";

const sdk = requirePeer("@aws-sdk/client-dynamodb");

const { server, port } = await startServe(process.argv[2]);

try {
  const db = new sdk.DynamoDBClient(clientOptions(port));
  const send = (Command, input) => db.send(new Command(input));
  const key = (sk) => ({ pk: { S: "a" }, sk: { N: String(sk) } });

  await send(sdk.CreateTableCommand, {
    TableName: "things", BillingMode: "PAY_PER_REQUEST",
    KeySchema: [{ AttributeName: "pk", KeyType: "HASH" }, { AttributeName: "sk", KeyType: "RANGE" }],
    AttributeDefinitions: [{ AttributeName: "pk", AttributeType: "S" }, { AttributeName: "sk", AttributeType: "N" }],
  });
  assert.deepEqual((await send(sdk.ListTablesCommand, {})).TableNames, ["things"]);
  assert.equal((await send(sdk.DescribeTableCommand, { TableName: "things" })).Table.TableStatus, "ACTIVE");

  for (let i = 0; i < 3; i++) {
    await send(sdk.PutItemCommand, { TableName: "things", Item: { ...key(i), v: { S: `x${i}` } } });
  }
  await send(sdk.BatchWriteItemCommand, { RequestItems: { things: [3, 4].map((i) => ({ PutRequest: { Item: key(i) } })) } });
  assert.deepEqual((await send(sdk.GetItemCommand, { TableName: "things", Key: key(1) })).Item.v, { S: "x1" });

  const updated = await send(sdk.UpdateItemCommand, {
    TableName: "things", Key: key(1), UpdateExpression: "SET v = :v", ReturnValues: "UPDATED_OLD",
    ExpressionAttributeValues: { ":v": { S: "y" } },
  });
  assert.deepEqual(updated.Attributes, { v: { S: "x1" } });

  const q = await send(sdk.QueryCommand, {
    TableName: "things", KeyConditionExpression: "pk = :p AND sk > :s", Limit: 2,
    ExpressionAttributeValues: { ":p": { S: "a" }, ":s": { N: "0" } },
  });
  assert.deepEqual(q.Items.map((it) => it.sk.N), ["1", "2"]);
  assert.deepEqual(q.LastEvaluatedKey, key(2));
  assert.equal((await send(sdk.ScanCommand, { TableName: "things" })).Count, 5);

  await send(sdk.DeleteItemCommand, { TableName: "things", Key: key(0) });
  assert.equal((await send(sdk.ScanCommand, { TableName: "things", Select: "COUNT" })).Count, 4);

  await assert.rejects(send(sdk.GetItemCommand, { TableName: "nope", Key: key(0) }), (e) => {
    assert.equal(e.name, "ResourceNotFoundException");
    return true;
  });
  await send(sdk.DeleteTableCommand, { TableName: "things" });
  assert.deepEqual((await send(sdk.ListTablesCommand, {})).TableNames, []);
  console.log("js sdk checks passed");
} finally {
  server.kill("SIGTERM");
}
