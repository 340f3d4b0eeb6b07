// The chosen workspace's projects, loaded whenever the workspace or the session changes. An answer for a
// workspace or session that has been left since is dropped.
import { useCallback, useEffect, useState } from 'react';
import type { ProjectRecord } from './types';
import { appLogger } from '../lib/logger';
import { browserFetch } from '../services/browser-fetch';
import { loadProjectList } from '../services/projects';

export interface ProjectList {
  projects: ProjectRecord[];
  loading: boolean;
  clear: () => void;
}

export function useProjectList(apiUrl: string, sessionToken: string, workspaceId: string): ProjectList {
  const [projects, setProjects] = useState<ProjectRecord[]>([]);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (!workspaceId || !sessionToken) return;
    let live = true;
    setLoading(true);
    loadProjectList(apiUrl, sessionToken, workspaceId, browserFetch)
      .then((list) => {
        if (live) setProjects(list);
      })
      .catch((error) => appLogger.error('Failed to fetch projects', error))
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [workspaceId, sessionToken, apiUrl]);

  const clear = useCallback(() => setProjects([]), []);
  return { projects, loading, clear };
}
