// How the front end talks to the web service's REST API: the bearer header, how an answer's body, payload
// and failure text are read, and the paths of the calls, with ids percent-encoded into the path and query
// values through URLSearchParams. Failures of non-2xx answers keep their status for the retry policy.
import { isFields } from '../lib/record-fields';
import { apiPath, WebServiceError, withQuery } from './control-plane-client';

export function bearerHeaders(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}

export type AnswerBody = Record<string, unknown>;

// A body that is empty, not JSON, or JSON but not an object reads as an empty record.
export async function readAnswerBody(response: Response): Promise<AnswerBody> {
  try {
    const body: unknown = await response.json();
    return isFields(body) ? body : {};
  } catch {
    return {};
  }
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// The answer's own failure text: `error`, else `message`, else the fallback.
export function answerFailureText(body: AnswerBody, fallback: string): string {
  return nonEmptyText(body.error) ?? nonEmptyText(body.message) ?? fallback;
}

export function answerPayload<T = unknown>(body: AnswerBody): T | undefined {
  return body.data as T | undefined;
}

export function answerError(response: Response, body: AnswerBody, fallback: string): WebServiceError {
  return new WebServiceError(answerFailureText(body, fallback), response.status);
}

// The payload of a 2xx answer; any other status throws the answer's failure text with the status.
export async function readPayload<T = unknown>(response: Response, fallback: string): Promise<T | undefined> {
  const body = await readAnswerBody(response);
  if (!response.ok) throw answerError(response, body, fallback);
  return answerPayload<T>(body);
}

type Id = string | number;

export const webServicePaths = {
  videoDownloads: (videoId: Id) => apiPath`/api/videos/${videoId}/downloads`,
  projectDownloadManifest: (projectId: Id) => apiPath`/api/projects/${projectId}/download-manifest`,
  projects: (workspaceId?: Id) => withQuery('/api/projects', { workspaceId }),
  project: (projectId: Id) => apiPath`/api/projects/${projectId}`,
  projectFolders: (projectId: Id) => apiPath`/api/projects/${projectId}/folders`,
  folder: (folderId: Id) => apiPath`/api/folders/${folderId}`,
  folderVideos: (folderId: Id) => apiPath`/api/folders/${folderId}/videos`,
  videos: (query: Record<string, string | number | undefined | null> = {}) => withQuery('/api/videos', query),
  videosInfinite: (query: Record<string, string | number | undefined | null> = {}) => withQuery('/api/videos/infinite', query),
  videoStats: (projectId: Id) => withQuery('/api/videos/stats', { projectId }),
  video: (videoId: Id) => apiPath`/api/videos/${videoId}`,
  chunkedUpload: (step: string) => apiPath`/api/videos/chunked-upload/${step}`,
  latestVersion: () => '/api/desktop/latest-version',
} as const;
