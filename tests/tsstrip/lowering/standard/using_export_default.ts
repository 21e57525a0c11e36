// `export default` of a named function after a top-level `using`: the function keeps its name and
// its local binding, hoisted within the rest of the module, and importers call the same function.
const log: string[] = [];
using resource = { [Symbol.dispose]() { log.push("disposed"); } };
log.push("before its declaration: " + typeof twice + " " + twice(2));
export default function twice(n: number): number {
    return 2 * n;
}
let later = twice;
import(import.meta.url).then((self) => {
    console.log(log.join("\n"));
    console.log(self.default(4), self.default.name, self.default === later, Object.keys(self));
});
