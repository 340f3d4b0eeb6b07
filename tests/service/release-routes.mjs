// The fake web service's releases: the release manifest at the API address and its copy on the web
// site ("/downloads/latest.json"), neither behind sign-in, and the installer file they point at
// ("/releases/<name>"). Until a test publishes a release, both manifests answer 404.
import { createHash } from 'node:crypto';
import { createReadStream, readFileSync, statSync } from 'node:fs';
import { basename } from 'node:path';

const PLATFORM = 'darwin-aarch64';
const MANIFEST_ROUTES = new Set(['GET /api/desktop/latest-version', 'GET /downloads/latest.json']);
const INSTALLER_ROUTE = /^(GET|HEAD) \/releases\/([^/]+)$/;

function sha256Of(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

export function createReleaseRoutes({ host }) {
  let release = null;

  function manifest(port) {
    const url = `http://${host}:${port}/releases/${encodeURIComponent(release.name)}`;
    const artifact = { url, sha256: release.sha256, ...(release.platformVersion ? { version: release.platformVersion } : {}) };
    return {
      version: release.version,
      notes: release.notes,
      pubDate: release.pubDate,
      mandatory: release.mandatory,
      platforms: { [PLATFORM]: artifact },
    };
  }

  function serveInstaller(req, res, name) {
    if (!release || name !== release.name) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('no such installer');
    }
    // One plain GET is all the installer download makes: no ranges.
    const size = statSync(release.file).size;
    res.writeHead(200, { 'Content-Type': 'application/x-apple-diskimage', 'Content-Length': String(size) });
    if (req.method === 'HEAD' || size === 0) return res.end();
    return createReadStream(release.file).pipe(res);
  }

  const controls = {
    // Publishes `file` as the latest release `version`; `sha256` defaults to the file's own digest
    // (give another to publish a tampered one), `name` to the file's name.
    setRelease({ version, file, sha256, name, notes, pubDate, mandatory = false, platformVersion } = {}) {
      if (typeof version !== 'string' || version === '') throw new Error('a release needs a version');
      if (typeof file !== 'string' || file === '') throw new Error('a release needs an installer file');
      release = {
        version,
        file,
        sha256: sha256 ?? sha256Of(file),
        name: name ?? basename(file),
        notes: notes ?? `Release ${version}`,
        pubDate: pubDate ?? new Date().toISOString(),
        mandatory: Boolean(mandatory),
        platformVersion,
      };
      return { version: release.version, name: release.name, sha256: release.sha256 };
    },
    clearRelease() {
      release = null;
    },
  };

  return {
    controls,
    reset: controls.clearRelease,
    // Answers the request and returns true when it is one of the release routes.
    handleRoute({ req, res, key, port, json }) {
      if (MANIFEST_ROUTES.has(key)) {
        if (!release) json(404, { error: 'no release published' });
        else json(200, manifest(port));
        return true;
      }
      const installer = INSTALLER_ROUTE.exec(key);
      if (!installer) return false;
      let name = installer[2];
      try {
        name = decodeURIComponent(name);
      } catch {
        // left as it came
      }
      serveInstaller(req, res, name);
      return true;
    },
    // POST /__control/release {version, file, sha256?, …}; DELETE /__control/release.
    handleControl({ key, body, json }) {
      if (key === 'POST /__control/release') return json(200, controls.setRelease(body));
      if (key === 'DELETE /__control/release') {
        controls.clearRelease();
        return json(200, { release: null });
      }
      return false;
    },
  };
}
