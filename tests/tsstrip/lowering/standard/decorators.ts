// Standard decorators on every kind of member, static and instance, public and private: the
// order of evaluation and application, what the context holds, initialisers, addInitializer,
// context.access, replaced members and metadata.
(Symbol as any).metadata ??= Symbol("Symbol.metadata");
const log = (...args: unknown[]) => console.log(...args);

function trace(label: string) {
    log("evaluate", label);
    return (value: any, context: any) => {
        log("apply", label, context.kind, String(context.name), context.static, context.private, typeof value, typeof context.metadata);
        if (context.metadata) context.metadata[label] = true;
        context.addInitializer(function (this: any) {
            log("initializer", label, typeof this === "function" ? `class ${this.name}` : `instance of ${this.constructor.name}`);
        });
        if (context.kind === "field") return (initial: unknown) => (log("init", label, initial), initial);
        if (context.kind === "accessor") return { init: (initial: unknown) => (log("init", label, initial), initial) };
    };
}

function double(method: any, context: ClassMethodDecoratorContext) {
    return function (this: unknown, ...args: any[]) { return 2 * method.apply(this, args); };
}

const key = "computed";
const symbol = Symbol("sym");

@trace("class")
class Base {
    @trace("field") field = log("field initialiser") ?? 1;
    @trace("static field") static staticField = "s";
    @trace("private field") #secret = 41;
    @trace("accessor") accessor count = 3;
    @trace("static accessor") static accessor total = 10;
    @trace("private accessor") accessor #hidden = "h";
    plain = "plain";

    @trace("method") @double
    method(n: number) { return n + this.#secret; }
    @trace("static method") static create() { return new Base(); }
    @trace("getter") get value() { return this.field; }
    @trace("setter") set value(v: number) { this.field = v; }
    @trace("private method") #twice(n: number) { return n * 2; }
    @trace("private getter") get #peek() { return this.#hidden; }
    @trace(key) [key]() { return "by key"; }
    @trace("symbol") [symbol]() { return "by symbol"; }

    constructor() { log("constructor"); }
    reveal() { return [this.#twice(2), this.#peek, this.#secret]; }
}

log("defined");
const b = Base.create();
log(b.method(1), b.value, b.count, Base.total, b.plain, (b as any)[key](), (b as any)[symbol](), JSON.stringify(b.reveal()));
b.count = 7;
Base.total += 1;
log(b.count, Base.total);
const meta = (Base as any)[(Symbol as any).metadata];
log(Object.keys(meta ?? {}).join(","));

let access: any;
class WithAccess {
    @((_: undefined, context: ClassFieldDecoratorContext) => { access = context.access; }) #x = 1;
    static read(o: WithAccess) { return o.#x; }
}
const w = new WithAccess();
log(access.has(w), access.has({}), access.get(w));
access.set(w, 5);
log(WithAccess.read(w));

function replace(cls: any, context: ClassDecoratorContext) {
    return class extends cls { replaced = true; static kind = "replacement"; };
}

@replace
export class Replaced {
    static self = () => Replaced;
    made = true;
}
const r = new Replaced() as any;
log(r.replaced, r.made, (Replaced as any).kind, Replaced.self() === Replaced, Replaced.name);

class Derived extends Base {
    @trace("derived method") derivedMethod() {}
}
new Derived();
log(Object.keys((Derived as any)[(Symbol as any).metadata] ?? {}).join(","), Object.getPrototypeOf((Derived as any)[(Symbol as any).metadata]) === meta);

const Anonymous = @trace("expression") class { @trace("expression member") m() {} };
log(Anonymous.name);
export default @trace("default") class {}
