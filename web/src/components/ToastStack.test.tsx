// @vitest-environment jsdom
// The toast column: nothing while empty, the look by type, order, the close button.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ToastStack } from './ToastStack';
import { subscribeToasts, type Toast } from '../services/toast-store';

afterEach(cleanup);

const toast = (id: string, type: string): Toast => ({ id, type, message: `message ${id}`, duration: 4000 });

describe('ToastStack', () => {
  it('renders nothing while there is no toast', () => {
    render(<ToastStack toasts={[]} />);
    expect(screen.queryByTestId('toast-stack')).toBeNull();
  });

  it.each([
    ['error', 'error', 'bg-destructive/95'],
    ['success', 'success', 'bg-green-600/95'],
    ['warning', 'warning', 'bg-amber-600/95'],
    ['info', 'info', 'bg-popover/95'],
    ['an unknown type', 'shout', 'bg-popover/95'],
  ])('draws %s toasts in their look', (_, type, className) => {
    render(<ToastStack toasts={[toast('toast-1', type)]} />);
    const row = screen.getByRole('status');
    expect(row.className).toContain(className);
    expect(row.dataset.toastType).toBe(type === 'shout' ? 'info' : type);
  });

  it('lists the toasts oldest first and dismisses one through its close button', () => {
    const seen: Toast[][] = [];
    const off = subscribeToasts((list) => seen.push(list));
    render(<ToastStack toasts={[toast('toast-a', 'info'), toast('toast-b', 'info')]} />);
    expect(screen.getAllByRole('status').map((row) => row.textContent)).toEqual(['message toast-a', 'message toast-b']);
    fireEvent.click(screen.getAllByLabelText('Dismiss')[0]);
    expect(seen).toHaveLength(1);
    off();
  });
});
