// Target paths: every name from the web service is cleaned so that the target stays below the download
// folder, and the rename candidates are formed at the last dot.
import { describe, expect, it } from 'vitest';
import {
  cleanPathSegment,
  cleanRelativePath,
  downloadTarget,
  joinUnderDestination,
  renamedFileName,
  TARGET_OUTSIDE_FOLDER,
  videoPathNames,
  withFileName,
} from './download-paths';

const DEST = '/Users/ada/Downloads';

describe('cleanPathSegment', () => {
  it.each([
    ['clip.mp4', 'clip.mp4'],
    ['', '_'],
    ['.', '_'],
    ['..', '_'],
    ['a/b', 'ab'],
    ['a\\b', 'ab'],
    ['../x.mp4', '..x.mp4'],
    ['/', '_'],
    ['x\u0000.mp4', 'x.mp4'],
    ['\u0000..', '_'],
    ['line\nbreak\t\u001b\u007f\u0085.mov', 'linebreak.mov'],
    ['...', '...'],
    ['Ünïcødé 日本.mov', 'Ünïcødé 日本.mov'],
    ['invoice\u202Egpj.exe', 'invoicegpj.exe'],
    ['a\u200Bb\u2066c\uFEFF.mp4', 'abc.mp4'],
    ['\u202E', '_'],
  ])('%j becomes %j', (name, cleaned) => {
    expect(cleanPathSegment(name)).toBe(cleaned);
  });

  const bytes = (text: string) => new TextEncoder().encode(text).length;

  it.each([
    ['ASCII with an extension', `${'a'.repeat(296)}.mp4`, '.mp4'],
    ['two-byte characters', `${'é'.repeat(150)}.mov`, '.mov'],
    ['three-byte characters', `${'日'.repeat(100)}.mov`, '.mov'],
    ['lone surrogates', `${'\uD800'.repeat(100)}.mov`, '.mov'],
    ['four-byte characters', `${'🎬'.repeat(70)}.mxf`, '.mxf'],
    ['no extension', 'b'.repeat(400), ''],
    ['an extension too long to keep', `c.${'d'.repeat(300)}`, ''],
  ])('shortens a name over 255 bytes (%s) on a character boundary, keeping its extension', (_case, name, ext) => {
    const cleaned = cleanPathSegment(name);
    expect(bytes(cleaned)).toBeLessThanOrEqual(255);
    expect(bytes(cleaned)).toBeGreaterThan(200);
    expect(cleaned).not.toContain('\uFFFD');
    expect(name.startsWith(cleaned.slice(0, 20))).toBe(true);
    if (ext) expect(cleaned.endsWith(ext)).toBe(true);
    expect(cleanPathSegment(cleaned)).toBe(cleaned);
  });

  it('keeps two long names that differ only near their end apart, and leaves a name of 255 bytes whole', () => {
    const head = 'take-'.repeat(60);
    expect(cleanPathSegment(`${head}1.mp4`)).not.toBe(cleanPathSegment(`${head}2.mp4`));
    const exact = `${'e'.repeat(251)}.mp4`;
    expect(cleanPathSegment(exact)).toBe(exact);
  });
});

describe('downloadTarget', () => {
  it.each<[string, string[], string]>([
    ['Launch Film', ['clip.mp4'], `${DEST}/Launch Film/clip.mp4`],
    ['..', ['..', 'x.mp4'], `${DEST}/_/_/x.mp4`],
    ['a/b', ['a/b', '../x.mp4'], `${DEST}/ab/ab/..x.mp4`],
    ['', ['.', '\u0000'], `${DEST}/_/_/_`],
    ['P\u0001', ['F\u001f', 'v\u0000.mp4'], `${DEST}/P/F/v.mp4`],
  ])('root %j and names %j stay below the destination', (root, names, target) => {
    const built = downloadTarget(DEST, root, names);
    expect(built.localPath).toBe(target);
    expect(built.localPath.startsWith(`${DEST}/`)).toBe(true);
    expect(built.localPath.split('/')).not.toContain('..');
    expect(`${DEST}/${built.rootName}/${built.relativePath}`).toBe(target);
    expect(built.relativePath.endsWith(built.filename)).toBe(true);
  });

  it('gives a long folder and file name targets whose every segment fits, renamed candidates too', () => {
    const folder = 'F'.repeat(300);
    const file = `${'v'.repeat(300)}.mp4`;
    const built = downloadTarget(DEST, 'P', [folder, file]);
    const renamed = withFileName(DEST, built, renamedFileName(built.filename, 2));
    for (const target of [built, renamed]) {
      for (const segment of target.localPath.slice(DEST.length + 1).split('/')) expect(new TextEncoder().encode(segment).length).toBeLessThanOrEqual(255);
      expect(target.filename.endsWith('.mp4')).toBe(true);
    }
    expect(renamed.localPath).not.toBe(built.localPath);
    expect(joinUnderDestination(DEST, [built.rootName, ...built.relativePath.split('/')])).toBe(built.localPath);
  });

  it('splits a relative path on "/" and cleans each segment', () => {
    expect(cleanRelativePath('../../etc/passwd')).toEqual(['_', '_', 'etc', 'passwd']);
    expect(cleanRelativePath('/a//b.mp4')).toEqual(['a', 'b.mp4']);
    expect(cleanRelativePath('')).toEqual(['_']);
  });

  it('refuses a segment that skipped the cleaner', () => {
    expect(() => joinUnderDestination(DEST, ['..', 'x'])).toThrow(TARGET_OUTSIDE_FOLDER);
    expect(() => joinUnderDestination(DEST, ['a/../../x'])).toThrow(TARGET_OUTSIDE_FOLDER);
    expect(() => joinUnderDestination(DEST, [])).toThrow(TARGET_OUTSIDE_FOLDER);
    expect(joinUnderDestination(`${DEST}/`, ['p', 'x'])).toBe(`${DEST}/p/x`);
  });

  it('takes a video own relative path apart, and keeps a "/" inside a folder name from making a folder', () => {
    const tree = [{ id: 'f1', name: 'A/..', children: [{ id: 'f2', name: 'B', children: [] }] }];
    expect(videoPathNames({ id: 'v', filename: 'c.mp4', relativePath: '../x/c.mp4', folderId: 'f2' }, tree)).toEqual(['..', 'x', 'c.mp4']);
    expect(videoPathNames({ id: 'v', filename: 'c.mp4', folderId: 'f2' }, tree)).toEqual(['A/..', 'B', 'c.mp4']);
    expect(downloadTarget(DEST, 'P', videoPathNames({ id: 'v', filename: 'c.mp4', folderId: 'f2' }, tree)).localPath).toBe(`${DEST}/P/A../B/c.mp4`);
    expect(videoPathNames({ id: 'v', filename: 'a/b.mp4' }, [])).toEqual(['a/b.mp4']);
    expect(videoPathNames({ id: 'v9' }, [])).toEqual(['v9']);
  });
});

describe('renamedFileName', () => {
  it.each([
    ['clip.mp4', 1, 'clip (1).mp4'],
    ['clip.mp4', 2, 'clip (2).mp4'],
    ['clip', 1, 'clip (1)'],
    ['a.b.mp4', 1, 'a.b (1).mp4'],
  ])('%j, %d → %j', (name, n, renamed) => {
    expect(renamedFileName(name, n)).toBe(renamed);
  });
});
