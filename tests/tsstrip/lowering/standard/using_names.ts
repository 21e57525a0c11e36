// A function or class given to `using` keeps the name its binding gives it: disposal reports it.
const log: string[] = [];
Object.defineProperty(Function.prototype, Symbol.dispose, {
    configurable: true,
    value(this: Function) {
        log.push(this.name === "" ? "(anonymous)" : this.name);
    },
});
{
    using arrow = () => 1, fn = function () {}, named = function inner() {};
    using klass = class { static kind = "k"; }, asyncArrow = async (x: number) => x;
    using passed = [() => 2][0], wrapped = (() => 3);
    console.log(arrow.name, fn.name, named.name, klass.name, klass.kind, asyncArrow.name);
    console.log(passed.name, wrapped.name);
}
async function f() {
    await using awaited = () => 4;
    console.log(awaited.name);
}
await f();
console.log(log.join(", "));
