// What the sandbox serves in place of the sample's small media: the videos of each sample size with
// their file sizes, media files of patterned bytes and, per video, a thumbnail and a scrub sprite sheet
// drawn by ffmpeg. Everything is written once into a cache folder and reused while its size is right; a
// file being written never has its final name.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { join } from 'node:path';

const KiB = 1024;
const MiB = 1024 * KiB;
const BLOCK_BYTES = 4 * MiB;
const PROGRESS_EVERY_MS = 2000;
// Past this much to write, the sandbox says what it is doing while it writes.
const TELL_FROM_BYTES = 64 * MiB;
const SPRITE_FRAME = { thumbnailWidth: 160, thumbnailHeight: 90, gridColumns: 10 };
const MOST_SPRITE_FRAMES = 50;
const THUMBNAIL_SIZE = '640x360';
const PICTURE_JOBS = 4;
// Bumped when the pictures are drawn differently, so that a cache of older ones is not reused.
const PICTURES_FOLDER = 'pictures-1';
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';
const MONO_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf';
const COLOURS = ['0x1e3a8a', '0xf97316', '0x0f766e', '0x7c3aed', '0xdb2777', '0x0891b2', '0xca8a04', '0x15803d', '0xb91c1c', '0x334155'];

export const SAMPLES = ['full', 'small'];

// The seeded videos of "Launch Film" and their sizes in the full sample; the small one keeps the sizes
// the sandbox has always had (64 times the seeded file).
const SEEDED = {
  'v-trailer': 120 * MiB,
  'v-a-intro': 24 * MiB,
  'v-b-take1': 96 * MiB,
  'v-b-take2': 1536 * MiB,
  'v-c-grade': 48 * MiB,
  'v-d-notes': 3 * MiB,
  'v-e-cut1': 64 * MiB,
  'v-e-cut2': 5 * MiB,
};
const SEEDED_SMALL_SCALE = 64;

// Videos the sandbox adds to "Launch Film", beside the seeded ones, in its folders (A, A/B, A/B/C,
// A/D, Rough Cuts) and at its root.
const ADDED = [
  { id: 'v-teaser', filename: 'teaser-15s.mp4', folderId: null, status: 'READY', duration: 15, bytes: 12 * MiB },
  { id: 'v-poster-loop', filename: 'poster-loop.mov', folderId: null, status: 'READY', duration: 8, bytes: 6 * MiB },
  { id: 'v-bts', filename: 'behind-the-scenes.mp4', folderId: null, status: 'READY', duration: 300, bytes: 100 * MiB },
  { id: 'v-social', filename: 'social-cut-vertical.mp4', folderId: null, status: 'READY', duration: 30, bytes: 20 * MiB },
  { id: 'v-press', filename: 'press-kit.mov', folderId: null, status: 'READY', duration: 65, bytes: 50 * MiB },
  { id: 'v-a-opening', filename: 'opening-titles.mov', folderId: 'f-a', status: 'READY', duration: 40, bytes: 72 * MiB },
  { id: 'v-a-logo', filename: 'logo-sting.mp4', folderId: 'f-a', status: 'READY', duration: 6, bytes: 4 * MiB },
  { id: 'v-b-take3', filename: 'take-3.mp4', folderId: 'f-b', status: 'READY', duration: 58, bytes: 64 * MiB },
  { id: 'v-b-take4', filename: 'take-4.mp4', folderId: 'f-b', status: 'READY', duration: 73, bytes: 80 * MiB },
  { id: 'v-b-slate', filename: 'slate.mov', folderId: 'f-b', status: 'READY', duration: 5, bytes: 3 * MiB },
  { id: 'v-c-reel', filename: 'graded-reel.mov', folderId: 'f-c', status: 'READY', duration: 120, bytes: 160 * MiB },
  { id: 'v-c-lut', filename: 'lut-test.mp4', folderId: 'f-c', status: 'READY', duration: 20, bytes: 16 * MiB },
  { id: 'v-d-board', filename: 'storyboard.mp4', folderId: 'f-d', status: 'READY', duration: 90, bytes: 40 * MiB },
  { id: 'v-d-animatic', filename: 'animatic.mp4', folderId: 'f-d', status: 'READY', duration: 150, bytes: 60 * MiB },
  { id: 'v-e-cut3', filename: 'cut-3.mp4', folderId: 'f-e', status: 'READY', duration: 52, bytes: 70 * MiB },
  { id: 'v-e-cut4', filename: 'cut-4.mp4', folderId: 'f-e', status: 'READY', duration: 47, bytes: 66 * MiB },
  { id: 'v-e-assembly', filename: 'assembly.mov', folderId: 'f-e', status: 'READY', duration: 420, bytes: 260 * MiB },
  { id: 'v-e-cut5', filename: 'cut-5.mp4', folderId: 'f-e', status: 'FAILED', duration: 39, bytes: 2 * MiB, errorMessage: 'Transcoding failed' },
];

// The 250 videos of "Interviews" share the files of a few camera setups, so that paging through them
// costs no more disk than a dozen files.
const INTERVIEW_SETUPS = 10;
const interviewSetupBytes = (k, small) => (small ? 64 * KiB + k * 8 * KiB : 6 * MiB + k * 3 * MiB);
const REEL_BYTES = [8 * MiB, 16 * MiB];

const smallBytes = (bytes) => Math.max(256 * KiB, Math.round(bytes / 256));

// The media files and records of one sample:
// {files: [{key, path, bytes}], videos: [{id, fileKey, added?: record fields}], pictures: [{key, title, duration?, videoIds}]}
// where `path` is relative to the cache folder and names the file as it is served.
export function sampleCatalogue(sample, seededRecords) {
  if (!SAMPLES.includes(sample)) throw new Error(`the sample is one of ${SAMPLES.join(', ')}`);
  const small = sample === 'small';
  const files = [];
  const videos = [];
  const pictures = [];
  const addFile = (key, name, bytes) => {
    files.push({ key, path: join(sample, 'videos', key, name), bytes });
    return key;
  };
  const byId = new Map(seededRecords.map((record) => [record.id, record]));
  for (const [id, fullBytes] of Object.entries(SEEDED)) {
    const record = byId.get(id);
    if (!record) continue;
    const bytes = small ? record.size * SEEDED_SMALL_SCALE : fullBytes;
    videos.push({ id, fileKey: addFile(id, record.filename, bytes) });
    pictures.push({ key: id, title: record.filename, duration: record.duration, status: record.status, videoIds: [id] });
  }
  for (const { bytes, ...fields } of ADDED) {
    videos.push({ id: fields.id, fileKey: addFile(fields.id, fields.filename, small ? smallBytes(bytes) : bytes), added: fields });
    pictures.push({ key: fields.id, title: fields.filename, duration: fields.duration, status: fields.status, videoIds: [fields.id] });
  }
  const interviews = seededRecords.filter((record) => record.projectId === 'p-2');
  for (let k = 0; k < INTERVIEW_SETUPS; k += 1) {
    const key = `interview-setup-${k + 1}`;
    addFile(key, `${key}.mp4`, interviewSetupBytes(k, small));
    const ids = interviews.filter((_, n) => n % INTERVIEW_SETUPS === k).map((record) => record.id);
    for (const id of ids) videos.push({ id, fileKey: key });
    // Interviews run up to a few minutes; each setup's sheet covers the longest of its takes.
    const duration = Math.max(1, ...interviews.filter((record) => ids.includes(record.id)).map((record) => record.duration ?? 0));
    pictures.push({ key, title: `Interview · camera ${k + 1}`, duration, status: 'READY', videoIds: ids });
  }
  seededRecords
    .filter((record) => record.projectId === 'p-3')
    .forEach((record, n) => {
      const bytes = small ? record.size * SEEDED_SMALL_SCALE : REEL_BYTES[n % REEL_BYTES.length];
      videos.push({ id: record.id, fileKey: addFile(record.id, record.filename, bytes) });
      pictures.push({ key: record.id, title: record.filename, duration: 60 * (n + 1), status: record.status, videoIds: [record.id] });
    });
  return { files, videos, pictures };
}

function seedOf(text) {
  return createHash('sha256').update(text).digest().readUInt32LE(0) || 1;
}

function gib(bytes) {
  return `${(bytes / (1024 * MiB)).toFixed(2)} GiB`;
}

// Writes the file in 4 MiB blocks of xorshift32 output seeded by its key: fast, and no two files alike.
async function writePatterned(file, bytes, key, onBytes) {
  const partial = `${file}.partial`;
  const handle = await open(partial, 'w');
  try {
    const block = Buffer.alloc(BLOCK_BYTES);
    const words = new Uint32Array(block.buffer, block.byteOffset, BLOCK_BYTES / 4);
    let state = seedOf(key);
    for (let written = 0; written < bytes; ) {
      for (let i = 0; i < words.length; i += 1) {
        state ^= state << 13;
        state ^= state >>> 17;
        state ^= state << 5;
        words[i] = state;
      }
      const length = Math.min(BLOCK_BYTES, bytes - written);
      await handle.write(block, 0, length, written);
      written += length;
      onBytes(length);
    }
  } finally {
    await handle.close();
  }
  renameSync(partial, file);
}

// Makes sure every file of the catalogue is in the cache folder at its size; answers {path: absolute}
// by key. `log` gets a line now and then while a large amount is written.
export async function ensureMediaFiles(cacheDir, files, log) {
  const paths = {};
  const missing = [];
  for (const entry of files) {
    const path = join(cacheDir, entry.path);
    paths[entry.key] = path;
    if (!(existsSync(path) && statSync(path).size === entry.bytes)) missing.push({ ...entry, absolute: path });
  }
  const total = missing.reduce((sum, entry) => sum + entry.bytes, 0);
  if (total === 0) return paths;
  const tell = total >= TELL_FROM_BYTES;
  const started = Date.now();
  if (tell) log(`writing ${gib(total)} of sample media into ${cacheDir} (once; later starts reuse it)`);
  let done = 0;
  let toldAt = started;
  for (const entry of missing) {
    mkdirSync(join(entry.absolute, '..'), { recursive: true });
    await writePatterned(entry.absolute, entry.bytes, entry.key, (length) => {
      done += length;
      if (tell && Date.now() - toldAt >= PROGRESS_EVERY_MS) {
        toldAt = Date.now();
        log(`sample media: ${gib(done)} of ${gib(total)}`);
      }
    });
  }
  if (tell) log(`sample media written in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return paths;
}

export function spriteDataOf(duration) {
  const intervalSeconds = Math.max(2, Math.ceil(duration / MOST_SPRITE_FRAMES));
  return { spriteCount: Math.max(1, Math.ceil(duration / intervalSeconds)), intervalSeconds, ...SPRITE_FRAME };
}

// Scrub sheets only for videos the server has finished with; a video still being worked on has no
// picture yet.
export const hasPicture = (status) => !['PROCESSING', 'UPLOADING', 'FAILED'].includes(String(status).toUpperCase());
const hasSprite = (picture) => hasPicture(picture.status) && typeof picture.duration === 'number' && picture.duration > 0;

function fontOption(file) {
  return existsSync(file) ? `fontfile=${file}:` : '';
}

// Picture `slot` of an ffmpeg run: a gradient still with the title, and, with `sprite`, the sheet of
// `spriteCount` frames, each a turn further of the gradient stamped with its time, tiled by rows.
// Answers its inputs, its part of the filter graph and its outputs.
function drawing(slot, input, picture, names, sprite) {
  const seed = seedOf(picture.key);
  const colour = (n) => COLOURS[(seed + n * 3) % COLOURS.length];
  const colours = `c0=${colour(0)}:c1=${colour(1)}:c2=${colour(2)}:n=3:seed=${seed % 100000}`;
  const [width, height] = THUMBNAIL_SIZE.split('x').map(Number);
  const inputs = ['-f', 'lavfi', '-i', `gradients=s=${THUMBNAIL_SIZE}:${colours}:x0=0:y0=0:x1=${width}:y1=${height}:d=1:r=1`];
  const graph = [
    `[${input}:v]drawbox=x=0:y=${height - 90}:w=${width}:h=90:color=black@0.45:t=fill,` +
      `drawtext=${fontOption(FONT)}textfile=${names.title}:fontsize=30:fontcolor=white:x=24:y=${height - 60}[still${slot}]`,
  ];
  const outputs = ['-map', `[still${slot}]`, '-frames:v', '1', '-q:v', '3', '-f', 'image2', names.thumbnail];
  if (sprite) {
    const { spriteCount, intervalSeconds, thumbnailWidth, thumbnailHeight, gridColumns } = sprite;
    const rows = Math.ceil(spriteCount / gridColumns);
    const at = `n*${intervalSeconds}`;
    inputs.push('-f', 'lavfi', '-i', `gradients=s=${thumbnailWidth}x${thumbnailHeight}:${colours}:speed=0.2:d=${spriteCount}:r=1`);
    graph.push(
      `[${input + 1}:v]drawtext=${fontOption(MONO_FONT)}text='%{eif\\:trunc(${at}/60)\\:d}\\:%{eif\\:mod(${at},60)\\:d\\:2}':` +
        `fontsize=20:fontcolor=white:box=1:boxcolor=black@0.5:x=8:y=h-th-8,tile=${gridColumns}x${rows}[sheet${slot}]`,
    );
    outputs.push('-map', `[sheet${slot}]`, '-frames:v', '1', '-q:v', '3', '-f', 'image2', names.sprite);
  }
  return { inputs, graph, outputs };
}

// One ffmpeg run draws a batch of pictures: its start-up costs more than a picture does.
function drawArguments(batch) {
  const inputs = [];
  const graph = [];
  const outputs = [];
  batch.forEach((job, slot) => {
    const part = drawing(slot, inputs.length / 4, job.picture, job.partialNames, job.sprite);
    inputs.push(...part.inputs);
    graph.push(...part.graph);
    outputs.push(...part.outputs);
  });
  return ['-hide_banner', '-loglevel', 'error', '-y', ...inputs, '-filter_complex', graph.join(';'), ...outputs];
}

function run(program, args, cwd, children) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    children.add(child);
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    child.once('error', (error) => {
      children.delete(child);
      reject(new Error(`${program} could not be started (${error.code ?? error.message}): the sandbox draws its pictures with ffmpeg`));
    });
    child.once('exit', (code, signal) => {
      children.delete(child);
      if (code === 0) resolve();
      else reject(new Error(`${program} failed (${signal ?? code}): ${stderr.trim()}`));
    });
  });
}

// Draws the pictures that the cache folder lacks; answers, per video id, the record fields that show
// them ({thumbnail, thumbnailSprite, thumbnailSpriteData}, paths relative to the cache folder).
// `children` holds the running ffmpeg processes, so that a stop can end them.
export async function ensurePictures(cacheDir, pictures, { log, children = new Set() } = {}) {
  const folder = join(cacheDir, PICTURES_FOLDER);
  mkdirSync(folder, { recursive: true });
  const fields = {};
  const jobs = [];
  for (const picture of pictures) {
    if (!hasPicture(picture.status)) continue;
    const sprite = hasSprite(picture) ? spriteDataOf(picture.duration) : null;
    const thumbnailName = `${picture.key}-thumbnail.jpg`;
    const spriteName = sprite ? `${picture.key}-sprite-${sprite.intervalSeconds}s-${sprite.spriteCount}.jpg` : null;
    const record = {
      thumbnail: join(PICTURES_FOLDER, thumbnailName),
      thumbnailSprite: sprite ? join(PICTURES_FOLDER, spriteName) : null,
      thumbnailSpriteData: sprite,
    };
    for (const id of picture.videoIds) fields[id] = record;
    const present = (name) => existsSync(join(folder, name)) && statSync(join(folder, name)).size > 0;
    if (present(thumbnailName) && (!sprite || present(spriteName))) continue;
    jobs.push({ picture, sprite, thumbnailName, spriteName });
  }
  if (jobs.length === 0) return fields;
  const started = Date.now();
  log?.(`drawing ${jobs.length} thumbnails and sprite sheets`);
  const batches = Array.from({ length: Math.min(PICTURE_JOBS, jobs.length) }, () => []);
  jobs.forEach((job, n) => batches[n % batches.length].push(job));
  const partial = (name) => name.replace(/\.jpg$/, '.partial.jpg');
  await Promise.all(
    batches.map(async (batch) => {
      for (const job of batch) {
        const title = `${job.picture.key}-title.txt`;
        writeFileSync(join(folder, title), job.picture.title);
        job.partialNames = { title, thumbnail: partial(job.thumbnailName), sprite: job.sprite ? partial(job.spriteName) : null };
      }
      await run('ffmpeg', drawArguments(batch), folder, children);
      for (const job of batch) {
        if (job.sprite) renameSync(join(folder, job.partialNames.sprite), join(folder, job.spriteName));
        renameSync(join(folder, job.partialNames.thumbnail), join(folder, job.thumbnailName));
        rmSync(join(folder, job.partialNames.title), { force: true });
      }
    }),
  );
  log?.(`pictures drawn in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return fields;
}
