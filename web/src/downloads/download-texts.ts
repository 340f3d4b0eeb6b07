// The texts a download item shows while its attempts go wrong, and the attempt bound they quote. Apart
// from the service so that the failure ladder, which words most of them, needs nothing of the service.

export const MAX_DOWNLOAD_ATTEMPTS = 10;

export const DOWNLOAD_TEXTS = {
  stallNotice: 'No progress — restarting automatically…',
  stalled: 'Stalled — restarting automatically…',
  singleStream: 'Server needs single-stream — switching…',
  driveWait: (label: string) => `Drive ${label} isn't connected — plug it back in to resume automatically…`,
  sourceChanged: 'Source file changed — restarting download…',
  diskFull: 'Disk full — free space to resume automatically…',
  refreshing: (attempt: number) => `Refreshing download link... (attempt ${attempt})`,
  diskBusy: (seconds: number, attempt: number) => `Disk busy, retrying in ${seconds}s (attempt ${attempt}/${MAX_DOWNLOAD_ATTEMPTS})`,
  serverBusy: (seconds: number, attempt: number) => `Server busy, retrying in ${seconds}s (attempt ${attempt}/${MAX_DOWNLOAD_ATTEMPTS})`,
  networkError: (seconds: number, attempt: number) => `Network error, retrying in ${seconds}s (attempt ${attempt}/${MAX_DOWNLOAD_ATTEMPTS})`,
  connectionIssue: 'Connection issue — restarting automatically…',
  failedToast: (message: string) => `Download failed: ${message}`,
} as const;
