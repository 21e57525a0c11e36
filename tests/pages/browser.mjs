// What the browser tests of the built-in pages share: our server over temporary folders, and a
// WebDriver session of the page engine of our window (WebKitGTK's MiniBrowser driven by
// WebKitWebDriver). Needs an X display.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { Builder, By, Capabilities, Key, until } from 'selenium-webdriver';

const sourceDir = path.resolve(new URL('../..', import.meta.url).pathname);
// The server program: tests/pages/page_server.cpp of the build, unless PAGE_SERVER names another
// build's.
const serverProgram = process.env.PAGE_SERVER ?? path.join(sourceDir, 'build/tests/pages/page_server');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export { By, Key, until };

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Whether something accepts connections on 127.0.0.1:`port`.
export function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => (socket.destroy(), resolve(true)));
    socket.once('error', () => resolve(false));
  });
}

export async function eventually(condition, { timeout = 10000, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Our server in a temporary folder: `dir` is the process's current directory (where config.json
// lives and where the explorer starts), the server's own base folder lies outside it.
export async function startServer() {
  const root = mkdtempSync(path.join(tmpdir(), 'vantorelle-pages-'));
  const dir = path.join(root, 'cwd');
  mkdirSync(dir);
  const child = spawn(serverProgram, [path.join(root, 'base')], { cwd: dir, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    child.once('error', reject);
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
  });
  return {
    dir,
    port,
    url: `http://127.0.0.1:${port}/`,
    file: (name) => path.join(dir, name),
    read: (name) => readFileSync(path.join(dir, name), 'utf8'),
    write: (name, text) => writeFileSync(path.join(dir, name), text),
    mkdir: (name) => mkdirSync(path.join(dir, name), { recursive: true }),
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// `popups`: whether pages may open windows outside a click, as they may in our window.
export async function startBrowser({ popups = true } = {}) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  const driverUrl = `http://127.0.0.1:${port}`;
  await eventually(async () => (await fetch(`${driverUrl}/status`).catch(() => null))?.ok, { message: 'WebKitWebDriver' });
  const capabilities = new Capabilities()
    .set('browserName', 'MiniBrowser')
    .set('webkitgtk:browserOptions', {
      binary: miniBrowser,
      args: ['--automation', `--javascript-can-open-windows-automatically=${popups}`],
    });
  const driver = await new Builder().usingServer(driverUrl).withCapabilities(capabilities).build();
  driver.quitAll = async () => {
    await driver.quit().catch(() => {});
    driverProcess.kill();
  };
  return driver;
}

export const byId = (driver, id) => driver.findElement(By.id(id));
export const textOf = (driver, id) => byId(driver, id).getText();
export const valueOf = (driver, id) => byId(driver, id).getAttribute('value');

// Waits until the element's text satisfies `accept` (a string to equal or a predicate) and
// returns it.
export async function waitText(driver, id, accept, timeout = 10000) {
  const test = typeof accept === 'function' ? accept : (text) => text === accept;
  let last;
  try {
    await driver.wait(async () => test((last = await textOf(driver, id))), timeout);
  } catch {
    throw new Error(`#${id} reads ${JSON.stringify(last)}`);
  }
  return last;
}

// Answers the prompt or confirm box that the page shows: checks its text, types `answer` when
// given, and accepts (or dismisses when `accept` is false).
export async function answerBox(driver, text, { answer, accept = true } = {}) {
  const box = await driver.wait(until.alertIsPresent(), 5000);
  const shown = await box.getText();
  if (answer !== undefined) await box.sendKeys(answer);
  await (accept ? box.accept() : box.dismiss());
  if (shown !== text) throw new Error(`the box said ${JSON.stringify(shown)}`);
}

// Routes that the pages call and the server does not serve yet; the tests that need one are
// skipped, naming it.
const missingRoutes = new Set([]);

// Test options for a test that needs `routes`.
export function needs(...routes) {
  const missing = routes.filter((route) => missingRoutes.has(route));
  return missing.length ? { skip: `needs ${missing.join(', ')}, not served by the program yet` } : {};
}
