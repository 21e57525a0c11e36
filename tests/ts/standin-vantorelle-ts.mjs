#!/usr/bin/env node
// Development stand-in for build/tools/vantorelle-ts with the same command line, built on
// TypeScript's own transpileModule: `standin file.ts` prints the JavaScript with its inline source
// map; `standin --quiet a.ts b.ts ...` prints only errors, exit status 1 if any failed.
import fs from "node:fs";
import { pathToFileURL } from "node:url";
import ts from "typescript";

function parameterDecorator(sourceFile) {
    let found;
    const visit = (node) => {
        if (found) return;
        if (ts.isParameter(node) && ts.getDecorators(node)?.length) found = ts.getDecorators(node)[0];
        else ts.forEachChild(node, visit);
    };
    visit(sourceFile);
    return found;
}

// A declaration file holds no code: what is left is its source map.
function declarationOutput(file, source) {
    const map = { version: 3, sources: [pathToFileURL(file).href], sourcesContent: [source], names: [], mappings: "" };
    return `//# sourceMappingURL=data:application/json;base64,${Buffer.from(JSON.stringify(map)).toString("base64")}\n`;
}

function transpile(file) {
    const source = new TextDecoder("utf-8", { fatal: true }).decode(fs.readFileSync(file));
    if (file.endsWith(".d.ts")) return declarationOutput(file, source);
    const sourceFile = ts.createSourceFile(file, source, ts.ScriptTarget.ESNext, true);
    const decorator = parameterDecorator(sourceFile);
    if (decorator) {
        const { line, character } = sourceFile.getLineAndCharacterOfPosition(decorator.getStart());
        throw new Error(`parameter decorators are not supported at line ${line + 1} column ${character + 1}`);
    }
    const out = ts.transpileModule(source, {
        fileName: pathToFileURL(file).href,
        reportDiagnostics: true,
        compilerOptions: {
            target: ts.ScriptTarget.ESNext,
            module: ts.ModuleKind.ESNext,
            inlineSourceMap: true,
            inlineSources: true,
        },
    });
    const error = out.diagnostics?.find((d) => d.category === ts.DiagnosticCategory.Error);
    if (error) throw new Error(ts.flattenDiagnosticMessageText(error.messageText, "\n"));
    return out.outputText;
}

const args = process.argv.slice(2);
const quiet = args[0] === "--quiet";
let failed = false;
for (const file of quiet ? args.slice(1) : args) {
    try {
        const js = transpile(file);
        if (!quiet) process.stdout.write(js);
    } catch (e) {
        failed = true;
        process.stderr.write(`${file}: ${e.message}\n`);
    }
}
process.exit(failed ? 1 : 0);
