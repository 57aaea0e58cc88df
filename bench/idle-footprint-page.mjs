// The browser side of bench/idle-footprint.sh: opens the host's page in headless Chromium (through the
// playwright-core that scripts/bootstrap installs for the browser tests), presses Start once the page
// has connected, and keeps the page open, polling by itself, until it is terminated. Each status
// request the page makes is counted into COUNT_FILE.
//   node bench/idle-footprint-page.mjs URL COUNT_FILE PROFILE_DIR [CHROMIUM]
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [url, countFile, profile, chromiumPath = '/usr/bin/chromium'] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const close = async () => {
  await context.close().catch(() => {});
  process.exit(0);
};
process.on('SIGTERM', close);
process.on('SIGINT', close);

const page = context.pages()[0] ?? (await context.newPage());
let polls = 0;
page.on('request', (request) => {
  if (new URL(request.url()).pathname === '/api/status') writeFileSync(countFile, String(++polls));
});
await page.goto(url);
await page.waitForFunction(() => document.getElementById('pollNote').textContent.startsWith('Connected'),
  null, { timeout: 30000 });
await page.click('#start');
console.log('started');
