// The file queries of a restore, sent as get_files_info calls of many paths each with a few calls out at
// once: ten thousand completed downloads asked one get_file_info each kept ten thousand native threads
// and round trips through the window busy before the queue could be shown.
import { nativeCommands, type FileInfo, type Invoke } from '../native/commands';

/** Paths in one get_files_info call: the native core's own limit (kMostFilesPerInfoCall). */
export const FILE_INFOS_PER_CALL = 1000;
/** get_files_info calls out at once. */
export const FILE_INFO_CALLS_AT_ONCE = 2;

// What a file query answered (the native core answers an object; null stands for an answer without one),
// or undefined where it failed.
export type FileInfoAnswer = Partial<FileInfo> | null | undefined;

interface Query {
  path: string;
  answer: (info: FileInfoAnswer) => void;
}

// Answers what get_file_info answers of a path, or undefined where that query fails. The queries asked in
// one turn of the page go out together, in their order. Where a call for many fails as a whole (or answers
// something that is not one answer per path), its paths are asked one by one, each as a query of its own,
// so that a failed call marks no file as gone.
export class FileInfoBatches {
  private readonly waiting: Query[] = [];
  private out = 0;
  private flushing = false;

  constructor(
    private readonly invoke: Invoke,
    private readonly perCall: number = FILE_INFOS_PER_CALL,
    private readonly callsAtOnce: number = FILE_INFO_CALLS_AT_ONCE,
  ) {}

  info(path: string): Promise<FileInfoAnswer> {
    return new Promise((answer) => {
      this.waiting.push({ path, answer });
      if (!this.flushing) {
        this.flushing = true;
        queueMicrotask(() => {
          this.flushing = false;
          this.pump();
        });
      }
    });
  }

  private pump(): void {
    while (this.out < this.callsAtOnce && this.waiting.length > 0) {
      const batch = this.waiting.splice(0, this.perCall);
      this.out += 1;
      void this.ask(batch).finally(() => {
        this.out -= 1;
        this.pump();
      });
    }
  }

  private async ask(batch: readonly Query[]): Promise<void> {
    const native = nativeCommands(this.invoke);
    const answers = await native.get_files_info({ files: batch.map(({ path }) => ({ path })) }).catch(() => undefined);
    if (Array.isArray(answers) && answers.length === batch.length) {
      batch.forEach((query, i) => query.answer(isInfo(answers[i]) ? answers[i] : undefined));
      return;
    }
    for (const query of batch) {
      query.answer(await native.get_file_info({ path: query.path }).catch(() => undefined));
    }
  }
}

// get_files_info answers null where a path's own query failed.
function isInfo(answer: unknown): answer is Partial<FileInfo> {
  return typeof answer === 'object' && answer !== null;
}
