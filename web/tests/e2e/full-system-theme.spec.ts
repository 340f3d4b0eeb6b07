// The "System" theme in the real window on a dark desktop whose GTK theme is a dark variant and whose
// prefer-dark flag is off (as a desktop's settings file leaves them): the window answers "dark" and the
// main layout shows the dark palette. A screenshot for looking at.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';
import { AppHome, RealApp } from './support/real-app';
import { shoot, signInWithToken } from './support/window-steps';

type FakeService = Awaited<ReturnType<typeof startFakeService>>;

let service: FakeService;
let home: AppHome;
let app: RealApp;

beforeAll(async () => {
  service = await startFakeService({ ports: [0] });
  home = new AppHome();
  const gtkConfig = join(home.dir, 'config', 'gtk-3.0');
  mkdirSync(gtkConfig, { recursive: true });
  writeFileSync(join(gtkConfig, 'settings.ini'), '[Settings]\ngtk-theme-name=Adwaita-dark\ngtk-application-prefer-dark-theme=false\n');
  app = await RealApp.launch(home);
  await app.useService(service.urls[0], { zamrel_theme: 'system', zamrel_auto_update: 'false' });
});

afterAll(async () => {
  await app?.stop();
  home?.remove();
  await service?.close();
});

describe('the System theme on a dark desktop', () => {
  it('shows the dark palette', async () => {
    const web = app.driver;
    await signInWithToken(web);
    expect(await web.invoke('plugin:window|theme')).toBe('dark');
    await web.until('the dark palette', () => web.script<boolean>('return document.documentElement.classList.contains("dark");'));
    await shoot(web, 'full-system-theme-dark-desktop.png');
    expect(await web.script<boolean>('return document.documentElement.classList.contains("dark");')).toBe(true);
  });
});
