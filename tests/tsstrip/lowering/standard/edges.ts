// Standard decorators around the rest of the language: async and generator private methods,
// static private accessors, getter and setter pairs, fields ended by line breaks before computed
// keys, constructors with super calls and parameter properties, classes in namespaces, abstract
// classes, and using declarations in decorated methods.
(Symbol as any).dispose ??= Symbol("Symbol.dispose");
const log = (...args: unknown[]) => console.log(...args);
const seen = (label: string) => (value: any, context: any) => {
    log(label, context.kind, String(context.name), context.static);
};
const key = "dynamic";

class Base {
    constructor(readonly base: string) { log("base constructor", base); }
}

abstract class Shape extends Base {
    @seen("field no semicolon") a
    [key] = "computed field"
    @seen("async private") async #load(n: number) { await null; return n + 1; }
    @seen("generator private") *#items() { yield 1; yield 2; }
    @seen("static private accessor") static accessor #count = 0;
    @seen("getter") get size() { return 1; }
    @seen("setter") set size(v: number) { log("set size", v); }
    abstract area(): number;

    constructor(private readonly label: string, public extra?: number) {
        super("shape");
        log("shape constructor", label, this.a, (this as any)[key]);
    }

    static bump() { return ++Shape.#count; }
    async run() { return [await this.#load(1), ...this.#items()]; }

    @seen("with using")
    dispose() {
        using r = { [Symbol.dispose]() { log("disposed"); } };
        return "used";
    }
}

class Square extends Shape {
    area() { return 4; }
}

namespace Geometry {
    export const unit = 1;
    @seen("in namespace") export class Point { x = unit; }
}

const s = new Square("square", 2);
s.size = 3;
log(Shape.bump(), Shape.bump(), s.size, s.extra, s.area(), s.dispose(), new Geometry.Point().x);
log(JSON.stringify(await s.run()));
