// The fake web service's browsing routes: projects, folder trees, video lists (plain, per folder, and the
// infinite list with cursors), stats, project download manifests, and the edits of projects, folders and
// videos. Records live in the service's data (sample-workspace.mjs); a caller sees only the projects of
// its own workspaces.

function ownWorkspaceIds(data, userId) {
  return new Set((data.workspaces[userId] ?? []).map((w) => w.id));
}

export function findProject(data, userId, projectId) {
  const allowed = ownWorkspaceIds(data, userId);
  for (const [workspaceId, list] of Object.entries(data.projects)) {
    if (!allowed.has(workspaceId)) continue;
    const project = list.find((p) => p.id === projectId);
    if (project) return { project, list };
  }
  return null;
}

function projectVideos(data, projectId) {
  // Newest first, the order the service lists in.
  return data.library.filter((v) => v.projectId === projectId).sort((a, b) => b.createdAt.localeCompare(a.createdAt) || b.id.localeCompare(a.id));
}

function withCounts(data, project) {
  const count = data.library.filter((v) => v.projectId === project.id).length;
  return { ...project, videoCount: count, _count: { videos: count } };
}

function folderTree(data, projectId) {
  const folders = data.folders.filter((f) => f.projectId === projectId);
  const node = (folder) => {
    const own = data.library.filter((v) => v.folderId === folder.id);
    return {
      id: folder.id,
      name: folder.name,
      parentId: folder.parentId,
      videoCount: own.length,
      totalSize: own.reduce((sum, v) => sum + Number(v.size ?? 0), 0),
      children: folders.filter((f) => f.parentId === folder.id).map(node),
    };
  };
  return folders.filter((f) => f.parentId === null).map(node);
}

function descendantIds(data, folderId) {
  const ids = [folderId];
  for (let i = 0; i < ids.length; i += 1) {
    for (const f of data.folders) if (f.parentId === ids[i]) ids.push(f.id);
  }
  return ids;
}

function findFolder(data, userId, folderId) {
  const folder = data.folders.find((f) => f.id === folderId);
  return folder && findProject(data, userId, folder.projectId) ? folder : null;
}

function findVideo(data, userId, videoId) {
  const video = data.library.find((v) => v.id === videoId);
  return video && findProject(data, userId, video.projectId) ? video : null;
}

function limitOf(searchParams, fallback) {
  const value = Number(searchParams.get('limit'));
  return Number.isInteger(value) && value > 0 ? Math.min(value, 1000) : fallback;
}

function blank(value) {
  return typeof value !== 'string' || value.trim() === '';
}

function decode(segment) {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

let nextId = 1;
function freshId(prefix) {
  nextId += 1;
  return `${prefix}-new-${nextId}`;
}

// Answers the request when it is a browsing route and says so; false leaves it to the other routes.
// `ctx`: {req, key, searchParams, userId, data, body() → parsed JSON or null, json(status, body),
// downloadOptions(videoId) → the video's download options}.
export async function handleBrowsingRoute(ctx) {
  const { key, searchParams, userId, data, json } = ctx;
  const now = () => new Date().toISOString();
  let m;

  if (key === 'GET /api/projects') {
    const workspaceId = searchParams.get('workspaceId') ?? '';
    if (!ownWorkspaceIds(data, userId).has(workspaceId)) return json(404, { error: 'workspace not found' });
    return json(200, { data: { projects: (data.projects[workspaceId] ?? []).map((p) => withCounts(data, p)) } });
  }

  if (key === 'POST /api/projects') {
    const body = await ctx.body();
    if (!body || blank(body.name)) return json(400, { message: 'A project needs a name' });
    if (!ownWorkspaceIds(data, userId).has(body.workspaceId)) return json(404, { error: 'workspace not found' });
    const project = { id: freshId('p'), name: body.name, workspaceId: body.workspaceId, archived: false, updatedAt: now(), photoUrl: null };
    (data.projects[body.workspaceId] ??= []).push(project);
    return json(201, { data: withCounts(data, project) });
  }

  if ((m = /^(PATCH|DELETE) \/api\/projects\/([^/]+)$/.exec(key))) {
    const found = findProject(data, userId, decode(m[2]));
    if (!found) return json(404, { error: 'project not found' });
    if (m[1] === 'DELETE') {
      found.list.splice(found.list.indexOf(found.project), 1);
      data.library = data.library.filter((v) => v.projectId !== found.project.id);
      data.folders = data.folders.filter((f) => f.projectId !== found.project.id);
      return json(200, { data: { id: found.project.id } });
    }
    const body = await ctx.body();
    if (!body || blank(body.name)) return json(400, { message: 'A project needs a name' });
    Object.assign(found.project, { name: body.name, updatedAt: now() });
    return json(200, { data: withCounts(data, found.project) });
  }

  if ((m = /^(GET|POST) \/api\/projects\/([^/]+)\/folders$/.exec(key))) {
    const found = findProject(data, userId, decode(m[2]));
    if (!found) return json(404, { error: 'project not found' });
    if (m[1] === 'GET') return json(200, { data: folderTree(data, found.project.id) });
    const body = await ctx.body();
    if (!body || blank(body.name)) return json(400, { message: 'A folder needs a name' });
    const parentId = body.parentId ?? null;
    if (parentId !== null && !data.folders.some((f) => f.id === parentId && f.projectId === found.project.id)) {
      return json(404, { error: 'parent folder not found' });
    }
    const folder = { id: freshId('f'), name: body.name, parentId, projectId: found.project.id, createdAt: now() };
    data.folders.push(folder);
    return json(201, { data: { id: folder.id, name: folder.name, parentId, children: [], videoCount: 0, totalSize: 0 } });
  }

  if ((m = /^GET \/api\/projects\/([^/]+)\/download-manifest$/.exec(key))) {
    const found = findProject(data, userId, decode(m[1]));
    if (!found) return json(404, { success: false, error: 'project not found' });
    const options = data.projectOptions[found.project.id] ?? {};
    if (!options.manifestItems) return json(200, { success: true, data: { rootName: found.project.name } });
    const items = projectVideos(data, found.project.id)
      .filter((v) => String(v.status).toLowerCase() === 'ready')
      .map((v) => {
        const source = ctx.downloadOptions(v.id)?.find((o) => o.type === 'source');
        return { videoId: v.id, filename: v.filename, folderId: v.folderId, size: Number(v.size), downloadUrl: source?.downloadUrl, downloadUrlExpiresAt: source?.downloadUrlExpiresAt };
      });
    return json(200, { success: true, data: { rootName: found.project.name, items } });
  }

  if ((m = /^DELETE \/api\/folders\/([^/]+)$/.exec(key))) {
    const folder = findFolder(data, userId, decode(m[1]));
    if (!folder) return json(404, { error: 'folder not found' });
    const gone = new Set(descendantIds(data, folder.id));
    data.folders = data.folders.filter((f) => !gone.has(f.id));
    data.library = data.library.filter((v) => !gone.has(v.folderId));
    return json(200, { data: { id: folder.id } });
  }

  if ((m = /^GET \/api\/folders\/([^/]+)\/videos$/.exec(key))) {
    const folder = findFolder(data, userId, decode(m[1]));
    if (!folder) return json(404, { error: 'folder not found' });
    return json(200, { data: projectVideos(data, folder.projectId).filter((v) => v.folderId === folder.id) });
  }

  if (key === 'GET /api/videos/stats') {
    const found = findProject(data, userId, searchParams.get('projectId') ?? '');
    if (!found) return json(404, { error: 'project not found' });
    const videos = projectVideos(data, found.project.id);
    return json(200, { data: { count: videos.length, totalSize: videos.reduce((sum, v) => sum + Number(v.size ?? 0), 0) } });
  }

  if (key === 'GET /api/videos/infinite') {
    const found = findProject(data, userId, searchParams.get('projectId') ?? '');
    if (!found) return json(404, { error: 'project not found' });
    const videos = projectVideos(data, found.project.id);
    const cursor = searchParams.get('cursor');
    const start = cursor ? videos.findIndex((v) => v.id === cursor) + 1 : 0;
    if (cursor && start === 0) return json(400, { error: 'unknown cursor' });
    const page = videos.slice(start, start + limitOf(searchParams, 50));
    const hasMore = start + page.length < videos.length;
    const nextCursor = hasMore ? page.at(-1).id : null;
    if (data.projectOptions[found.project.id]?.cursorInData) return json(200, { data: { videos: page, nextCursor, hasMore } });
    return json(200, { data: page, nextCursor, hasMore });
  }

  if (key === 'GET /api/videos') {
    const found = findProject(data, userId, searchParams.get('projectId') ?? '');
    if (!found) return json(404, { error: 'project not found' });
    let videos = projectVideos(data, found.project.id);
    if (searchParams.has('folderId')) videos = videos.filter((v) => v.folderId === searchParams.get('folderId'));
    return json(200, { data: videos.slice(0, limitOf(searchParams, videos.length || 1)) });
  }

  if ((m = /^(PATCH|DELETE) \/api\/videos\/([^/]+)$/.exec(key))) {
    const video = findVideo(data, userId, decode(m[2]));
    if (!video) return json(404, { error: 'video not found' });
    if (m[1] === 'DELETE') {
      data.library.splice(data.library.indexOf(video), 1);
      return json(200, { data: { id: video.id } });
    }
    const body = await ctx.body();
    if (!body || blank(body.filename)) return json(400, { message: 'A video needs a file name' });
    Object.assign(video, { filename: body.filename, name: body.filename, updatedAt: now() });
    return json(200, { data: video });
  }

  return false;
}
