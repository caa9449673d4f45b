// Searching the loaded rows by their compact JSON text: plain, whole word, case sensitive or
// a pattern; the matches are a set of row objects.
import { useCallback, useMemo, useRef, useState } from "react";
import { stringifyJson } from "../shared/json";
import { escapePattern, type SearchModifiers } from "../shared/cellValues";
import type { Row } from "../shared/cellValues";
import { extendsRows } from "./gridModel";

export const CASE_KEY = "quorvane:search:caseSensitive";
export const WORD_KEY = "quorvane:search:wholeWord";

const readFlag = (key: string) => {
  try {
    return localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
};
const writeFlag = (key: string, on: boolean) => {
  try {
    localStorage.setItem(key, on ? "true" : "false");
  } catch {
    /* storage unavailable: the option lasts for this view */
  }
};

export const isSearchActive = (term: string, forced: boolean) => term.length >= 3 || (forced && term.length >= 1);

export interface RowText {
  row: Row;
  text: string;
  lower: string;
}

// A row's texts are made once per row object: a new page adds only its own rows' texts.
const textCache = new WeakMap<Row, RowText>();
export const rowTexts = (rows: Row[]): RowText[] =>
  rows.map((row) => {
    let t = textCache.get(row);
    if (!t) {
      const text = stringifyJson(row);
      t = { row, text, lower: text.toLowerCase() };
      textCache.set(row, t);
    }
    return t;
  });

/** The matching rows and whether the pattern was invalid. */
export function matchRows(texts: RowText[], term: string, m: SearchModifiers, into?: Set<Row>): { matches: Set<Row>; regexError: boolean } {
  const matches = into ?? new Set<Row>();
  if (m.regex) {
    let re: RegExp;
    try {
      re = new RegExp(term);
    } catch {
      return { matches, regexError: true };
    }
    for (const t of texts) if (re.test(t.text)) matches.add(t.row);
    return { matches, regexError: false };
  }
  if (m.wholeWord) {
    const re = new RegExp(`\\b${escapePattern(m.caseSensitive ? term : term.toLowerCase())}\\b`);
    for (const t of texts) if (re.test(m.caseSensitive ? t.text : t.lower)) matches.add(t.row);
    return { matches, regexError: false };
  }
  if (m.caseSensitive) {
    for (const t of texts) if (t.text.includes(term)) matches.add(t.row);
  } else {
    const lower = term.toLowerCase();
    for (const t of texts) if (t.lower.includes(lower)) matches.add(t.row);
  }
  return { matches, regexError: false };
}

interface SearchPass {
  texts: RowText[];
  term: string;
  modifiers: SearchModifiers;
  matches: Set<Row>;
  regexError: boolean;
}

const sameModifiers = (a: SearchModifiers, b: SearchModifiers) => a.caseSensitive === b.caseSensitive && a.wholeWord === b.wholeWord && a.regex === b.regex;

/**
 * The matches, reusing the last pass where it can: rows appended to the same results are
 * searched alone, and a plain term that holds the last one is looked for only among the last
 * matches (a longer text can only match where its part did).
 */
export function searchPass(last: SearchPass | null, texts: RowText[], term: string, modifiers: SearchModifiers): SearchPass {
  if (last && !last.regexError && last.term === term && sameModifiers(last.modifiers, modifiers)) {
    if (last.texts === texts) return last;
    if (texts.length >= last.texts.length && texts[0] === last.texts[0] && texts[last.texts.length - 1] === last.texts[last.texts.length - 1]) {
      const matches = new Set(last.matches);
      matchRows(texts.slice(last.texts.length), term, modifiers, matches);
      return { texts, term, modifiers, matches, regexError: false };
    }
  }
  const narrows = last && last.texts === texts && !modifiers.regex && !modifiers.wholeWord && sameModifiers(last.modifiers, modifiers) && !last.regexError && last.term !== "" && (modifiers.caseSensitive ? term.includes(last.term) : term.toLowerCase().includes(last.term.toLowerCase()));
  if (narrows && last) {
    const among = texts.length === last.matches.size ? texts : rowTexts([...last.matches]);
    const { matches } = matchRows(among, term, modifiers);
    return { texts, term, modifiers, matches, regexError: false };
  }
  const { matches, regexError } = matchRows(texts, term, modifiers);
  return { texts, term, modifiers, matches, regexError };
}

export const matchCountText = (count: number, total: number) => `${count} of ${total} match${count === 1 ? "" : "es"}`;

export function useResultsSearch(rows: Row[]) {
  const [isOpen, setOpen] = useState(false);
  const [term, setTermState] = useState("");
  const [forced, setForced] = useState(false);
  const [modifiers, setModifiers] = useState<SearchModifiers>(() => ({ caseSensitive: readFlag(CASE_KEY), wholeWord: readFlag(WORD_KEY), regex: false }));
  // Texts of the rows, made for a new page's rows only when the results grew by a page.
  const textsOf = useRef<{ rows: Row[]; texts: RowText[] }>({ rows: [], texts: [] });
  const texts = useMemo(() => {
    const c = textsOf.current;
    const next = c.rows === rows ? c.texts : extendsRows(c.rows, rows) ? c.texts.concat(rowTexts(rows.slice(c.rows.length))) : rowTexts(rows);
    textsOf.current = { rows, texts: next };
    return next;
  }, [rows]);
  const active = isSearchActive(term, forced);
  const lastPass = useRef<SearchPass | null>(null);
  const { matches, regexError } = useMemo(() => {
    if (!active) {
      lastPass.current = null;
      return { matches: new Set<Row>(), regexError: false };
    }
    const pass = searchPass(lastPass.current, texts, term, modifiers);
    lastPass.current = pass;
    return pass;
  }, [active, texts, term, modifiers]);

  const open = useCallback(() => setOpen(true), []);
  const close = useCallback(() => {
    setOpen(false);
    setTermState("");
    setForced(false);
    setModifiers((m) => ({ ...m, regex: false }));
  }, []);
  const setTerm = useCallback((t: string) => {
    setTermState(t);
    setForced(false);
  }, []);
  const force = useCallback(() => setForced((f) => f || true), []);
  const toggleCaseSensitive = useCallback(() => {
    setModifiers((m) => {
      writeFlag(CASE_KEY, !m.caseSensitive);
      return { ...m, caseSensitive: !m.caseSensitive, regex: false };
    });
  }, []);
  const toggleWholeWord = useCallback(() => {
    setModifiers((m) => {
      writeFlag(WORD_KEY, !m.wholeWord);
      return { ...m, wholeWord: !m.wholeWord, regex: false };
    });
  }, []);
  const toggleRegex = useCallback(() => setModifiers((m) => (m.regex ? { ...m, regex: false } : { caseSensitive: false, wholeWord: false, regex: true })), []);

  return { isOpen, term, active, matches, matchCount: matches.size, modifiers, regexError, open, close, setTerm, force: () => term !== "" && force(), toggleCaseSensitive, toggleWholeWord, toggleRegex };
}

export type ResultsSearch = ReturnType<typeof useResultsSearch>;
