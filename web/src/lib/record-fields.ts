// The pieces the decoders of the web service's lists are built from: what makes an entry a record, how
// one field is read by its kind, and how a list is decoded with its malformed entries counted. The
// decoders themselves live beside the records they give (browsing/, services/).
import { numberOrNumericText } from './numbers';

export type Fields = Record<string, unknown>;

// How one field is read: its value as kept, or `LEFT_OUT` to remove the field.
export type FieldRule = (value: unknown) => unknown;

export const LEFT_OUT = Symbol('left out');

export interface DecodedList<T> {
  records: T[];
  // Records left out, those nested in kept records included.
  dropped: number;
}

export function isFields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export type IdentifiedFields = Fields & { id: string | number };

function hasUsableId(value: unknown): value is IdentifiedFields {
  if (!isFields(value)) return false;
  const { id } = value;
  return typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id));
}

// Shown as text: a number or a boolean becomes its text; anything else but a text is left out.
export const text: FieldRule = (value) => {
  if (value === undefined || typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return LEFT_OUT;
};

// As `text`, for fields where null is the service's own "none" (a missing picture or error).
export const textOrNull: FieldRule = (value) => {
  if (value === null) return null;
  const read = text(value);
  return read === LEFT_OUT ? null : read;
};

// Sizes, dates, durations and folder ids, which the views read as a number or a text themselves.
export const numberOrText: FieldRule = (value) =>
  value === undefined || value === null || typeof value === 'string' || typeof value === 'number' ? value : LEFT_OUT;

// Counts the views add up and compare: a number, or the number a numeric text spells.
export const count: FieldRule = (value) => (value === undefined || value === null ? value : (numberOrNumericText(value) ?? LEFT_OUT));

export const objectOrNull: FieldRule = (value) => (value === undefined || value === null || isFields(value) ? value : LEFT_OUT);

// The record itself when every field already reads as its rule says; else a copy with the fields
// changed or removed. `R` is the record the rules give: the one place where checked fields become a type.
export function withRules<R extends object>(record: Fields, rules: Readonly<Record<string, FieldRule>>): R & Fields {
  let copy: Fields | undefined;
  for (const [key, rule] of Object.entries(rules)) {
    if (!Object.prototype.hasOwnProperty.call(record, key)) continue;
    const value = rule(record[key]);
    if (value === record[key]) continue;
    copy ??= { ...record };
    if (value === LEFT_OUT) delete copy[key];
    else copy[key] = value;
  }
  return (copy ?? record) as R & Fields;
}

// A record that is not an object with a string or number id cannot be shown, selected or chosen: it is
// dropped and counted. Keeps the list itself when no record was dropped or changed.
export function decodeEach<T>(list: readonly unknown[], decodeOne: (record: IdentifiedFields) => { record: T; dropped: number }): DecodedList<T> {
  const records: T[] = [];
  let dropped = 0;
  let changed = false;
  for (const entry of list) {
    if (!hasUsableId(entry)) {
      dropped += 1;
      changed = true;
      continue;
    }
    const decoded = decodeOne(entry);
    dropped += decoded.dropped;
    if ((decoded.record as unknown) !== entry) changed = true;
    records.push(decoded.record);
  }
  return { records: changed ? records : (list as T[]), dropped };
}

// The one warning line of an answer that held malformed records: their number, never their content.
export function droppedRecordsText(dropped: number, list: string): string {
  return `Dropped ${dropped} malformed ${dropped === 1 ? 'record' : 'records'} from the ${list}`;
}
