// Times other transpilers on the corpus in this process, one file after another, each with a
// source map, and prints MB/s (10^6 bytes of TypeScript per second) for each, our library's
// included (its line, printed by tsstrip_bench, comes in as the first argument).
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { corpusDir, corpusFiles } from "./corpus.mjs";

const require = createRequire(import.meta.url);
const oxc = require("oxc-transform");
const esbuild = require("esbuild");
const swc = require("@swc/core");

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const sources = corpusFiles().map((file) => ({
    name: path.relative(corpusDir, file),
    text: fs.readFileSync(file, "utf8"),
}));
const bytes = sources.reduce((sum, s) => sum + Buffer.byteLength(s.text), 0);

const tools = {
    "oxc-transform": (s) => {
        const r = oxc.transformSync(s.name, s.text, { sourcemap: true, typescript: { onlyRemoveTypeImports: false } });
        if (r.errors.length) throw new Error(r.errors[0].message);
        return r.code.length + (r.map?.mappings.length ?? 0);
    },
    // transformSync starts a new esbuild process per call; transform keeps one service running,
    // but each call still makes a round trip to it, which its figure includes.
    "esbuild (service)": async (s) =>
        (await esbuild.transform(s.text, { loader: "ts", sourcemap: "inline", sourcefile: s.name })).code.length,
    swc: (s) => {
        const r = swc.transformSync(s.text, {
            filename: s.name,
            sourceMaps: "inline",
            isModule: true,
            jsc: { parser: { syntax: "typescript" }, target: "esnext" },
        });
        return r.code.length;
    },
};

async function time(transform) {
    let best = Infinity;
    let failed = 0;
    // Round 0 warms up the JIT and the native module and is not counted.
    for (let round = 0; round <= ROUNDS; ++round) {
        failed = 0;
        let spent = 0;
        for (const s of sources) {
            const start = process.hrtime.bigint();
            try {
                await transform(s);
            } catch {
                ++failed;
            }
            spent += Number(process.hrtime.bigint() - start);
        }
        if (round > 0) best = Math.min(best, spent);
    }
    return { ms: best / 1e6, mbps: bytes / (best / 1e9) / 1e6, failed };
}

const ours = process.argv[2]?.match(/(\d+) failed, best of \d+ rounds ([\d.]+) ms, ([\d.]+) MB\/s/);
const rows = [];
if (ours) rows.push(["tsstrip (ours, C++)", { failed: +ours[1], ms: +ours[2], mbps: +ours[3] }]);
for (const [name, transform] of Object.entries(tools)) rows.push([name, await time(transform)]);

console.log(`corpus: ${sources.length} files, ${(bytes / 1e6).toFixed(2)} MB; single thread, best of ${ROUNDS} rounds`);
for (const [name, r] of rows) {
    console.log(
        `${name.padEnd(20)} ${r.mbps.toFixed(1).padStart(8)} MB/s  ${r.ms.toFixed(1).padStart(8)} ms  ${r.failed} failed`,
    );
}
const oxcRow = rows.find(([name]) => name === "oxc-transform")[1];
if (ours) console.log(`ours / oxc-transform: ${(+ours[3] / oxcRow.mbps).toFixed(2)}x`);
