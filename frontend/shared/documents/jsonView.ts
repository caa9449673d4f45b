// What lies under the pointer in the document view's text: member names, values and web
// addresses, found from the text's parse tree and the item it was written from.
import { createScanner, findNodeAtOffset, getNodePath, parseTree, type Node } from "jsonc-parser";
import { isLosslessNumber, stringifyJson } from "../json";
import { isMacPlatform } from "../platform";

export interface CopyTarget {
  copyText: string;
  altCopyText: string | null;
  isKey: boolean;
  offset: number;
  length: number;
  valueOffset?: number;
  valueLength?: number;
  isUrl: boolean;
}

const WEB_ADDRESS = /^https?:\/\/\S+$/;
export const isWebAddress = (text: string) => WEB_ADDRESS.test(text);

/** A value as a click copies it. */
export function valueCopyText(value: unknown): string {
  if (value === undefined) return "undefined";
  if (value === null) return "null";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || isLosslessNumber(value)) return String(value);
  return stringifyJson(value, 2);
}

function valueAt(item: unknown, path: (string | number)[]): unknown {
  let v: unknown = item;
  for (const seg of path) {
    if (v === null || typeof v !== "object") return undefined;
    v = (v as Record<string | number, unknown>)[seg];
  }
  return v;
}

function nameTarget(name: Node, item: unknown): CopyTarget {
  const member = name.parent!;
  const value = member.children?.[1];
  const copyText = String(name.value);
  if (!value) return { copyText, altCopyText: null, isKey: true, offset: name.offset, length: name.length, isUrl: isWebAddress(copyText) };
  const altCopyText = valueCopyText(valueAt(item, getNodePath(value)));
  return { copyText, altCopyText, isKey: true, offset: name.offset, length: name.length, valueOffset: value.offset, valueLength: value.length, isUrl: isWebAddress(altCopyText) };
}

function valueTarget(value: Node, item: unknown): CopyTarget {
  const copyText = valueCopyText(valueAt(item, getNodePath(value)));
  return { copyText, altCopyText: null, isKey: false, offset: value.offset, length: value.length, isUrl: isWebAddress(copyText) };
}

const isName = (n: Node) => n.type === "string" && n.parent?.type === "property" && n.parent.children?.[0] === n;

/** The copy target at a text offset (the end of a node counts as inside it), or null. */
export function copyTargetAt(tree: Node | undefined, offset: number, item: unknown): CopyTarget | null {
  if (!tree) return null;
  const node = findNodeAtOffset(tree, offset, true);
  if (!node) return null;
  if (isName(node)) return nameTarget(node, item);
  if (node.type === "property") {
    const [name, value] = node.children ?? [];
    if (name && offset < name.offset + name.length) return nameTarget(name, item);
    if (value && offset >= value.offset) return valueTarget(value, item);
    return null;
  }
  return valueTarget(node, item);
}

const LINK_RUN = /https?:\/\/[^\s"',}\]]+/g;

/**
 * The web address at a 1-based column of a line: each run counts from its first character's
 * column to the column just after its last.
 */
export function linkAtPosition(lineText: string, column: number): string | null {
  for (const m of lineText.matchAll(LINK_RUN)) {
    const start = m.index! + 1;
    if (column >= start && column <= start + m[0].length) return m[0];
  }
  return null;
}

// The keys are named as the platform's keyboard names them: Option and Command on macOS,
// Alt and Control elsewhere (the view reads Alt and the primary modifier the same way).
export const HOVER_NAME_URL = "Click to copy key · Opt+click to copy value · Cmd+click to open";
export const HOVER_NAME = "Click to copy key · Opt+click to copy value";
export const HOVER_VALUE_URL = "Click to copy · Cmd+click to open";
export const HOVER_NAME_URL_PC = "Click to copy key · Alt+click to copy value · Ctrl+click to open";
export const HOVER_NAME_PC = "Click to copy key · Alt+click to copy value";
export const HOVER_VALUE_URL_PC = "Click to copy · Ctrl+click to open";
export const HOVER_VALUE = "Click to copy";
export const HOVER_DATE = "**Date:**";

/** The hover text of a target; `dateLines` is the two-line description of a date value. */
export function hoverTextFor(target: CopyTarget, dateLines: [string, string] | null, mac: boolean = isMacPlatform()): string {
  const names = mac ? { nameUrl: HOVER_NAME_URL, name: HOVER_NAME, valueUrl: HOVER_VALUE_URL } : { nameUrl: HOVER_NAME_URL_PC, name: HOVER_NAME_PC, valueUrl: HOVER_VALUE_URL_PC };
  const line = target.isKey ? (target.isUrl ? names.nameUrl : names.name) : target.isUrl ? names.valueUrl : HOVER_VALUE;
  if (target.isKey || !dateLines) return line;
  return `${HOVER_DATE}\n${dateLines[0]}\n${dateLines[1]}\n\n${line}`;
}

// The scanner's token kinds (a const enum of the parser's types, so spelled out here).
const SyntaxKind = { ColonToken: 6, NullKeyword: 7, TrueKeyword: 8, FalseKeyword: 9, StringLiteral: 10, NumericLiteral: 11, LineBreakTrivia: 14, Trivia: 15, EOF: 17 } as const;

export type TokenKind = "name" | "string" | "number" | "literal" | "punctuation" | "space";

export interface Token {
  offset: number;
  length: number;
  kind: TokenKind;
}

/** The text cut into lines of tokens; every character belongs to one token. */
export function tokenLines(text: string): Token[][] {
  const scanner = createScanner(text, false);
  const raw: { offset: number; length: number; kind: number }[] = [];
  for (let k: number = scanner.scan(); k !== SyntaxKind.EOF; k = scanner.scan()) raw.push({ offset: scanner.getTokenOffset(), length: scanner.getTokenLength(), kind: k });
  const lines: Token[][] = [[]];
  for (let i = 0; i < raw.length; i++) {
    const t = raw[i];
    if (t.kind === SyntaxKind.LineBreakTrivia) {
      lines.push([]);
      continue;
    }
    let kind: TokenKind;
    switch (t.kind) {
      case SyntaxKind.StringLiteral: {
        let j = i + 1;
        while (j < raw.length && raw[j].kind === SyntaxKind.Trivia) j++;
        kind = raw[j]?.kind === SyntaxKind.ColonToken ? "name" : "string";
        break;
      }
      case SyntaxKind.NumericLiteral:
        kind = "number";
        break;
      case SyntaxKind.TrueKeyword:
      case SyntaxKind.FalseKeyword:
      case SyntaxKind.NullKeyword:
        kind = "literal";
        break;
      case SyntaxKind.Trivia:
        kind = "space";
        break;
      default:
        kind = "punctuation";
    }
    lines[lines.length - 1].push({ offset: t.offset, length: t.length, kind });
  }
  return lines;
}

/** The parse tree of the shown text. */
export const treeOf = (text: string) => parseTree(text);
