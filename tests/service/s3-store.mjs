// The S3-compatible store on loopback that uploads go to: SigV4 query presigning for s3rver's built-in
// account, the multipart start and completion calls, and an s3rver started in-process on a free port
// with its own temporary folder. Shared by the fake web service and the upload benchmark; s3rver
// itself is loaded only when a store is started, so presigning needs no installed packages.
import { createHash, createHmac } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// s3rver's built-in account.
const ACCESS_KEY = 'S3RVER';
const SECRET_KEY = 'S3RVER';
const REGION = 'us-east-1';
const DEFAULT_EXPIRES_SECONDS = 3600;

const rfc3986 = (text) => encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
const sha256Hex = (text) => createHash('sha256').update(text).digest('hex');
const hmac = (key, text) => createHmac('sha256', key).update(text).digest();

// A path-style URL for METHOD on /BUCKET/KEY, signed in its query string; `params` are the
// request's own query parameters (an empty value stands for a bare name such as "uploads").
export function presign(method, endpoint, bucket, key, params = {}, expiresSeconds = DEFAULT_EXPIRES_SECONDS) {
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
    'X-Amz-Expires': String(expiresSeconds),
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

// One signed call; a non-2xx answer fails with its status and the start of its body.
export async function s3Call(method, url, body) {
  const response = await fetch(url, { method, body });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} answered ${response.status}: ${text.slice(0, 300)}`);
  return text;
}

// Opens a multipart upload of /BUCKET/KEY and answers the store's upload id.
export async function startMultipartUpload(endpoint, bucket, key) {
  const opened = await s3Call('POST', presign('POST', endpoint, bucket, key, { uploads: '' }));
  const uploadId = /<UploadId>([^<]+)<\/UploadId>/.exec(opened)?.[1];
  if (!uploadId) throw new Error('no UploadId in the answer to the multipart start');
  return uploadId;
}

// Joins the parts [{partNumber, etag}] into the object; the ETags may come with or without quotes.
export async function completeMultipartUpload(endpoint, bucket, key, uploadId, parts) {
  const xml =
    '<CompleteMultipartUpload>' +
    parts.map(({ partNumber, etag }) => `<Part><PartNumber>${partNumber}</PartNumber><ETag>"${String(etag).replace(/"/g, '')}"</ETag></Part>`).join('') +
    '</CompleteMultipartUpload>';
  return s3Call('POST', presign('POST', endpoint, bucket, key, { uploadId }), xml);
}

// s3rver on a free loopback port with `bucket` configured, in a temporary folder that close() removes.
// s3rver cannot abort a multipart upload; dropUpload(uploadId) discards its stored parts instead.
export async function startS3Store({ bucket, host = '127.0.0.1' }) {
  const { default: S3rver } = await import('s3rver');
  const directory = mkdtempSync(join(tmpdir(), 'zamrel-fake-s3-'));
  const server = new S3rver({ address: host, port: 0, silent: true, directory, configureBuckets: [{ name: bucket }] });
  let address;
  try {
    address = await server.run();
  } catch (error) {
    rmSync(directory, { recursive: true, force: true });
    throw error;
  }
  const endpoint = `http://${host}:${address.port}`;
  return {
    endpoint,
    port: address.port,
    bucket,
    dropUpload(uploadId) {
      if (!/^[\w-]+$/.test(uploadId)) return;
      rmSync(join(server.store.getResourcePath(bucket, undefined, 'uploads'), uploadId), { recursive: true, force: true });
    },
    async close() {
      server.httpServer.closeAllConnections?.();
      await server.close();
      rmSync(directory, { recursive: true, force: true });
    },
  };
}
