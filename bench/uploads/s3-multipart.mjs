// The web service's half of a chunked upload, for the upload benchmark: opens a multipart upload
// on the S3-compatible store, presigns one PUT URL per part (SigV4 query signing, shared with the fake
// web service), runs the upload harness on them and completes the upload with the ETags it prints.
//   node s3-multipart.mjs upload ENDPOINT BUCKET KEY FILE CHUNK_BYTES CONCURRENCY HARNESS [HARNESS_OPTIONS...]
//   node s3-multipart.mjs presign METHOD ENDPOINT BUCKET KEY   (prints one presigned URL)
// The harness's standard error is passed through, followed by "upload_seconds=<s>": the time from
// the harness's start to the completed upload (Node's own start and the multipart start, which the
// web service makes in the product, are left out). A failure anywhere exits non-zero.
import { spawn } from 'node:child_process';
import { statSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { completeMultipartUpload, presign, startMultipartUpload } from '../../tests/service/s3-store.mjs';

function runHarness(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (piece) => (out += piece));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`harness exited ${code}: ${out.trim()}`))));
  });
}

async function upload(endpoint, bucket, key, file, chunkBytes, concurrency, harness, options) {
  const parts = Math.ceil(statSync(file).size / chunkBytes);
  const uploadId = await startMultipartUpload(endpoint, bucket, key);

  const dir = mkdtempSync(join(tmpdir(), 'zamrel-s3-urls-'));
  try {
    const list = join(dir, 'urls');
    const urls = [];
    for (let part = 1; part <= parts; part++)
      urls.push(presign('PUT', endpoint, bucket, key, { partNumber: String(part), uploadId }));
    writeFileSync(list, urls.join('\n') + '\n');
    const started = performance.now();
    const out = await runHarness(harness, [file, String(chunkBytes), concurrency, `@${list}`, ...options]);
    const etags = out
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((line) => line.split(' '));
    if (etags.length !== parts) throw new Error(`harness answered ${etags.length} ETags for ${parts} parts`);
    const recorded = etags.map(([partNumber, etag]) => ({ partNumber, etag }));
    await completeMultipartUpload(endpoint, bucket, key, uploadId, recorded);
    console.error(`upload_seconds=${((performance.now() - started) / 1000).toFixed(3)}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const [mode, ...rest] = process.argv.slice(2);
try {
  if (mode === 'upload' && rest.length >= 7) {
    const [endpoint, bucket, key, file, chunk, concurrency, harness, ...options] = rest;
    await upload(endpoint, bucket, key, file, Number(chunk), concurrency, harness, options);
  } else if (mode === 'presign' && rest.length === 4) {
    const [method, endpoint, bucket, key] = rest;
    console.log(presign(method, endpoint, bucket, key));
  } else {
    console.error('usage: s3-multipart.mjs upload ENDPOINT BUCKET KEY FILE CHUNK_BYTES CONCURRENCY HARNESS [OPTIONS...]');
    console.error('       s3-multipart.mjs presign METHOD ENDPOINT BUCKET KEY');
    process.exit(2);
  }
} catch (error) {
  console.error(`s3-multipart: ${error.message}`);
  process.exit(1);
}
