// The pure functions of the two built-in pages, called in the pages' own scripts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageScript } from './page_script.mjs';

// Runs every [input..., expected] row through `fn`, naming the row on failure.
function table(fn, rows) {
  for (const row of rows) {
    const args = row.slice(0, -1);
    assert.equal(fn(...args), row.at(-1), `${fn.name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  }
}

describe('index page', () => {
  const index = pageScript('index.html');

  test('port answers: empty is a system-chosen port, numbers in any script form, fraction dropped', () => {
    table(index.fn('parsePortInput'), [
      ['', null],
      ['   ', null],
      [null, null], // a cancelled prompt
      ['8080', 8080],
      [' 8080 ', 8080],
      ['8080.9', 8080],
      ['0x1F90', 8080],
      ['0o17', 15],
      ['0b11', 3],
      ['1e3', 1000],
      ['1', 1],
      ['65535', 65535],
    ]);
  });

  test('port answers out of range or not numbers are refused', () => {
    const parse = index.fn('parsePortInput');
    for (const answer of ['0', '-1', '0.5', '70000', '65536', '65535.5', 'abc', '12abc', '0x', 'Infinity', '1e400'])
      assert.throws(() => parse(answer), { message: 'Port invalide (1–65535).' }, answer);
  });

  test('window names keep letters, digits and _-.: and at most 64 code units', () => {
    table(index.fn('targetFromConfigName'), [
      ['  mon app ', 'mon_app'],
      ['__x', 'x'],
      ['\t_a\n', 'a'],
      ['#1', '_1'], // the underscore comes after the leading ones are gone
      ['', 'CFG'],
      [null, 'CFG'],
      [undefined, 'CFG'],
      ['___', 'CFG'],
      ['é', '_'],
      ['😀', '__'], // one per UTF-16 code unit
      ['a-b.c:d_e', 'a-b.c:d_e'],
      [42, '42'],
      ['x'.repeat(100), 'x'.repeat(64)],
      ['x'.repeat(63) + '😀', 'x'.repeat(63) + '_'],
    ]);
  });

  test('new names are made unique with -2, -3, … exactly (case matters)', () => {
    const unique = index.fn('ensureUniqueName');
    const cases = [
      [[], '', 'config'],
      [[], 'app', 'app'],
      [['config'], '', 'config-2'],
      [['app'], 'app', 'app-2'],
      [['app', 'app-2'], 'app', 'app-3'],
      [['app', 'app-3'], 'app', 'app-2'],
      [['App'], 'app', 'app'],
      [['app-2'], 'app-2', 'app-2-2'],
    ];
    for (const [names, base, expected] of cases) {
      index.run(`configs.splice(0, configs.length, ...${JSON.stringify(names)}.map((n) => makeConfig(n)))`);
      assert.equal(unique(base), expected, `${JSON.stringify(names)} + ${JSON.stringify(base)}`);
    }
  });

  test('the packed file goes into the output folder by the host platform rule', () => {
    table(index.fn('packedFilePath'), [
      ['C:\\build', 'app', true, 'C:\\build\\app.exe'],
      ['', 'app', true, 'app.exe'], // never "\app.exe", at the root of the drive
      ['/tmp/build', 'app', false, '/tmp/build/app'],
      ['build', 'mon app', false, 'build/mon app'],
      ['', 'app', false, 'app'], // never "/app"
    ]);
    assert.equal(pageScript('index.html', { platform: 'Win32' }).fn('packedFilePath')('out', 'a'), 'out\\a.exe');
    assert.equal(pageScript('index.html', { platform: 'Linux x86_64' }).fn('packedFilePath')('out', 'a'), 'out/a');
  });
});

describe('explorer page', () => {
  const explorer = pageScript('explorer.html');
  const fn = explorer.fn;

  test('the verbatim prefix never shows', () => {
    table(fn('stripWinPrefix'), [
      ['\\\\?\\D:\\x\\app', 'D:\\x\\app'],
      ['\\\\?\\UNC\\srv\\share', '\\\\srv\\share'],
      ['\\\\?\\unc\\srv', 'unc\\srv'], // only the exact UNC marker is a network path
      ['\\\\srv\\share', '\\\\srv\\share'],
      ['/home/u', '/home/u'],
      [null, ''],
    ]);
  });

  test('path shapes: Windows or POSIX, joined, last part', () => {
    table(fn('looksWin'), [
      ['C:', true],
      ['c:x', true],
      ['a\\b', true],
      ['/home/u', false],
      ['1:x', false],
      ['', false],
    ]);
    table(fn('joinPath'), [
      ['C:\\w\\', 'app', 'C:\\w\\app'],
      ['C:\\', 'x', 'C:\\x'],
      ['\\\\?\\C:\\w', '\\sub', 'C:\\w\\sub'],
      ['/home/u/', '/x', '/home/u/x'],
      ['/', 'x', '/x'],
      ['', '\\\\?\\D:\\x', 'D:\\x'],
      ['/a', '', '/a'],
    ]);
    table(fn('basename'), [
      ['C:\\w\\app\\', 'app'],
      ['/a/b//', 'b'],
      ['\\\\?\\D:\\x', 'x'],
      ['/', ''],
      ['', ''],
    ]);
  });

  test('comparisons ignore case for Windows paths only', () => {
    table(fn('eqPath'), [
      ['C:\\w\\APP', 'c:/w/app/', true],
      ['/a/b/', '/a/b', true],
      ['/a/B', '/a/b', false],
      ['', 'C:\\x', false],
    ]);
    table(fn('insideOrSame'), [
      ['C:\\W\\app', 'c:\\w', true],
      ['C:\\w', 'C:\\w\\', true],
      ['C:\\wx', 'C:\\w', false],
      ['/home/u/p', '/home/u/', true],
      ['/home/U/p', '/home/u', false],
      ['/home/uv', '/home/u', false],
      ['/a', '/', false], // a base with nothing left after norm holds nothing
      ['x', '', false],
      ['', 'x', false],
    ]);
  });

  test('paths are made relative to a base when inside it', () => {
    table(fn('relFrom'), [
      ['C:\\w\\app', 'C:\\w', 'app'],
      ['C:\\W\\APP\\sub', 'C:\\w', 'APP\\sub'],
      ['C:\\w', 'C:\\w', '.'],
      ['c:\\W\\', 'C:\\w', '.'],
      ['D:\\x', 'C:\\w', 'D:\\x'],
      ['\\\\?\\C:\\w\\app', 'C:\\w', 'app'],
      ['/home/u/p/q', '/home/u', 'p/q'],
      ['/home/u', '/home/u/', '.'],
      ['/home/uv', '/home/u', '/home/uv'],
      ['/x', '', '/x'],
      ['', '/home/u', ''],
    ]);
  });

  test('a code base inside the program folder stands for the folder above it', () => {
    table(fn('sanitizeCodeBase'), [
      ['D:\\x\\Vantorelle\\code', 'D:/x'],
      ['D:\\x\\VANTORELLE', 'D:/x'],
      ['/srv/vantorelle/code/', '/srv'],
      ['/srv/myvantorelle', '/srv/myvantorelle'],
      ['/srv/app/', '/srv/app'],
      ['', ''],
    ]);
  });

  test('paths are shown relative to the current directory once it is known', () => {
    const relToCwd = fn('relToCwd');
    explorer.run('state.cwd = null');
    assert.equal(relToCwd('\\\\?\\C:\\w\\app'), 'C:\\w\\app');
    explorer.run('state.cwd = "C:\\\\w"');
    table(relToCwd, [
      ['C:\\w\\app', 'app'],
      ['C:\\W\\APP\\sub', 'APP\\sub'],
      ['C:\\w', '.'],
      ['D:\\x', 'D:\\x'],
      ['D:/x', 'D:/x'],
    ]);
  });
});
