// using and await using: disposal in reverse order at the end of each block, on return, break
// and throw; errors in disposal folded into a SuppressedError; null and undefined skipped.
const log = (...args: unknown[]) => console.log(...args);

function resource(name: string, fail = false) {
    return {
        name,
        [Symbol.dispose]() {
            log("dispose", name);
            if (fail) throw new Error(`dispose ${name} failed`);
        },
    };
}

function asyncResource(name: string) {
    return {
        async [Symbol.asyncDispose]() {
            await null;
            log("async dispose", name);
        },
    };
}

function plain() {
    using a = resource("a"), b = resource("b");
    log("body", a.name, b.name);
    {
        using inner = resource("inner");
        log("inner block");
    }
    using none = null, nothing = undefined;
    return "returned";
}
log(plain());

function throwing() {
    using a = resource("a", true);
    using b = resource("b", true);
    throw new Error("body failed");
}
try {
    throwing();
} catch (e: any) {
    log(e.name, e.message, e.error?.message, e.suppressed?.name, e.suppressed?.error?.message, e.suppressed?.suppressed?.message);
}

for (using r of [resource("loop 1"), resource("loop 2")]) {
    log("iteration", r.name);
    if (r.name === "loop 2") break;
}


async function mixed() {
    await using x = asyncResource("x");
    using y = resource("y");
    log("mixed body");
}
await mixed();

try {
    using bad = 42 as any;
} catch (e: any) {
    log(e.constructor.name, e.message);
}

async function loop() {
    for (await using r of [asyncResource("for 1"), asyncResource("for 2")]) log("async iteration");
}
await loop();

using top = resource("top");
log("module body");
