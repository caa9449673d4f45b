// Checks the assistant tools' published JSON Schema documents with real validators:
//   node check_schemas.mjs CASES.json
// CASES.json: {"documents": {KEY: schema}, "valid": [[KEY, instance]], "invalid": [[KEY, instance]]}.
// Every document must compile with stock ajv's JSON Schema 2020-12 class in strict mode (which
// also checks it against the 2020-12 meta-schema); every valid instance must pass, and every
// invalid one fail, both there and with the MCP SDK's AjvJsonSchemaValidator, which is what
// the SDK client checks a tool's structured result with.
import { readFileSync } from 'node:fs';
import { Ajv2020 } from 'ajv/dist/2020.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));

// Stock Ajv 2020 in strict mode, no formats of our own: a schema that needs one does not
// compile (union types such as ["string", "null"] are standard JSON Schema).
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
const sdk = new AjvJsonSchemaValidator();

const failures = [];
const strictValidators = {};
const sdkValidators = {};
for (const [key, schema] of Object.entries(cases.documents)) {
  try {
    strictValidators[key] = ajv.compile(schema);
  } catch (e) {
    failures.push(`${key}: does not compile with Ajv2020: ${e.message}`);
    continue;
  }
  try {
    sdkValidators[key] = sdk.getValidator(schema);
  } catch (e) {
    failures.push(`${key}: the SDK's validator refuses it: ${e.message}`);
  }
}

function check(list, expectValid) {
  for (const [key, instance] of list) {
    const strict = strictValidators[key];
    const viaSdk = sdkValidators[key];
    if (!strict || !viaSdk) {
      failures.push(`${key}: no validator for an instance`);
      continue;
    }
    const strictOk = strict(instance);
    const sdkResult = viaSdk(instance);
    const what = JSON.stringify(instance);
    if (strictOk !== expectValid) {
      failures.push(`${key}: Ajv2020 ${strictOk ? 'accepts' : 'refuses'} ${what}: ${ajv.errorsText(strict.errors)}`);
    }
    if (sdkResult.valid !== expectValid) {
      failures.push(`${key}: the SDK ${sdkResult.valid ? 'accepts' : 'refuses'} ${what}: ${sdkResult.errorMessage}`);
    }
  }
}
check(cases.valid, true);
check(cases.invalid, false);

if (failures.length) {
  for (const f of failures) console.log(f);
  process.exit(1);
}
console.log(
  `checked ${Object.keys(cases.documents).length} documents, ${cases.valid.length} valid and ${cases.invalid.length} invalid instances`,
);
