// The notice shown when the page is opened anywhere but inside the application's own window.
import { HardDrive } from 'lucide-react';

export function NativeRequiredScreen() {
  return (
    <div className="flex h-full w-full items-center justify-center bg-background text-foreground">
      <div className="flex flex-col items-center gap-6 p-12 text-center">
        <div className="flex h-16 w-16 items-center justify-center rounded-2xl border border-border bg-muted">
          <HardDrive size={28} />
        </div>
        <h1 className="text-page-title font-semibold">Native Environment Required</h1>
        <p className="max-w-md text-sm text-muted-foreground">
          Launch Zamrel Downloader through its native shell to reach the file system, transfers and updates.
        </p>
        <code className="rounded-md bg-muted px-3 py-1.5 font-mono text-code text-brand">scripts/run</code>
      </div>
    </div>
  );
}
