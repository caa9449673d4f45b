// What an opened document is, and the text facts the editors decorate: which members are
// table or index keys, how deep an offset lies, where a member's JSON type changed from the
// stored item, and the names of the parser's syntax errors.
import { parseTree, type Node, type ParseError } from "jsonc-parser";
import type { TableInfo } from "../commands";
import { isLosslessNumber, parseJson, stringifyJson } from "../json";

export type Item = Record<string, unknown>;

export interface EditorDocument {
  id: string;
  tableName: string;
  itemKey: Item;
  content: string;
  originalContent: string;
  originalDatabaseItem?: Item;
  tableInfo: TableInfo;
  indexedFields: Set<string>;
  mappedFields: Set<string>;
  isDirty: boolean;
}

const randomSuffix = () => Math.random().toString(36).slice(2, 11);
/** An id of the form prefix, the time in milliseconds, "-" and up to 9 base-36 characters. */
export const timedId = (prefix: string) => `${prefix}${Date.now()}-${randomSuffix()}`;

type KeyElement = { attributeName: string; keyType: string };
type KeyedIndex = { indexName: string; keySchema?: KeyElement[] };
/** What the key marks read of a table description. */
export interface IndexedKeys {
  keySchema?: KeyElement[];
  globalSecondaryIndexes?: KeyedIndex[];
  localSecondaryIndexes?: KeyedIndex[];
}

/** The attribute names of the table's key schema and of every secondary index's key schema. */
export function collectIndexedFields(info: IndexedKeys | null | undefined): Set<string> {
  const out = new Set<string>();
  if (!info) return out;
  for (const k of info.keySchema ?? []) out.add(k.attributeName);
  for (const index of [...(info.globalSecondaryIndexes ?? []), ...(info.localSecondaryIndexes ?? [])]) {
    for (const k of index.keySchema ?? []) out.add(k.attributeName);
  }
  return out;
}

export function createEditorDocument(item: Item, tableInfo: TableInfo, tableName: string, originalDatabaseItem?: Item | null, mappedFields?: Iterable<string> | null): EditorDocument {
  const itemKey: Item = {};
  for (const k of tableInfo.keySchema ?? []) {
    if (item[k.attributeName] !== undefined) itemKey[k.attributeName] = item[k.attributeName];
  }
  const content = stringifyJson(item, 2);
  return {
    id: timedId("doc-"),
    tableName,
    itemKey,
    content,
    originalContent: content,
    originalDatabaseItem: originalDatabaseItem ?? undefined,
    tableInfo,
    indexedFields: collectIndexedFields(tableInfo),
    mappedFields: new Set(mappedFields ?? []),
    isDirty: false,
  };
}

/** Compact JSON with member order kept; text that does not parse stands for itself, trimmed. */
export function normalizeDocumentText(text: string): string {
  try {
    return stringifyJson(parseJson(text));
  } catch {
    return text.trim();
  }
}

export const isTextDirty = (content: string, originalContent: string) => normalizeDocumentText(content) !== normalizeDocumentText(originalContent);

const TITLE_VALUE_LIMIT = 50;
const TITLE_SEPARATOR = " | ";

function titleValue(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || isLosslessNumber(value)) return String(value);
  const text = stringifyJson(value);
  return text.length > TITLE_VALUE_LIMIT ? text.slice(0, TITLE_VALUE_LIMIT) + "..." : text;
}

/** "T | [pk][sk]": the table name and the key values, as far as there are any. */
export function documentTitle(doc: Pick<EditorDocument, "tableName" | "itemKey" | "tableInfo">): string {
  const schema = doc.tableInfo?.keySchema ?? [];
  const pkName = schema.find((k) => k.keyType.toUpperCase() === "HASH")?.attributeName;
  const skName = schema.find((k) => k.keyType.toUpperCase() === "RANGE")?.attributeName;
  const pk = pkName ? titleValue(doc.itemKey[pkName]) : "";
  if (!pk) return doc.tableName;
  const sk = skName ? titleValue(doc.itemKey[skName]) : "";
  return `${doc.tableName}${TITLE_SEPARATOR}[${pk}]${sk ? `[${sk}]` : ""}`;
}

// ---- key marks ----

export type IndexType = "primary" | "gsi" | "lsi";

export interface IndexedFieldInfo {
  fieldName: string;
  comment: string;
  indexType: IndexType;
  indexName?: string;
  keyType: string;
}

/** The first use of the attribute as a key: the table's, then each GSI's, then each LSI's. */
export function describeIndexedField(fieldName: string, info: IndexedKeys | null | undefined): IndexedFieldInfo | null {
  if (!info) return null;
  const own = (info.keySchema ?? []).find((k) => k.attributeName === fieldName);
  if (own) return { fieldName, comment: `Indexed: Primary Key (${own.keyType})`, indexType: "primary", keyType: own.keyType };
  const kinds: [IndexType, string, KeyedIndex[]][] = [
    ["gsi", "GSI", info.globalSecondaryIndexes ?? []],
    ["lsi", "LSI", info.localSecondaryIndexes ?? []],
  ];
  for (const [indexType, label, indexes] of kinds) {
    for (const index of indexes) {
      const k = (index.keySchema ?? []).find((e) => e.attributeName === fieldName);
      if (k) return { fieldName, comment: `Indexed: ${label}: ${index.indexName} (${k.keyType})`, indexType, indexName: index.indexName, keyType: k.keyType };
    }
  }
  return null;
}

/**
 * Walks a text once from its start, answering the bracket depth at increasing offsets; text
 * inside strings does not count. Used for every match of a search, so a long text is read once.
 */
export function depthScanner(text: string): (offset: number) => number {
  let pos = 0;
  let depth = 0;
  let inString = false;
  let escaped = false;
  return (offset: number) => {
    if (offset < pos) {
      pos = 0;
      depth = 0;
      inString = false;
      escaped = false;
    }
    const end = Math.min(offset, text.length);
    for (; pos < end; pos++) {
      const c = text.charCodeAt(pos);
      if (inString) {
        if (escaped) escaped = false;
        else if (c === 92 /* \ */) escaped = true;
        else if (c === 34 /* " */) inString = false;
      } else if (c === 34) inString = true;
      else if (c === 123 || c === 91) depth++;
      else if (c === 125 || c === 93) depth--;
    }
    return depth;
  };
}

export const nestingDepthAt = (text: string, offset: number) => depthScanner(text)(offset);

const SPECIAL = /[.*+?^${}()|[\]\\]/g;
const escapeRegExp = (s: string) => s.replace(SPECIAL, "\\$&");

export interface TextRange {
  offset: number;
  length: number;
}

/** Where a top-level member's name stands, quotes included (letter case ignored). */
export function findTopLevelMember(text: string, name: string, depthAt = depthScanner(text)): TextRange[] {
  const pattern = new RegExp(`"${escapeRegExp(name)}"\\s*:`, "gi");
  const out: TextRange[] = [];
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (depthAt(m.index) === 1) out.push({ offset: m.index, length: name.length + 2 });
  }
  return out;
}

/**
 * Where a top-level member's text value stands, quotes included: the member's name, a colon and
 * the value in quotes, letter case ignored; inside each such match the last occurrence of the
 * quoted value is the value itself.
 */
export function findTopLevelTextValue(text: string, name: string, value: string, depthAt = depthScanner(text)): TextRange[] {
  const quoted = JSON.stringify(value);
  const pattern = new RegExp(`"${escapeRegExp(name)}"\\s*:\\s*${escapeRegExp(quoted)}`, "gi");
  const out: TextRange[] = [];
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (depthAt(m.index) !== 1) continue;
    const at = m[0].toLowerCase().lastIndexOf(quoted.toLowerCase());
    out.push({ offset: m.index + at, length: quoted.length });
  }
  return out;
}

// ---- validation ----

const ERROR_NAMES: Record<number, string> = {
  1: "InvalidSymbol",
  2: "InvalidNumberFormat",
  3: "PropertyNameExpected",
  4: "ValueExpected",
  5: "ColonExpected",
  6: "CommaExpected",
  7: "CloseBraceExpected",
  8: "CloseBracketExpected",
  9: "EndOfFileExpected",
  10: "InvalidCommentToken",
  11: "UnexpectedEndOfComment",
  12: "UnexpectedEndOfString",
  13: "UnexpectedEndOfNumber",
  14: "InvalidUnicode",
  15: "InvalidEscapeCharacter",
  16: "InvalidCharacter",
};
const UNKNOWN_ERROR = "<unknown ParseErrorCode>";
export const syntaxErrorName = (code: number) => ERROR_NAMES[code] ?? UNKNOWN_ERROR;

export interface SyntaxError {
  offset: number;
  length: number;
  name: string;
}

/** The parse tree of JSON with comments and its errors; trailing commas are errors. */
function parseWithErrors(text: string): { tree: Node | undefined; errors: SyntaxError[] } {
  const errors: ParseError[] = [];
  const tree = parseTree(text, errors, { allowTrailingComma: false, disallowComments: false });
  return { tree, errors: errors.map((e) => ({ offset: e.offset, length: e.length, name: syntaxErrorName(e.error) })) };
}

export const findSyntaxErrors = (text: string): SyntaxError[] => parseWithErrors(text).errors;

export type JsonType = "null" | "array" | "string" | "number" | "boolean" | "object";

export interface TypeWarning {
  path: string;
  message: string;
  originalType: JsonType;
  currentType: JsonType;
  offset: number;
  length: number;
}

function valueType(v: unknown): JsonType {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  if (typeof v === "number" || isLosslessNumber(v)) return "number";
  if (typeof v === "boolean") return "boolean";
  if (typeof v === "object") return "object";
  return "string";
}

/** Members whose JSON type in the text differs from the stored item's. */
export function findTypeChanges(item: unknown, text: string, tree: Node | undefined = parseTree(text)): TypeWarning[] {
  if (!tree || tree.type !== "object") return [];
  const out: TypeWarning[] = [];
  const walk = (value: unknown, node: Node, path: string) => {
    const originalType = valueType(value);
    const currentType = node.type as JsonType;
    if (originalType !== currentType) {
      out.push({ path, message: `Type changed from ${originalType} to ${currentType}`, originalType, currentType, offset: node.offset, length: node.length });
      return;
    }
    if (currentType === "object") {
      const obj = value as Item;
      for (const prop of node.children ?? []) {
        const [keyNode, valueNode] = prop.children ?? [];
        if (!keyNode || !valueNode) continue;
        const key = String(keyNode.value);
        if (!Object.prototype.hasOwnProperty.call(obj, key)) continue;
        walk(obj[key], valueNode, path ? `${path}.${key}` : key);
      }
    } else if (currentType === "array") {
      const list = value as unknown[];
      const children = node.children ?? [];
      const n = Math.min(list.length, children.length);
      for (let i = 0; i < n; i++) walk(list[i], children[i], `${path}[${i}]`);
    }
  };
  walk(item, tree, "");
  return out;
}

export interface ValidationResult {
  errors: SyntaxError[];
  warnings: TypeWarning[];
}

/** One validation pass: syntax errors, and type changes only when the text parses. */
export function validateText(text: string, originalItem: unknown): ValidationResult {
  if (text.trim() === "") return { errors: [], warnings: [] };
  const { tree, errors } = parseWithErrors(text);
  const warnings = errors.length === 0 && originalItem !== undefined && originalItem !== null ? findTypeChanges(originalItem, text, tree) : [];
  return { errors, warnings };
}
