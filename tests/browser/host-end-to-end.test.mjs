// The whole host, as an operator meets it: VintrelHost on a private X display with a system tray
// (trayer), its own session bus and keyring, and the fake agent configured. The tray menu opens the
// browser control through the private redirect page; headless Chromium then starts, pauses, resumes
// and stops the agent from the page, and the fake agent's report says which signals really arrived.
// Screenshots of the tray panel and of the main window are kept with the test artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { waitFor } from './wait-for.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const hostPath = process.env.VINTREL_HOST_EXECUTABLE;
const fakeAgentPath = process.env.VINTREL_FAKE_AGENT;
const secretProbePath = process.env.VINTREL_SECRET_STORE_PROBE;
const chromiumPath = process.env.VINTREL_CHROMIUM ?? '/usr/bin/chromium';
const artifactsDir = process.env.VINTREL_BROWSER_ARTIFACTS ?? path.join(here, '..', 'artifacts');
const deviceToken = 'vt_device_end_to_end';

// A whole desktop starting up on a busy test machine gets more time than a page alone.
const waitLong = (description, check) => waitFor(description, check, 20000);


// A private X server; resolves once it has said which display it took.
async function startXServer() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached: true });
  let said = '';
  const display = await new Promise((resolve, reject) => {
    server.stdio[3].on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) resolve(':' + said.trim());
    });
    server.once('exit', (code) => reject(new Error('Xvfb exited with ' + code)));
  });
  return { server, display };
}

// Ends a child started with `detached` together with everything in its process group (the host's
// session bus keeps the output pipes open otherwise).
function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    child.kill('SIGTERM');
  }
}

// Everything the host runs in: folders, the settings naming the fake agent, a stand-in xdg-open
// that records what the host asked it to open, X server, tray host.
async function setUpDesktop(t) {
  const root = mkdtempSync(path.join(tmpdir(), 'vintrel-e2e-'));
  const folders = {};
  for (const name of ['home', 'config', 'data', 'cache', 'runtime', 'bin']) {
    folders[name] = path.join(root, name);
    mkdirSync(folders[name], { mode: 0o700 });
  }
  const report = path.join(root, 'agent-report.json');
  const opened = path.join(root, 'opened.txt');
  writeFileSync(path.join(folders.bin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$*" >> "' + opened + '"\n');
  chmodSync(path.join(folders.bin, 'xdg-open'), 0o755);

  const configuration = {
    executablePath: fakeAgentPath,
    arguments: ['--report', report],
    controlPlaneURL: 'http://127.0.0.1:9',  // nothing listens: the earnings loop stays off the network
    pauseOnBattery: false,
    pauseOnThermalPressure: false,
    scheduleEnabled: false,
  };
  mkdirSync(path.join(folders.config, 'vintrel-host'), { mode: 0o700 });
  writeFileSync(path.join(folders.config, 'vintrel-host', 'defaults.json'), JSON.stringify({
    'vintrel.agent.configuration.v1': { data: Buffer.from(JSON.stringify(configuration)).toString('base64') },
  }), { mode: 0o600 });

  const { server, display } = await startXServer();
  const x = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  // The tray host is not under test. If it dies on the way up (seen once in a loaded CI run), it is
  // started again once, and a second death fails with what it said.
  let tray;
  let trayLog = '';
  let trayStarts = 0;
  const startTray = () => {
    trayStarts += 1;
    tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '28',
      '--transparent', 'false'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: display }, detached: true });
    const keep = (chunk) => { trayLog = (trayLog + chunk).slice(-2000); };
    tray.stdout.on('data', keep);
    tray.stderr.on('data', keep);
  };
  startTray();
  t.after(() => {
    stopChild(tray);
    stopChild(server);
    rmSync(root, { recursive: true, force: true });
  });
  let lastSearch = '';
  await waitLong('the tray host', () => {
    if (tray.exitCode !== null || tray.signalCode !== null) {
      const how = 'trayer ended (' + (tray.exitCode ?? tray.signalCode) + '): ' + trayLog;
      if (trayStarts > 1) throw new Error(how);
      console.log(how + '; starting it again');
      trayLog = '';
      startTray();
      return false;
    }
    try {
      return x('search', '--classname', 'trayer').trim() !== '';
    } catch (error) {
      lastSearch = String(error.stderr ?? error);  // xdotool exits 1 while nothing matches
      return false;
    }
  }).catch((error) => {
    throw new Error(error.message + '; trayer said: ' + JSON.stringify(trayLog) + '; xdotool said: ' + JSON.stringify(lastSearch));
  });
  return { root, folders, report, opened, display, x };
}

// The host on its own session bus, whose keyring holds the device token.
async function startHost(t, desktop) {
  const { folders, display } = desktop;
  // The keyring daemon joins the bus a moment after it forks; storing before that would have the bus
  // start a second, locked daemon. The script's own pid becomes the host's through exec.
  const script = [
    'echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1',
    'tries=0',
    'until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\',
    '    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do',
    '  tries=$((tries + 1)); [ $tries -gt 600 ] && { echo "the keyring never joined the bus"; exit 3; }',
    '  sleep 0.1',
    'done',
    'stored=$("$1" store com.vintrel.host provider-device-token "$2")',
    'case "$stored" in "0 "*) ;; *) echo "could not store the device token: $stored"; exit 3 ;; esac',
    'echo "pid $$"',
    'exec "$3"',
  ].join('\n');
  const env = {
    PATH: folders.bin + ':' + process.env.PATH,
    DISPLAY: display,
    HOME: folders.home,
    XDG_CONFIG_HOME: folders.config,
    XDG_DATA_HOME: folders.data,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: folders.runtime,
    QT_QPA_PLATFORM: 'xcb',
  };
  const child = spawn('dbus-run-session', ['--', 'sh', '-c', script, 'sh', secretProbePath, deviceToken, hostPath],
    { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => stopChild(child));
  const pid = Number(await waitFor('the host to start', () => {
    if (child.exitCode !== null) throw new Error('the host session ended early:\n' + output);
    return /^pid (\d+)$/m.exec(output)?.[1];
  }, 60000).catch((error) => {
    throw new Error(error.message + '\n--- output so far ---\n' + output);
  }));
  return { child, pid, exited, output: () => output };
}

// The host's windows that are on screen now.
function visibleWindows(desktop, pid) {
  try {
    return desktop.x('search', '--onlyvisible', '--pid', String(pid)).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function geometry(desktop, window) {
  const text = desktop.x('getwindowgeometry', '--shell', window);
  return Object.fromEntries(text.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

// Waits for one more visible window than `known` and returns it.
async function newWindow(desktop, pid, known, description) {
  return waitLong(description, () => visibleWindows(desktop, pid).find((window) => !known.includes(window)));
}

function screenshot(desktop, window, name) {
  mkdirSync(artifactsDir, { recursive: true });
  execFileSync('import', ['-window', window, path.join(artifactsDir, name)], { env: { ...process.env, DISPLAY: desktop.display } });
}

// Picks a tray-menu item by keyboard (Down from the top, Up from the bottom) and waits for the
// menu to close.
async function chooseFromTrayMenu(desktop, pid, trayIcon, keys) {
  const before = visibleWindows(desktop, pid);
  desktop.x('mousemove', '--window', trayIcon, '8', '8', 'click', '3');
  const menu = await newWindow(desktop, pid, before, 'the tray menu');
  desktop.x('mousemove', '10', '790');  // off the menu, so no row is highlighted under the pointer
  desktop.x('key', '--delay', '50', ...keys, 'Return');
  await waitLong('the tray menu to close', () => !visibleWindows(desktop, pid).includes(menu));
}

function agentReport(desktop) {
  try {
    return JSON.parse(readFileSync(desktop.report, 'utf8'));
  } catch {
    return null;  // not written yet
  }
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('the browser page started from the tray starts, pauses, resumes and stops the real agent', async (t) => {
  for (const [name, value] of Object.entries({ hostPath, fakeAgentPath, secretProbePath })) {
    assert.ok(value && existsSync(value), name + ' must name a built program');
  }
  const desktop = await setUpDesktop(t);
  const host = await startHost(t, desktop);
  try {
    const trayIcon = await waitLong('the tray icon', () => visibleWindows(desktop, host.pid)[0]);
    const iconGeometry = geometry(desktop, trayIcon);
    assert.ok(iconGeometry.Y < 40, 'the icon sits in the tray at the top edge, not in a window of its own');

    // "Open Browser Control" is the second item that can be chosen while the host is stopped
    // (after "Start host"). The browser gets a private file, never the tokened address.
    await chooseFromTrayMenu(desktop, host.pid, trayIcon, ['Down', 'Down']);
    const opened = (await waitLong('the host to open the browser', () =>
      existsSync(desktop.opened) && readFileSync(desktop.opened, 'utf8').trim())).split('\n');
    assert.equal(opened.length, 1);
    const redirect = new URL(opened[0]);
    assert.equal(redirect.protocol, 'file:');
    assert.doesNotMatch(opened[0], /token/i);
    const redirectFile = fileURLToPath(redirect);
    assert.equal(path.dirname(redirectFile), desktop.folders.runtime);
    assert.equal(statSync(redirectFile).mode & 0o777, 0o600);

    const profile = mkdtempSync(path.join(tmpdir(), 'vintrel-browser-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--allow-file-access-from-files'],
      viewport: { width: 900, height: 1100 },
    });
    t.after(async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(pathToFileURL(redirectFile).href);
    await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/$/);
    const note = () => page.textContent('#pollNote');
    const status = () => page.textContent('#status');
    await waitLong('the first status', async () => (await note()) === 'Connected. Next bounded refresh in about 5 seconds.');
    assert.equal(await page.isEnabled('#start'), true);
    assert.equal(agentReport(desktop), null);

    await page.click('#start');
    const started = await waitLong('the agent to start', () => agentReport(desktop));
    assert.equal(started.env.VINTREL_DEVICE_TOKEN, deviceToken);  // the token the keyring held
    assert.ok(processAlive(started.pid));
    await page.click('#refresh');
    await waitLong('the page to offer pausing', async () => (await page.isEnabled('#pause')) && (await page.textContent('#pause')) === 'Pause');

    // The panel, opened from the tray icon, while the agent runs.
    const beforePanel = visibleWindows(desktop, host.pid);
    desktop.x('mousemove', '--window', trayIcon, '8', '8', 'click', '1');
    const panel = await newWindow(desktop, host.pid, beforePanel, 'the tray panel');
    await pause(300);  // let it paint
    screenshot(desktop, panel, 'xvfb-tray-panel.png');
    desktop.x('key', 'Escape');
    await waitLong('the panel to close', () => !visibleWindows(desktop, host.pid).includes(panel));

    await page.click('#pause');
    await waitLong('the first SIGUSR1', () => agentReport(desktop)?.SIGUSR1 === 1);
    assert.equal(agentReport(desktop).paused, true);
    await page.click('#refresh');
    await waitLong('the page to offer resuming', async () => (await page.textContent('#pause')) === 'Resume');

    await page.click('#pause');
    await waitLong('the second SIGUSR1', () => agentReport(desktop)?.SIGUSR1 === 2);
    assert.equal(agentReport(desktop).paused, false);
    await page.click('#refresh');
    await waitLong('the page to offer pausing again', async () => (await page.textContent('#pause')) === 'Pause');

    // The main window, opened from the tray menu ("Open Native Panel", third while running).
    const beforeWindow = visibleWindows(desktop, host.pid);
    await chooseFromTrayMenu(desktop, host.pid, trayIcon, ['Down', 'Down', 'Down']);
    const mainWindow = await newWindow(desktop, host.pid, beforeWindow, 'the main window');
    assert.equal(desktop.x('getwindowname', mainWindow).trim(), 'Vintrel Host');
    await pause(300);
    screenshot(desktop, mainWindow, 'xvfb-main-window.png');

    await page.click('#stop');
    await waitLong('the SIGTERM', () => agentReport(desktop)?.SIGTERM === 1);
    await waitLong('the agent to exit', () => !processAlive(started.pid));
    await page.click('#refresh');
    await waitLong('the page to show the stopped host', async () => (await page.isEnabled('#start')) && (await page.isDisabled('#stop')));
    const final = agentReport(desktop);
    assert.deepEqual([final.SIGUSR1, final.SIGTERM, final.SIGUSR2], [2, 1, 0]);
    assert.equal(final.pid, started.pid);

    // "Quit Vintrel" is the last item: the host exits normally and takes the redirect page with it.
    await chooseFromTrayMenu(desktop, host.pid, trayIcon, ['Up']);
    const exit = await host.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(existsSync(redirectFile), false);
    // The open page says so where the state is shown at its next poll, and offers nothing but Refresh.
    await waitLong('the page to lose the host', async () => (await status()) === 'Not reachable');
    assert.equal(await page.textContent('#detail'), 'Vintrel Host is not running or cannot be reached.');
    for (const id of ['start', 'pause', 'stop', 'pair', 'rerunFailed', 'rerunAll']) assert.equal(await page.isDisabled('#' + id), true, id);
    assert.equal(await page.isEnabled('#refresh'), true);
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /Failed to fetch|aborted/);
  } catch (error) {
    console.error('--- host output ---\n' + host.output());
    throw error;
  }
});
