// Run checks of the lowered constructs: each fixture under legacy/ (whose tsconfig.json turns on
// experimentalDecorators) and standard/ goes through build/tools/vantorelle-ts (run from this
// folder, the code folder) and through TypeScript's own transpileModule for target ES2022; both
// outputs then run as ES modules under node and must print the same lines. Each fixture under
// refused/ is a form that TypeScript's checker refuses: the tool must refuse it too, with the
// error its first line names ("// refused: message at line L column C").
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const tool = process.env.VANTORELLE_TS ?? path.join(root, "build/tools/vantorelle-ts");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "ts-lowering-"));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function run(js, name) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, js);
    const r = spawnSync(process.execPath, ["--no-warnings", file], { encoding: "utf8", timeout: 20000 });
    // An uncaught error prints the file's path and a stack: keep only its message line.
    const error = r.status === 0 ? "" : (r.stderr.split("\n").find((l) => /^\w*Error\b/.test(l)) ?? r.stderr);
    return { stdout: r.stdout, error };
}

for (const form of ["legacy", "standard"]) {
    const folder = path.join(here, form);
    for (const name of fs.readdirSync(folder).filter((f) => f.endsWith(".ts")).sort()) {
        test(`${form}/${name} runs as TypeScript's output does`, () => {
            const rel = path.join(form, name);
            const source = fs.readFileSync(path.join(here, rel), "utf8");
            const ours = execFileSync(tool, [rel], { cwd: here, encoding: "utf8" });
            const theirs = ts.transpileModule(source, {
                fileName: rel,
                compilerOptions: {
                    target: ts.ScriptTarget.ES2022,
                    module: ts.ModuleKind.ESNext,
                    experimentalDecorators: form === "legacy",
                },
            }).outputText;
            const base = `${form}-${name.replace(/\.ts$/, "")}`;
            const expected = run(theirs, `${base}.theirs.mjs`);
            const actual = run(ours, `${base}.ours.mjs`);
            assert.ok(expected.stdout.length > 0 || expected.error, "the fixture prints nothing");
            assert.equal(actual.error, expected.error);
            assert.equal(actual.stdout, expected.stdout);
            // Lines stay where they were, so that a stack trace points at the source.
            assert.ok(ours.split("\n").length >= source.split("\n").length, "lines went missing");
        });
    }
}

for (const name of fs.readdirSync(path.join(here, "refused")).filter((f) => f.endsWith(".ts")).sort()) {
    test(`refused/${name} is refused at the offending token`, () => {
        const rel = path.join("refused", name);
        const expected = fs.readFileSync(path.join(here, rel), "utf8").split("\n")[0].replace(/^\/\/ refused: /, "");
        const r = spawnSync(tool, [rel], { cwd: here, encoding: "utf8" });
        assert.equal(r.status, 1, r.stdout);
        assert.equal(r.stderr.trim(), expected);
    });
}
