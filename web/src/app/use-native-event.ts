// A subscription to one named event of the native core for as long as the component is mounted (and the
// page runs inside the shell); a subscription that answers after the unmount is ended at once.
import { useEffect } from 'react';
import { useLatest } from './use-latest';
import { appLogger } from '../lib/logger';
import { listen } from '../native/bridge';

export function useNativeEvent<T>(enabled: boolean, event: string, onPayload: (payload: T) => void, failureText: string): void {
  const handler = useLatest(onPayload);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let stop: (() => void) | null = null;
    listen<T>(event, (received) => handler.current(received.payload))
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch((error) => appLogger.warn(failureText, error));
    return () => {
      live = false;
      stop?.();
    };
  }, [enabled, event, handler, failureText]);
}
