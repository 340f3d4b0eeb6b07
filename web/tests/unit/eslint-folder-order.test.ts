// The folder-order lint rule over sources placed in src/: which imports pass and what the others are told.
import { RuleTester } from 'eslint';
import path from 'node:path';
import { describe, it } from 'vitest';

// @ts-expect-error the rule is plain JavaScript beside the lint configuration
import { folderOrder } from '../../eslint-folder-order.js';

RuleTester.describe = describe;
RuleTester.it = it;

const web = path.resolve(import.meta.dirname, '../..');
const at = (file: string) => path.join(web, 'src', file);
const tester = new RuleTester({ languageOptions: { ecmaVersion: 2022, sourceType: 'module' } });

tester.run('folder-order', folderOrder, {
  valid: [
    { filename: at('downloads/a.ts'), code: "import { b } from './b';" },
    { filename: at('downloads/a.ts'), code: "import { q } from '../lib/quiesce-gate';" },
    { filename: at('downloads/a.ts'), code: "import { v } from '../browsing/records';" },
    { filename: at('views/V.ts'), code: "export { c } from '../components/ui/button';" },
    { filename: at('App.ts'), code: "import { v } from './views/V';" },
    { filename: at('lib/a.ts'), code: "import React from 'react';" },
    { filename: path.join(web, 'tests/unit/t.ts'), code: "import { a } from '../../src/views/V';" },
  ],
  invalid: [
    { filename: at('services/s.ts'), code: "import { t } from '../app/types';", errors: [{ messageId: 'upward' }] },
    { filename: at('downloads/a.ts'), code: "export * from '../uploads/u';", errors: [{ messageId: 'sideways' }] },
    { filename: at('lib/a.ts'), code: "const m = import('../native/bridge');", errors: [{ messageId: 'sideways' }] },
    { filename: at('components/C.ts'), code: "import { App } from '../App';", errors: [{ messageId: 'upward' }] },
    { filename: at('widgets/w.ts'), code: 'export const w = 1;', errors: [{ messageId: 'unknown' }] },
  ],
});
