// @vitest-environment jsdom
// The main area's guard around a view that throws while it renders: the failure shows in place with its
// message and "Try again", it is logged once, and the retry asks the data again and draws the view anew;
// showing another page clears the failure too.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VIEW_FAILURE_TITLE, ViewErrorBoundary, failureMessage } from './ViewErrorBoundary';

let failing: unknown = null;

function Fragile() {
  if (failing !== null) throw failing;
  return <p>the page itself</p>;
}

const logger = { error: vi.fn() };
const onRetry = vi.fn();
// React in development mode also reports a caught render failure as an uncaught error of the page.
const quiet = (event: ErrorEvent) => event.preventDefault();

function guarded(resetKey = 'projects') {
  return (
    <ViewErrorBoundary resetKey={resetKey} onRetry={onRetry} logger={logger}>
      <Fragile />
    </ViewErrorBoundary>
  );
}

beforeEach(() => {
  failing = null;
  logger.error.mockClear();
  onRetry.mockClear();
  // React reports every caught render failure on the console as well.
  vi.spyOn(console, 'error').mockImplementation(() => {});
  window.addEventListener('error', quiet);
});

afterEach(() => {
  cleanup();
  window.removeEventListener('error', quiet);
  vi.restoreAllMocks();
});

describe('ViewErrorBoundary', () => {
  it('shows the failure in place, and "Try again" reloads and draws the view once it no longer throws', () => {
    failing = new TypeError("Cannot read properties of null (reading 'name')");
    render(guarded());
    expect(screen.getByRole('alert').textContent).toContain(VIEW_FAILURE_TITLE);
    expect(screen.getByTestId('view-failure-message').textContent).toBe("Cannot read properties of null (reading 'name')");
    expect(logger.error).toHaveBeenCalledTimes(1);
    expect(logger.error.mock.calls[0][1]).toBe(failing);

    // Still failing: the retry draws the failure again.
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.getByText(VIEW_FAILURE_TITLE)).toBeTruthy();
    expect(logger.error).toHaveBeenCalledTimes(2);

    failing = null;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledTimes(2);
    expect(screen.getByText('the page itself')).toBeTruthy();
    expect(screen.queryByText(VIEW_FAILURE_TITLE)).toBeNull();
  });

  it('starts another page without the failure', () => {
    failing = new Error('boom');
    const { rerender } = render(guarded('projects'));
    expect(screen.getByText(VIEW_FAILURE_TITLE)).toBeTruthy();
    failing = null;
    rerender(guarded('projects'));
    expect(screen.getByText(VIEW_FAILURE_TITLE)).toBeTruthy();
    rerender(guarded('settings'));
    expect(screen.getByText('the page itself')).toBeTruthy();
    expect(onRetry).not.toHaveBeenCalled();
    // A page that fails as soon as it is shown logs its own failure.
    failing = new Error('again');
    rerender(guarded('project-detail'));
    expect(screen.getByTestId('view-failure-message').textContent).toBe('again');
    expect(logger.error).toHaveBeenCalledTimes(2);
  });

  it.each<[string, unknown, string]>([
    ['an error', new RangeError('out of range'), 'out of range'],
    ['an error without a message', new RangeError(), 'RangeError'],
    ['a thrown text', 'plain text', 'plain text'],
    ['a thrown record', { code: 7 }, '[object Object]'],
    [
      'a value whose text cannot be made',
      {
        toString: () => {
          throw new Error('no text');
        },
      },
      'Unknown error',
    ],
  ])('reads the message of %s', (_, thrown, message) => {
    expect(failureMessage(thrown)).toBe(message);
  });
});
