// The index page in the window's engine, against our server over temporary folders.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import {
  answerBox, answers, By, byId, eventually, freePort, needs, startBrowser, startServer, textOf, valueOf,
  waitText,
} from './browser.mjs';

const addPrompt = 'Nom de la nouvelle configuration :';
const portPrompt = 'Port à utiliser (laisser vide pour auto => serveur éphémère) :';

describe('index page', () => {
  let driver;
  let server;
  let home;

  before(async () => {
    driver = await startBrowser();
    home = await driver.getWindowHandle();
  });
  after(() => driver?.quitAll());
  beforeEach(async () => {
    server = await startServer();
  });
  afterEach(async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      if (handle === home) continue;
      await driver.switchTo().window(handle);
      await driver.close();
    }
    await driver.switchTo().window(home);
    await server.stop();
  });

  const writeConfig = (value) => server.write('config.json', typeof value === 'string' ? value : JSON.stringify(value));

  // Loads the page and waits until config.json has been read.
  async function openPage() {
    await driver.get(server.url);
    await driver.wait(async () => (await driver.findElements(By.css('#configSelect option'))).length > 0, 10000);
  }

  const optionNames = async () =>
    Promise.all((await driver.findElements(By.css('#configSelect option'))).map((option) => option.getText()));

  async function inputs() {
    return { folder: await valueOf(driver, 'folder'), executable: await valueOf(driver, 'executable'), output: await valueOf(driver, 'output') };
  }

  async function choose(name) {
    if ((await valueOf(driver, 'configSelect')) === name) return;
    await byId(driver, 'configSelect').findElement(By.css(`option[value="${name}"]`)).click();
    await waitText(driver, 'out', `🔁 Configuration sélectionnée : ${name}`);
  }

  async function type(id, text) {
    await byId(driver, id).clear();
    if (text) await byId(driver, id).sendKeys(text);
  }

  test('config.json: current, legacy, missing and broken forms', needs('/api/file'), async () => {
    const loaded = '⚙️ configurations chargées';
    const cases = [
      {
        what: 'current form; null, 0 and empty entries dropped; a nameless one called config',
        file: { selected: 'b', configs: [{ name: 'a', folder: 'fa', output: 'oa', executable: 'ea' }, null, { name: 'b', folder: 'fb' }, 0, '', { folder: 'x' }] },
        options: ['a', 'b', 'config'], selected: 'b', inputs: { folder: 'fb', executable: '', output: '' }, status: loaded,
      },
      {
        what: 'a selected name that no configuration has',
        file: { selected: 'zz', configs: [{ name: 'a', folder: 'fa', output: 'oa', executable: 'ea' }] },
        options: ['a'], selected: 'a', inputs: { folder: 'fa', executable: 'ea', output: 'oa' }, status: loaded,
      },
      {
        what: 'an empty list',
        file: { selected: null, configs: [] },
        options: ['config'], selected: 'config', inputs: { folder: '', executable: '', output: '' }, status: loaded,
      },
      {
        what: 'legacy form',
        file: { folder: 'C:\\p', output: 'C:\\o', executable: null },
        options: ['config'], selected: 'config', inputs: { folder: 'C:\\p', executable: '', output: 'C:\\o' }, status: loaded,
      },
      {
        what: 'missing',
        file: null,
        options: ['config'], selected: 'config', inputs: { folder: '', executable: '', output: '' }, status: '',
      },
      {
        what: 'broken',
        file: '{"configs": [',
        options: ['config'], selected: 'config', inputs: { folder: '', executable: '', output: '' }, status: '',
      },
    ];
    for (const c of cases) {
      if (c.file === null) rmSync(server.file('config.json'), { force: true });
      else writeConfig(c.file);
      await openPage();
      assert.deepEqual(await optionNames(), c.options, c.what);
      assert.equal(await valueOf(driver, 'configSelect'), c.selected, c.what);
      assert.deepEqual(await inputs(), c.inputs, c.what);
      assert.equal(await textOf(driver, 'out'), c.status, c.what);
    }
  });

  test('add, select, delete and save write the exact file', needs('/api/file'), async () => {
    writeConfig({ selected: 'app', configs: [
      { name: 'app', folder: 'f1', output: 'o1', executable: 'e1' },
      { name: 'lib', folder: 'f2', output: 'o2', executable: 'e2' },
    ] });
    await openPage();
    await type('folder', '  f1-edit ');

    // The proposal is unique; a typed name that exists gets the next free suffix.
    await byId(driver, 'addCfg').click();
    await answerBox(driver, addPrompt);
    await waitText(driver, 'out', '✅ Configuration ajoutée : app-2');
    await byId(driver, 'addCfg').click();
    await answerBox(driver, addPrompt, { answer: 'app' });
    await waitText(driver, 'out', '✅ Configuration ajoutée : app-3');
    await byId(driver, 'addCfg').click();
    await answerBox(driver, addPrompt, { accept: false });
    await waitText(driver, 'out', '❌ Nom de configuration vide.');
    assert.deepEqual(await optionNames(), ['app', 'lib', 'app-2', 'app-3']);
    assert.deepEqual(await inputs(), { folder: 'f1-edit', executable: 'e1', output: 'o1' });

    // Deleting the middle one selects the one that took its place; a refusal changes nothing.
    await choose('lib');
    assert.deepEqual(await inputs(), { folder: 'f2', executable: 'e2', output: 'o2' });
    await byId(driver, 'delCfg').click();
    await answerBox(driver, 'Supprimer la configuration "lib" ?', { accept: false });
    await byId(driver, 'delCfg').click();
    await answerBox(driver, 'Supprimer la configuration "lib" ?');
    await waitText(driver, 'out', '🗑️ Configuration supprimée : lib');
    assert.deepEqual(await optionNames(), ['app', 'app-2', 'app-3']);
    assert.equal(await valueOf(driver, 'configSelect'), 'app-2');

    // Nothing is written before the save.
    assert.equal(server.read('config.json').includes('app-2'), false);
    await byId(driver, 'saveCfg').click();
    await waitText(driver, 'out', '✅ Configurations enregistrées dans config.json');
    const saved = { name: '', folder: 'f1-edit', output: 'o1', executable: 'e1' };
    assert.equal(server.read('config.json'), JSON.stringify({
      selected: 'app-2',
      configs: ['app', 'app-2', 'app-3'].map((name) => ({ ...saved, name })),
    }));
  });

  test('deleting the only configuration leaves an empty one; a legacy file is saved in the current form', needs('/api/file'), async () => {
    writeConfig({ folder: 'C:\\p', output: 'C:\\o' });
    await openPage();
    await byId(driver, 'delCfg').click();
    await answerBox(driver, 'Supprimer la configuration "config" ?');
    await waitText(driver, 'out', '🗑️ Configuration supprimée : config');
    assert.deepEqual(await optionNames(), ['config']);
    assert.deepEqual(await inputs(), { folder: '', executable: '', output: '' });
    await byId(driver, 'saveCfg').click();
    await waitText(driver, 'out', '✅ Configurations enregistrées dans config.json');
    assert.equal(server.read('config.json'),
      '{"selected":"config","configs":[{"name":"config","folder":"","output":"","executable":""}]}');
  });

  test('a failed save shows the reason phrase of the plain-text refusal', needs('/api/file'), async () => {
    // A folder named config.json cannot be written as a file.
    server.mkdir('config.json');
    await openPage();
    await byId(driver, 'saveCfg').click();
    await waitText(driver, 'out', '❌ Écriture config.json échouée: Internal Server Error');
  });

  // Opens the page without config.json and enters `entries` through the page itself, so that
  // these tests need no file interface. The last one entered stays selected.
  async function openWith(entries) {
    await openPage();
    for (const { name, folder = '', executable = '', output = '' } of entries) {
      await byId(driver, 'addCfg').click();
      await answerBox(driver, addPrompt, { answer: name });
      await waitText(driver, 'out', `✅ Configuration ajoutée : ${name.trim()}`);
      await type('folder', folder);
      await type('executable', executable);
      await type('output', output);
    }
  }

  test('packing writes the program where the page said', needs('/api/embed'), async () => {
    server.mkdir('proj');
    server.write('proj/index.html', '<title>Projet</title>');
    server.mkdir('bin');
    server.write('bin/tool.sh', 'echo outil');
    server.mkdir('out');
    await openWith([
      { name: 'mon app', folder: 'proj', output: 'out', executable: 'bin' },
      { name: 'solo', folder: 'proj', output: '', executable: 'bin' },
      { name: 'vide', folder: '', output: 'out', executable: 'bin' },
    ]);
    const cases = [
      { name: 'mon app', status: '✅ Exécutable créé: out/mon app', file: 'out/mon app' },
      { name: 'solo', status: '✅ Exécutable créé: solo', file: 'solo' }, // never at the root
      { name: 'vide', status: "❌ Paramètre manquant: 'code' (ou 'folder')" },
    ];
    for (const c of cases) {
      await choose(c.name);
      await byId(driver, 'go').click();
      await waitText(driver, 'out', c.status, 30000);
      assert.equal(await byId(driver, 'go').isEnabled(), true);
      if (!c.file) continue;
      const packed = readFileSync(server.file(c.file), 'latin1');
      const archive = packed.slice(packed.lastIndexOf('---EMBED-ZIP-START---'));
      for (const entry of ['code/index.html', 'executable/tool.sh'])
        assert.ok(archive.includes(entry), `${c.file} holds ${entry}`);
    }
    assert.equal(existsSync('/solo'), false);
  });

  // Starts a server for the selected configuration; returns the port that the page reports.
  async function serve(answer, expectedTail) {
    await byId(driver, 'serveBtn').click();
    await answerBox(driver, portPrompt, { answer });
    const status = await waitText(driver, 'out', (text) => text.startsWith('✅ Serveur lancé sur ') && text.endsWith(expectedTail));
    return Number(/http:\/\/127\.0\.0\.1:(\d+)\//.exec(status)[1]);
  }

  async function popup() {
    let handle;
    await eventually(async () => (handle = (await driver.getAllWindowHandles()).find((h) => h !== home)), { message: 'the opened window' });
    return handle;
  }

  async function inWindow(handle, fn) {
    await driver.switchTo().window(handle);
    try {
      return await fn();
    } finally {
      await driver.switchTo().window(home);
    }
  }

  test('an ephemeral server opens in a window named after the configuration and stops when it closes', needs('/api/newServer', '/api/stop'), async () => {
    server.mkdir('site');
    server.write('site/index.html', '<title>Site servi</title>');
    server.mkdir('bin');
    await openWith([{ name: '  mon site ', folder: 'site', executable: 'bin' }]);

    const port = await serve(undefined,
      '\n🪟 Ouverture (target = mon_site)...\n⏳ Surveille la fermeture de la WebView pour arrêter le serveur...');
    assert.equal(await byId(driver, 'serveBtn').isEnabled(), true);
    const opened = await popup();
    await inWindow(opened, async () => {
      await driver.wait(async () => (await driver.getTitle()) === 'Site servi', 10000);
      assert.equal(await driver.executeScript('return window.name'), 'mon_site');
      assert.equal(await driver.getCurrentUrl(), `http://127.0.0.1:${port}/`);
    });
    assert.equal(await answers(port), true);

    await driver.switchTo().window(opened);
    await driver.close();
    await driver.switchTo().window(home);
    await waitText(driver, 'out', (text) => text.endsWith('\n🛑 WebView fermée — arrêt du serveur...\n✅ Serveur arrêté.'));
    await eventually(async () => !(await answers(port)), { message: `port ${port} to close` });
  });

  test('a server on a fixed port reuses the window of its name and outlives it', needs('/api/newServer'), async () => {
    server.mkdir('site');
    server.write('site/index.html', '<title>Site fixe</title>');
    server.mkdir('bin');
    await openWith([{ name: 'site', folder: 'site', executable: 'bin' }]);

    const first = await freePort();
    assert.equal(await serve(`${first}.9`, '\n🪟 Ouverture (target = site)...'), first);
    const opened = await popup();
    const second = await freePort();
    assert.equal(await serve(`0x${second.toString(16)}`, '\n🪟 Ouverture (target = site)...'), second);
    // The same window now shows the second server.
    assert.deepEqual((await driver.getAllWindowHandles()).sort(), [home, opened].sort());
    await inWindow(opened, () => driver.wait(async () => (await driver.getCurrentUrl()) === `http://127.0.0.1:${second}/`, 10000));

    await driver.switchTo().window(opened);
    await driver.close();
    await driver.switchTo().window(home);
    await new Promise((resolve) => setTimeout(resolve, 1500)); // more than two ticks of a watch
    assert.equal((await textOf(driver, 'out')).includes('🛑'), false);
    assert.equal(await answers(first), true);
    assert.equal(await answers(second), true);
  });

  test('a refused window stops an ephemeral server at once and leaves a fixed one running', needs('/api/newServer', '/api/stop'), async () => {
    server.mkdir('site');
    server.write('site/index.html', '<title>Site</title>');
    const blocking = await startBrowser({ popups: false });
    const main = driver;
    driver = blocking;
    try {
      await openWith([{ name: 'site', folder: 'site', executable: 'site' }]);
      const shown = '\n🪟 Ouverture (target = site)...\n⚠️ Popup bloquée par le navigateur.';
      const ephemeral = await serve(undefined, `${shown}\n🛑 Arrêt du serveur éphémère...\n✅ Serveur arrêté.`);
      const fixed = await serve(`${await freePort()}`, shown);
      await eventually(async () => !(await answers(ephemeral)), { message: `port ${ephemeral} to close` });
      assert.equal(await answers(fixed), true);
    } finally {
      driver = main;
      await blocking.quitAll();
    }
  });

  test('serving refusals', needs('/api/newServer'), async () => {
    server.mkdir('site');
    server.write('site/index.html', '<title>Site</title>');
    await openWith([
      { name: 'ok', folder: 'site', executable: 'site' },
      { name: 'sans dossier', folder: '', executable: 'site' },
      { name: 'sans executable', folder: 'site', executable: '' },
    ]);
    const cases = [
      { name: 'ok', answer: 'abc', status: '❌ Port invalide (1–65535).' },
      { name: 'ok', answer: '0', status: '❌ Port invalide (1–65535).' },
      { name: 'ok', answer: `${server.port}`, status: (text) => text.startsWith(`❌ newServer failed: Bind échoué sur le port ${server.port}: `) },
      { name: 'sans dossier', status: '❌ Le dossier à servir est vide.' }, // refused before the prompt
      { name: 'sans executable', answer: '', status: "❌ newServer failed: 'executable' n'est pas un dossier: " },
    ];
    for (const c of cases) {
      await choose(c.name);
      await byId(driver, 'serveBtn').click();
      if ('answer' in c) await answerBox(driver, portPrompt, { answer: c.answer });
      await waitText(driver, 'out', c.status);
    }
    assert.deepEqual(await driver.getAllWindowHandles(), [home]);
  });

  test('Explorer… leads to the explorer page on the same server', async () => {
    await openPage();
    await byId(driver, 'openExplorer').click();
    await driver.wait(async () => (await driver.getCurrentUrl()) === `${server.url}explorer.html`, 10000);
    assert.equal(await driver.getTitle(), 'Code / Executable / Output – Sélecteurs avec dialogue');
  });
});
