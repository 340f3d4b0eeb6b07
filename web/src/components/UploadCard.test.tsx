// @vitest-environment jsdom
// The upload card's one action by state (always there when paused, under the pointer or focus otherwise),
// the centre texts and the info line.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { queuedUpload } from '../../tests/support/transfer-records';
import type { UploadItem } from '../uploads/upload-item';
import { UploadCard } from './UploadCard';

afterEach(cleanup);

const MIB = 1048576;

describe('UploadCard', () => {
  it.each([
    ['uploading', 'Pause upload', true],
    ['paused', 'Resume upload', false],
    ['failed', 'Retry upload', true],
  ] as const)('offers one action while %s', (status, name, hoverOnly) => {
    const calls = { onPause: vi.fn(), onResume: vi.fn(), onRetry: vi.fn(), onCard: vi.fn() };
    const item = queuedUpload('u1', { status });
    render(
      <div onClick={calls.onCard}>
        <UploadCard item={item} onPause={calls.onPause} onResume={calls.onResume} onRetry={calls.onRetry} onRemove={vi.fn()} />
      </div>,
    );
    const buttons = screen.getAllByRole('button');
    expect(buttons).toHaveLength(1);
    expect(buttons[0].getAttribute('aria-label')).toBe(name);
    expect(buttons[0].className.includes('opacity-0')).toBe(hoverOnly);
    if (hoverOnly) expect(buttons[0].className).toContain('group-has-[:focus-visible]:opacity-100');
    fireEvent.click(buttons[0]);
    expect(calls.onCard).not.toHaveBeenCalled();
    expect([calls.onPause, calls.onResume, calls.onRetry].filter((call) => call.mock.calls.length > 0)).toHaveLength(1);
  });

  it.each([
    ['an uploading item with bytes of sizes', { status: 'uploading', fileSize: 25 * MIB, uploadedBytes: 5 * MIB }, 'Starting...', '5 MB / 25 MB·Uploading'],
    ['a waiting item without its error', { status: 'pending', error: 'HTTP 503' }, 'Queued', '1000 B·Queued'],
    ['an empty file', { status: 'uploading', fileSize: 0, totalChunks: 0 }, 'Starting...', '0 B / 0 B·Uploading'],
  ] as const)('shows %s', (_, extra, centre, info) => {
    render(<UploadCard item={queuedUpload('u2', extra as Partial<UploadItem>)} />);
    expect(screen.getByTestId('upload-centre').textContent).toBe(centre);
    expect(screen.getByTitle('u2.mov').parentElement?.nextElementSibling?.textContent).toBe(info);
    expect(document.body.textContent).not.toContain('NaN');
  });
});
