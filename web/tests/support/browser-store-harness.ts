// A browser store wired to the fake web service over real HTTP, as App wires it: direct calls to the
// first URL, failover over the service's URLs, toasts and the video selection recorded for the test.
import { BrowserStore } from '../../src/browsing/browser-store';
import { ControlPlaneClient } from '../../src/services/control-plane-client';
import type { ToastInput } from '../../src/services/toast-store';

export interface StoreHarness {
  store: BrowserStore;
  toasts: ToastInput[];
  selection: { ids: string[]; selectedIds(): string[]; clear(): void };
}

export function storeOn(urls: string[], token = 'test-token'): StoreHarness {
  const toasts: ToastInput[] = [];
  const client = new ControlPlaneClient(urls);
  const selection = {
    ids: [] as string[],
    selectedIds() {
      return this.ids;
    },
    clear() {
      this.ids = [];
    },
  };
  const store = new BrowserStore({
    apiUrl: () => urls[0],
    token: () => token,
    fetch: (url, init) => fetch(url, init),
    failoverFetch: (path, init) => client.fetch(path, init ?? {}, (url, options) => fetch(url, options)),
    showToast: (toast) => {
      toasts.push(toast);
    },
    logger: { warn() {}, error() {} },
    videoSelection: () => selection,
  });
  return { store, toasts, selection };
}

// A request the fake service holds until the test lets it go.
export function gate() {
  let open!: () => void;
  let arrive!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  const reached = new Promise<void>((resolve) => (arrive = resolve));
  return {
    open,
    reached,
    async pass() {
      arrive();
      await opened;
    },
  };
}
