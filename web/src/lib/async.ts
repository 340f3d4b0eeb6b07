// Small helpers for calls whose outcome the caller does not act on.

// Runs the call and swallows its failure: for native calls that an action states as ignored when they fail.
export async function ignoreFailure(call: () => Promise<unknown>): Promise<void> {
  try {
    await call();
  } catch {
    // the caller goes on either way
  }
}
