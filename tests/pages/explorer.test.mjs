// The explorer page in the window's engine, against our server over temporary folders.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { By, byId, Key, needs, startBrowser, startServer, textOf, valueOf, waitText } from './browser.mjs';

describe('explorer page', () => {
  let driver;
  let server;

  before(async () => {
    driver = await startBrowser();
  });
  after(() => driver?.quitAll());
  beforeEach(async () => {
    server = await startServer();
    // Projects: a (index.html), B (INDEX.TS), d (index.js); c holds only main.ts.
    for (const [folder, file] of [['a', 'index.html'], ['B', 'INDEX.TS'], ['c', 'main.ts'], ['d', 'index.js']]) {
      server.mkdir(folder);
      server.write(`${folder}/${file}`, '');
    }
    server.mkdir('bin');
    server.mkdir('out');
    server.write('notes.txt', 'notes');
  });
  afterEach(() => server.stop());

  async function openPage() {
    await driver.get(`${server.url}explorer.html`);
  }

  // [icon, name] of each item of a dialog list.
  const items = (list) => driver.executeScript(
    `return [...document.querySelectorAll('#${list} li')].map((li) => [...li.querySelectorAll('span')].map((s) => s.textContent))`);

  // Waits until the dialog shows `path` listing `names` ([icon, name] each, folders marked).
  async function showing(path, names) {
    const expected = JSON.stringify(names);
    let last;
    await driver.wait(async () => {
      last = await items('dlgEntries');
      return (await valueOf(driver, 'dlgPath')) === path &&
        JSON.stringify(last.slice(1).map(([icon, name]) => [icon, name])) === expected;
    }, 10000).catch(() => assert.fail(`dialog at ${JSON.stringify(path)} lists ${JSON.stringify(last)}`));
    return last[0];
  }

  const clickEntry = (name) =>
    driver.findElement(By.xpath(`//ul[@id='dlgEntries']/li[span[2][text()='${name}']]`)).click();

  const folder = (name) => ['📁', name];
  const file = (name) => ['📄', name];
  const cwdListing = [folder('a'), folder('B'), folder('bin'), folder('c'), folder('d'), file('notes.txt'), folder('out')];

  const projectNames = async () => (await items('dlgProjects')).map(([, name]) => name);

  // Picks the folder `name` of the current directory with the dialog of `button`.
  async function pickFolder(button, name) {
    await byId(driver, button).click();
    const entry = By.xpath(`//ul[@id='dlgEntries']/li[span[1][text()='📁']][span[2][text()='${name}']]`);
    // The dialog may still show the listing of its last use until the new one replaces it.
    await driver.wait(async () => {
      if ((await valueOf(driver, 'dlgPath')) !== '.') return false;
      return driver.findElement(entry).click().then(() => true, () => false);
    }, 10000);
    await showing(name, []);
    await byId(driver, 'dlgValidate').click();
  }

  // Ticks the projects `names` in the code dialog, once they are all offered.
  async function pickProjects(names) {
    await byId(driver, 'codePick').click();
    await driver.wait(async () => { const offered = await projectNames(); return names.every((name) => offered.includes(name)); }, 10000);
    for (const name of names)
      await driver.findElement(By.xpath(`//ul[@id='dlgProjects']//label[span[2][text()='${name}']]/input`)).click();
    await byId(driver, 'dlgValidate').click();
  }

  test('browses from the current directory into a folder and back up', needs('/api/explorer', '/api/file'), async () => {
    await openPage();
    await byId(driver, 'execPick').click();
    assert.equal(await textOf(driver, 'dlgTitle'), 'Choisir un dossier');
    assert.equal(await textOf(driver, 'dlgHint'), 'Naviguez puis cliquez Valider pour choisir ce dossier.');
    assert.equal(await byId(driver, 'dlgProjectsBox').isDisplayed(), false);
    // Sorted without regard to case; folders found by asking about each entry.
    assert.deepEqual(await showing('.', cwdListing), ['⬆', '..']);

    await clickEntry('bin');
    await showing('bin', []);
    await driver.findElement(By.xpath("//ul[@id='dlgEntries']/li[span[2][text()='..']]")).click();
    await showing('.', cwdListing);

    // Typed paths are relative to the folder the dialog opened at.
    for (const [typed, status] of [['notes.txt', "Ce chemin n'est pas un dossier."], ['absent', (text) => text.startsWith('❌ Introuvable: ')]]) {
      await byId(driver, 'dlgPath').clear();
      await byId(driver, 'dlgPath').sendKeys(typed, Key.ENTER);
      await waitText(driver, 'log', status);
    }
    await byId(driver, 'dlgPath').clear();
    await byId(driver, 'dlgPath').sendKeys('out', Key.ENTER);
    await showing('out', []);
    await byId(driver, 'dlgValidate').click();
    await waitText(driver, 'execShow', 'out');
    assert.equal(await byId(driver, 'dirDialog').isDisplayed(), false);
    // Picking the executable folder shows the (empty) project chips.
    assert.equal(await textOf(driver, 'codeSelected'), '(aucun projet sélectionné)');
  });

  test('offers the subfolders with an index file whose name is not configured yet', needs('/api/explorer', '/api/file'), async () => {
    server.write('config.json', JSON.stringify({ selected: 'D', configs: [{ name: 'D', folder: 'ailleurs', output: '', executable: '' }] }));
    await openPage();
    await byId(driver, 'codePick').click();
    assert.equal(await textOf(driver, 'dlgTitle'), 'Sélectionner des projets (sous-dossiers avec index.html / index.ts / index.js)');
    // INDEX.TS counts, main.ts does not, and d is hidden by the configuration named D.
    await driver.wait(async () => JSON.stringify(await items('dlgProjects')) === JSON.stringify([folder('a'), folder('B')]), 10000)
      .catch(async () => assert.fail(`projects: ${JSON.stringify(await items('dlgProjects'))}`));
    for (const name of ['a', 'B'])
      await driver.findElement(By.xpath(`//ul[@id='dlgProjects']//label[span[2][text()='${name}']]/input`)).click();
    await byId(driver, 'dlgValidate').click();
    await waitText(driver, 'exploredBase', '.');
    const chips = await driver.executeScript(
      "return [...document.querySelectorAll('#codeSelected .chip')].map((chip) => [...chip.children].map((c) => c.textContent))");
    assert.deepEqual(chips, [['a', 'a'], ['B', 'B']]);
  });

  test('"Ajouter configs" appends relative paths and skips folders already stored', needs('/api/explorer', '/api/file'), async () => {
    // "a" is stored already under another name, in exactly the text the page would write.
    server.write('config.json', JSON.stringify({ selected: 'x', configs: [{ name: 'x', folder: 'a', output: 'o', executable: 'e' }] }));
    await openPage();
    await byId(driver, 'addBtn').click();
    await waitText(driver, 'log', '⚠️ Choisissez d’abord une base “Code” (bouton Explorer).');

    await pickProjects(['a', 'B']);
    await byId(driver, 'addBtn').click();
    await waitText(driver, 'log', '⚠️ Choisissez un dossier Executable.');
    await pickFolder('execPick', 'bin');
    await byId(driver, 'addBtn').click();
    await waitText(driver, 'log', '⚠️ Choisissez un dossier Output.');
    await pickFolder('outPick', 'out');
    await waitText(driver, 'outShow', 'out');

    await byId(driver, 'addBtn').click();
    await waitText(driver, 'log', '✅ 1 configuration(s) ajoutée(s) à config.json');
    const written = '{"selected":"x","configs":[{"name":"x","folder":"a","executable":"e","output":"o"},' +
      '{"name":"B","folder":"B","executable":"bin","output":"out"}]}';
    assert.equal(server.read('config.json'), written);

    await byId(driver, 'addBtn').click();
    await waitText(driver, 'log', '✅ Rien à ajouter (doublons ou vide).');
    assert.equal(server.read('config.json'), written);
  });

  test('a legacy or missing config.json is written anew in the current form', needs('/api/explorer', '/api/file'), async () => {
    const cases = [
      {
        file: '{"folder":"\\\\\\\\?\\\\C:\\\\p","output":"o"}',
        written: '{"selected":"config","configs":[{"name":"config","folder":"C:\\\\p","executable":"","output":"o"},' +
          '{"name":"a","folder":"a","executable":"bin","output":"out"}]}',
      },
      { file: null, written: '{"selected":"a","configs":[{"name":"a","folder":"a","executable":"bin","output":"out"}]}' },
      { file: 'pas du JSON', written: '{"selected":"a","configs":[{"name":"a","folder":"a","executable":"bin","output":"out"}]}' },
    ];
    for (const c of cases) {
      if (c.file === null) rmSync(server.file('config.json'), { force: true });
      else server.write('config.json', c.file);
      await openPage();
      await pickProjects(['a']);
      await pickFolder('execPick', 'bin');
      await pickFolder('outPick', 'out');
      await byId(driver, 'addBtn').click();
      await waitText(driver, 'log', '✅ 1 configuration(s) ajoutée(s) à config.json');
      assert.equal(server.read('config.json'), c.written, String(c.file));
    }
  });

  test('"Annuler" goes back to the index page', async () => {
    await openPage();
    await byId(driver, 'cancelBtn').click();
    await driver.wait(async () => (await driver.getCurrentUrl()) === server.url, 10000);
    assert.equal(await driver.getTitle(), 'Yarnu Static – Embed');
  });
});
