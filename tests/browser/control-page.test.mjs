// The browser-control page in the system Chromium, served by the real server inside the
// control-server-harness program (scripted host). The page's clock is driven by Playwright's
// clock, never by sleeping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as pause } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { waitFor } from './wait-for.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const harnessPath = process.env.VINTREL_CONTROL_SERVER_HARNESS;
const chromiumPath = process.env.VINTREL_CHROMIUM ?? '/usr/bin/chromium';
const artifactsDir = process.env.VINTREL_BROWSER_ARTIFACTS ?? path.join(here, '..', 'artifacts');
const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const green = 'rgb(23, 100, 62)';
const amber = 'rgb(160, 100, 18)';
const red = 'rgb(163, 51, 31)';

// The harness program: prints "url ...", takes commands on standard input, reports actions.
class Harness {
  static async start() {
    assert.ok(harnessPath, 'VINTREL_CONTROL_SERVER_HARNESS must name the harness program');
    const harness = new Harness(spawn(harnessPath, [], { stdio: ['pipe', 'pipe', 'inherit'] }));
    harness.url = (await harness.next((line) => line.startsWith('url '))).slice(4);
    return harness;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiters = [];
    createInterface({ input: child.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.wake();
    });
    child.on('exit', () => this.wake());
  }

  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  // The first unread line that matches, waiting for it when needed.
  async next(matches, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.lines.findIndex(matches);
      if (index >= 0) return this.lines.splice(index, 1)[0];
      if (this.child.exitCode !== null || Date.now() > deadline) {
        throw new Error('the harness gave no matching line; unread: ' + JSON.stringify(this.lines));
      }
      await Promise.race([new Promise((resolve) => this.waiters.push(resolve)), pause(100)]);
    }
  }

  async command(text) {
    this.child.stdin.write(text + '\n');
    const name = text.split(' ')[0];
    const reply = await this.next((line) => line === 'ok ' + name || line.startsWith('error '));
    assert.equal(reply, 'ok ' + name);
  }

  async action() {
    return JSON.parse((await this.next((line) => line.startsWith('action '))).slice(7));
  }

  pendingActions() {
    return this.lines.filter((line) => line.startsWith('action '));
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end('quit\n');
    await exited;
  }
}

// One browser with a fresh profile, one page, the page's problems collected.
async function openBrowser(t, { clock = false } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'vintrel-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
    viewport: { width: 900, height: 1100 },
  });
  t.after(async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  });
  if (clock) {
    // The fake clock would otherwise flow with real time; paused, it moves only when a test runs it.
    // It flows from install to pause, so the pause is set an hour ahead: a busy machine can take more
    // than a second between the two calls, and a pause in the clock's past is refused. No page is
    // loaded yet, so nothing runs in between.
    const start = new Date('2026-06-01T09:00:00Z').getTime();
    await context.clock.install({ time: start });
    await context.clock.pauseAt(start + 3_600_000);
  }
  // Counts the writes to the poll note: a poll writes it once, in the same task that schedules the next
  // poll, so a new write means the page has finished that poll.
  // Also counts the status requests the page starts, in the page itself, so that a test driving the
  // clock knows at once when a poll has begun.
  await context.addInitScript(() => {
    window.noteWrites = 0;
    window.statusPolls = 0;
    const fetchInPage = window.fetch.bind(window);
    window.fetch = (resource, options) => {
      if (String(resource) === '/api/status') window.statusPolls += 1;
      return fetchInPage(resource, options);
    };
    document.addEventListener('DOMContentLoaded', () => {
      new MutationObserver((records) => {
        window.noteWrites += records.length;
      }).observe(document.getElementById('pollNote'), { childList: true });
    });
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().includes('Failed to load resource')) problems.push(message.text());
  });
  const statusRequests = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/status') statusRequests.push(request);
  });
  return { context, page, problems, statusRequests };
}

async function startHarness(t) {
  const harness = await Harness.start();
  t.after(() => harness.stop());
  return harness;
}


const text = (page, selector) => page.textContent(selector);
const note = (page) => text(page, '#pollNote');
const colourOf = (page, selector) => page.$eval(selector, (element) => getComputedStyle(element).color);
const backgroundOf = (page, selector) => page.$eval(selector, (element) => getComputedStyle(element).backgroundColor);

async function waitForNote(page, expected) {
  let last;
  await waitFor('the note "' + expected + '"', async () => (last = await note(page)) === expected).catch((error) => {
    throw new Error(error.message + '; the note reads "' + last + '"');
  });
}

async function refreshWith(harness, page, snapshot, rendered) {
  await harness.command('snapshot ' + JSON.stringify(snapshot));
  await page.click('#refresh');
  await waitFor('the new snapshot', rendered);
}

function snapshot(overrides = {}) {
  return {
    state: 'online', stateLabel: 'Online', paired: true, paused: false, canStart: false, canTogglePause: true,
    activePauseReasons: [], recentLogs: ['Agent started'], ...overrides,
  };
}

const expiredSentence = 'This link has expired. Open Browser Control again from the Vintrel menu in the tray.';
// What a browser or a script says of a failed call; the page says what happened in its own words.
const scriptErrorTexts = ['Failed to fetch', 'aborted', 'NetworkError', 'TypeError', 'SyntaxError', 'JSON', 'Unexpected'];
const buttons = ['start', 'pause', 'stop', 'refresh', 'pair', 'rerunFailed', 'rerunAll'];

async function enabledButtons(page) {
  const enabled = [];
  for (const id of buttons) if (await page.isEnabled('#' + id)) enabled.push(id);
  return enabled;
}

async function assertNoScriptErrorText(page, context) {
  const shown = await page.evaluate(() => document.body.innerText);
  for (const error of scriptErrorTexts) assert.ok(!shown.includes(error), context + ': the page shows "' + error + '": ' + shown);
}

const richBenchmark = {
  summary: 'Benchmark: score 812 · 1 of 2 tests passed',
  phase: 'idle',
  caption: 'Results waiting to be sent',
  tests: [
    { id: 'scratch_disk', label: 'Scratch storage', status: 'passed', statusLabel: 'Passed', detail: '154 MiB/s write' },
    { id: 'ffmpeg_stitch', label: 'Clip stitching', status: 'failed', statusLabel: 'Failed', detail: '<i>ffmpeg</i> exited 1' },
  ],
  failedTests: ['ffmpeg_stitch'],
  canRerun: true,
};

test('loads from the server, drops the token from the address and renders the first snapshot', async (t) => {
  const harness = await startHarness(t);
  const { page, problems, statusRequests } = await openBrowser(t);
  await page.goto(harness.url);
  const origin = harness.url.slice(0, harness.url.indexOf('/#token='));
  assert.equal(page.url(), origin + '/');
  assert.equal(await page.evaluate(() => location.hash), '');
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  assert.equal(statusRequests.length, 1);
  assert.equal(statusRequests[0].headers()['x-vintrel-local-token'], harness.url.split('#token=')[1]);

  assert.equal(await page.title(), 'Vintrel Host');
  assert.equal(await text(page, '#status'), 'Online');
  assert.equal(await backgroundOf(page, '#dot'), green);
  assert.equal(await text(page, '#detail'), 'Paired.');
  assert.equal(await page.isDisabled('#start'), true);
  assert.equal(await page.isEnabled('#pause'), true);
  assert.equal(await text(page, '#pause'), 'Pause');
  assert.equal(await page.isEnabled('#stop'), true);
  assert.equal(await text(page, '#logs'), 'Agent started\nConnected to the control plane');
  assert.equal(await text(page, '#benchmarkSummary'), 'Waiting for first benchmark');
  const rows = await page.$$eval('#benchmarkTests tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.equal(rows.length, 8);
  assert.deepEqual(rows[0], ['Scratch storage', 'Not run yet', 'Not run yet']);
  assert.equal(await page.isDisabled('#rerunFailed'), true);
  assert.equal(await page.isEnabled('#rerunAll'), true);
  assert.equal(await page.isHidden('#benchmarkCaption'), true);
  const link = await page.$eval('a', (a) => ({ text: a.textContent, href: a.href, rel: a.rel, target: a.target }));
  assert.equal(link.target, '_blank');
  assert.match(link.rel, /noreferrer/);
  assert.equal(new URL(link.href).host, link.text);
  assert.deepEqual(problems, []);  // nothing refused by the page's Content-Security-Policy

  // Reloading loses the token: the host refuses the page, which says so and asks no more.
  await page.reload();
  await waitForNote(page, 'Status refresh has stopped.');
  assert.equal(await text(page, '#detail'), expiredSentence);
});

test('renders states, the benchmark block and log as plain text, and keeps a screenshot', async (t) => {
  const harness = await startHarness(t);
  const { page, problems } = await openBrowser(t);
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');

  const paused = snapshot({
    state: 'paused', stateLabel: 'Paused', paused: true, activePauseReasons: ['On battery power', 'thermal pressure'],
    recentLogs: ['first line', '<b>not markup</b>'], benchmark: richBenchmark,
  });
  await refreshWith(harness, page, paused, async () => (await text(page, '#status')) === 'Paused');
  assert.equal(await backgroundOf(page, '#dot'), amber);
  assert.equal(await text(page, '#detail'), 'Paused for On battery power, thermal pressure.');
  assert.equal(await text(page, '#pause'), 'Resume');
  assert.equal(await text(page, '#logs'), 'first line\n<b>not markup</b>');
  assert.equal(await page.$$eval('#logs *, #benchmarkTests td *', (elements) => elements.length), 0);
  assert.equal(await text(page, '#benchmarkSummary'), 'Benchmark: score 812 · 1 of 2 tests passed');
  assert.equal(await page.isVisible('#benchmarkCaption'), true);
  assert.equal(await text(page, '#benchmarkCaption'), 'Results waiting to be sent');
  assert.equal(await colourOf(page, '#benchmarkTests tbody tr:nth-child(1) td:nth-child(2)'), green);
  assert.equal(await colourOf(page, '#benchmarkTests tbody tr:nth-child(2) td:nth-child(2)'), red);
  assert.equal(await text(page, '#benchmarkTests tbody tr:nth-child(2) td:nth-child(3)'), '<i>ffmpeg</i> exited 1');
  assert.equal(await page.isEnabled('#rerunFailed'), true);
  assert.equal(await page.isEnabled('#rerunAll'), true);
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, 'browser-control-page.png'), fullPage: true });

  const running = snapshot({ benchmark: { ...richBenchmark, phase: 'running', caption: undefined } });
  await refreshWith(harness, page, running, () => page.isDisabled('#rerunAll'));
  assert.equal(await page.isDisabled('#rerunFailed'), true);
  assert.equal(await page.isHidden('#benchmarkCaption'), true);

  const stopped = snapshot({ state: 'stopped', stateLabel: 'Stopped', paired: false, canStart: true, canTogglePause: false, recentLogs: [] });
  await refreshWith(harness, page, stopped, async () => (await text(page, '#status')) === 'Stopped');
  assert.equal(await page.isHidden('#benchmarkCard'), true);
  assert.equal(await text(page, '#detail'), 'Not paired yet.');
  assert.equal(await page.isEnabled('#start'), true);
  assert.equal(await page.isDisabled('#pause'), true);
  assert.equal(await page.isDisabled('#stop'), true);
  assert.equal(await text(page, '#logs'), 'No log lines yet.');
  assert.equal(await backgroundOf(page, '#dot'), amber);
  assert.deepEqual(problems, []);
});

// "Not paired yet." is an invitation to pair again: the page says it only when the keyring answered
// that no item is stored. Every other state of the keyring is said as it is.
test('says what the keyring said about the pairing', async (t) => {
  const harness = await startHarness(t);
  const { page, problems } = await openBrowser(t);
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');

  const cases = [
    { keyring: 'locked', detail: "The keyring is locked. Unlock it to use this computer's pairing." },
    { keyring: 'notAnswering', detail: 'The keyring is not answering. The pairing shows here once it answers again.' },
    { keyring: 'noService', detail: 'No keyring service is running in this session, so the pairing cannot be read.' },
    { keyring: 'unreadable', detail: 'The keyring refused to read the pairing.' },
    { keyring: 'reading', detail: 'Reading the pairing from the keyring\u2026' },
    { keyring: 'notDeviceToken', detail: 'The keyring holds a credential that is not a Vintrel device token. Pair this computer again.' },
    { keyring: 'notPaired', detail: 'Not paired yet.' },
    { keyring: 'somethingNew', detail: 'The keyring refused to read the pairing.' },
    { keyring: 'paired', paired: true, detail: 'Paired.' },
    // A status without the key says as much as "paired" does.
    { keyring: undefined, detail: 'Not paired yet.' },
    { keyring: 'locked', detail: "The keyring is locked. Unlock it to use this computer's pairing." },
    { keyring: undefined, paired: true, detail: 'Paired.' },
  ];
  for (const c of cases) {
    const status = snapshot({ state: 'stopped', stateLabel: 'Offline', paired: c.paired === true, canStart: c.paired === true,
      canTogglePause: false, keyring: c.keyring });
    await harness.command('snapshot ' + JSON.stringify(status));
    const before = await page.evaluate(() => window.noteWrites);
    await page.click('#refresh');
    await waitFor('the poll after the refresh', async () => (await page.evaluate(() => window.noteWrites)) > before);
    assert.equal(await text(page, '#detail'), c.detail, 'keyring ' + c.keyring);
    assert.equal(await page.isEnabled('#start'), c.paired === true, 'keyring ' + c.keyring);
  }
  assert.deepEqual(problems, []);
});

test('performs actions and shows their messages', async (t) => {
  const harness = await startHarness(t);
  const { page } = await openBrowser(t);
  await harness.command('snapshot ' + JSON.stringify(snapshot({ state: 'stopped', stateLabel: 'Stopped', canStart: true, benchmark: richBenchmark })));
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');

  await page.click('#start');
  assert.deepEqual(await harness.action(), { kind: 'start' });
  await waitForNote(page, 'Request sent to the host.');

  await harness.command('result ' + JSON.stringify({ ok: false, message: 'Pairing code rejected.' }));
  await page.fill('#pairCode', '  vt_pair_wrong  ');
  await page.click('#pair');
  assert.deepEqual(await harness.action(), { kind: 'pair', code: 'vt_pair_wrong' });
  await waitForNote(page, 'Pairing code rejected.');
  await waitFor('the emptied code field', async () => (await page.inputValue('#pairCode')) === '');
  assert.equal(await page.isEnabled('#pair'), true);
  assert.equal(await page.isEnabled('#refresh'), true);

  await harness.command('result ' + JSON.stringify({ ok: true, message: 'Benchmark re-run requested.' }));
  await page.click('#rerunFailed');
  assert.deepEqual(await harness.action(), { kind: 'rerunBenchmarks', tests: ['ffmpeg_stitch'] });
  await waitForNote(page, 'Benchmark re-run requested.');
  await waitFor('the re-run buttons back', () => page.isEnabled('#rerunAll'));
  await page.click('#rerunAll');
  assert.deepEqual(await harness.action(), { kind: 'rerunBenchmarks', tests: ['scratch_disk', 'ffmpeg_stitch'] });

  // More than 16 rows: the server refuses the list and the page says why.
  const many = Array.from({ length: 17 }, (_, i) => ({ id: 't' + i, label: 'T' + i, status: 'passed', statusLabel: 'Passed', detail: '' }));
  await refreshWith(harness, page, snapshot({ benchmark: { ...richBenchmark, tests: many, failedTests: [] } }),
    async () => (await page.$$eval('#benchmarkTests tbody tr', (trs) => trs.length)) === 17);
  await page.click('#rerunAll');
  await waitForNote(page, 'invalid_benchmark_request');
  assert.deepEqual(harness.pendingActions(), []);
});

// A refused action is told until the operator acts again: the polls that follow write the refusal
// again instead of their own note, and the next action's message replaces it.
test('keeps a refused action\'s message until the next action', async (t) => {
  const harness = await startHarness(t);
  const { page } = await openBrowser(t);
  await harness.command('snapshot ' + JSON.stringify(snapshot({ state: 'stopped', stateLabel: 'Stopped', canStart: true })));
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  const writes = () => page.evaluate(() => window.noteWrites);

  const refusals = [
    { how: 'refused by the host', command: { ok: false, message: 'The agent executable was not found.' } },
    { how: 'refused by the server', command: null, message: 'invalid_benchmark_request' },
  ];
  for (const refused of refusals) {
    let expected;
    if (refused.command) {
      await harness.command('result ' + JSON.stringify(refused.command));
      await page.click('#start');
      assert.deepEqual(await harness.action(), { kind: 'start' });
      expected = refused.command.message;
    } else {
      const many = Array.from({ length: 17 }, (_, i) => ({ id: 't' + i, label: 'T' + i, status: 'passed', statusLabel: 'Passed', detail: '' }));
      await refreshWith(harness, page, snapshot({ state: 'stopped', stateLabel: 'Stopped', canStart: true,
        benchmark: { ...richBenchmark, tests: many, failedTests: [] } }),
      async () => (await page.$$eval('#benchmarkTests tbody tr', (trs) => trs.length)) === 17);
      await page.click('#rerunAll');
      expected = refused.message;
    }
    await waitForNote(page, expected);
    // A poll the operator asks for, then the page's own next one: each writes the note, and the refusal stays.
    for (const poll of ['asked for', 'scheduled']) {
      const before = await writes();
      if (poll === 'asked for') await page.click('#refresh');
      await waitFor('the ' + poll + ' poll', async () => (await writes()) > before);
      assert.equal(await note(page), expected, refused.how + ', after the ' + poll + ' poll');
    }
    // The next action ends it: its message shows, and the poll after it says the page is connected.
    await harness.command('result ' + JSON.stringify({ ok: true, message: 'Host started.' }));
    await page.click('#start');
    assert.deepEqual(await harness.action(), { kind: 'start' });
    await waitForNote(page, 'Host started.');
    await page.click('#refresh');
    await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  }
});

// A host that cannot be reached, or whose answer makes no sense, is never shown as it last was:
// the state line says so, nothing but Refresh can be pressed, and the browser's own error text is
// shown nowhere. Once the host answers again the page is as before.
test('says where the state is shown that the host cannot be reached, and comes back with it', async (t) => {
  const harness = await startHarness(t);
  const { context, page, problems } = await openBrowser(t);
  await harness.command('snapshot ' + JSON.stringify(snapshot({ benchmark: richBenchmark })));
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  const healthy = ['pause', 'stop', 'refresh', 'pair', 'rerunFailed', 'rerunAll'];
  assert.deepEqual(await enabledButtons(page), healthy);

  const notReachable = { state: 'Not reachable', detail: 'Vintrel Host is not running or cannot be reached.', reason: 'the host could not be reached' };
  const unreadable = { state: 'Not answering', detail: "Vintrel Host's answer could not be read.", reason: "the host's answer could not be read" };
  const cases = [
    { how: 'the connection refused', answer: (route) => route.abort('connectionrefused'), ...notReachable },
    { how: 'the connection closed without an answer', answer: (route) => route.abort('connectionclosed'), ...notReachable },
    { how: 'an answer that is not JSON', answer: (route) => route.fulfill({ status: 200, contentType: 'text/plain', body: 'Welcome!' }), ...unreadable },
    { how: 'a status that is not an object', answer: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }), ...unreadable },
    { how: 'a status whose tests are not objects', answer: (route) => route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify(snapshot({ benchmark: { ...richBenchmark, tests: [null] } })) }), ...unreadable },
  ];
  for (const c of cases) {
    await context.route('**/api/status', c.answer);
    await page.click('#refresh');
    await waitFor('the state for ' + c.how, async () => (await text(page, '#status')) === c.state);
    assert.equal(await text(page, '#detail'), c.detail, c.how);
    assert.equal(await backgroundOf(page, '#dot'), amber, c.how);
    assert.deepEqual(await enabledButtons(page), ['refresh'], c.how);
    // A scheduled poll may have failed first, so the back-off is not fixed here.
    assert.ok((await note(page)).startsWith('Status unavailable (' + c.reason + '). Backing off to about '), c.how + ': ' + await note(page));
    await assertNoScriptErrorText(page, c.how);

    await context.unroute('**/api/status');
    await page.click('#refresh');
    await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
    assert.equal(await text(page, '#status'), 'Online', c.how);
    assert.equal(await backgroundOf(page, '#dot'), green, c.how);
    assert.deepEqual(await enabledButtons(page), healthy, c.how);
  }
  assert.deepEqual(problems, []);
});

test('shows a host that quit as not reachable at its next poll', async (t) => {
  const harness = await startHarness(t);
  const { page } = await openBrowser(t);
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  assert.equal(await text(page, '#status'), 'Online');

  await harness.stop();
  // The page's own next poll, about 5 seconds on: nobody presses anything.
  await waitFor('the state after the host quit', async () => (await text(page, '#status')) === 'Not reachable');
  assert.equal(await text(page, '#detail'), 'Vintrel Host is not running or cannot be reached.');
  assert.deepEqual(await enabledButtons(page), ['refresh']);
  assert.ok(backOffNote(10)(await note(page)), await note(page));
  await assertNoScriptErrorText(page, 'after the host quit');
});

// A token the host refuses (a link from before the host restarted, or a page reloaded without its
// token) is refused for good: the page says how to get a working one and asks nothing more.
test('says a refused link has expired, offers nothing and stops polling', async (t) => {
  const cases = [
    { how: 'a link from an earlier run', address: (url) => url.slice(0, -1) + (url.endsWith('A') ? 'B' : 'A') },
    { how: 'a link without its token', address: (url) => url.slice(0, url.indexOf('#')) },
  ];
  for (const c of cases) {
    const harness = await startHarness(t);
    const { page } = await openBrowser(t, { clock: true });
    await page.goto(c.address(harness.url));
    await waitForNote(page, 'Status refresh has stopped.');
    assert.equal(await text(page, '#status'), 'Link expired', c.how);
    assert.equal(await text(page, '#detail'), expiredSentence, c.how);
    assert.equal(await backgroundOf(page, '#dot'), amber, c.how);
    assert.deepEqual(await enabledButtons(page), [], c.how);
    await assertNoScriptErrorText(page, c.how);

    const polls = await page.evaluate(() => window.statusPolls);
    await page.clock.runFor(10 * 60 * 1000);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    assert.equal(await page.evaluate(() => window.statusPolls), polls, c.how + ': no poll after the refusal');
    assert.equal(await text(page, '#detail'), expiredSentence, c.how);
  }
});

// Start waits for the keyring, which may take its whole deadline to say it is not answering: the
// page waits for that answer and shows it, not a give-up of its own.
test('shows the host\'s answer to an action that comes after more than five seconds', async (t) => {
  const harness = await startHarness(t);
  const { page, problems } = await openBrowser(t);
  await harness.command('snapshot ' + JSON.stringify(snapshot({ state: 'stopped', stateLabel: 'Offline', canStart: true, canTogglePause: false })));
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');

  const answer = 'The keyring service is not answering. Try again in a moment (status -99106).';
  await harness.command('result ' + JSON.stringify({ ok: false, message: answer }));
  await harness.command('delay 6500');
  await page.click('#start');
  assert.deepEqual(await harness.action(), { kind: 'start' });
  await waitFor('the host\'s answer', async () => (await note(page)) === answer, 20000).catch(async (error) => {
    throw new Error(error.message + '; the note reads "' + (await note(page)) + '"');
  });
  await assertNoScriptErrorText(page, 'after the slow answer');
  assert.equal(await text(page, '#status'), 'Offline');
  assert.deepEqual(problems, []);
});

// An action the host never answers: the page gives up only after its action wait, and says so in
// plain words, which stay while the polls that follow show the host's state.
test('says in plain words that an action got no answer', async (t) => {
  const harness = await startHarness(t);
  const { context, page } = await openBrowser(t, { clock: true });
  await harness.command('snapshot ' + JSON.stringify(snapshot({ state: 'stopped', stateLabel: 'Offline', canStart: true, canTogglePause: false })));
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  const actionWait = await page.evaluate(() => actionWait);
  assert.ok(actionWait > 6500, 'the page waits longer than the slowest answer above: ' + actionWait);

  const cases = [
    { how: 'no answer in time', answer: () => {}, wait: actionWait, note: 'Vintrel Host did not answer the request in time.',
      status: 'Offline' },
    { how: 'the host gone', answer: (route) => route.abort('connectionrefused'), wait: 0,
      note: 'The request got no answer: Vintrel Host is not running or cannot be reached.', status: 'Offline' },
  ];
  for (const c of cases) {
    await context.route('**/api/start', c.answer);
    const polls = await page.evaluate(() => window.statusPolls);
    // No scheduled poll while the action waits: the page is told it is hidden.
    await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    await page.click('#start');
    if (c.wait > 0) {
      await page.clock.runFor(c.wait - 1);
      assert.equal(await note(page), 'Connected. Next bounded refresh in about 5 seconds.', c.how + ': still waiting');
      await page.clock.runFor(2);
    }
    await waitForNote(page, c.note);
    await assertNoScriptErrorText(page, c.how);
    await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }));
    await context.unroute('**/api/start');
    assert.equal(await page.evaluate(() => window.statusPolls), polls, c.how);
    await page.click('#refresh');
    await waitFor('the poll after ' + c.how, async () => (await page.evaluate(() => window.statusPolls)) > polls);
    await waitFor('the start button back', () => page.isEnabled('#start'));
    assert.equal(await text(page, '#status'), c.status, c.how);
    // The operator is still told that the request got no answer.
    assert.equal(await note(page), c.note, c.how);
  }
});

// Advances the page's clock through one poll that is due after about `previousDelay` ms: nothing may
// happen before 0.85 of it, the poll must have started by 1.15 of it, and it is waited for to the end
// with the clock standing still, so that the next delay counts from where this one ended.
async function runThroughPoll(page, statusRequests, previousDelay) {
  const polls = () => page.evaluate(() => window.statusPolls);
  const before = await polls();
  const requestsBefore = statusRequests.length;
  const writesBefore = await page.evaluate(() => window.noteWrites);
  const earliest = Math.floor(previousDelay * 0.85) - 1;
  const latest = Math.ceil(previousDelay * 1.15) + 1;
  await page.clock.runFor(earliest);
  assert.equal(await polls(), before, 'no poll before 0.85 of ' + previousDelay + ' ms');
  // Small steps, so that the page's 5 s abort timer does not run out while the real request is on its way.
  for (let advanced = earliest; (await polls()) === before && advanced < latest; advanced += 250) {
    await page.clock.runFor(Math.min(250, latest - advanced));
  }
  assert.equal(await polls(), before + 1, 'one poll by 1.15 of ' + previousDelay + ' ms');
  await waitFor('the request of that poll', () => statusRequests.length === requestsBefore + 1);
  await waitFor('the end of that poll', async () => (await page.evaluate(() => window.noteWrites)) > writesBefore);
}

function backOffNote(seconds) {
  return (value) => value.startsWith('Status unavailable (') && value.endsWith('). Backing off to about ' + seconds + ' seconds.');
}

test('backs off to 6, 12, 24, 48 and 60 seconds when the server is unreachable from the start', async (t) => {
  const harness = await startHarness(t);
  const { context, page, statusRequests } = await openBrowser(t, { clock: true });
  await context.route('**/api/status', (route) => route.abort('connectionrefused'));
  await page.goto(harness.url);
  // The first poll runs at once, before any time passes.
  await waitFor('the first note', async () => backOffNote(6)(await note(page)));
  assert.equal(statusRequests.length, 1);
  let delay = 6000;
  for (const seconds of [12, 24, 48, 60, 60]) {
    await runThroughPoll(page, statusRequests, delay);
    await waitFor('the note for ' + seconds + ' s', async () => backOffNote(seconds)(await note(page)));
    delay = seconds * 1000;
  }
  // Once the server answers again the cadence returns to about 5 seconds.
  await context.unroute('**/api/status');
  await runThroughPoll(page, statusRequests, delay);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
});

test('backs off to 10, 20, 40 and 60 seconds when a healthy server goes away', async (t) => {
  const harness = await startHarness(t);
  const { page, statusRequests } = await openBrowser(t, { clock: true });
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  await runThroughPoll(page, statusRequests, 5000);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  await harness.command('stop');
  let delay = 5000;
  for (const seconds of [10, 20, 40, 60]) {
    await runThroughPoll(page, statusRequests, delay);
    await waitFor('the note for ' + seconds + ' s', async () => backOffNote(seconds)(await note(page)));
    delay = seconds * 1000;
  }
});

test('stops polling while the tab is hidden and polls at once when it is shown again', async (t) => {
  const harness = await startHarness(t);
  const { page, statusRequests } = await openBrowser(t, { clock: true });
  await page.goto(harness.url);
  await waitForNote(page, 'Connected. Next bounded refresh in about 5 seconds.');
  const setVisibility = (hidden) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

  const polls = () => page.evaluate(() => window.statusPolls);
  await setVisibility(true);
  const whileHidden = await polls();
  await page.clock.runFor(10 * 60 * 1000);
  await page.click('#refresh');  // even a manual refresh does nothing while hidden
  assert.equal(await polls(), whileHidden);

  await harness.command('snapshot ' + JSON.stringify(snapshot({ stateLabel: 'Back online' })));
  await setVisibility(false);
  assert.equal(await polls(), whileHidden + 1);  // at once, before any time passes
  await waitFor('the new status', async () => (await text(page, '#status')) === 'Back online');
  await runThroughPoll(page, statusRequests, 5000);
});
