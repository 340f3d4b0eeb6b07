// The signed-in user's records as the web service sends them: the profile and the workspaces. Each
// answer is decoded here once, so the session and the workspace menu meet only records of these shapes.
import { decodeEach, isFields, text, withRules, type DecodedList, type Fields } from '../lib/record-fields';

export interface UserProfile {
  id: string;
  name: string;
  email: string;
  photoUrl?: string | null;
}

export interface Workspace {
  // As the service sent it: a numeric id is shown and chosen through its text.
  id: string | number;
  name?: string;
  displayName?: string;
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

// The record is the answer's `data` when there is one; it is a user only with a non-empty id.
export function userProfileFrom(answer: unknown): UserProfile | null {
  if (!isFields(answer)) return null;
  const source: unknown = present(answer.data) ? answer.data : answer;
  if (!isFields(source) || !present(source.id)) return null;
  return profileOf(source);
}

function profileOf(source: Fields): UserProfile {
  const photo = [source.avatar, source.image, source.avatarUrl].find(present);
  return {
    id: String(source.id),
    name: String([source.displayName, source.name].find(present) ?? 'User'),
    email: String(source.email ?? '') || '',
    photoUrl: photo === undefined ? null : String(photo),
  };
}

const WORKSPACE_RULES = { name: text, displayName: text };

// A workspace without an id cannot be chosen or shown: the list keeps only those that can.
export function decodeWorkspaces(list: readonly unknown[]): DecodedList<Workspace> {
  return decodeEach<Workspace>(list, (entry) => ({ record: withRules<Workspace>(entry, WORKSPACE_RULES), dropped: 0 }));
}
