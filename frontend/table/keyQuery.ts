// Key queries from the form's texts: templates with named blanks, key value checks with their
// messages, the index choices of a table and the key-condition expression.
import type { TableInfo } from "../shared/commands";

export type SortKeyOperator = "=" | "begins_with" | "<" | "<=" | ">" | ">=" | "between";

export const SORT_KEY_OPERATORS: { value: SortKeyOperator; label: string }[] = [
  { value: "=", label: "=" },
  { value: "begins_with", label: "Begins with" },
  { value: "<", label: "<" },
  { value: "<=", label: "≤" },
  { value: ">", label: ">" },
  { value: ">=", label: "≥" },
  { value: "between", label: "Between" },
];

export interface IndexKeySchema {
  indexName: string | null;
  partitionKeyName: string;
  sortKeyName: string | null;
  partitionKeyType: string;
  sortKeyType: string | null;
  source: "primary" | "gsi" | "lsi";
}

export interface SavedQueryParam {
  name: string;
  description: string;
}

export interface SavedQuery {
  id: string;
  name: string;
  description: string;
  indexName: string | null;
  partitionKeyValue: string;
  sortKeyValue: string;
  sortKeyValue2: string;
  sortKeyOperator: SortKeyOperator;
  queryLimit: number;
  updatedAt: string;
  params: SavedQueryParam[];
}

// ---- templates ----

export type TemplatePart = { literal: string } | { param: string };

const PARAM = /^\$\{([A-Za-z0-9_.-]+)\}/;

export function parseTemplate(text: string): TemplatePart[] {
  const parts: TemplatePart[] = [];
  let literal = "";
  let i = 0;
  while (i < text.length) {
    if (text.startsWith("$${", i)) {
      literal += "${";
      i += 3;
      continue;
    }
    const m = text[i] === "$" ? PARAM.exec(text.slice(i)) : null;
    if (m) {
      if (literal) parts.push({ literal });
      literal = "";
      parts.push({ param: m[1] });
      i += m[0].length;
      continue;
    }
    literal += text[i];
    i += 1;
  }
  if (literal) parts.push({ literal });
  return parts;
}

export function blanksOf(...texts: string[]): string[] {
  const out: string[] = [];
  for (const t of texts) for (const p of parseTemplate(t)) if ("param" in p && !out.includes(p.param)) out.push(p.param);
  return out;
}

export const templateBlanks = (text: string) => blanksOf(text);

export const missingParameterText = (name: string) => `Missing parameter '${name}'`;

export function fillTemplate(text: string, values: Record<string, string>): { ok: true; value: string } | { ok: false; error: string } {
  let out = "";
  for (const p of parseTemplate(text)) {
    if ("literal" in p) out += p.literal;
    else if (Object.prototype.hasOwnProperty.call(values, p.param)) out += values[p.param];
    else return { ok: false, error: missingParameterText(p.param) };
  }
  return { ok: true, value: out };
}

export function savedQueryBlanks(q: Pick<SavedQuery, "partitionKeyValue" | "sortKeyValue" | "sortKeyValue2" | "sortKeyOperator">): string[] {
  return q.sortKeyOperator === "between" ? blanksOf(q.partitionKeyValue, q.sortKeyValue, q.sortKeyValue2) : blanksOf(q.partitionKeyValue, q.sortKeyValue);
}

// ---- key values ----

export type KeyRole = "partition key" | "sort key";
export type KeyValue = string | number;
const capital = (role: KeyRole) => role[0].toUpperCase() + role.slice(1);

const NUMBER_TEXT = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

export function checkKeyValue(text: string, type: string, role: KeyRole, attribute: string): { ok: true; value: KeyValue } | { ok: false; error: string } {
  const Role = capital(role);
  const t = type.toUpperCase();
  if (t === "B") return { ok: false, error: `${Role} '${attribute}' is binary; binary keys aren't supported here` };
  if (t !== "N") return { ok: true, value: text };
  if (/^-?\d+$/.test(text)) {
    const n = Number(text);
    if (!Number.isSafeInteger(n)) return { ok: false, error: `${Role} '${attribute}': ${text} is too large to send without losing precision` };
    return { ok: true, value: n };
  }
  const n = Number(text);
  if (!NUMBER_TEXT.test(text) || !Number.isFinite(n)) return { ok: false, error: `${Role} '${attribute}' is a number; '${text}' is not a number` };
  const mantissa = text.split(/[eE]/)[0].replace(/\D/g, "").replace(/^0+/, "");
  if (mantissa.length > 15) return { ok: false, error: `${Role} '${attribute}': ${text} has more digits than can be sent without losing precision` };
  return { ok: true, value: n };
}

export interface KeyForm {
  partitionKeyValue: string;
  sortKeyValue: string;
  sortKeyValue2: string;
  sortKeyOperator: string;
}

export interface Resolved {
  partitionKey: string;
  sortKey: string;
  sortKey2: string;
}

export type Validation = { ok: true; resolved: Resolved } | { ok: false; error: string };

const utf8 = new TextEncoder();
function compareBytes(a: string, b: string): number {
  const x = utf8.encode(a);
  const y = utf8.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

export function validateKeyQuery(form: KeyForm, key: IndexKeySchema, values: Record<string, string>): Validation {
  if (!SORT_KEY_OPERATORS.some((o) => o.value === form.sortKeyOperator)) return { ok: false, error: `Unknown sort key operator '${form.sortKeyOperator}'` };
  const pk = fillTemplate(form.partitionKeyValue, values);
  if (!pk.ok) return pk;
  if (pk.value === "") {
    const names = templateBlanks(form.partitionKeyValue);
    return { ok: false, error: names.length ? `Partition key is empty. Fill in: ${names.join(", ")}` : "Partition key is empty" };
  }
  const pkCheck = checkKeyValue(pk.value, key.partitionKeyType, "partition key", key.partitionKeyName);
  if (!pkCheck.ok) return pkCheck;
  if (!key.sortKeyName) return { ok: true, resolved: { partitionKey: pk.value, sortKey: "", sortKey2: "" } };
  const between = form.sortKeyOperator === "between";
  const sk = fillTemplate(form.sortKeyValue, values);
  if (!sk.ok) return sk;
  let sk2 = "";
  if (between) {
    const f = fillTemplate(form.sortKeyValue2, values);
    if (!f.ok) return f;
    sk2 = f.value;
    if ((sk.value === "") !== (sk2 === "")) return { ok: false, error: "Between needs both a start and an end value" };
  }
  if (sk.value !== "") {
    const skType = key.sortKeyType ?? "S";
    if (form.sortKeyOperator === "begins_with" && skType.toUpperCase() === "N") return { ok: false, error: `begins_with can't be used on number sort key '${key.sortKeyName}'` };
    const a = checkKeyValue(sk.value, skType, "sort key", key.sortKeyName);
    if (!a.ok) return a;
    if (between) {
      const b = checkKeyValue(sk2, skType, "sort key", key.sortKeyName);
      if (!b.ok) return b;
      const after = typeof a.value === "number" && typeof b.value === "number" ? a.value > b.value : compareBytes(String(a.value), String(b.value)) > 0;
      if (after) {
        const empty = blanksOf(form.sortKeyValue, form.sortKeyValue2).filter((n) => values[n] === "");
        return { ok: false, error: `Between's start is after its end (${sk.value} > ${sk2})${empty.length ? `. Fill in: ${empty.join(", ")}` : ""}` };
      }
    }
  }
  return { ok: true, resolved: { partitionKey: pk.value, sortKey: sk.value, sortKey2: sk2 } };
}

export function indexKeySchemas(info: TableInfo | null): IndexKeySchema[] {
  if (!info) return [];
  const typeOf = (name: string) => info.attributeDefinitions.find((a) => a.attributeName === name)?.attributeType ?? "S";
  const make = (indexName: string | null, keySchema: { attributeName: string; keyType: string }[], source: IndexKeySchema["source"]): IndexKeySchema | null => {
    const hash = keySchema.find((k) => k.keyType.toUpperCase() === "HASH");
    if (!hash) return null;
    const range = keySchema.find((k) => k.keyType.toUpperCase() === "RANGE");
    return { indexName, partitionKeyName: hash.attributeName, sortKeyName: range?.attributeName ?? null, partitionKeyType: typeOf(hash.attributeName), sortKeyType: range ? typeOf(range.attributeName) : null, source };
  };
  const out = [make(null, info.keySchema, "primary"), ...info.globalSecondaryIndexes.map((i) => make(i.indexName, i.keySchema, "gsi")), ...info.localSecondaryIndexes.map((i) => make(i.indexName, i.keySchema, "lsi"))];
  return out.filter((x): x is IndexKeySchema => x !== null);
}

export interface KeyCondition {
  keyConditionExpression: string;
  expressionAttributeNames: Record<string, string>;
  expressionAttributeValues: Record<string, KeyValue>;
}

const converted = (text: string, type: string | null, role: KeyRole, name: string): KeyValue => {
  const c = checkKeyValue(text, type ?? "S", role, name);
  return c.ok ? c.value : text;
};

/**
 * The sort-key operator of a key condition as the form builds it; null when the condition has
 * no sort-key part (or one the form cannot show).
 */
export function operatorOfCondition(expression: string): SortKeyOperator | null {
  if (/#sk\s+BETWEEN\s+:skStart\s+AND\s+:skEnd/i.test(expression)) return "between";
  if (/begins_with\s*\(\s*#sk\s*,\s*:sk\s*\)/.test(expression)) return "begins_with";
  const m = /#sk\s*(<=|>=|<|>|=)\s*:sk\b/.exec(expression);
  return m ? (m[1] as SortKeyOperator) : null;
}

export function buildKeyCondition(key: IndexKeySchema, partitionKey: string, sortKey: string, sortKey2: string, operator: SortKeyOperator): KeyCondition {
  const names: Record<string, string> = { "#pk": key.partitionKeyName };
  const values: Record<string, KeyValue> = { ":pk": converted(partitionKey, key.partitionKeyType, "partition key", key.partitionKeyName) };
  let expression = "#pk = :pk";
  if (key.sortKeyName && sortKey !== "") {
    names["#sk"] = key.sortKeyName;
    const sk = (t: string) => converted(t, key.sortKeyType, "sort key", key.sortKeyName as string);
    if (operator === "between") {
      values[":skStart"] = sk(sortKey);
      values[":skEnd"] = sk(sortKey2);
      expression += " AND #sk BETWEEN :skStart AND :skEnd";
    } else if (operator === "begins_with") {
      values[":sk"] = sk(sortKey);
      expression += " AND begins_with(#sk, :sk)";
    } else {
      values[":sk"] = sk(sortKey);
      expression += ` AND #sk ${operator} :sk`;
    }
  }
  return { keyConditionExpression: expression, expressionAttributeNames: names, expressionAttributeValues: values };
}
