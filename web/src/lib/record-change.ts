// Merging a partial change into a queue record: a key present with `undefined` removes the field, so a
// cleared field is absent from the record (and from the saved transfer state).

// `Base` lets code written for any record of a shape change the fields that shape names.
export function applyChange<T extends Base, Base extends object = T>(item: T, change: Partial<NoInfer<Base>>): T {
  const next = { ...item } as Record<string, unknown>;
  for (const [key, value] of Object.entries(change)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next as T;
}
