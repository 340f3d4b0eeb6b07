// The steps of the transfer model, each drawn with a weight and planned from the world as it is: the user's
// enqueue flows and queue actions (as the transfers panel offers them), the native side's engines and chunk
// requests, time passing, the network and the drive coming and going, page reloads and app restarts; and,
// with the browser on, the browser's views and selections with the bulk actions on them.
import type { DownloadItem } from '../../src/downloads/download-item';
import { changeVideoListOptions } from '../../src/downloads/video-selection';
import type { ConflictStrategy } from '../../src/services/settings';
import { downloadRowInputs, mergeTransferQueue, summarizeQueue, uploadRowInputs, type RowAction } from '../../src/transfers/queue-entries';
import type { UploadItem } from '../../src/uploads/upload-item';
import type { StepInfo } from './transfer-model-checks';
import {
  allFolders,
  DRIVE_ROOT,
  foldersOf,
  LOCAL_ROOT,
  NATIVE_TEXTS,
  PROJECT,
  PROJECTS,
  UPLOAD_FILES,
  UPLOAD_FOLDER,
  type ManifestMode,
  type ModelEngine,
  type ModelVideo,
} from './transfer-model-native';
import type { ModelSequence } from './transfer-model-run';
import { folderAndBelow, viewOf } from './transfer-model-selection';
import { modelTree, panelActions, pressPanelClear, treeFolder } from './transfer-model-world';

export interface Planned {
  label: string;
  info: StepInfo;
  /** Runs the step; answers what it found wrong on the way (a reload or restart compares before and after). */
  run: () => Promise<string[]>;
}

type Planner = (s: ModelSequence) => Planned | null;

const STRATEGIES: readonly ConflictStrategy[] = ['resume', 'rename', 'overwrite'];
const MANIFESTS: readonly ManifestMode[] = ['links', 'plain', 'discover', 'fail'];
const OTHER: StepInfo = { kind: 'other' };

function step(label: string, info: StepInfo, work: () => unknown, s: ModelSequence): Planned {
  return {
    label,
    info,
    run: async () => {
      await s.front.run(work);
      return [];
    },
  };
}

function listed(video: ModelVideo) {
  return { id: video.id, filename: video.filename, name: video.filename, size: video.size, status: video.status, folderId: video.folderId };
}

// The project the flows act on: the one the browser shows, or p-1 without the browser.
function openProjectId(s: ModelSequence): string {
  return s.withBrowser ? String(s.front.app.browser.getOpenProject()?.id ?? '') : PROJECT.id;
}

const catalog = (s: ModelSequence) => s.native.web.videosOf(openProjectId(s));

function videosBelow(s: ModelSequence, folderIds: readonly string[]): string[] {
  const ids = new Set(folderIds.flatMap((id) => folderAndBelow(foldersOf(openProjectId(s)), id)));
  return catalog(s)
    .filter((video) => video.folderId !== null && ids.has(video.folderId))
    .map((video) => video.id);
}

// The folder record the folder's button hands over: the browser's, else the model's own.
function folderRecord(s: ModelSequence, id: string) {
  return (s.withBrowser ? treeFolder(id, s.front.app.browser.getFolderTree()) : undefined) ?? treeFolder(id, modelTree(openProjectId(s)));
}

// An enqueue flow under a conflict strategy the user picked first (a separate render, as in the settings tab).
function enqueue(s: ModelSequence, label: string, queues: string[], flow: () => Promise<unknown>): Planned {
  const strategy = s.rng.pick(STRATEGIES);
  return {
    label: `${label} (${strategy})`,
    info: { kind: 'enqueue', queues },
    run: async () => {
      for (const id of queues) s.requested.set(id, (s.requested.get(id) ?? 0) + 1);
      await s.front.run(() => s.front.app.downloadSettings.changeConflictStrategy(strategy));
      await s.front.run(() => flow().catch(() => {}));
      return [];
    },
  };
}

const downloads = (s: ModelSequence) => s.front.app.downloadQueue.getQueue();
const uploads = (s: ModelSequence) => s.front.app.uploadQueue.getQueue();
const offering = (s: ModelSequence, action: RowAction) => downloads(s).filter((item) => downloadRowInputs(item).actions.has(action));
const offeringUpload = (s: ModelSequence, action: RowAction) => uploads(s).filter((item) => uploadRowInputs(item).actions.has(action));

function pickOr<T>(s: ModelSequence, items: readonly T[]): T | null {
  return items.length > 0 ? s.rng.pick(items) : null;
}

const enqueueSteps: Array<[number, Planner]> = [
  [
    5,
    (s) => {
      const videos = catalog(s);
      if (videos.length === 0) return null;
      const video = s.rng.pick(videos);
      return enqueue(s, `enqueue video ${video.id}`, [video.id], () => s.front.app.queue.enqueueVideoDownload(listed(video)));
    },
  ],
  [
    2,
    (s) => {
      const folders = allFolders(foldersOf(openProjectId(s)));
      if (folders.length === 0) return null;
      const folder = s.rng.pick(folders);
      const manifest = s.rng.pick(MANIFESTS);
      return enqueue(s, `enqueue folder ${folder.name} (manifest ${manifest})`, videosBelow(s, [folder.id]), () => {
        s.native.web.manifestMode = manifest;
        return s.front.app.queue.downloadFolder(folderRecord(s, folder.id)!);
      });
    },
  ],
  [
    1.5,
    (s) => {
      const manifest = s.rng.pick(MANIFESTS);
      const ids = catalog(s).map((v) => v.id);
      return enqueue(s, `enqueue project (manifest ${manifest})`, ids, () => {
        s.native.web.manifestMode = manifest;
        return s.front.app.queue.downloadProject();
      });
    },
  ],
  [
    3,
    (s) => {
      const files = s.rng.sample(UPLOAD_FILES, 1 + s.rng.int(3));
      return step(
        `upload files ${files.map((f) => f.split('/').at(-1)).join(', ')}`,
        { kind: 'upload' },
        () => {
          s.native.nextPick = files;
          return s.front.app.uploads.addUploadFiles();
        },
        s,
      );
    },
  ],
  [
    1,
    (s) =>
      step(
        'upload folder shoot',
        { kind: 'upload' },
        () => {
          s.native.nextPick = [UPLOAD_FOLDER];
          return s.front.app.uploads.addUploadFolder();
        },
        s,
      ),
  ],
];

const ENGINE_FAILURES: Array<[string, (s: ModelSequence, e: ModelEngine) => void]> = [
  ['connection reset', (s, e) => s.native.failEngine(e, NATIVE_TEXTS.reset)],
  ['timeout', (s, e) => s.native.failEngine(e, NATIVE_TEXTS.timedOut)],
  ['403', (s, e) => s.native.failEngine(e, NATIVE_TEXTS.forbidden)],
  ['disk full', (s, e) => s.native.failEngine(e, NATIVE_TEXTS.diskFull)],
  ['I/O error', (s, e) => s.native.failEngine(e, NATIVE_TEXTS.ioError)],
  ['source changed', (s, e) => s.native.replaceSource(e)],
];

const nativeSteps: Array<[number, Planner]> = [
  [
    10,
    (s) => {
      const engine = pickOr(s, [...s.native.engines.values()]);
      const share = s.rng.pick([0.05, 0.2, 0.5]);
      return engine && step(`engine of ${engine.videoId} +${share * 100}%`, OTHER, () => s.native.progressEngine(engine, share), s);
    },
  ],
  [
    6,
    (s) => {
      const engine = pickOr(s, [...s.native.engines.values()]);
      return engine && step(`engine of ${engine.videoId} completes`, OTHER, () => s.native.completeEngine(engine), s);
    },
  ],
  [
    3,
    (s) => {
      const engine = pickOr(s, [...s.native.engines.values()]);
      const [name, fail] = s.rng.pick(ENGINE_FAILURES);
      return engine && step(`engine of ${engine.videoId} fails: ${name}`, OTHER, () => fail(s, engine), s);
    },
  ],
  [
    8,
    (s) => {
      const call = pickOr(s, s.native.chunkCalls);
      return call && step(`chunk ${call.index} of upload ${call.transferId} stored`, OTHER, () => s.native.finishChunk(call), s);
    },
  ],
  [
    2,
    (s) => {
      const call = pickOr(s, s.native.chunkCalls);
      const expired = s.rng.chance(0.4);
      const text = expired ? NATIVE_TEXTS.uploadExpired(call?.offset ?? 0, call?.length ?? 0) : NATIVE_TEXTS.uploadReset;
      return (
        call &&
        step(
          `chunk ${call.index} of upload ${call.transferId} fails: ${expired ? 'URL expired' : 'connection reset'}`,
          OTHER,
          () => s.native.endChunk(call).reject(text),
          s,
        )
      );
    },
  ],
  [
    3,
    (s) => {
      const call = pickOr(s, s.native.verifyCalls);
      return call && step(`verification of ${call.localPath.split('/').at(-1)} answers`, OTHER, () => s.native.answerVerify(call), s);
    },
  ],
  [
    1.5,
    (s) =>
      s.native.web.videos.some((v) => v.uploaded && v.status === 'processing')
        ? step('web service finishes processing', OTHER, () => s.native.web.finishProcessing(), s)
        : null,
  ],
];

// The row buttons, offered as the transfers panel offers them.
const rowSteps: Array<[number, Planner]> = [
  [
    2,
    (s) => {
      const item = pickOr(s, offering(s, 'pause'));
      return item && step(`pause download ${item.videoId}`, OTHER, () => s.front.app.downloads.actions.pauseDownload(item.videoId), s);
    },
  ],
  [
    3,
    (s) => {
      const item = pickOr(s, [...offering(s, 'play'), ...offering(s, 'retry')]);
      return (
        item &&
        step(
          `resume download ${item.videoId} ("${item.status}")`,
          { kind: 'requeue', videoId: item.videoId },
          () => void s.front.app.downloads.actions.pauseOrResumeDownload(item),
          s,
        )
      );
    },
  ],
  [
    2,
    (s) => {
      const item = pickOr(s, offering(s, 'remove'));
      return (
        item &&
        step(
          `remove download ${item.videoId} ("${item.status}")`,
          { kind: 'remove', removes: [item.videoId] },
          () => void s.front.app.downloads.actions.removeDownload(item.videoId),
          s,
        )
      );
    },
  ],
  [
    2,
    (s) => {
      const item = pickOr(s, offering(s, 'verify'));
      return (
        item &&
        step(`verify download ${item.videoId}`, { kind: 'verify', videoId: item.videoId }, () => void s.front.app.downloads.actions.verifyDownload(item), s)
      );
    },
  ],
  [
    1.5,
    (s) => {
      const item = pickOr(s, offeringUpload(s, 'pause'));
      return item && step(`pause upload ${item.id}`, OTHER, () => s.front.app.uploads.pauseUpload(item.id), s);
    },
  ],
  [
    1.5,
    (s) => {
      const item = pickOr(s, offeringUpload(s, 'play'));
      return item && step(`resume upload ${item.id} ("${item.status}")`, OTHER, () => s.front.app.uploads.resumeUpload(item), s);
    },
  ],
  [
    1,
    (s) => {
      const item = pickOr(s, offeringUpload(s, 'retry'));
      return item && step(`retry upload ${item.id}`, OTHER, () => s.front.app.uploads.retryUpload(item), s);
    },
  ],
  [
    1,
    (s) => {
      const item = pickOr(s, offeringUpload(s, 'remove'));
      return (
        item &&
        step(
          `remove upload ${item.id} ("${item.status}")`,
          { kind: 'remove', removesUploads: [item.id] },
          () => void s.front.app.uploads.removeUpload(item.id),
          s,
        )
      );
    },
  ],
];

function selected(s: ModelSequence): { downloads: DownloadItem[]; uploads: UploadItem[] } {
  const { selectedDownloads } = s.front.app.downloads.actions;
  const { selectedUploads } = s.front.app.uploads.actions;
  return { downloads: downloads(s).filter((i) => selectedDownloads.has(i.videoId)), uploads: uploads(s).filter((i) => selectedUploads.has(i.id)) };
}

// The panel's toolbar: with a selection its three buttons, without one the three for everything.
const toolbarSteps: Array<[number, Planner]> = [
  [
    2,
    (s) => {
      const item = pickOr(s, downloads(s));
      return item && step(`select download ${item.videoId}`, OTHER, () => s.front.app.downloads.actions.toggleDownloadSelection(item.videoId), s);
    },
  ],
  [
    1.5,
    (s) => {
      const item = pickOr(s, uploads(s));
      return item && step(`select upload ${item.id}`, OTHER, () => s.front.app.uploads.toggleUploadSelection(item.id), s);
    },
  ],
  [
    1,
    (s) =>
      selected(s).downloads.length + selected(s).uploads.length > 0 ? step('pause selected', OTHER, () => panelActions(s.front.app).pauseSelected(), s) : null,
  ],
  [
    1,
    (s) =>
      selected(s).downloads.length + selected(s).uploads.length > 0
        ? step('resume selected', OTHER, () => panelActions(s.front.app).resumeSelected(), s)
        : null,
  ],
  [
    1,
    (s) => {
      const chosen = selected(s);
      if (chosen.downloads.length + chosen.uploads.length === 0) return null;
      const info: StepInfo = { kind: 'remove', removes: chosen.downloads.map((i) => i.videoId), removesUploads: chosen.uploads.map((i) => i.id) };
      return step(`clear selected (${[...info.removes!, ...info.removesUploads!].join(', ')})`, info, () => panelActions(s.front.app).clearSelected(), s);
    },
  ],
  [
    1,
    (s) =>
      summarizeQueue(mergeTransferQueue(uploads(s), downloads(s))).active > 0 ? step('pause all', OTHER, () => panelActions(s.front.app).pauseAll(), s) : null,
  ],
  [
    1,
    (s) => {
      const resumable = [...uploads(s), ...downloads(s)].some((i) => i.status === 'paused' || i.status === 'failed' || i.status === 'pending');
      return resumable ? step('resume all', OTHER, () => panelActions(s.front.app).resumeAll(), s) : null;
    },
  ],
  [
    0.5,
    (s) => {
      if (downloads(s).length + uploads(s).length === 0) return null;
      const info: StepInfo = { kind: 'remove', removes: downloads(s).map((i) => i.videoId), removesUploads: uploads(s).map((i) => i.id) };
      return step('clear all', info, () => panelActions(s.front.app).clearAll(), s);
    },
  ],
];

function passing(label: string, ms: number): Planner {
  return (s) => ({
    label,
    info: OTHER,
    run: async () => {
      await s.front.passTime(ms);
      return [];
    },
  });
}

const engineOnDrive = (s: ModelSequence) => [...s.native.engines.values()].filter((e) => e.target.startsWith('/Volumes/Ext/'));

const worldSteps: Array<[number, Planner]> = [
  [4, passing('1 s passes', 1_000)],
  [3, passing('5 s pass', 5_000)],
  [3, passing('16 s pass (an idle sweep)', 16_000)],
  [2, passing('50 s pass (beyond the idle mark)', 50_000)],
  [1.5, passing('130 s pass (the download stall limit)', 130_000)],
  [0.5, passing('11 min pass (the upload stuck limit)', 660_000)],
  [
    1,
    (s) =>
      s.native.offline
        ? null
        : step(
            'the network goes away',
            OTHER,
            () => {
              s.native.offline = true;
              for (const engine of [...s.native.engines.values()]) s.native.failEngine(engine, NATIVE_TEXTS.reset);
              for (const call of [...s.native.chunkCalls]) s.native.endChunk(call).reject(NATIVE_TEXTS.uploadReset);
              window.dispatchEvent(new Event('offline'));
            },
            s,
          ),
  ],
  [
    1.5,
    (s) =>
      s.native.offline
        ? step(
            'the network comes back',
            OTHER,
            () => {
              s.native.offline = false;
              window.dispatchEvent(new Event('online'));
            },
            s,
          )
        : null,
  ],
  [
    1,
    (s) =>
      s.native.driveMounted
        ? step(
            'the drive goes away',
            OTHER,
            () => {
              s.native.driveMounted = false;
              for (const engine of engineOnDrive(s)) s.native.failEngine(engine, s.rng.chance(0.5) ? NATIVE_TEXTS.ioError : NATIVE_TEXTS.drive('/Volumes/Ext'));
            },
            s,
          )
        : null,
  ],
  [1.5, (s) => (s.native.driveMounted ? null : step('the drive comes back', OTHER, () => void (s.native.driveMounted = true), s))],
  [
    0.3,
    (s) =>
      s.native.lowSpace
        ? null
        : step(
            'the disk fills up',
            OTHER,
            () => {
              s.native.lowSpace = true;
              for (const engine of [...s.native.engines.values()]) s.native.failEngine(engine, NATIVE_TEXTS.diskFull);
            },
            s,
          ),
  ],
  [1, (s) => (s.native.lowSpace ? step('space is freed', OTHER, () => void (s.native.lowSpace = false), s) : null)],
  [
    0.5,
    (s) => {
      const next = s.front.app.downloadSettings.downloadPath === DRIVE_ROOT ? LOCAL_ROOT : DRIVE_ROOT;
      return step(`download folder becomes ${next}`, OTHER, () => s.front.app.downloadSettings.changeDownloadPath(next), s);
    },
  ],
  [1, (s) => ({ label: 'the page reloads', info: OTHER, run: () => s.reload() })],
  [1, (s) => ({ label: 'the app closes and starts again', info: OTHER, run: () => s.restart() })],
];

// ---- the browser: views, the video and folder selections, and the bulk actions on them --------------

const SEARCHES = ['', '', 'cam', 'take', 'b-roll', 'reel', '.wav'];
const STATUS_FILTERS = ['all', 'all', 'ready', 'processing'] as const;

const browser = (s: ModelSequence) => s.front.app.browser;
const selectedVideos = (s: ModelSequence) => s.front.app.queue.selectedVideos;

// Another place than the one shown: another project, a folder of this one, or its top level.
function otherPlace(s: ModelSequence): { label: string; go: () => unknown } {
  const here = viewOf(browser(s).getState());
  const places = [
    ...PROJECTS.filter((p) => p.id !== here.projectId).map((p) => ({ label: `project ${p.name}`, go: () => browser(s).openProject({ ...p }) })),
    ...allFolders(foldersOf(openProjectId(s)))
      .filter((f) => f.id !== here.folderId)
      .map((f) => ({ label: `folder ${f.name}`, go: () => browser(s).handleFolderClick(f.id) })),
    ...(here.folderId !== null ? [{ label: 'All Files', go: () => browser(s).openFolder(null) }] : []),
  ];
  return s.rng.pick(places);
}

// Select-all as its box is pressed; with `hold`, the answer for the videos beyond the page waits.
async function pressSelectAll(s: ModelSequence, hold: boolean): Promise<void> {
  s.watch.pressSelectAll(s.native, viewOf(browser(s).getState()));
  s.native.web.holdListings = hold;
  try {
    await s.front.run(() => s.front.app.queue.selectAllVideos());
  } finally {
    s.native.web.holdListings = false;
  }
}

const browserSteps: Array<[number, Planner]> = [
  [
    1.5,
    (s) => {
      const project = s.rng.chance(0.6) ? PROJECT : s.rng.pick(PROJECTS);
      return step(`open project ${project.name}`, OTHER, () => browser(s).openProject({ ...project }), s);
    },
  ],
  [
    1.5,
    (s) => {
      const place = otherPlace(s);
      return step(`open ${place.label}`, OTHER, place.go, s);
    },
  ],
  [
    1.5,
    (s) => {
      if (s.rng.chance(0.6)) {
        const search = s.rng.pick(SEARCHES);
        return step(`search "${search}"`, OTHER, () => changeVideoListOptions(browser(s), s.front.app.queue, { videoSearch: search }), s);
      }
      const filter = s.rng.pick(STATUS_FILTERS);
      return step(`show ${filter} videos`, OTHER, () => changeVideoListOptions(browser(s), s.front.app.queue, { videoStatusFilter: filter }), s);
    },
  ],
  [1, (s) => (browser(s).getHasMoreVideos() ? step('the list scrolls to its next page', OTHER, () => browser(s).loadMoreVideos(), s) : null)],
  [
    1.5,
    (s) => {
      const video = pickOr(s, browser(s).getVisibleVideos());
      return video && step(`select video ${video.id}`, OTHER, () => s.front.app.queue.toggleVideoSelection(String(video.id)), s);
    },
  ],
  [
    2.5,
    (s) => {
      const hold = s.rng.chance(0.35);
      return { label: `select all videos${hold ? ' (its answer waits)' : ''}`, info: OTHER, run: async () => (await pressSelectAll(s, hold), []) };
    },
  ],
  [2, (s) => (s.native.web.heldAnswers > 0 ? step('the held video lists arrive', OTHER, () => s.native.web.releaseHeld(), s) : null)],
  [
    1,
    (s) => {
      const place = otherPlace(s);
      return {
        label: `select all videos, then open ${place.label} before its answer arrives`,
        info: OTHER,
        run: async () => {
          await pressSelectAll(s, true);
          await s.front.run(place.go);
          await s.front.run(() => s.native.web.releaseHeld());
          return [];
        },
      };
    },
  ],
  [
    2,
    (s) => {
      const ids = [...selectedVideos(s)];
      return ids.length > 0 ? enqueue(s, `download the ${ids.length} selected videos`, ids, () => s.front.app.queue.bulkDownloadSelected()) : null;
    },
  ],
  [
    1,
    (s) => {
      if (selectedVideos(s).size === 0) return null;
      return step(
        `delete the ${selectedVideos(s).size} selected videos`,
        OTHER,
        () => {
          s.watch.pressDeleteVideos(s.native, viewOf(browser(s).getState()), selectedVideos(s));
          browser(s).requestDeleteSelectedVideos();
          return browser(s).deleteSelectedVideos();
        },
        s,
      );
    },
  ],
  [
    1.5,
    (s) => {
      // A folder and one below it, either first.
      const nests = allFolders(foldersOf(openProjectId(s))).filter((f) => f.children.length > 0);
      const parent = pickOr(s, nests);
      if (!parent) return null;
      const child = s.rng.pick(allFolders(parent.children));
      const [first, second] = s.rng.chance(0.5) ? [parent, child] : [child, parent];
      return step(
        `select folders ${first.name} and ${second.name}`,
        OTHER,
        async () => {
          await browser(s).handleFolderClick(first.id);
          await browser(s).handleFolderClick(second.id, { metaKey: true });
        },
        s,
      );
    },
  ],
  [
    1.5,
    (s) => {
      const selected = browser(s).getSelectedFolderIds();
      if (selected.length === 0) return null;
      const manifest = s.rng.pick(MANIFESTS);
      return enqueue(s, `download the selected folders ${selected.join(', ')} (manifest ${manifest})`, videosBelow(s, selected), () => {
        s.native.web.manifestMode = manifest;
        return s.front.app.queue.downloadSelectedFolders();
      });
    },
  ],
  [
    0.7,
    (s) => {
      const selected = browser(s).getSelectedFolderIds();
      if (selected.length === 0) return null;
      return step(
        `delete the selected folders ${selected.join(', ')}`,
        OTHER,
        () => {
          s.watch.pressDeleteFolders(openProjectId(s), selected);
          browser(s).requestDeleteSelectedFolders();
          return browser(s).deleteSelectedFolders();
        },
        s,
      );
    },
  ],
  // The panel is drawn for this step alone, which costs more than any other step: drawn less often.
  [
    0.5,
    (s) => {
      if (downloads(s).length + uploads(s).length === 0) return null;
      const keep = s.rng.chance(0.3) ? { download: pickOr(s, downloads(s))?.videoId } : {};
      const info = { kind: 'remove' as const, removes: [] as string[], removesUploads: [] as string[] };
      return {
        label: `select all transfers${keep.download ? ` but ${keep.download}` : ''}, clear selected`,
        info,
        run: async () => {
          const all = downloads(s).map((item) => item.videoId);
          const allUploads = uploads(s).map((item) => item.id);
          const press = await pressPanelClear(s.front.app, keep);
          info.removes.push(...press.selectedDownloads);
          info.removesUploads.push(...press.selectedUploads);
          const unselected = [
            ...all.filter((id) => id !== keep.download && !press.selectedDownloads.includes(id)),
            ...allUploads.filter((id) => !press.selectedUploads.includes(id)),
          ];
          const found = unselected.length > 0 ? [`select all transfers left ${unselected.join(', ')} unselected`] : [];
          const chosen = press.selectedDownloads.length + press.selectedUploads.length;
          if (chosen > 0 && !press.cleared) found.push(`with ${chosen} transfers selected the panel offered no "Clear selected transfers"`);
          return found;
        },
      };
    },
  ],
];

const ALL_STEPS: Array<[number, Planner]> = [...enqueueSteps, ...nativeSteps, ...rowSteps, ...toolbarSteps, ...worldSteps];
const TOTAL_WEIGHT = ALL_STEPS.reduce((sum, [weight]) => sum + weight, 0);
const BROWSER_WEIGHT = browserSteps.reduce((sum, [weight]) => sum + weight, 0);
/** The share of steps, with the browser on, that are the browser's. */
const BROWSER_SHARE = 0.2;

function drawFrom(s: ModelSequence, steps: Array<[number, Planner]>, total: number): Planned | null {
  let left = s.rng.float() * total;
  const entry = steps.find(([weight]) => (left -= weight) < 0) ?? steps[steps.length - 1];
  return entry[1](s);
}

// A step drawn by weight among those that apply now; a second of time when none does. Without the browser
// no draw goes to its steps, so such a sequence is the one its seed always gave.
export function planStep(s: ModelSequence): Planned {
  for (let tries = 0; tries < 30; tries += 1) {
    const planned = s.withBrowser && s.rng.chance(BROWSER_SHARE) ? drawFrom(s, browserSteps, BROWSER_WEIGHT) : drawFrom(s, ALL_STEPS, TOTAL_WEIGHT);
    if (planned) return planned;
  }
  return passing('1 s passes', 1_000)(s)!;
}
