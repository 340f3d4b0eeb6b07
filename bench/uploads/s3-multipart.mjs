// The web service's half of a chunked upload, for the upload benchmark: opens a multipart upload
// on the S3-compatible store, presigns one PUT URL per part (SigV4 query signing), runs the upload
// harness on them and completes the upload with the ETags it prints.
//   node s3-multipart.mjs upload ENDPOINT BUCKET KEY FILE CHUNK_BYTES CONCURRENCY HARNESS [HARNESS_OPTIONS...]
//   node s3-multipart.mjs presign METHOD ENDPOINT BUCKET KEY   (prints one presigned URL)
// The harness's standard error is passed through, followed by "upload_seconds=<s>": the time from
// the harness's start to the completed upload (Node's own start and the multipart start, which the
// web service makes in the product, are left out). A failure anywhere exits non-zero.
import { createHash, createHmac } from 'node:crypto';
import { spawn } from 'node:child_process';
import { statSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// s3rver's built-in account.
const ACCESS_KEY = 'S3RVER';
const SECRET_KEY = 'S3RVER';
const REGION = 'us-east-1';
const EXPIRES_SECONDS = 3600;

const rfc3986 = (text) =>
  encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
const sha256Hex = (text) => createHash('sha256').update(text).digest('hex');
const hmac = (key, text) => createHmac('sha256', key).update(text).digest();

// A path-style URL for METHOD on /BUCKET/KEY, signed in its query string; `params` are the
// request's own query parameters (an empty value stands for a bare name such as "uploads").
function presign(method, endpoint, bucket, key, params = {}) {
  const base = new URL(endpoint);
  const stamp = new Date().toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
  const day = stamp.slice(0, 8);
  const scope = `${day}/${REGION}/s3/aws4_request`;
  const path = '/' + [bucket, ...key.split('/')].map(rfc3986).join('/');
  const query = {
    ...params,
    'X-Amz-Algorithm': 'AWS4-HMAC-SHA256',
    'X-Amz-Credential': `${ACCESS_KEY}/${scope}`,
    'X-Amz-Date': stamp,
    'X-Amz-Expires': String(EXPIRES_SECONDS),
    'X-Amz-SignedHeaders': 'host',
  };
  const canonicalQuery = Object.keys(query)
    .sort()
    .map((name) => `${rfc3986(name)}=${rfc3986(query[name])}`)
    .join('&');
  const canonicalRequest = [method, path, canonicalQuery, `host:${base.host}`, '', 'host', 'UNSIGNED-PAYLOAD'].join('\n');
  const stringToSign = ['AWS4-HMAC-SHA256', stamp, scope, sha256Hex(canonicalRequest)].join('\n');
  let signingKey = hmac(`AWS4${SECRET_KEY}`, day);
  for (const part of [REGION, 's3', 'aws4_request']) signingKey = hmac(signingKey, part);
  const signature = createHmac('sha256', signingKey).update(stringToSign).digest('hex');
  return `${base.protocol}//${base.host}${path}?${canonicalQuery}&X-Amz-Signature=${signature}`;
}

async function call(method, url, body) {
  const response = await fetch(url, { method, body });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} answered ${response.status}: ${text.slice(0, 300)}`);
  return text;
}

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
  const opened = await call('POST', presign('POST', endpoint, bucket, key, { uploads: '' }));
  const uploadId = /<UploadId>([^<]+)<\/UploadId>/.exec(opened)?.[1];
  if (!uploadId) throw new Error('no UploadId in the answer to the multipart start');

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
    const xml =
      '<CompleteMultipartUpload>' +
      etags.map(([part, etag]) => `<Part><PartNumber>${part}</PartNumber><ETag>"${etag}"</ETag></Part>`).join('') +
      '</CompleteMultipartUpload>';
    await call('POST', presign('POST', endpoint, bucket, key, { uploadId }), xml);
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
