// The records the frame passes around before their own subsystems give them every field: the frame reads
// only what is named here.
export interface ProjectRecord {
  id: string;
  name: string;
  [field: string]: unknown;
}

export interface QueueItem {
  id: string;
  status: string;
  [field: string]: unknown;
}

export interface UserProfile {
  id: string;
  name: string;
  email: string;
  photoUrl?: string | null;
}

export interface Workspace {
  id: string;
  name?: string;
  displayName?: string;
  [field: string]: unknown;
}

export type { UpdateState, UpdateStatus } from '../updates/update-service';

export interface Counters {
  active: number;
  completed: number;
  total: number;
}
