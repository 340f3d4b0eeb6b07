// A test-only page entry: puts the real download service and the bridge module on `window`, so that a
// journey can drive a download before the page has any download UI. Built by the journey, never by dist/.
import { DownloadService } from '../../../src/downloads/download-service';
import { invoke, listen } from '../../../src/native/bridge';

declare global {
  interface Window {
    __downloads?: { DownloadService: typeof DownloadService; invoke: typeof invoke; listen: typeof listen };
  }
}

window.__downloads = { DownloadService, invoke, listen };
