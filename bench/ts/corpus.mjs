#!/usr/bin/env node
// Fetches the TypeScript corpus that the corpus test and the throughput benchmark read: the
// .ts files (declaration files included) of a few well-known npm packages at pinned versions,
// laid out as bench/ts/corpus/<name>@<version>/<path in the package>.
//
// Idempotent: a package folder holding a ".complete" stamp is left alone, folders of packages
// that the list no longer names are removed. Prints the corpus's size on the last line.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

// Which folders of each package to take (prefixes of paths inside the package), and which files
// in them to leave out.
const PACKAGES = [
    { name: "rxjs", version: "7.8.2", take: ["src/", "dist/types/"] },
    { name: "zod", version: "3.25.76", take: ["src/"] },
    { name: "immer", version: "10.1.1", take: ["src/"] },
    { name: "@tanstack/query-core", version: "5.80.7", take: ["src/", "build/modern/"] },
    { name: "fp-ts", version: "2.16.10", take: ["es6/"] },
    { name: "effect", version: "3.16.0", take: ["src/internal/"] },
    { name: "mobx", version: "6.13.7", take: ["src/"] },
    // Decorators, parameter decorators among them.
    { name: "@loopback/core", version: "7.0.15", take: ["src/"] },
    // The language's own library declarations, without the large browser ones.
    { name: "typescript", version: "5.9.3", take: ["lib/lib."], skip: /lib\.(dom|webworker)/ },
];

export const corpusDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "corpus");

function folderName(pkg) {
    return `${pkg.name.replace("/", "+")}@${pkg.version}`;
}

function* walk(dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) yield* walk(full);
        else if (entry.isFile()) yield full;
    }
}

// Every .ts file of the corpus, sorted, as absolute paths.
export function corpusFiles() {
    return [...walk(corpusDir)].filter((f) => f.endsWith(".ts")).sort();
}

function fetchPackage(pkg, target) {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "ts-corpus-"));
    try {
        const tarball = execFileSync(
            "npm",
            ["pack", `${pkg.name}@${pkg.version}`, "--pack-destination", scratch, "--silent"],
            { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] },
        ).trim().split("\n").pop();
        const unpacked = path.join(scratch, "x");
        fs.mkdirSync(unpacked);
        execFileSync("tar", ["-xzf", path.join(scratch, tarball), "-C", unpacked]);
        const root = path.join(unpacked, "package");
        let count = 0;
        for (const file of walk(root)) {
            const rel = path.relative(root, file).split(path.sep).join("/");
            if (!rel.endsWith(".ts") || !pkg.take.some((p) => rel.startsWith(p))) continue;
            if (pkg.skip?.test(rel)) continue;
            fs.mkdirSync(path.join(target, path.dirname(rel)), { recursive: true });
            fs.copyFileSync(file, path.join(target, rel));
            ++count;
        }
        if (count === 0) throw new Error(`${pkg.name}@${pkg.version}: no .ts file taken`);
    } finally {
        fs.rmSync(scratch, { recursive: true, force: true });
    }
}

export function ensureCorpus({ log = () => {} } = {}) {
    fs.mkdirSync(corpusDir, { recursive: true });
    const wanted = new Set(PACKAGES.map(folderName));
    for (const entry of fs.readdirSync(corpusDir)) {
        if (!wanted.has(entry)) fs.rmSync(path.join(corpusDir, entry), { recursive: true, force: true });
    }
    for (const pkg of PACKAGES) {
        const target = path.join(corpusDir, folderName(pkg));
        if (fs.existsSync(path.join(target, ".complete"))) continue;
        log(`fetching ${pkg.name}@${pkg.version}`);
        fs.rmSync(target, { recursive: true, force: true });
        fetchPackage(pkg, target);
        fs.writeFileSync(path.join(target, ".complete"), "");
    }
    const files = corpusFiles();
    const bytes = files.reduce((sum, f) => sum + fs.statSync(f).size, 0);
    const declarations = files.filter((f) => f.endsWith(".d.ts")).length;
    return { files, bytes, declarations };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const { files, bytes, declarations } = ensureCorpus({ log: (line) => console.log(line) });
    console.log(
        `corpus: ${files.length} files (${declarations} .d.ts), ${(bytes / 1e6).toFixed(2)} MB in ${corpusDir}`,
    );
}
