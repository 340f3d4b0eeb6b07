// @vitest-environment jsdom
// A seeded, randomized model of both transfer queues: App's transfer hooks over a fake native side and web
// service, driven by random steps (enqueue flows, queue actions, engines, time, network, drive, reloads,
// restarts, and the browser's views, selections and bulk actions), with the invariants checked after each
// step. A failure names its seed, step and trace.
// ZAMREL_MODEL_SEEDS (a count, or a comma list of seeds) and ZAMREL_MODEL_STEPS run more by hand;
// ZAMREL_MODEL_BROWSER=0 leaves the browser's steps out (as the older seeds below were found);
// ZAMREL_MODEL_TRACE=1 prints each step and the queues after it, =2 the native commands too.
import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { ModelSequence, mulberry32, START_TIME } from '../support/transfer-model-run';

// Seeds that found a fault, kept so that each stays fixed. These run without the browser's steps, as they
// were found: each replays the sequence that showed its fault.
const REGRESSION_SEEDS: number[] = [
  1703, // a check of a file finished long before spanned an idle sweep, lost its result and stayed "downloading"
  62, // a reload within 3 s of queuing lost the running download from the queue and from the saved state
  26, // after a restart, clear all left the partial file of a download carried over from the earlier run
  787, // a start that overwrote a partial file it found left its own partial file behind when removed
  1301, // a later download of a video took the earlier one's verdict and its removal deleted a partial it found
  840, // a failed download that gave way to a new download of its video elsewhere left its partial file
  92, // after a reload, engines of the earlier page ran beside a large download and on after their item was removed
  4, // after a reload, an engine of the earlier page ran as a fourth beside three the new page started
  321, // after a reload, an engine of the earlier page wiped the message of a download the new page had failed
  1529, // a due download waited for the upload sweep after a change of the upload list dropped its wake-up timer
  22, // due downloads waited for the upload sweep after the wake-up fired for an upload that could not start
  13502, // a check still running for a cleared download kept a later download of the video from deleting its partial
  16728, // the same, with the partial of a folder's download
];

// Seeds that found a fault with the browser's steps.
const BROWSER_REGRESSION_SEEDS: number[] = [
  1338, // a check still running for a cleared download made pause all skip a later download of the video
  2316, // the same, after clear all, with the later download waiting to retry on a network error
  1104, // a failed item whose file was found complete stayed, and another video of the batch took its target
  2217, // a download queued afresh was held to the partial file of an earlier, removed line of entries of its video
  993, // the same, after clear all could not reach the drive
  2128, // a batch that took out old entries and added their new ones in two changes was not seen as giving way
  500, // the same, with two videos of the batch
];

const CI_SEEDS = 100;
const CI_STEPS = 90;

type Run = [seed: number, browser: 'with the browser' | 'without the browser'];
const WITH: Run[1] = 'with the browser';
const WITHOUT: Run[1] = 'without the browser';

function seedsToRun(): Run[] {
  const wanted = process.env.ZAMREL_MODEL_SEEDS?.trim();
  if (!wanted)
    return [
      ...REGRESSION_SEEDS.map((seed): Run => [seed, WITHOUT]),
      ...BROWSER_REGRESSION_SEEDS.map((seed): Run => [seed, WITH]),
      ...Array.from({ length: CI_SEEDS }, (_, i): Run => [i + 1, WITH]),
    ];
  const browser = process.env.ZAMREL_MODEL_BROWSER === '0' ? WITHOUT : WITH;
  const seeds = wanted.includes(',')
    ? wanted
        .split(',')
        .filter((seed) => seed.trim() !== '')
        .map(Number)
    : Array.from({ length: Number(wanted) }, (_, i) => i + 1);
  return seeds.map((seed): Run => [seed, browser]);
}

const STEPS = Number(process.env.ZAMREL_MODEL_STEPS) || CI_STEPS;

// React draws one random number the first time it waits for an act; drawn here, it is not taken from a seed.
beforeAll(async () => {
  await act(async () => {});
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START_TIME);
  for (const level of ['debug', 'log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete (window as { __ZAMREL__?: unknown }).__ZAMREL__;
});

it.each(seedsToRun())('keeps both queues sound over seed %i %s', async (seed, browser) => {
  // The product's own jitter and ids come from the seed too, so a seed replays exactly.
  vi.spyOn(Math, 'random').mockImplementation(mulberry32(seed ^ 0x5bd1e995));
  const sequence = new ModelSequence(seed, STEPS, browser === WITH);
  vi.stubGlobal('fetch', sequence.native.web.fetch);
  await sequence.run();
  expect(sequence.trace.length).toBeGreaterThan(STEPS);
});
