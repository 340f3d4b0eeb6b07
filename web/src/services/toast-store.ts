// Short self-dismissing notices. One module-level store that any code can post to without the component
// tree; the root component mirrors its list into state and draws it with the toast stack.

export type ToastType = 'error' | 'success' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType | string;
  message: string;
  duration: number;
}

export interface ToastInput {
  type: ToastType | string;
  message: string;
  duration?: number;
}

export type ToastListener = (toasts: Toast[]) => void;

export const MAX_TOASTS = 4;
export const DEFAULT_TOAST_MS = 4000;
export const ERROR_TOAST_MS = 6000;

let toasts: Toast[] = [];
let counter = 0;
const listeners = new Set<ToastListener>();

function notify(): void {
  for (const listener of listeners) listener([...toasts]);
}

export function showToast(input: ToastInput): string {
  const id = `toast-${counter}`;
  counter += 1;
  // The caller's fields go over the defaults, but never over the id: the dismissal timer is keyed by it.
  const toast: Toast = { duration: DEFAULT_TOAST_MS, ...input, id } as Toast;
  if (input.duration === undefined) toast.duration = DEFAULT_TOAST_MS;
  toasts = [...toasts, toast].slice(-MAX_TOASTS);
  notify();
  if (toast.duration > 0) setTimeout(() => dismissToast(id), toast.duration);
  return id;
}

export function showErrorToast(message: string): string {
  return showToast({ type: 'error', message, duration: ERROR_TOAST_MS });
}

// A failure whose text has been shown already carries this mark, so the caller that catches it does not
// show it a second time.
const SHOWN = Symbol('shown to the user');

export function markShown<T extends object>(failure: T): T {
  Object.defineProperty(failure, SHOWN, { value: true });
  return failure;
}

export function wasShown(failure: unknown): boolean {
  return typeof failure === 'object' && failure !== null && (failure as { [SHOWN]?: boolean })[SHOWN] === true;
}

// Listeners are told even when the toast is already gone (pushed out or closed by hand): a late timer
// then changes nothing visible.
export function dismissToast(id: string): void {
  toasts = toasts.filter((toast) => toast.id !== id);
  notify();
}

export function subscribeToasts(listener: ToastListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export const ToastStore = { showToast, showErrorToast, dismissToast, subscribeToasts };
