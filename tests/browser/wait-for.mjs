// Polls `check` until it returns something truthy and returns that, or fails naming what it waited for.
import { setTimeout as pause } from 'node:timers/promises';

export async function waitFor(description, check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await pause(25);
  }
  throw new Error('timed out waiting for ' + description + ' (last: ' + JSON.stringify(last) + ')');
}
