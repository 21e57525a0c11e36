// Loads the module script of a built-in page into a sandbox, so that its functions can be called
// from node. The page's start-up runs against a document whose every element accepts anything
// and a fetch that never answers: nothing of the page's flow goes further than its first request.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const pagesDir = new URL('../../pages/', import.meta.url);

// A stand-in for any DOM object: every property is another stand-in, every call returns one,
// and assignments are kept.
function anything() {
  const stored = new Map();
  const stub = new Proxy(function () {}, {
    get: (_, key) => (stored.has(key) ? stored.get(key) : key === Symbol.toPrimitive ? () => '' : anything()),
    set: (_, key, value) => (stored.set(key, value), true),
    apply: () => anything(),
  });
  return stub;
}

export function pageScript(page, { platform = 'Linux x86_64' } = {}) {
  const html = readFileSync(new URL(page, pagesDir), 'utf8');
  const scripts = [...html.matchAll(/<script type="module">([\s\S]*?)<\/script>/g)];
  if (scripts.length !== 1) throw new Error(`${page}: expected one module script, found ${scripts.length}`);
  const context = vm.createContext({
    document: anything(),
    location: anything(),
    navigator: { platform, userAgent: '' },
    fetch: () => new Promise(() => {}),
    console,
    Intl,
  });
  // Module scripts are strict; top-level function declarations still land on the sandbox.
  vm.runInContext(`'use strict';\n${scripts[0][1]}`, context, { filename: page });
  return {
    fn: (name) => context[name],
    // Evaluates an expression in the script's scope (for its top-level let and const).
    run: (code) => vm.runInContext(code, context),
  };
}
