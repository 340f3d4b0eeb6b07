// Signing in in the real window: the token typed into the sign-in screen is kept in the Secret Service
// and signs the next start in by itself; the media helper answers on the port its lockfile names while
// the window runs.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';
import { AppHome, RealApp } from './support/real-app';
import { signInWithToken } from './support/window-steps';

type FakeService = Awaited<ReturnType<typeof startFakeService>>;

let service: FakeService;
let home: AppHome;

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
  home = new AppHome();
});

afterAll(async () => {
  home?.remove();
  await service?.close();
});

describe('the real window', () => {
  it('signs in with a token that survives a restart, and runs the media helper meanwhile', async () => {
    const first = await RealApp.launch(home);
    try {
      const web = first.driver;
      await first.useService(service.urls[0]);
      await signInWithToken(web);
      await web.text('Launch Film');

      const lock = JSON.parse(readFileSync(home.lockfile, 'utf8')) as { port: number; token: string; pid?: number };
      const health = await fetch(`http://127.0.0.1:${lock.port}/health`).then((r) => r.json());
      expect(health).toMatchObject({ status: 'ok', pid: first.pid });
      const models = (token: string) => fetch(`http://127.0.0.1:${lock.port}/v1/models`, { headers: { Authorization: `Bearer ${token}` } });
      expect((await models(lock.token)).status).toBe(200);
      expect((await models('not-the-token')).status).toBe(401);

      // Closing the window with nothing running ends the process at once.
      await web.invoke('plugin:window|close').catch(() => undefined);
      expect(await first.exited()).toBe(0);
    } finally {
      await first.stop();
    }

    const second = await RealApp.launch(home);
    try {
      await second.driver.css('[data-testid="main-layout"]', 30_000);
      await second.driver.text('Launch Film');
      expect(service.requests.some((r: { path: string; headers?: Record<string, string> }) => r.path === '/api/user/profile')).toBe(true);
    } finally {
      await second.stop();
    }
  });
});
