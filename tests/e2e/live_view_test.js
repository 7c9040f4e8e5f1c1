// End to end: the demo bridge streams four virtual devices; the live view, opened in headless
// Chromium, must receive samples of each. Exits 77 (skipped) when Chromium or playwright-core
// is not installed.
//   node live_view_test.js TAVOLIN_EXECUTABLE LIVE_VIEW_HTML
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const [executable, page] = process.argv.slice(2);
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(p => fs.existsSync(p));
let playwright;
try { playwright = require('playwright-core'); } catch { playwright = null; }
if (!chromium || !playwright) {
  console.log('skipped: needs Debian chromium and npm playwright-core (scripts/test.sh installs both)');
  process.exit(77);
}

function freePort() {
  return new Promise(resolve => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

(async () => {
  const port = await freePort();
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavolin-e2e-'));
  const app = spawn(executable, ['--headless', '--demo', '--connect', 'all', '--port', String(port)],
                    { cwd: workDir, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  app.stdout.on('data', d => { output += d; });
  const deadline = Date.now() + 30000;
  while (!output.includes('Streaming 4 device(s)')) {
    if (Date.now() > deadline) throw new Error('the bridge did not start:\n' + output);
    await new Promise(r => setTimeout(r, 200));
  }

  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  let failure = null;
  try {
    const tab = await browser.newPage();
    await tab.goto('file://' + path.resolve(page) + '?ws=ws://127.0.0.1:' + port + '/tav');
    await tab.waitForFunction(() => {
      const counts = Object.values(window.tavolinStats.byDevice);
      return counts.length === 4 && counts.every(n => n >= 5);
    }, null, { timeout: 20000 });
    const stats = await tab.evaluate(() => window.tavolinStats);
    const panels = await tab.locator('section.device').count();
    if (panels !== 4) throw new Error('expected 4 device panels, saw ' + panels);
    console.log('live view received', JSON.stringify(stats));
  } catch (error) {
    failure = error;
  } finally {
    await browser.close();
    app.kill('SIGTERM');
  }
  const code = await new Promise(resolve => app.on('exit', resolve));
  if (failure) throw failure;
  if (code !== 0) throw new Error('the bridge exited with ' + code);
  console.log('1 passed, 0 failed');
})().catch(error => { console.error(error); process.exit(1); });
