// The records the frame and the components pass around, re-exported from the modules that decode or own
// them, and the frame's own counters.
export type { UserProfile, Workspace } from '../services/account-records';
export type { UpdateState, UpdateStatus } from '../updates/update-service';

export interface Counters {
  active: number;
  completed: number;
  total: number;
}
