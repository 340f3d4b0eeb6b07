// The project list of a workspace, as the projects view shows it. Plain fetch to the API base URL; the
// answer's list may sit under `data.projects`, `data` or `projects`.
import type { ProjectRecord } from '../app/types';
import { throwForStatus, type FetchFunction } from './control-plane-client';
import { bearerHeaders, webServicePaths } from './web-service-api';

export async function loadProjectList(apiUrl: string, token: string, workspaceId: string, fetchFn: FetchFunction): Promise<ProjectRecord[]> {
  const response = throwForStatus(
    await fetchFn(apiUrl + webServicePaths.projects(workspaceId), { headers: bearerHeaders(token) }),
    'Project list',
  );
  const answer = (await response.json()) as { data?: unknown; projects?: unknown } | null;
  const data = answer?.data as { projects?: unknown } | unknown[] | undefined;
  if (Array.isArray(data)) return data as ProjectRecord[];
  if (Array.isArray(data?.projects)) return data.projects as ProjectRecord[];
  if (Array.isArray(answer?.projects)) return answer.projects as ProjectRecord[];
  return [];
}
