// Exports after a top-level `using`: every form, read through the module's own namespace once its
// body has run and its resources are disposed of, bindings still live.
const log: string[] = [];
function open(name: string) {
    log.push("open " + name);
    return { name, [Symbol.dispose]() { log.push("close " + name); } };
}
const before = "before";
using first = open("first");
export const a = 1, b: number = a * 10;
export let count = 0, unset: string | undefined;
export var legacy = "var";
export function bump(): number { return ++count; }
export async function* pair() { yield a; yield b; }
export class Point {
    static origin = new Point();
    constructor(public x = a) {}
}
export abstract class Shape {
    abstract area(): number;
}
export interface Hidden { x: number }
export type Alias = string;
using second = open("second");
const hidden = "hidden";
function help() { return hidden + " " + count; }
class Local { static tag = hidden; }
var plain = "plain";
export { hidden, help as helper, Local, plain, second as resource, before as early };
export { sep, basename as base } from "node:path";
export * as os from "node:os";
export * from "node:util";
export default class {
    static who() { return this.name; }
}
log.push("body done");
import(import.meta.url).then(async (self) => {
    console.log(log.join("\n"));
    const own = /^(a|b|count|unset|legacy|bump|pair|Point|Shape|hidden|helper|Local|plain|resource|early|sep|base|os|default)$/;
    console.log(Object.keys(self).filter((k) => own.test(k)).join(" "), "inspect" in self);
    console.log(self.a, self.b, self.count, self.unset, self.legacy, self.bump(), self.count, count);
    const values = [];
    for await (const v of self.pair()) values.push(v);
    console.log(values, self.Point.origin.x, self.Point.name, new self.Point(5).x, typeof self.Shape);
    console.log(self.hidden, self.helper(), self.Local.tag, self.plain, self.resource.name, self.early);
    console.log(self.sep, self.base("/x/y.ts"), typeof self.os.platform, typeof self.inspect);
    console.log(self.default.name, self.default.who());
});
