// One fake web service for a whole test file: started before its tests, put back to its seeded state
// (routes added by a test included) before each, and closed after the last.
import { afterAll, beforeAll, beforeEach } from 'vitest';
// @ts-expect-error plain JavaScript module without types
import { startFakeService } from '../../../tests/service/server.mjs';

export type Service = Awaited<ReturnType<typeof startFakeService>>;

export function serveFakeServicePerFile(bind: (service: Service) => void, ports: number[] = [0]): void {
  let service: Service;
  beforeAll(async () => {
    service = await startFakeService({ ports });
    bind(service);
  });
  afterAll(async () => {
    await service.close();
  });
  beforeEach(() => {
    service.reset();
    service.clearRoutes();
  });
}
