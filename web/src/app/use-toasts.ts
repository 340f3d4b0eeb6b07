// The toast list of the module-level store, mirrored into React for the toast stack.
import { useEffect, useState } from 'react';
import { subscribeToasts, type Toast } from '../services/toast-store';

export function useToasts(): Toast[] {
  const [toasts, setToasts] = useState<Toast[]>([]);
  useEffect(() => subscribeToasts(setToasts), []);
  return toasts;
}
