// transferTone over every transfer state in both schemes: the transfers panel's and the project view's
// upload cards and rows, which have always coloured a running and a processing item differently.
import { describe, expect, it } from 'vitest';
import type { TransferStatus } from '../transfers/queue-entries';
import { type StatusTone, transferTone } from './status-tones';

describe('transferTone', () => {
  it.each<[TransferStatus, StatusTone, StatusTone]>([
    // [status, panel, project]
    ['pending', 'brand', 'blue'],
    ['uploading', 'brand', 'blue'],
    ['downloading', 'brand', 'blue'],
    ['paused', 'amber', 'amber'],
    ['processing', 'blue', 'amber'],
    ['failed', 'red', 'red'],
    ['completed', 'green', 'muted'],
  ])('%s: %s in the panel, %s in the project view', (status, panel, project) => {
    expect(transferTone(status)).toBe(panel);
    expect(transferTone(status, 'panel')).toBe(panel);
    expect(transferTone(status, 'project')).toBe(project);
  });
});
