// The lint rule that keeps the folders of src/ in layers: a module imports from its own folder and from
// the layers below its own, never from a layer above it or from another folder of its own layer. The
// layers, lowest first, are written down in the README's layout section.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const LAYERS = [
  ['lib', 'native'],
  ['services'],
  ['browsing', 'updates'],
  ['downloads', 'uploads'],
  ['transfers'],
  ['app'],
  ['components'],
  ['views'],
  [''],
];

// The src/ beside this file, wherever the lint is run from.
const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), 'src');

const layerOf = new Map(LAYERS.flatMap((folders, layer) => folders.map((folder) => [folder, layer])));

// The folder of src/ a file lies in: '' for the files at its top (App, the entry), undefined outside src/.
function folderOf(file) {
  const relative = path.relative(SRC, file);
  if (relative.startsWith('..') || path.isAbsolute(relative)) return undefined;
  const parts = relative.split(path.sep);
  return parts.length === 1 ? '' : parts[0];
}

function describe(folder) {
  return folder === '' ? 'the top of src/' : `${folder}/`;
}

export const folderOrder = {
  meta: {
    type: 'problem',
    docs: { description: 'Modules of src/ import only from their own folder and from the layers below it' },
    schema: [],
    messages: {
      upward: '{{from}} is below {{to}} and may not import from it ({{source}})',
      sideways: '{{from}} and {{to}} are of one layer and may not import from each other ({{source}})',
      unknown: '{{folder}} is not one of the layers of src/ (add it to LAYERS and the README)',
    },
  },
  create(context) {
    const file = context.filename;
    const from = folderOf(file);
    if (from === undefined) return {};
    if (!layerOf.has(from)) {
      return {
        Program(node) {
          context.report({ node, messageId: 'unknown', data: { folder: describe(from) } });
        },
      };
    }
    const check = (node, source) => {
      if (typeof source !== 'string' || !source.startsWith('.')) return;
      const to = folderOf(path.resolve(path.dirname(file), source));
      if (to === undefined || to === from || !layerOf.has(to)) return;
      const data = { from: describe(from), to: describe(to), source };
      if (layerOf.get(to) > layerOf.get(from)) context.report({ node, messageId: 'upward', data });
      else if (layerOf.get(to) === layerOf.get(from)) context.report({ node, messageId: 'sideways', data });
    };
    const sourceOf = (node) => check(node, node.source?.value);
    return {
      ImportDeclaration: sourceOf,
      ExportNamedDeclaration: sourceOf,
      ExportAllDeclaration: sourceOf,
      ImportExpression: (node) => check(node, node.source.type === 'Literal' ? node.source.value : undefined),
    };
  },
};
