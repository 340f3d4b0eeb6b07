// What the real-window queue benchmarks share: their log lines, the machine's load to go with them, the
// figures lines they hand to run-window-benchmark.sh, and a saved state of paused transfers written
// into a fresh home before the application starts.
import { appendFileSync, chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import type { AppHome } from '../../web/tests/e2e/support/real-app';
import { queuedUpload } from '../../web/tests/support/transfer-records';

export function log(line: string): void {
  process.stderr.write(`${line}\n`);
}

export const load = () =>
  `load average ${loadavg()
    .map((v) => v.toFixed(1))
    .join(' ')} on ${cpus().length} cores`;

// The figures lines, logged and added to the result file that the runner prints last.
export function publish(lines: string[]): void {
  for (const line of lines) log(line);
  if (process.env.BENCH_RESULT_FILE) appendFileSync(process.env.BENCH_RESULT_FILE, `${lines.join('\n')}\n`);
}

// A saved state of `downloads` paused downloads and `uploads` paused uploads, queued one after another, as
// the application itself writes it; every download's target lies under the home's download folder.
export function writePausedQueue(home: AppHome, downloads: number, uploads: number): void {
  const now = Date.now();
  const folder = home.downloads;
  const items = Array.from({ length: downloads }, (_, n) => {
    const filename = `clip-${String(n + 1).padStart(5, '0')}.mov`;
    return {
      videoId: `v-${n + 1}`,
      filename,
      relativePath: `Batch/${filename}`,
      rootName: 'Scale Reel',
      downloadFolder: folder,
      localPath: join(folder, 'Scale Reel', 'Batch', filename),
      sizeBytes: '4096',
      downloadUrl: '',
      progress: 25,
      downloadedBytes: 1024,
      status: 'paused',
      autoResume: false,
      queuedAt: now - downloads - uploads + n,
    };
  });
  const queuedUploads = Array.from({ length: uploads }, (_, n) =>
    queuedUpload(`u-${n + 1}`, {
      fileName: `take-${String(n + 1).padStart(5, '0')}.mov`,
      filePath: join(home.dir, 'Movies', `take-${n + 1}.mov`),
      fileSize: 4096,
      status: 'paused',
      autoResume: false,
      queuedAt: now - uploads + n,
    }),
  );
  mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  chmodSync(home.dataDir, 0o700);
  const file = join(home.dataDir, 'download-state.json');
  writeFileSync(file, JSON.stringify({ version: 2, savedAt: now, items, uploads: queuedUploads }), { mode: 0o600 });
}
