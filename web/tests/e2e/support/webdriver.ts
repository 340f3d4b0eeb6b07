// A small W3C WebDriver client for WebKitWebDriver attached to the real application window: sessions,
// elements found by CSS or by their text, clicks, typing, scripts, bridge calls and screenshots.
import { writeFileSync } from 'node:fs';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const POLL_MS = 100;

export class WebDriverError extends Error {}

export interface Element {
  readonly id: string;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function request(method: string, url: string, body?: unknown): Promise<unknown> {
  const reply = await fetch(url, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const parsed = (await reply.json().catch(() => ({}))) as { value?: unknown };
  const value = parsed.value as { error?: string; message?: string } | undefined;
  if (!reply.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(`${method} ${url}: ${value?.error ?? reply.status} ${value?.message ?? ''}`.trim());
  }
  return parsed.value;
}

// "a 'b' c" as an XPath string literal.
function xpathLiteral(text: string): string {
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text
    .split("'")
    .map((part) => `'${part}'`)
    .join(`, "'", `)})`;
}

export class WebDriver {
  private session = '';

  constructor(private readonly base: string) {}

  async waitReady(limitMs = 20_000): Promise<void> {
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
      const ready = await request('GET', `${this.base}/status`).then(
        (value) => (value as { ready?: boolean }).ready === true,
        () => false,
      );
      if (ready) return;
      await sleep(POLL_MS);
    }
    throw new WebDriverError(`WebKitWebDriver at ${this.base} did not get ready`);
  }

  // Retries while the application it attaches to is still starting.
  async startSession(limitMs = 40_000): Promise<void> {
    const deadline = Date.now() + limitMs;
    let last: unknown;
    while (Date.now() < deadline) {
      try {
        const created = (await request('POST', `${this.base}/session`, { capabilities: {} })) as { sessionId: string };
        this.session = `${this.base}/session/${created.sessionId}`;
        return;
      } catch (error) {
        last = error;
        await sleep(250);
      }
    }
    throw new WebDriverError(`no WebDriver session: ${String(last)}`);
  }

  /** Waits for the page's root to be drawn into. */
  async waitMounted(what = 'the page', limitMs = 30_000): Promise<void> {
    await this.until(what, () => this.script<number>("const r = document.getElementById('root'); return r ? r.childElementCount : 0;"), limitMs);
  }

  /** A session on the window once WebKitWebDriver answers, when its page is up. */
  async connect(): Promise<void> {
    await this.waitReady();
    await this.startSession();
    await this.waitMounted();
  }

  async endSession(): Promise<void> {
    if (!this.session) return;
    await request('DELETE', this.session).catch(() => undefined);
    this.session = '';
  }

  // Loads the page again, as a reload by whatever means would.
  async refresh(): Promise<void> {
    await request('POST', `${this.session}/refresh`, {});
  }

  script<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return request('POST', `${this.session}/execute/sync`, { script: body, args }) as Promise<T>;
  }

  asyncScript<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return request('POST', `${this.session}/execute/async`, { script: body, args }) as Promise<T>;
  }

  // One native command through the page's bridge: its result, or a thrown error with its text.
  async invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const reply = await this.asyncScript<{ ok?: T; err?: unknown }>(
      `const done = arguments[arguments.length - 1];
       window.__ZAMREL__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      command,
      args,
    );
    if ('err' in reply) throw new WebDriverError(`${command}: ${String(reply.err)}`);
    return reply.ok as T;
  }

  // Polls `ready` until it returns something other than undefined, null or false.
  async until<T>(what: string, ready: () => Promise<T | undefined | null | false>, limitMs = 20_000): Promise<T> {
    const deadline = Date.now() + limitMs;
    let last: unknown;
    while (Date.now() < deadline) {
      try {
        const value = await ready();
        if (value !== undefined && value !== null && value !== false) return value as T;
      } catch (error) {
        last = error;
      }
      await sleep(POLL_MS);
    }
    throw new WebDriverError(`timed out waiting for ${what}${last ? ` (${String(last)})` : ''}`);
  }

  private async findAll(using: string, value: string): Promise<Element[]> {
    const found = (await request('POST', `${this.session}/elements`, { using, value })) as Array<Record<string, string>>;
    return found.map((entry) => ({ id: entry[ELEMENT_KEY] }));
  }

  private async displayed(element: Element): Promise<boolean> {
    return (await request('GET', `${this.session}/element/${element.id}/displayed`).catch(() => false)) === true;
  }

  private async firstShown(using: string, value: string): Promise<Element | undefined> {
    for (const element of await this.findAll(using, value)) if (await this.displayed(element)) return element;
    return undefined;
  }

  /** The first shown element matching `css`, waited for. */
  css(css: string, limitMs?: number): Promise<Element> {
    return this.until(`element ${css}`, () => this.firstShown('css selector', css), limitMs);
  }

  /** The first shown element whose own text (trimmed) or accessible label equals `text`. */
  text(text: string, limitMs?: number): Promise<Element> {
    const literal = xpathLiteral(text);
    const xpath = `//*[normalize-space(text())=${literal} or @aria-label=${literal} or @title=${literal}]`;
    return this.until(`text "${text}"`, () => this.firstShown('xpath', xpath), limitMs);
  }

  /** The first shown button (or link, or menu item) named `name` by its text or label. */
  button(name: string, limitMs?: number): Promise<Element> {
    const literal = xpathLiteral(name);
    const xpath = `//*[(self::button or self::a or @role='button' or @role='menuitem') and (normalize-space(.)=${literal} or @aria-label=${literal} or @title=${literal})]`;
    return this.until(`button "${name}"`, () => this.firstShown('xpath', xpath), limitMs);
  }

  /** The element a script returns (a DOM node, or null while there is none), waited for: for elements
   *  WebKitWebDriver reports as not shown although they are (truncated labels), or not shown yet. */
  scriptElement(what: string, body: string, ...args: unknown[]): Promise<Element> {
    return this.until(what, async () => {
      const node = await this.script<Record<string, string> | null>(body, ...args);
      return node ? { id: node[ELEMENT_KEY] } : undefined;
    });
  }

  async focus(element: Element): Promise<void> {
    await this.script('arguments[0].focus();', { [ELEMENT_KEY]: element.id });
  }

  async isShown(css: string): Promise<boolean> {
    return (await this.firstShown('css selector', css)) !== undefined;
  }

  async click(target: Element | Promise<Element>): Promise<void> {
    const element = await target;
    await request('POST', `${this.session}/element/${element.id}/click`, {});
  }

  async clickButton(name: string, limitMs?: number): Promise<void> {
    await this.click(this.button(name, limitMs));
  }

  async type(target: Element | Promise<Element>, text: string): Promise<void> {
    const element = await target;
    await request('POST', `${this.session}/element/${element.id}/clear`, {});
    await request('POST', `${this.session}/element/${element.id}/value`, { text });
  }

  async pageText(): Promise<string> {
    return this.script<string>('return document.body ? document.body.innerText : "";');
  }

  async waitForText(text: string, limitMs?: number): Promise<void> {
    await this.until(`"${text}" on the page`, async () => (await this.pageText()).includes(text), limitMs);
  }

  // The window draws without hardware acceleration, and a snapshot is taken at the page's next
  // rendering update, which a still page never has: a nearly transparent pixel in the corner is
  // flickered until the snapshot is in.
  async screenshot(file: string): Promise<void> {
    await this.script(`
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.appendChild(dot);
      let n = 0;
      const timer = setInterval(() => {
        dot.style.background = n % 2 ? 'rgba(0,0,0,0)' : 'rgba(0,0,0,0.01)';
        if (++n > 100) { clearInterval(timer); dot.remove(); }
      }, 30);
      window.__zamrelSnapshotDot = () => { clearInterval(timer); dot.remove(); };`);
    const png = (await request('GET', `${this.session}/screenshot`)) as string;
    await this.script('window.__zamrelSnapshotDot && window.__zamrelSnapshotDot();').catch(() => undefined);
    writeFileSync(file, Buffer.from(png, 'base64'));
  }
}
