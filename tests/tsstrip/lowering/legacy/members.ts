// Legacy decorators on every kind of member: the order in which the factories run and the
// decorators apply, what each receives, and what it may replace.
const log = (...args: unknown[]) => console.log(...args);
const describe = (target: any) => (typeof target === "function" ? `class ${target.name}` : `${target.constructor.name}.prototype`);

function trace(name: string): any {
    log("factory", name);
    return (target: any, key?: string | symbol, third?: any) => {
        const what = typeof third === "number" ? `param ${third}` : third === undefined ? "no descriptor" : Object.keys(third).sort().join(",");
        log("apply", name, describe(target), String(key), what);
    };
}

function twice(target: any, key: string, desc: PropertyDescriptor) {
    const f = desc.value;
    desc.value = function (this: unknown, ...a: number[]) { return 2 * f.apply(this, a); };
}

const k = Symbol("k");

@trace("class")
export class Widget {
    @trace("field") name: string = "w";
    @trace("static field") static count = 0;

    constructor(@trace("ctor param 0") readonly id: number, @trace("ctor param 1a") @trace("ctor param 1b") other?: string) {}

    @trace("method") @twice
    size(@trace("method param") n: number) { return n + 1; }

    @trace("getter") get label() { return this.name; }
    set label(v: string) { this.name = v; }

    @trace("static method") static make(): Widget { return new Widget(Widget.count++); }

    @trace("computed") [k]() { return "computed"; }
    @trace("string key") "quoted key"() { return 1; }
}

const w = Widget.make();
log(w instanceof Widget, w.id, w.size(2), w.label, (w as any)[k](), Widget.count);
