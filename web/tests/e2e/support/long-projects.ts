// Long projects in the real window: seeded into the fake web service as records only (so that 10,000
// videos cost no more than 10,000 entries), the pages of them the view asked for, and the window at its
// least size.
import { execFileSync } from 'node:child_process';
import { displayOf, type RealApp } from './real-app';
import type { WebDriver } from './webdriver';
// @ts-expect-error plain JavaScript module without types
import { videoRecord } from '../../../../tests/service/sample-workspace.mjs';

export interface LongProject {
  id: string;
  name: string;
  prefix: string;
  count: number;
}

// The window's least size.
export const LEAST_WINDOW = { width: 900, height: 600 };

interface FakeService {
  data: { projects: Record<string, unknown[]>; library: unknown[] };
  requests: Array<{ path: string; query: string }>;
}

// The service lists a project newest first: video n is the (count - n)th.
export const longVideoName = (project: LongProject, n: number) => `${project.prefix}-${String(n).padStart(5, '0')}.mov`;

export function addLongProject(service: FakeService, project: LongProject): void {
  const { id, name, count } = project;
  service.data.projects['ws-1'].push({ id, name, workspaceId: 'ws-1', archived: false, updatedAt: new Date().toISOString(), photoUrl: null });
  for (let n = 0; n < count; n += 1) {
    service.data.library.push(
      videoRecord(
        { id: `${id}-v${n}`, filename: longVideoName(project, n), folderId: null, status: n % 7 ? 'READY' : 'PROCESSING', size: 4096 + n, duration: 60 },
        id,
        20_000 + n,
      ),
    );
  }
}

// Pages of the project asked for so far.
export const pagesAsked = (service: FakeService, project: LongProject) =>
  service.requests.filter((request) => request.path === '/api/videos/infinite' && request.query.includes(`projectId=${project.id}`)).length;

// The window at its least size, the page told of it.
export async function useLeastWindowSize(app: RealApp, web: WebDriver): Promise<void> {
  const env = { ...process.env, ...displayOf(app.pid) };
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Zamrel$'], { env, encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['windowsize', '--sync', window, String(LEAST_WINDOW.width), String(LEAST_WINDOW.height)], { env });
  await web.until('the page to take the window size', async () => (await web.script<number>('return window.innerWidth;')) <= LEAST_WINDOW.width);
}
