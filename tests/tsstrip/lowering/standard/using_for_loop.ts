// `using` in the head of a plain for loop: one resource for the whole loop, disposed of once
// when the loop ends, however it ends.
const log: string[] = [];
function open(name: string) {
    log.push("open " + name);
    return { name, [Symbol.dispose]() { log.push("close " + name); } };
}
for (using a = open("a"), b = open("b"); log.length < 5; ) log.push("body " + a.name + b.name);
outer: for (let i = 0; i < 2; i++) {
    for (using c = open("c" + i); ; ) {
        if (i === 0) continue outer;
        break;
    }
}
function early() {
    for (using d = open("d"); ; ) return "returned";
}
log.push(early());
try {
    for (using e = open("e"); ; ) throw new Error("thrown in " + e.name);
} catch (error) {
    log.push((error as Error).message);
}
async function later() {
    for (await using f = open("f"); log.length < 100; ) break;
}
await later();
console.log(log.join("\n"));
