// Runs build/tools/vantorelle-ts over the real-world TypeScript corpus of bench/ts/corpus.mjs
// and holds every output against TypeScript's own transpileModule. Each failing file gets one
// line saying why. VANTORELLE_TS names another tool with the same command line (a .mjs runs
// under node); CORPUS_FILTER keeps only the files whose path holds that text.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import * as esbuild from "esbuild";
import { init as initLexer, parse as lexModule } from "es-module-lexer";
import ts from "typescript";
import { corpusDir, ensureCorpus } from "../../bench/ts/corpus.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const tool = process.env.VANTORELLE_TS ?? path.join(root, "build/tools/vantorelle-ts");
const SOURCE_MAP_PREFIX = "//# sourceMappingURL=data:application/json;base64,";

/** @type {Array<{rel: string, source: string, features: Set<string>, ours: {js?: string, error?: string}, reference: string}>} */
let files = [];

// The constructs that TypeScript turns into code of its own (everything else is only erased).
// Ambient ones (`declare`, declaration files) are erased like any type.
function featuresOf(rel, source) {
    const sf = ts.createSourceFile(rel, source, ts.ScriptTarget.ESNext, true);
    const found = new Set();
    const ambient = (node) => (node.flags & ts.NodeFlags.Ambient) !== 0;
    const visit = (node) => {
        switch (node.kind) {
        case ts.SyntaxKind.EnumDeclaration:
            if (!ambient(node)) found.add("enum");
            break;
        case ts.SyntaxKind.ModuleDeclaration:
            if (!ambient(node)) found.add("namespace");
            break;
        case ts.SyntaxKind.ImportEqualsDeclaration:
            if (!ambient(node) && !node.isTypeOnly) found.add("import alias");
            break;
        case ts.SyntaxKind.Decorator:
            found.add(ts.isParameter(node.parent) ? "parameter decorator" : "decorator");
            break;
        case ts.SyntaxKind.Parameter:
            if (ts.isConstructorDeclaration(node.parent) && ts.getModifiers(node)?.length) {
                found.add("parameter property");
            }
            break;
        }
        ts.forEachChild(node, visit);
    };
    visit(sf);
    return found;
}

// Runs the tool once per file, as the server's callers would, in a few shell loops side by side:
// node starts child processes one at a time on its main thread, which is slow for a thousand.
async function runTool(paths) {
    const command = tool.endsWith(".mjs") ? [process.execPath, tool] : [tool];
    // Arguments: the scratch folder, the command's word count and words, then index and file pairs.
    const loop = `out=$1; n=$2; shift 2; cmd=("\${@:1:n}"); shift $n
        while (($#)); do "\${cmd[@]}" "$2" > "$out/$1.js" 2> "$out/$1.err"; echo $? > "$out/$1.rc"; shift 2; done`;
    const out = fs.mkdtempSync(path.join(os.tmpdir(), "ts-corpus-out-"));
    const lanes = Math.min(os.availableParallelism(), paths.length);
    try {
        await Promise.all(
            Array.from({ length: lanes }, (_, lane) => {
                const args = paths.flatMap((file, i) => (i % lanes === lane ? [String(i), file] : []));
                return new Promise((resolve, reject) => {
                    execFile("bash", ["-c", loop, "lane", out, command.length, ...command, ...args], (error) => (error ? reject(error) : resolve()));
                });
            }),
        );
        return paths.map((_, i) => {
            const read = (ext) => fs.readFileSync(path.join(out, `${i}.${ext}`), "utf8");
            const status = read("rc").trim();
            return status === "0" ? { js: read("js") } : { error: firstLine(read("err")) || `exit status ${status}` };
        });
    } finally {
        fs.rmSync(out, { recursive: true, force: true });
    }
}

function reference(rel, source) {
    // A declaration file holds no code; transpileModule refuses one.
    if (rel.endsWith(".d.ts")) return "";
    return ts.transpileModule(source, {
        fileName: rel,
        compilerOptions: { target: ts.ScriptTarget.ESNext, module: ts.ModuleKind.ESNext },
    }).outputText;
}

function firstLine(text) {
    return text.trim().split("\n")[0] ?? "";
}

function withoutSourceMap(js) {
    const at = js.lastIndexOf(SOURCE_MAP_PREFIX);
    return at < 0 ? js : js.slice(0, at);
}

function report(failures, checked, what) {
    if (failures.length === 0) return;
    const lines = failures.map(({ rel, why }) => `  ${rel}: ${why.replace(/\s+/g, " ").slice(0, 300)}`);
    console.log(`${failures.length} of ${checked} files ${what}:\n${lines.join("\n")}`);
    const error = new Error(`${failures.length} of ${checked} files ${what} (one line each above)`);
    error.stack = error.message; // the lines above say where; a stack trace says nothing more
    throw error;
}

before(async () => {
    assert.ok(fs.existsSync(tool), `${tool} is missing: build it first`);
    const filter = process.env.CORPUS_FILTER ?? "";
    const paths = ensureCorpus({ log: (line) => console.log(line) }).files.filter((f) => f.includes(filter));
    const bytes = paths.reduce((sum, f) => sum + fs.statSync(f).size, 0);
    console.log(`corpus: ${paths.length} files, ${(bytes / 1e6).toFixed(2)} MB`);
    // TypeScript's side is worked out here while the tool runs in its own processes.
    const started = performance.now();
    const running = runTool(paths);
    files = paths.map((file) => {
        const rel = path.relative(corpusDir, file);
        const source = fs.readFileSync(file, "utf8");
        return { rel, source, features: featuresOf(rel, source), reference: reference(rel, source) };
    });
    const referenceDone = performance.now();
    const ours = await running;
    files.forEach((f, i) => (f.ours = ours[i]));
    const seconds = (t) => ((t - started) / 1e3).toFixed(1);
    console.log(`TypeScript's outputs in ${seconds(referenceDone)} s, the tool's in ${seconds(performance.now())} s`);
});

test("every file transpiles", () => {
    const failures = files.flatMap(({ rel, ours }) => (ours.error ? [{ rel, why: ours.error }] : []));
    report(failures, files.length, "fail");
});

test("every output carries an inline source map holding its source", () => {
    const failures = [];
    const transpiled = files.filter((f) => f.ours.js !== undefined);
    for (const { rel, source, ours } of transpiled) {
        const at = ours.js.lastIndexOf(SOURCE_MAP_PREFIX);
        if (at < 0 || (at > 0 && ours.js[at - 1] !== "\n")) {
            failures.push({ rel, why: "no sourceMappingURL line at the end" });
            continue;
        }
        try {
            const base64 = ours.js.slice(at + SOURCE_MAP_PREFIX.length).trimEnd();
            const map = JSON.parse(Buffer.from(base64, "base64").toString("utf8"));
            assert.equal(map.version, 3, "version");
            assert.equal(map.sources?.length, 1, "sources");
            assert.equal(map.sourcesContent?.[0], source, "sourcesContent");
            assert.equal(typeof map.mappings, "string", "mappings");
        } catch (e) {
            failures.push({ rel, why: `bad source map: ${e.message}` });
        }
    }
    report(failures, transpiled.length, "have a bad source map");
});

// V8 is the judge: each output is compiled as a module (not linked or run) in a worker, since
// vm.SourceTextModule needs a flag that the test runner's process does not have.
function parseAsModules(sources) {
    const body = `
        const vm = require("node:vm");
        const { parentPort, workerData } = require("node:worker_threads");
        parentPort.postMessage(workerData.map((code) => {
            try { new vm.SourceTextModule(code); return null; } catch (e) { return String(e); }
        }));`;
    return new Promise((resolve, reject) => {
        const worker = new Worker(body, {
            eval: true,
            workerData: sources,
            execArgv: ["--experimental-vm-modules", "--no-warnings"],
        });
        worker.once("message", resolve);
        worker.once("error", reject);
    });
}

test("every output parses as an ES module, decorators lowered", async () => {
    const checked = files.filter((f) => f.ours.js !== undefined);
    const errors = await parseAsModules(checked.map((f) => f.ours.js));
    const failures = checked.flatMap((f, i) => (errors[i] ? [{ rel: f.rel, why: errors[i] }] : []));
    report(failures, checked.length, "do not parse as a module");
});

// What a module imports and exports, in a form that does not depend on layout: each binding of
// each static import or re-export with its specifier ("import d, {a, b as c} from 'm'" gives
// `import d from "m"`, `import {a} from "m"` and `import {b as c} from "m"`), each dynamic import's argument, each
// exported name with its local name.
function moduleInterface(js) {
    const [imports, exports] = lexModule(js);
    const bindings = [];
    const dynamic = [];
    for (const imp of imports) {
        if (imp.d === -2) continue; // import.meta
        if (imp.d >= 0) {
            dynamic.push(js.slice(imp.s, imp.e).replace(/\s+/g, ""));
            continue;
        }
        const clause = js
            .slice(imp.ss, imp.s - 1)
            .replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, " ")
            .replace(/\s+/g, " ")
            .replace(/\s*([{},*])\s*/g, "$1")
            .trim()
            .replace(/\s*from$/, "");
        const [, keyword, rest] = clause.match(/^(import|export)\s*(.*)$/s) ?? [, "?", clause];
        const names = [];
        const braces = rest.match(/\{(.*)\}/s);
        for (const part of braces?.[1].split(",") ?? []) if (part.trim()) names.push(`{${part.trim()}}`);
        for (const part of rest.replace(/\{.*\}/s, "").split(",")) if (part.trim()) names.push(part.trim());
        // `import {} from "m"` and `import "m"` both load m and bind nothing.
        if (names.length === 0) names.push("{}");
        for (const name of names) bindings.push(`${keyword} ${name} from ${JSON.stringify(imp.n)}`);
    }
    return {
        imports: bindings.sort(),
        "dynamic imports": dynamic,
        exports: exports.map((e) => (e.ln && e.ln !== e.n ? `${e.ln} as ${e.n}` : e.n)).sort(),
    };
}

function firstDifference(a, b) {
    for (const key of Object.keys(a)) {
        const extra = a[key].filter((x) => !b[key].includes(x));
        const missing = b[key].filter((x) => !a[key].includes(x));
        if (extra.length || missing.length) {
            return `${key}: ours has ${JSON.stringify(extra)}, TypeScript has ${JSON.stringify(missing)}`;
        }
        if (a[key].join("\n") !== b[key].join("\n")) return `${key}: same entries in another order or number`;
    }
    return null;
}

test("imports and exports equal TypeScript's", async () => {
    await initLexer;
    const failures = [];
    const checked = files.filter((f) => f.ours.js !== undefined);
    for (const { rel, ours, reference } of checked) {
        try {
            const why = firstDifference(moduleInterface(ours.js), moduleInterface(reference));
            if (why) failures.push({ rel, why });
        } catch (e) {
            failures.push({ rel, why: `lexer failed: ${e.message ?? e}` });
        }
    }
    report(failures, checked.length, "import or export differently from TypeScript");
});

const minified = (js) =>
    esbuild
        .transformSync(js, { loader: "js", minifyWhitespace: true, minifySyntax: true, legalComments: "none" })
        .code.replace(/export\{\};?\n?$/, ""); // TypeScript marks a file whose imports all went as a module

test("outputs equal TypeScript's after minification where only types are erased", () => {
    const erasedOnly = files.filter((f) => f.ours.js !== undefined && f.features.size === 0);
    const failures = [];
    for (const { rel, ours, reference } of erasedOnly) {
        try {
            const a = minified(withoutSourceMap(ours.js));
            const b = minified(reference);
            if (a !== b) {
                let i = 0;
                while (a[i] === b[i]) ++i;
                const from = Math.max(0, i - 30);
                failures.push({
                    rel,
                    why: `differs at ${i}: ours ${JSON.stringify(a.slice(from, i + 40))}, TypeScript ${JSON.stringify(b.slice(from, i + 40))}`,
                });
            }
        } catch (e) {
            const first = e.errors?.[0];
            const where = first?.location ? ` at ${first.location.line}:${first.location.column}` : "";
            failures.push({ rel, why: `esbuild failed: ${first ? first.text + where : firstLine(e.message)}` });
        }
    }
    const skipped = {};
    for (const f of files) {
        if (f.ours.js === undefined) skipped["no output"] = (skipped["no output"] ?? 0) + 1;
        for (const feature of f.features) skipped[feature] = (skipped[feature] ?? 0) + 1;
    }
    const why = Object.entries(skipped).map(([k, n]) => `${k}: ${n}`).join(", ");
    console.log(`minified comparison: ${erasedOnly.length} files; left out (files per reason): ${why || "none"}`);
    report(failures, erasedOnly.length, "differ from TypeScript after minification");
});
