// A class decorator that returns a new class: the binding, the references inside the class body
// and the default export all see the replacement.
const log = (...args: unknown[]) => console.log(...args);

function sealed<T extends new (...a: any[]) => object>(base: T) {
    return class extends base {
        sealed = true;
    };
}

function tag(name: string) {
    return (target: any) => { target.tag = name; log("tag", target.name, name); };
}

@sealed
@tag("first")
class Thing {
    static self = Thing;
    static create() { return new Thing(); }
    get kind() { return Thing.name; }
    clone() { return { Thing }; }
}

const t = Thing.create() as any;
log(t.sealed, t.kind, Thing.self === Thing, (Thing as any).tag, t.clone().Thing === Thing);

@tag("default")
export default class {
    @((t: any, k: string) => log("member of default", k)) static x = 1;
}

export @tag("after export") class Later {}
log((Later as any).tag);

const Expr = class { m() { return "class expressions stay"; } };
log(new Expr().m());
