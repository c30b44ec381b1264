// The update checker of the updates page. It reports nothing until that page is built.

/** Starts the check a few seconds after start; `onFound` runs when an update is available. */
export function startUpdateChecker(_onFound: () => void): () => void {
  return () => {};
}
