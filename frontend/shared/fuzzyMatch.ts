// The front end's one loose text match: the query's characters in order, not necessarily next
// to each other, ignoring letter case. Used by the history search and the assistant pane.

/** True when the query is empty or one of the texts holds its characters in order. */
export function fuzzyMatch(query: string, texts: readonly (string | null | undefined)[]): boolean {
  if (query === "") return true;
  const q = query.toLowerCase();
  for (const text of texts) {
    if (text === null || text === undefined) continue;
    const t = text.toLowerCase();
    let i = 0;
    for (let j = 0; j < t.length && i < q.length; j++) if (t[j] === q[i]) i++;
    if (i === q.length) return true;
  }
  return false;
}
