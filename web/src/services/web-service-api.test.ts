// Reading web-service answers (bodies that are not JSON, failure texts, payloads, kept statuses) and the
// call paths with their ids and query values encoded.
import { describe, expect, it } from 'vitest';
import { WebServiceError } from './control-plane-client';
import { answerFailureText, bearerHeaders, readAnswerBody, readPayload, webServicePaths } from './web-service-api';

const answer = (body: string, status = 200) => new Response(body, { status });

describe('answers', () => {
  it.each([
    ['{"data":{"a":1}}', { data: { a: 1 } }],
    ['not json', {}],
    ['', {}],
    ['[1,2]', {}],
    ['null', {}],
  ])('reads %j as %j', async (body, record) => {
    expect(await readAnswerBody(answer(body))).toEqual(record);
  });

  it.each([
    [{ error: 'bad', message: 'worse' }, 'bad'],
    [{ message: 'worse' }, 'worse'],
    [{ error: '', message: 'worse' }, 'worse'],
    [{ error: 42 }, 'fallback'],
    [{}, 'fallback'],
  ])('failure text of %j is %j', (body, text) => {
    expect(answerFailureText(body, 'fallback')).toBe(text);
  });

  it('gives the payload of a 2xx answer and throws the failure text with the status otherwise', async () => {
    expect(await readPayload(answer('{"data":[1]}'), 'x')).toEqual([1]);
    const failure = await readPayload(answer('{"message":"busy"}', 503), 'x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(WebServiceError);
    expect(failure).toMatchObject({ message: 'busy', status: 503 });
    await expect(readPayload(answer('<html>', 502), 'Failed (502)')).rejects.toMatchObject({ message: 'Failed (502)', status: 502 });
  });

  it('sends the token as a bearer header', () => {
    expect(bearerHeaders('t-1')).toEqual({ Authorization: 'Bearer t-1' });
  });
});

describe('paths', () => {
  it.each([
    [webServicePaths.videoDownloads('v/1?x=2'), '/api/videos/v%2F1%3Fx%3D2/downloads'],
    [webServicePaths.projectDownloadManifest('p 1'), '/api/projects/p%201/download-manifest'],
    [webServicePaths.projects('ws&1'), '/api/projects?workspaceId=ws%261'],
    [webServicePaths.videoStats('p#1'), '/api/videos/stats?projectId=p%231'],
    [webServicePaths.videos({ folderId: 'f 1', cursor: undefined }), '/api/videos?folderId=f+1'],
    [webServicePaths.chunkedUpload('abort'), '/api/videos/chunked-upload/abort'],
  ])('%s is %s', (path, expected) => {
    expect(path).toBe(expected);
  });
});
